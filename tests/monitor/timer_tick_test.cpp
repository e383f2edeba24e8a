// SPDX-License-Identifier: MIT
#include "monitor/timer_tick.h"

#include <gtest/gtest.h>

#include "pc/core/device.h"
#include "terminal/door_fixture.h"

namespace {

using door_test::DoorTest;

// Tick numbers of the idle deadlines, counted from a fresh idle count:
// 19 ticks an idle second, 59 idle seconds an idle minute.
constexpr uint64_t ticks_per_minute = 19 * 59;
// An idle minute is 19 * 59 = 1121 ticks, so the first bell is due at tick 2242 and the time-out
// at tick 5605.
constexpr uint64_t bell_2 = 2 * ticks_per_minute;   // about 123 s
constexpr uint64_t bell_3 = 3 * ticks_per_minute;   // about 185 s
constexpr uint64_t bell_4 = 4 * ticks_per_minute;   // about 246 s
constexpr uint64_t timeout = 5 * ticks_per_minute;  // about 308 s

// The modem status register of a UART whose carrier detect a test holds
// high or low; every other register reads as an idle, empty transmitter.
class ModemLines final : public pc::PortHandler {
public:
    // These are the standard UART bits: 0x30 is CTS with DSR, 0x80 is DCD, and 0x60 says that the
    // transmitter is empty.
    static constexpr uint8_t msr_cts_dsr = 0x30, msr_dcd = 0x80, lsr_idle = 0x60;
    bool dcd = true;
    // Counts the carrier tests, so a test can tell "read and found high" from "never read".
    int msr_reads = 0;
    uint16_t base = 0;

    // The handler gets the absolute port number, so base must equal the address it is mapped at,
    // or the register offsets come out wrong.
    uint8_t port_read(uint16_t port) override {
        switch (port - base) {
        case 5:  // LSR
            return lsr_idle;
        case 6:  // MSR
            ++msr_reads;
            return static_cast<uint8_t>(msr_cts_dsr | (dcd ? msr_dcd : 0));
        default:
            return 0;
        }
    }
    void port_write(uint16_t, uint8_t) override {}
};

class TimerTickTest : public DoorTest {
protected:
    // The base fixture sets up the machine first; then the modem takes over the eight ports at
    // com_base, ready to count reads from the first tick.
    void SetUp() override {
        DoorTest::SetUp();
        com_base = 0x2F8;
        modem_.base = com_base;
        pc::map_ports(com_base, 8, &modem_);
    }
    uint32_t bells() const { return pc::video::bell_count(); }

    ModemLines modem_;
};

TEST_F(TimerTickTest, ChainsEveryTickToTheBios) {
    run_to_tick(100);
    EXPECT_EQ(pc::pit::bios_ticks(), 100u);
    // Suspension stops the supervision, but the BIOS clock must go on or the time of day would
    // fall behind.
    supervision_suspended = 1;
    run_to_tick(150);
    EXPECT_EQ(pc::pit::bios_ticks(), 150u);
}

TEST_F(TimerTickTest, IdleSecondsAndMinutes) {
    run_to_tick(18);
    EXPECT_EQ(idle_seconds, 0);
    run_to_tick(19);
    EXPECT_EQ(idle_seconds, 1);
    EXPECT_EQ(tick_count, 0);
    // Tick 1120 is one short of the 59th idle second. The next tick completes it, which puts the
    // seconds back to 0 and adds a minute.
    run_to_tick(ticks_per_minute - 1);
    EXPECT_EQ(idle_seconds, 58);
    EXPECT_FALSE(on(minute_tick));
    run_to_tick(ticks_per_minute);
    EXPECT_EQ(idle_seconds, 0);
    EXPECT_EQ(idle_minutes, 1);
    EXPECT_TRUE(on(minute_tick));
    EXPECT_EQ(bells(), 0u);
}

TEST_F(TimerTickTest, BellsAtTwoThreeAndFourMinutesThenTheTimeOut) {
    const uint64_t deadlines[] = {bell_2, bell_3, bell_4};
    uint32_t rung = 0;
    for (uint64_t tick : deadlines) {
        run_to_tick(tick - 1);
        EXPECT_EQ(bells(), rung) << tick;
        run_to_tick(tick);
        // rung goes up inside the check: the bell must be missing one tick before the deadline and
        // present on it, without ending the call.
        EXPECT_EQ(bells(), ++rung) << tick;
        EXPECT_FALSE(on(exit_requested));
    }
    EXPECT_NEAR(pc::pit::tick_time_us(bell_2) / 1e6, 123.1, 0.1);
    EXPECT_NEAR(pc::pit::tick_time_us(bell_4) / 1e6, 246.3, 0.1);

    run_to_tick(timeout - 1);
    EXPECT_FALSE(on(inactivity_expired));
    EXPECT_FALSE(on(exit_requested));
    run_to_tick(timeout);
    EXPECT_TRUE(on(inactivity_expired));
    EXPECT_TRUE(on(exit_requested));
    // The time-out rings a bell of its own, the fourth in all.
    EXPECT_EQ(bells(), rung + 1);
    EXPECT_NEAR(pc::now_us() / 1e6, 307.9, 0.1);

    // Still idle a minute later: a bell every minute.
    run_to_tick(timeout + ticks_per_minute);
    EXPECT_EQ(idle_minutes, 6);
    EXPECT_EQ(bells(), rung + 2);
}

TEST_F(TimerTickTest, ALocalKeyStartsTheIdleCountAgain) {
    const uint64_t key_tick = 1500;  // about 82 s: before the first bell
    run_to_tick(key_tick);
    sysop_types("x");
    // Tick 1500 is 78 * 19 + 18, so tick_count stands at 18 and the next idle second is due at
    // once, at 1501. The 118th then falls at 1501 + 117 * 19 = 3724, between the two ticks checked
    // below, 3723 and 3742.
    term_getkey();
    EXPECT_EQ(idle_minutes, 0);
    // tick_count is not reset by keys, so the next idle second may come up
    // to 18 ticks early.
    run_to_tick(key_tick + bell_2 - ticks_per_idle_second);
    EXPECT_EQ(bells(), 0u);
    run_to_tick(key_tick + bell_2);
    EXPECT_EQ(bells(), 1u);
    run_to_tick(key_tick + timeout - ticks_per_idle_second);
    EXPECT_FALSE(on(inactivity_expired));
    run_to_tick(key_tick + timeout);
    EXPECT_TRUE(on(inactivity_expired));
}

TEST_F(TimerTickTest, AHotKeyAlsoCountsAsActivity) {
    // The key comes ten ticks before the first bell, so a bell soon after would mean that it had
    // not reset the count.
    run_to_tick(bell_2 - 10);
    pc::keyboard::push(pc::key::alt_h);
    term_getkey();
    run_to_tick(bell_2 + 10);
    EXPECT_EQ(bells(), 0u);
}

TEST_F(TimerTickTest, SuspendedSupervisionCountsNothing) {
    supervision_suspended = 1;
    modem_.dcd = false;
    // The carrier is down and the idle limit is passed, so either one would have ended the call if
    // supervision were running.
    run_to_tick(timeout + 100);
    EXPECT_EQ(idle_minutes, 0);
    EXPECT_EQ(carrier_misses, 0);
    EXPECT_EQ(modem_.msr_reads, 0);
    EXPECT_FALSE(on(exit_requested));
    EXPECT_TRUE(on(supervision_suspended));  // left on for the one who set it
    supervision_suspended = 0;
    run_to_tick(timeout + 200);
    EXPECT_GT(tick_count, 0);
}

TEST_F(TimerTickTest, CarrierIsTestedAtTick10ThenEvery9) {
    run_to_tick(9);
    EXPECT_EQ(modem_.msr_reads, 0);
    run_to_tick(10);
    EXPECT_EQ(modem_.msr_reads, 1);
    run_to_tick(18);
    EXPECT_EQ(modem_.msr_reads, 1);
    run_to_tick(19);
    EXPECT_EQ(modem_.msr_reads, 2);
    EXPECT_EQ(carrier_misses, 0);
}

TEST_F(TimerTickTest, TheTenthMissLosesTheCarrier) {
    modem_.dcd = false;
    // The first test is at tick 10 and nine more follow 9 ticks apart, so the tenth miss falls on
    // tick 91.
    const uint64_t tenth = 10 + 9 * 9;
    run_to_tick(tenth - 1);
    EXPECT_EQ(carrier_misses, 9);
    EXPECT_FALSE(on(carrier_lost));
    const uint16_t ticks_before = tick_count;
    run_to_tick(tenth);
    EXPECT_EQ(carrier_misses, 10);
    EXPECT_TRUE(on(carrier_lost));
    EXPECT_TRUE(on(exit_requested));
    EXPECT_FALSE(on(inactivity_expired));
    // Counted on the tick itself, but the idle count stops from here on.
    EXPECT_EQ(tick_count, ticks_before + 1);
    const uint8_t seconds = idle_seconds;
    // 200 ticks would be ten more idle seconds; both counts have to stand still instead.
    run_to_tick(tenth + 200);
    EXPECT_EQ(idle_seconds, seconds);
    EXPECT_EQ(carrier_misses, 10);
}

TEST_F(TimerTickTest, MissesAccumulateOverTwoDrops) {
    run_to_tick(100);
    // A drop of 3 seconds: about 6 misses, and the call goes on.
    modem_.dcd = false;
    const uint64_t three_seconds = 3000000;
    const uint64_t drop_end = pc::now_us() + three_seconds;
    while (pc::now_us() < drop_end) pc::idle();
    modem_.dcd = true;
    EXPECT_GE(carrier_misses, 5);
    EXPECT_LE(carrier_misses, 7);
    const uint16_t first_drop = carrier_misses;
    run_to_tick(1000);
    // The carrier's return stops the counting but does not clear the misses.
    EXPECT_EQ(carrier_misses, first_drop);
    EXPECT_FALSE(on(carrier_lost));

    // A later drop of 2 seconds adds the rest.
    modem_.dcd = false;
    // With 6 misses so far, 4 are needed. Tests follow tick 1000 at 1009, 1018, 1027 and 1036, so
    // the last comes about 1.98 seconds into the drop, just inside the limit.
    const uint64_t second_end = pc::now_us() + 2000000;
    while (pc::now_us() < second_end && !on(carrier_lost)) pc::idle();
    EXPECT_TRUE(on(carrier_lost));
    EXPECT_TRUE(on(exit_requested));
    EXPECT_EQ(carrier_misses, 10);
}

struct NoTestCase {
    const char* name;
    Flag local, port;
};

class NoCarrierTestTest : public TimerTickTest, public ::testing::WithParamInterface<NoTestCase> {};

TEST_P(NoCarrierTestTest, CarrierIsNeverRead) {
    local_mode = GetParam().local;
    port_active = GetParam().port;
    modem_.dcd = false;
    run_to_tick(2000);
    EXPECT_EQ(modem_.msr_reads, 0);
    EXPECT_EQ(carrier_misses, 0);
    EXPECT_FALSE(on(carrier_lost));
    // 2000 ticks lie between the first idle minute at 1121 and the second at 2242.
    EXPECT_EQ(idle_minutes, 1);  // the idle count still runs
}

INSTANTIATE_TEST_SUITE_P(Table, NoCarrierTestTest,
                         ::testing::Values(NoTestCase{"local_mode", 1, 1}, NoTestCase{"no_port", 0, 0}),
                         [](const ::testing::TestParamInfo<NoTestCase>& i) { return std::string(i.param.name); });

// A local call's line is the sysop's terminal: when the machine says it
// has gone, the next carrier test ends the call, without ten misses.
TEST_F(TimerTickTest, ALocalCallWhoseTerminalIsGoneLosesTheCarrierAtTheNextTest) {
    local_mode = 1;
    port_active = 0;
    run_to_tick(100);
    EXPECT_FALSE(on(carrier_lost));
    pc::keyboard::set_terminal_gone();
    // Read from the running countdown rather than assumed, so the loss can be pinned to the exact
    // tick of the next test.
    const uint16_t countdown = carrier_countdown;
    run_to_tick(100 + countdown - 1);
    EXPECT_FALSE(on(carrier_lost));
    run_to_tick(100 + countdown);
    EXPECT_TRUE(on(carrier_lost));
    EXPECT_TRUE(on(exit_requested));
    EXPECT_FALSE(on(inactivity_expired));
    EXPECT_EQ(modem_.msr_reads, 0);
    EXPECT_EQ(carrier_misses, 0);
}

TEST_F(TimerTickTest, ARemoteCallGoesOnWithoutTheSysopsTerminal) {
    pc::keyboard::set_terminal_gone();
    run_to_tick(2000);
    EXPECT_FALSE(on(carrier_lost));
    EXPECT_FALSE(on(exit_requested));
    EXPECT_GT(modem_.msr_reads, 0);
}

TEST_F(TimerTickTest, NothingIsCountedOnceTheCarrierIsLost) {
    // Set before the first tick, so all counts should keep their starting values.
    carrier_lost = 1;
    run_to_tick(timeout + 10);
    EXPECT_EQ(tick_count, 0);
    EXPECT_EQ(idle_minutes, 0);
    EXPECT_EQ(modem_.msr_reads, 0);
    EXPECT_EQ(bells(), 0u);
}

TEST_F(TimerTickTest, TheLineEditorRefreshesTheStatusLineAfterAnIdleMinute) {
    caller.minutes_left = 60;
    std::strcpy(caller.full_name, "JOHN DOE");
    // Enter comes at 70 seconds, after the idle minute ends at about 61.6. While it waits, the
    // editor must therefore notice minute_tick, redraw the status row and clear the flag.
    sysop_keys_later(70000, {pc::key::enter});
    term_input();
    EXPECT_FALSE(on(minute_tick));
    EXPECT_NE(local_row_text(24).find("JOHN DOE"), std::string::npos);
    EXPECT_NE(local_row_text(24).find("09:31"), std::string::npos);
}

}  // namespace

namespace {

using door_test::DoorLineTest;

// These tests use the simulated serial line in place of ModemLines, so received bytes, sent bells
// and the carrier go through the line itself.
class TimerTickLineTest : public DoorLineTest {};

TEST_F(TimerTickLineTest, AReceivedByteStartsTheIdleCountAgain) {
    const uint64_t byte_tick = 2000;  // about 110 s
    run_to_tick(byte_tick);
    idle_seconds = 40;
    pc::sim_line::caller_send("z");
    // Time for the byte to arrive. Nothing reads a key here, so the reset has to come from
    // reception alone.
    pc::sleep_ms(10);
    EXPECT_EQ(idle_seconds, 0);
    EXPECT_EQ(idle_minutes, 0);
    run_to_tick(byte_tick + bell_2 - ticks_per_idle_second);
    EXPECT_EQ(pc::video::bell_count(), 0u);
    run_to_tick(byte_tick + bell_2);
    EXPECT_EQ(pc::video::bell_count(), 1u);
}

TEST_F(TimerTickLineTest, TheCallerHearsTheWarningBellButNotTheTimeOut) {
    run_to_tick(bell_2);
    pc::sleep_ms(20);
    EXPECT_EQ(caller_received(), "\a");
    run_to_tick(timeout);
    pc::sleep_ms(20);
    EXPECT_TRUE(on(inactivity_expired));
    // The three bells are those of minutes two, three and four; the one at the time-out stays
    // local.
    EXPECT_EQ(caller_received(), "\a\a\a");
}

TEST_F(TimerTickLineTest, ADroppedCarrierEndsTheCallAtTheTenthMiss) {
    run_to_tick(100);
    pc::sim_line::set_dcd(false);
    // The loop below gives up after ten simulated seconds, so a carrier loss that is never noticed
    // fails the test instead of hanging it.
    const uint64_t dropped = pc::now_us();
    while (!on(carrier_lost) && pc::now_us() - dropped < 10000000) pc::idle();
    EXPECT_TRUE(on(carrier_lost));
    EXPECT_TRUE(on(exit_requested));
    EXPECT_EQ(carrier_misses, 10);
    // Ten tests nine ticks apart: about 4.9 seconds after the drop.
    EXPECT_NEAR((pc::now_us() - dropped) / 1e6, 4.9, 0.5);
}

}  // namespace
