// SPDX-License-Identifier: MIT
#include "comm/line_control.h"

#include <string>

#include "pc/line/line.h"
#include "pc/chips/uart.h"
#include "serial_fixture.h"

namespace comm_test {
namespace {

constexpr uint8_t board_lcr = 0x1B;  // 8 data bits, even parity, 2 stop bits

class LineControlTest : public SerialTest {
protected:
    void SetUp() override {
        SerialTest::SetUp();
        set_reg(uart_lcr, board_lcr);
        before_mask_ = pc::inb(pc::pic_port::mask);
        for (int v = 0; v < 256; ++v) before_[v] = pc::get_vector(static_cast<uint8_t>(v));
    }

    void expect_vectors_as_before() {
        for (int v = 0; v < 256; ++v)
            EXPECT_EQ(pc::get_vector(static_cast<uint8_t>(v)), before_[v]) << "vector " << v;
    }

    void expect_door_hooks() {
        EXPECT_EQ(pc::get_vector(pc::vec_timer), &timer_tick);
        EXPECT_EQ(pc::get_vector(pc::vec_video), &video_hook);
        EXPECT_EQ(pc::get_vector(pc::vec_dos), &dos_hook);
        EXPECT_EQ(pc::get_vector(pc::vec_break), &com_break_handler);
    }

    uint8_t before_mask_ = 0;
    pc::Handler before_[256] = {};
};

TEST_F(LineControlTest, OpenTakesThePortAndInstallsEveryHook) {
    com_open(com1_port_number);
    door_vectors_hook();
    EXPECT_TRUE(on(port_active));
    EXPECT_FALSE(on(exit_requested));
    EXPECT_EQ(com_base, com1_base);
    EXPECT_EQ(pc::get_vector(com1_vector), &com_isr);
    expect_door_hooks();
    EXPECT_EQ(pc::inb(pc::pic_port::mask), before_mask_ & ~com1_mask_bit);
    EXPECT_EQ(reg(uart_mcr), mcr_on_line);
    EXPECT_EQ(reg(uart_ier), ier_idle);
    EXPECT_TRUE(pc::sim_line::dtr());
    EXPECT_TRUE(pc::sim_line::rts());
    EXPECT_EQ(com_tx_room(), 4095);

    // The chained hooks still reach the BIOS and DOS.
    local_puts("ok");
    EXPECT_EQ(pc::video::cell(0, 0).ch, 'o');
}

// Start-up hooks the other vectors; the line's own open and close touch
// only the port's.
TEST_F(LineControlTest, OpenAndCloseHookOnlyThePortsVector) {
    com_open(com1_port_number);
    ASSERT_TRUE(on(port_active));
    for (int v = 0; v < 256; ++v) {
        if (v == com1_vector) continue;
        EXPECT_EQ(pc::get_vector(static_cast<uint8_t>(v)), before_[v]) << "vector " << v;
    }
    com_close();
    expect_vectors_as_before();
}

TEST_F(LineControlTest, CloseRestoresVectorsLineControlAndTheMaskBit) {
    com_open(com1_port_number);
    door_vectors_hook();
    // The call changes the frame and another IRQ's mask bit meanwhile.
    set_reg(uart_lcr, 0x03);
    const uint8_t keyboard_masked = static_cast<uint8_t>(pc::inb(pc::pic_port::mask) | 0x02);
    pc::outb(pc::pic_port::mask, keyboard_masked);

    com_close();
    door_vectors_unhook();
    expect_vectors_as_before();
    EXPECT_EQ(reg(uart_lcr), board_lcr);
    EXPECT_EQ(pc::inb(pc::pic_port::mask), keyboard_masked | com1_mask_bit);
    EXPECT_EQ(reg(uart_ier), ier_off);
    EXPECT_EQ(reg(uart_iir) & 0xC0, 0);  // FIFO off
    EXPECT_TRUE(pc::interrupts_enabled());
}

TEST_F(LineControlTest, CloseLeavesRtsOffOnlyAfterALostCarrier) {
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "carrier lost" : "carrier present");
        restart();
        com_open(com1_port_number);
        door_vectors_hook();
        carrier_lost = lost ? 1 : 0;
        com_close();
        door_vectors_unhook();
        EXPECT_EQ(reg(uart_mcr), lost ? mcr_rts_dropped : mcr_on_line);
        EXPECT_TRUE(pc::sim_line::dtr());
        EXPECT_EQ(pc::sim_line::rts(), !lost);
    }
}

TEST_F(LineControlTest, NoCarrierAtStartUpEndsTheCallWithoutUsingThePort) {
    pc::sim_line::set_dcd(false);
    com_open(com1_port_number);
    door_vectors_hook();
    EXPECT_TRUE(on(exit_requested));
    EXPECT_TRUE(on(carrier_lost));
    EXPECT_FALSE(on(port_active));
    EXPECT_EQ(reg(uart_mcr) & mcr_on_line, 0);  // DTR, RTS and OUT2 dropped
    EXPECT_FALSE(pc::sim_line::dtr());
    EXPECT_EQ(pc::inb(pc::pic_port::mask), before_mask_);  // the IRQ never unmasked
    EXPECT_EQ(pc::get_vector(com1_vector), before_[com1_vector]);
    expect_door_hooks();

    com_puts("nobody hears this");
    run_ms(100);
    EXPECT_EQ(line_output(), "");
    com_close();
    door_vectors_unhook();
    expect_vectors_as_before();
}

TEST_F(LineControlTest, WithoutAPortEverySerialOperationDoesNothing) {
    struct Case {
        const char* name;
        uint8_t port_number;
        Flag local;
    };
    for (const Case& c : {Case{"port 0", 0, 0}, Case{"port 5", 5, 0}, Case{"local mode", 1, 1}}) {
        SCOPED_TRACE(c.name);
        restart();
        local_mode = c.local;
        pc::sim_line::caller_send("typed");
        com_open(c.port_number);
        door_vectors_hook();
        EXPECT_FALSE(on(port_active));
        EXPECT_FALSE(on(exit_requested));
        EXPECT_FALSE(on(carrier_lost));
        expect_door_hooks();
        EXPECT_EQ(reg(uart_mcr), 0);  // the UART was never touched
        EXPECT_EQ(pc::inb(pc::pic_port::mask), before_mask_);

        com_puts("dropped");
        com_putc('x');
        run_ms(200);
        EXPECT_EQ(line_output(), "");
        EXPECT_EQ(com_getc(), 0);
        EXPECT_EQ(com_rx_count(), 0);
        EXPECT_EQ(com_tx_room(), 0);
        EXPECT_EQ(com_modem_status(), 0);
        com_hangup();
        EXPECT_EQ(line_output(), "");
        com_close();
        door_vectors_unhook();
        expect_vectors_as_before();
        pc::sim_line::attach_uart(com1_base, com1_irq, kind_, bps_);
        set_reg(uart_lcr, board_lcr);
    }
}

TEST_F(LineControlTest, BreakKeySetsTheExitRequestInsteadOfEndingTheProgram) {
    com_open(com1_port_number);
    door_vectors_hook();
    pc::keyboard::signal_break();
    pc::Regs r;
    r.set_ah(pc::dos_fn::get_time);
    pc::int86(pc::vec_dos, r);
    EXPECT_TRUE(on(exit_requested));
    EXPECT_EQ(dos_break_calls, 0);
    com_close();
    door_vectors_unhook();
    pc::keyboard::signal_break();
    pc::int86(pc::vec_dos, r);
    EXPECT_EQ(dos_break_calls, 1);  // DOS's own handler is back
}

// The fifth attempt of a drain ends it: 5 cycles of 100 sleeps of 55 ms.
TEST_F(LineControlTest, CloseGivesUpOnOutputThatCtsHolds) {
    com_open(com1_port_number);
    door_vectors_hook();
    pc::sim_line::set_cts(false);
    run_ms(10);
    com_puts(text_of(100).c_str());
    EXPECT_EQ(com_tx_count(), 100);
    const uint64_t from = pc::now_us();
    com_close();
    door_vectors_unhook();
    const uint64_t waited_ms = (pc::now_us() - from) / 1000;
    EXPECT_TRUE(on(tx_stalled));
    // Five cycles of 100 x 55 ms at most; a cycle is cut to 2 s, so a line
    // that takes nothing is given up on after 10 s.
    EXPECT_GE(waited_ms, 5u * 2000);
    EXPECT_LT(waited_ms, 5u * 2000 + 1000);
    EXPECT_EQ(received(), "");
    expect_vectors_as_before();
}

// The drain at exit is bounded by the line alone: the sysop's return key, a
// break and the exit request all arrive while it runs, and every byte still
// leaves.
TEST_F(LineControlTest, CloseDrainsThroughSysopKeysAndExitRequests) {
    com_open(com1_port_number);
    door_vectors_hook();
    const std::string text = text_of(600);  // 2.5 s at 2400 bps
    com_puts(text.c_str());
    later(500, [] {
        pc::keyboard::push(pc::key::f8);
        pc::keyboard::signal_break();
        exit_requested = 1;
    });
    com_close();
    door_vectors_unhook();
    run_ms(100);
    EXPECT_EQ(received(), text);
    EXPECT_FALSE(on(tx_stalled));
}

TEST_F(LineControlTest, CloseGivesUpOnACallerWhoNeverReads) {
    com_open(com1_port_number);
    door_vectors_hook();
    pc::sim_line::caller_stop_reading(64);
    com_puts(text_of(400).c_str());
    const uint64_t from = pc::now_us();
    com_close();
    door_vectors_unhook();
    EXPECT_TRUE(on(tx_stalled));
    // The cycles are as long as the output that was pending: bounded.
    EXPECT_LT(pc::now_us() - from, 5ull * 400 * 55 * 1000 + 1'000'000);
    expect_vectors_as_before();
}

TEST_F(LineControlTest, CloseSendsTheLastBurstBeforeItTurnsTheFifoOff) {
    com_open(com1_port_number);
    door_vectors_hook();
    const std::string farewell = "\r\nReturning to system, Please wait...      \r\n";
    com_puts(farewell.c_str());
    // Nothing is pending any more, but the last burst is still in the FIFO.
    ASSERT_TRUE(run_until([] { return tx_queue.pending == 0; }, 2000));
    ASSERT_LT(received().size(), farewell.size());
    com_close();
    door_vectors_unhook();
    run_ms(100);
    EXPECT_EQ(received(), farewell);
    EXPECT_FALSE(on(tx_stalled));
}

TEST_F(LineControlTest, CloseStopsDrainingWhenTheCarrierGoes) {
    com_open(com1_port_number);
    door_vectors_hook();
    com_puts(text_of(3000).c_str());
    run_ms(500);
    pc::sim_line::set_dcd(false);
    const uint64_t from = pc::now_us();
    com_close();  // the timer tick finds the carrier gone within about 5 s
    door_vectors_unhook();
    EXPECT_TRUE(on(carrier_lost));
    EXPECT_LT(pc::now_us() - from, 10'000'000u);
    EXPECT_EQ(reg(uart_mcr), mcr_rts_dropped);
    expect_vectors_as_before();
}

// A cable whose far end takes nothing and still shows CTS and DCD high,
// as a transport might that has stopped without saying so.
class StuckLine final : public pc::Line {
public:
    void poll(uint64_t) override {}
    bool can_take() override { return false; }
    void put_byte(uint8_t) override {}
    size_t bytes_waiting() override { return 0; }
    uint8_t take_byte() override { return 0; }
    pc::ModemInputs modem() override { return {true, true, true, false}; }
    void set_dtr(bool) override {}
    void set_rts(bool) override {}
};

TEST_F(LineControlTest, CloseGivesUpOnATransmitterThatNeverEmptiesWithCtsHigh) {
    StuckLine line;
    pc::Uart uart;
    uart.setup(kind_, com1_base, &pc::shared_irq(com1_irq));
    uart.program(bps_);
    uart.set_paced(true);
    uart.connect(&line);
    uart.install();
    com_open(com1_port_number);
    door_vectors_hook();
    com_puts(text_of(100).c_str());
    run_ms(100);
    // Ends the test, not the drain, should the drain wait forever.
    later(200'000, [] { exit_requested = 1; });
    const uint64_t from = pc::now_us();
    com_close();
    door_vectors_unhook();
    EXPECT_TRUE(on(tx_stalled));
    EXPECT_LT(pc::now_us() - from, 5ull * 100 * 55 * 1000 + 1'000'000);
    uart.uninstall();
}

class SendCommandTest : public LineControlTest, public ::testing::WithParamInterface<pc::UartKind> {
protected:
    SendCommandTest() { kind_ = GetParam(); }
};

// On an 8250 a byte written before the holding register is empty replaces
// the one before it, so the modem would see a broken command.
TEST_P(SendCommandTest, HangupSendsEveryByteOfTheCommandAfterTheOneBefore) {
    com_open(com1_port_number);
    door_vectors_hook();
    com_puts(text_of(200).c_str());
    run_ms(100);
    // As at the door exit: the carrier is gone and the call is ending.
    pc::sim_line::set_dcd(false);
    carrier_lost = 1;
    exit_requested = 1;
    const std::string before = line_output();
    const uint32_t drops = pc::sim_line::dtr_drops();
    const uint64_t from = pc::now_us();
    com_hangup();
    EXPECT_EQ(pc::sim_line::dtr_drops(), drops + 1);
    EXPECT_TRUE(pc::sim_line::dtr());
    EXPECT_GE(pc::now_us() - from, 3'000'000u);
    run_ms(100);
    const std::string after = line_output().substr(before.size());
    // What was still queued is thrown away; at most a burst already in the
    // UART went out before the command.
    ASSERT_GE(after.size(), 5u);
    EXPECT_EQ(after.substr(after.size() - 5), "ATH1\r");
    EXPECT_LE(after.size() - 5, 16u);
    EXPECT_EQ(com_tx_count(), 0);
}

TEST_P(SendCommandTest, CommandWaitsForEachByteWithCarrierUp) {
    com_open(com1_port_number);
    door_vectors_hook();
    com_send_command("ATH1\r");
    run_ms(50);  // the last byte leaves the shift register
    EXPECT_EQ(line_output(), "ATH1\r");
    EXPECT_FALSE(on(carrier_watch));
    EXPECT_FALSE(on(tx_stalled));
}

INSTANTIATE_TEST_SUITE_P(Uarts, SendCommandTest,
                         ::testing::Values(pc::UartKind::ns8250, pc::UartKind::ns16450, pc::UartKind::ns16550a),
                         [](const ::testing::TestParamInfo<pc::UartKind>& i) { return uart_name(i.param); });

class FifoDetectTest : public LineControlTest,
                       public ::testing::WithParamInterface<std::pair<pc::UartKind, uint16_t>> {
protected:
    FifoDetectTest() { kind_ = GetParam().first; }
};

TEST_P(FifoDetectTest, BurstFollowsTheFifo) {
    com_open(com1_port_number);
    door_vectors_hook();
    EXPECT_EQ(tx_burst, GetParam().second);
    // Every byte value arrives, in order, whatever the burst.
    std::string all;
    for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
    com_puts(all.c_str());
    EXPECT_TRUE(run_until([&] { return received().size() == all.size(); }, 5000));
    EXPECT_EQ(received(), all);
}

INSTANTIATE_TEST_SUITE_P(Uarts, FifoDetectTest,
                         ::testing::Values(std::pair{pc::UartKind::ns8250, uint16_t{1}},
                                           std::pair{pc::UartKind::ns16450, uint16_t{1}},
                                           std::pair{pc::UartKind::ns16550a, uint16_t{15}},
                                           std::pair{pc::UartKind::ti16750, uint16_t{15}}),
                         [](const ::testing::TestParamInfo<std::pair<pc::UartKind, uint16_t>>& i) {
                             return uart_name(i.param.first);
                         });

TEST_F(LineControlTest, EchoDirectRingsBothSidesOnlyWhileTheLineIsIdle) {
    com_open(com1_port_number);
    door_vectors_hook();
    const uint32_t bells = pc::video::bell_count();
    com_echo_direct(7);
    run_ms(50);
    EXPECT_EQ(pc::video::bell_count(), bells + 1);
    EXPECT_EQ(received(), "\a");

    // While the driver sends, the caller gets no extra byte in the stream.
    com_puts(text_of(300).c_str());
    run_ms(20);
    ASSERT_TRUE(on(tx_active));
    com_echo_direct(7);
    EXPECT_EQ(pc::video::bell_count(), bells + 2);
    EXPECT_TRUE(run_until([] { return received().size() == 301; }, 5000));
    std::string expected = "\a";
    expected += text_of(300);
    EXPECT_EQ(received(), expected);

    pc::sim_line::set_dcd(false);
    run_ms(10);
    com_echo_direct(7);
    EXPECT_TRUE(on(exit_requested));
    EXPECT_EQ(received().size(), 301u);
}

}  // namespace
}  // namespace comm_test
