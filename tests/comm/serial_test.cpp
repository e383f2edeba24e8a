// SPDX-License-Identifier: MIT
#include "comm/serial.h"

#include <random>
#include <string>

#include "serial_fixture.h"

namespace comm_test {
namespace {

std::string without(std::string s, std::initializer_list<char> bytes) {
    for (char b : bytes) std::erase(s, b);
    return s;
}

class SerialDriverTest : public SerialTest {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        com_open(com1_port_number);
        door_vectors_hook();
        ASSERT_TRUE(on(port_active));
    }
};

TEST_F(SerialDriverTest, EmptyQueues) {
    EXPECT_EQ(com_tx_room(), 4095);
    EXPECT_EQ(com_tx_count(), 0);
    EXPECT_EQ(com_rx_count(), 0);
    EXPECT_EQ(com_getc(), 0);
}

TEST_F(SerialDriverTest, CallerBytesReachTheReceiveQueueInOrder) {
    pc::sim_line::caller_send("hello\r");
    ASSERT_TRUE(run_until([] { return com_rx_count() == 6; }, 1000));
    EXPECT_EQ(read_all(), "hello\r");
}

// A lone key comes through the FIFO's character time-out. When that
// interrupt falls on one of the door's own calls, after it looked for a key
// and before it gives up the processor, the key is already in the queue:
// idle() returns at once, and only the next one waits for the next event.
TEST_F(SerialDriverTest, AKeyTakenAfterTheDoorLookedEndsItsNextIdleAtOnce) {
    pc::sim_line::caller_send("k");
    ASSERT_EQ(com_rx_count(), 0);
    const uint64_t give_up = pc::now_us() + 100000;
    while (com_rx_count() == 0 && pc::now_us() < give_up) reg(pc::UartReg::scr);
    ASSERT_EQ(com_rx_count(), 1);
    const uint64_t looked_at = pc::now_us();
    pc::idle();
    EXPECT_EQ(pc::now_us(), looked_at);
    pc::idle();
    EXPECT_GT(pc::now_us(), looked_at);
    EXPECT_EQ(read_all(), "k");
}

struct ModemCase {
    bool cts, dcd;
    Flag watch;
    uint16_t result;
    Flag stalled;
};

class SerialModemStatusTest : public SerialDriverTest, public ::testing::WithParamInterface<ModemCase> {};

TEST_P(SerialModemStatusTest, ReportsHoldAndCarrierLoss) {
    const ModemCase& c = GetParam();
    pc::sim_line::set_cts(c.cts);
    pc::sim_line::set_dcd(c.dcd);
    pc::sim_line::set_dsr(false);
    carrier_watch = c.watch;
    set_reg(uart_mcr, 0);  // re-asserted by every check
    EXPECT_EQ(com_modem_status(), c.result);
    EXPECT_EQ(tx_stalled, c.stalled);
    EXPECT_EQ(line_dcd, c.dcd ? 1 : 0);
    EXPECT_EQ(line_dsr, 0);
    EXPECT_EQ(line_dtr, 1);
    EXPECT_EQ(reg(uart_mcr), mcr_on_line);
}

INSTANTIATE_TEST_SUITE_P(Table, SerialModemStatusTest,
                         ::testing::Values(ModemCase{true, true, 1, 0, 0}, ModemCase{true, false, 1, 3, 0},
                                           ModemCase{true, false, 0, 0, 0}, ModemCase{false, true, 1, 1, 1},
                                           ModemCase{false, true, 0, 1, 1}, ModemCase{false, false, 1, 3, 1},
                                           ModemCase{false, false, 0, 3, 1}),
                         [](const ::testing::TestParamInfo<ModemCase>& i) {
                             const ModemCase& c = i.param;
                             return std::string(c.cts ? "cts" : "no_cts") + (c.dcd ? "_dcd" : "_no_dcd") +
                                    (on(c.watch) ? "_watched" : "_unwatched");
                         });

struct XoffCase {
    pc::UartKind kind;
    char restart;
};

class SerialXoffTest : public SerialTest, public ::testing::WithParamInterface<XoffCase> {
protected:
    SerialXoffTest() { kind_ = GetParam().kind; }
};

TEST_P(SerialXoffTest, XoffStopsOutputWithinTheBurstAndTheNextByteRestartsIt) {
    com_open(com1_port_number);
    door_vectors_hook();
    const std::string text = text_of(1500);
    com_puts(text.c_str());
    run_ms(300);
    pc::sim_line::caller_send("\x13");
    ASSERT_TRUE(run_until([] { return tx_paused != 0; }, 500));
    const size_t at_xoff = received().size();
    run_ms(1000);
    // What the UART already held still goes out, nothing after it.
    const size_t held = received().size();
    EXPECT_LE(held, at_xoff + tx_burst + 2);
    run_ms(2000);
    EXPECT_EQ(received().size(), held);
    EXPECT_EQ(com_tx_count(), text.size() - held);

    const char restart[] = {GetParam().restart, 0};
    pc::sim_line::caller_send(restart);
    ASSERT_TRUE(run_until([&] { return received().size() == text.size(); }, 10000));
    EXPECT_EQ(received(), text);
    EXPECT_EQ(tx_paused, 0);
    EXPECT_EQ(com_rx_count(), 0);  // neither XOFF nor the restarting byte is input
}

INSTANTIATE_TEST_SUITE_P(Table, SerialXoffTest,
                         ::testing::Values(XoffCase{pc::UartKind::ns16550a, 'A'},
                                           XoffCase{pc::UartKind::ns16550a, static_cast<char>(byte_xon)},
                                           XoffCase{pc::UartKind::ns8250, 'A'}),
                         [](const ::testing::TestParamInfo<XoffCase>& i) {
                             const bool xon = i.param.restart == static_cast<char>(byte_xon);
                             return uart_name(i.param.kind) + "_restarted_by_" +
                                    (xon ? std::string("XON") : std::string(1, i.param.restart));
                         });

TEST_F(SerialDriverTest, CtrlKDuringADisplayDiscardsThePendingOutput) {
    display_active = 1;
    com_puts(text_of(3000).c_str());
    run_ms(100);
    pc::sim_line::caller_send("\x0B");
    ASSERT_TRUE(run_until([] { return display_abort != 0; }, 500));
    EXPECT_EQ(com_tx_count(), 0);
    EXPECT_FALSE(on(tx_active));
    run_ms(500);
    EXPECT_LT(received().size(), 100u);
    EXPECT_EQ(com_rx_count(), 0);
    // The display is told to stop: it sends nothing more while it runs.
    com_puts("more of the file");
    EXPECT_EQ(com_tx_count(), 0);
    EXPECT_TRUE(on(display_abort));
}

TEST_F(SerialDriverTest, CtrlKOutsideADisplayOnlyRaisesTheAbortFlag) {
    const std::string text = text_of(500);
    com_puts(text.c_str());
    run_ms(100);
    pc::sim_line::caller_send("\x0B");
    ASSERT_TRUE(run_until([] { return display_abort != 0; }, 500));
    EXPECT_GT(com_tx_count(), 0);
    ASSERT_TRUE(run_until([&] { return received().size() == text.size(); }, 5000));
    EXPECT_EQ(received(), text);
    EXPECT_EQ(com_rx_count(), 0);
    // The next string clears a request that no display honours.
    com_puts("");
    EXPECT_FALSE(on(display_abort));
}

TEST_F(SerialDriverTest, AFullReceiveQueueAsksTheCallerToStopAndToGoOnAgain) {
    const std::string typed = text_of(48, 'A');
    pc::sim_line::caller_send(typed.c_str());
    ASSERT_TRUE(run_until([] { return rx_xoff_sent != 0; }, 2000));
    EXPECT_EQ(com_rx_count(), 48);
    run_ms(20);
    EXPECT_EQ(line_output(), "\x13");

    // Typed on after the XOFF: discarded.
    pc::sim_line::caller_send("0123456789");
    run_ms(500);
    EXPECT_EQ(com_rx_count(), 48);

    std::string taken;
    for (int i = 0; i < 15; ++i) taken += static_cast<char>(com_getc());
    run_ms(20);
    EXPECT_EQ(line_output(), "\x13");  // 33 still waiting
    taken += static_cast<char>(com_getc());
    EXPECT_EQ(rx_xoff_sent, 0);
    run_ms(20);
    EXPECT_EQ(line_output(), "\x13\x11");

    pc::sim_line::caller_send("xyz");
    ASSERT_TRUE(run_until([] { return com_rx_count() == 35; }, 1000));
    taken += read_all();
    EXPECT_EQ(taken, typed + std::string("xyz"));
}

TEST_F(SerialDriverTest, FlowControlBytesGoAheadOfPendingOutput) {
    const std::string text = text_of(1200);
    com_puts(text.c_str());
    run_ms(200);
    pc::sim_line::caller_send(text_of(48, 'A').c_str());
    ASSERT_TRUE(run_until([] { return rx_xoff_sent != 0; }, 2000));
    const size_t sent_then = line_output().size();
    run_ms(100);
    const size_t xoff_at = line_output().find('\x13');
    ASSERT_NE(xoff_at, std::string::npos);
    EXPECT_LE(xoff_at, sent_then + tx_burst + 1);  // only what the UART held went first

    for (int i = 0; i < 16; ++i) com_getc();
    const size_t sent_at_xon = line_output().size();
    run_ms(100);
    const size_t xon_at = line_output().find('\x11');
    ASSERT_NE(xon_at, std::string::npos);
    EXPECT_LE(xon_at, sent_at_xon + tx_burst + 1);

    ASSERT_TRUE(run_until([&] { return line_output().size() == text.size() + 2; }, 10000));
    EXPECT_EQ(without(line_output(), {'\x13', '\x11'}), text);
}

// The flow-control byte may take the queue's last slot: the queue then
// holds 4096 bytes and refuses more until some have gone.
TEST_F(SerialDriverTest, XoffIntoAFullTransmitQueueLosesNothing) {
    pc::sim_line::set_cts(false);
    run_ms(10);
    const std::string text = text_of(4095);
    com_puts(text.c_str());
    EXPECT_EQ(com_tx_room(), 0);
    pc::sim_line::caller_send(text_of(48, 'A').c_str());
    ASSERT_TRUE(run_until([] { return rx_xoff_sent != 0; }, 2000));
    EXPECT_EQ(tx_queue.pending, 4096);
    EXPECT_EQ(com_tx_room(), 0);
    com_putc('!');
    EXPECT_EQ(tx_queue.pending, 4096);

    pc::sim_line::set_cts(true);
    ASSERT_TRUE(run_until([] { return com_tx_count() == 0; }, 30000));
    run_ms(100);
    std::string expected = "\x13";
    expected += text;
    EXPECT_EQ(line_output(), expected);
}

TEST_F(SerialDriverTest, CarrierLossInABurstStopsTheTransmitter) {
    com_puts(text_of(3000).c_str());
    run_ms(1000);
    pc::sim_line::set_dcd(false);
    const size_t at_drop = line_output().size();
    run_ms(300);
    EXPECT_LE(line_output().size(), at_drop + tx_burst + 1);
    EXPECT_FALSE(on(tx_active));
    // The timer tick's carrier test ends the call.
    ASSERT_TRUE(run_until([] { return on(carrier_lost); }, 6000));
    EXPECT_TRUE(on(exit_requested));
}

// A caller who hung up with output queued: the gone carrier holds output
// as a low CTS would, so the reads of MSR in the waits at exit must not
// restart the transmitter (it stops again at once, and the waits spin at
// full speed until the carrier test ends the call).
TEST_F(SerialDriverTest, AGoneCarrierIsNoReasonToRestartTheTransmitter) {
    com_puts(text_of(3000).c_str());
    run_ms(1000);
    pc::sim_line::set_dcd(false);
    run_ms(300);
    ASSERT_FALSE(on(tx_active));
    ASSERT_GT(tx_queue.pending, 0);
    for (int i = 0; i < 50; ++i) {
        com_read_msr();
        EXPECT_EQ(com_ier, ier_idle) << "read " << i;
        run_ms(1);
    }
}

// CTS comes back inside a timer tick, right before its carrier test reads
// MSR: the delta that would raise the modem-status interrupt is gone before
// the serial interrupt (lower priority) can run. Output held for CTS must go
// on all the same.
namespace cts_in_tick {
bool armed = false;
uint64_t at_us = 0;
pc::Handler next = nullptr;
void handler(pc::Regs& r) {
    if (armed && pc::now_us() >= at_us) {
        armed = false;
        pc::sim_line::set_cts(true);
        carrier_countdown = 1;  // this very tick tests the carrier
    }
    next(r);
}
}  // namespace cts_in_tick

class CtsBackInATick : public SerialTest, public ::testing::WithParamInterface<pc::UartKind> {
protected:
    CtsBackInATick() { kind_ = GetParam(); }
    void SetUp() override {
        SerialTest::SetUp();
        com_open(com1_port_number);
        door_vectors_hook();
        cts_in_tick::armed = false;
        cts_in_tick::next = pc::get_vector(pc::vec_timer);
        pc::set_vector(pc::vec_timer, cts_in_tick::handler);
        pc::sim_line::set_cts(false);
        run_ms(10);
    }
    static void cts_back_after(uint32_t ms) {
        cts_in_tick::at_us = pc::now_us() + uint64_t{ms} * 1000;
        cts_in_tick::armed = true;
    }
    static constexpr uint64_t char_us = 4167;  // 2400 bps
};

TEST_P(CtsBackInATick, HeldOutputGoesOnWhileTheDoorWaitsForAKey) {
    const std::string text = text_of(100);
    com_puts(text.c_str());
    run_ms(500);
    EXPECT_EQ(received(), "");
    cts_back_after(100);
    EXPECT_TRUE(run_until([&] { return received() == text; }, 200 + 1000 + text.size() * char_us / 1000))
        << received().size() << " of " << text.size();
}

TEST_P(CtsBackInATick, AFullQueueGoesOnWithoutWaitingOutTheOverflowWait) {
    const std::string text = text_of(6000);
    const uint64_t from = pc::now_us();
    cts_back_after(1000);
    com_puts(text.c_str());
    ASSERT_TRUE(run_until([&] { return received().size() == text.size(); }, 60000));
    EXPECT_EQ(received(), text);
    EXPECT_LT(pc::now_us() - from, 1'000'000 + text.size() * char_us + 2'000'000);
}

INSTANTIATE_TEST_SUITE_P(Uarts, CtsBackInATick, ::testing::Values(pc::UartKind::ns16550a, pc::UartKind::ns8250),
                         [](const ::testing::TestParamInfo<pc::UartKind>& i) { return uart_name(i.param); });

TEST_F(SerialDriverTest, OverflowWaitEndsWhenTheCarrierGoes) {
    later(2000, [] { pc::sim_line::set_dcd(false); });
    const uint64_t from = pc::now_us();
    com_puts(text_of(6000).c_str());
    EXPECT_TRUE(on(exit_requested));
    EXPECT_TRUE(on(carrier_lost));
    EXPECT_LT(pc::now_us() - from, 10'000'000u);
}

TEST_F(SerialDriverTest, TheSysopsHotKeysActDuringAnOverflowWait) {
    pc::sim_line::caller_stop_reading(256);
    later(2000, [] { pc::keyboard::push(pc::key::f8); });
    const uint64_t from = pc::now_us();
    com_puts(text_of(6000).c_str());
    EXPECT_TRUE(on(sysop_return));
    EXPECT_TRUE(on(exit_requested));
    EXPECT_LT(pc::now_us() - from, 10'000'000u);
}

TEST_F(SerialDriverTest, OverflowWaitSendsEverythingWhenTheCallerReads) {
    const std::string text = text_of(5000);
    com_puts(text.c_str());
    EXPECT_FALSE(on(exit_requested));
    EXPECT_EQ(tx_overflow, 0);
    ASSERT_TRUE(run_until([&] { return received().size() == text.size(); }, 30000));
    EXPECT_EQ(received(), text);
}

TEST_F(SerialDriverTest, OverflowWaitHeldByXoffEndsAtTheKeyboardTimeOut) {
    com_puts(text_of(100).c_str());
    pc::sim_line::caller_send("\x13");
    ASSERT_TRUE(run_until([] { return tx_paused != 0; }, 500));
    const uint64_t from = pc::now_us();
    com_puts(text_of(5000).c_str());  // never released: the queue stays full
    EXPECT_TRUE(on(inactivity_expired));
    EXPECT_TRUE(on(exit_requested));
    EXPECT_LT(pc::now_us() - from, 320'000'000u);
}

// A caller's XOFF held the output, and a byte now and then kept the idle
// time-out away: the clock check in the wait ends it at the time limit.
TEST_F(SerialDriverTest, OverflowWaitHeldByXoffEndsAtTheTimeLimit) {
    caller.minutes_left = 1;
    clock_time_text(door_start_time);
    com_puts(text_of(100).c_str());
    pc::sim_line::caller_send("\x13");
    ASSERT_TRUE(run_until([] { return tx_paused != 0; }, 500));
    for (uint32_t ms = 20000; ms <= 300000; ms += 20000) later(ms, [] { pc::sim_line::caller_send("\x13"); });
    const uint64_t from = pc::now_us();
    com_puts(text_of(5000).c_str());  // never released: the queue stays full
    EXPECT_TRUE(on(time_expired));
    EXPECT_TRUE(on(exit_requested));
    EXPECT_FALSE(on(inactivity_expired));
    EXPECT_LT(pc::now_us() - from, 121'000'000u);
}

TEST_F(SerialDriverTest, ACallerWhoNeverReadsCannotHangTheDoor) {
    pc::sim_line::caller_stop_reading(256);
    const uint64_t from = pc::now_us();
    com_puts(text_of(6000).c_str());
    EXPECT_TRUE(on(exit_requested));
    exit_requested = 0;  // as door_exit does around com_close
    com_close();
    door_vectors_unhook();
    EXPECT_TRUE(on(tx_stalled));
    // The keyboard time-out, then five drain cycles of the pending output.
    EXPECT_LT(pc::now_us() - from, (320ull + 5 * 4095 * 55 / 1000) * 1'000'000);
}

class SerialBurstTest : public SerialDriverTest, public ::testing::WithParamInterface<bool> {};

// Any byte values, far more than the receive queue holds, while the door
// sends and reads only now and then; with the carrier dropping in the
// middle when the parameter says so.
TEST_P(SerialBurstTest, FloodOfAnyBytesNeitherCrashesNorHangs) {
    const bool carrier_drops = GetParam();
    std::mt19937 random(1994);
    std::string flood;
    for (int i = 0; i < 3000; ++i) flood += static_cast<char>(random() & 0xFF);
    pc::sim_line::caller_send(flood.data(), flood.size());
    if (carrier_drops) later(4000, [] { pc::sim_line::set_dcd(false); });
    std::string taken;
    for (int round = 0; round < 40 && !on(exit_requested); ++round) {
        com_puts(text_of(300).c_str());
        run_ms(300);
        EXPECT_LE(com_rx_count(), 63);
        for (int i = 0; i < 20 && com_rx_count() > 0; ++i) taken += static_cast<char>(com_getc());
    }
    EXPECT_EQ(taken.find('\x13'), std::string::npos);
    EXPECT_EQ(taken.find('\x0B'), std::string::npos);
    if (carrier_drops) {
        EXPECT_TRUE(on(carrier_lost));
    }
    exit_requested = 0;
    tx_paused = 0;  // as door_exit does once it gives up on the output
    const uint64_t from = pc::now_us();
    com_close();
    door_vectors_unhook();
    EXPECT_LT(pc::now_us() - from, 5ull * 4095 * 55 * 1000 + 1'000'000);
}

INSTANTIATE_TEST_SUITE_P(Carrier, SerialBurstTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
    return std::string(i.param ? "carrier_drops" : "carrier_holds");
});

}  // namespace
}  // namespace comm_test
