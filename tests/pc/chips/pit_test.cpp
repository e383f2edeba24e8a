// SPDX-License-Identifier: MIT
#include "pc/chips/pit.h"

#include "pc/core/machine_fixture.h"

namespace pc {
namespace {

// Checks the timer tick against the machine's simulated clock. The tests move time with sleep_ms
// or idle, or by advancing the clock and calling service(), and then read the BIOS tick count.
// Expected counts come from whole-number arithmetic on the input frequency and the counts per
// tick, so no rounding error can build up in the test itself.
constexpr uint64_t us_per_s = 1000000;

// How many ticks are due by machine time t, from the exact tick period.
uint64_t ticks_due_by(uint64_t t_us) { return t_us * pit::input_hz / (pit::counts_per_tick * us_per_s); }

class PitTest : public test::MachineTest {};

TEST_F(PitTest, EighteenTicksInTheFirstSecond) {
    sleep_ms(1000);
    EXPECT_EQ(pit::bios_ticks(), 18u);
    EXPECT_GE(now_us(), 1000000u);
    EXPECT_EQ(pic::isr(), 0) << "the BIOS tick handler sends its EOI";
}

TEST_F(PitTest, TickRateHoldsWithoutDriftOverAnHour) {
    for (int minute = 1; minute <= 60; ++minute) {
        sleep_ms(60 * 1000);
        ASSERT_EQ(pit::bios_ticks(), ticks_due_by(now_us())) << "after " << minute << " min";
    }
    EXPECT_EQ(pit::bios_ticks(), 65543u) << "18.2065 Hz for 3600 s";
}

TEST_F(PitTest, TickTimeIsTheExactMomentRoundedUp) {
    for (uint64_t n : {1ull, 2ull, 18ull, 19ull, 1000ull, 1573040ull}) {
        const uint64_t t = pit::tick_time_us(n);
        // t is the first whole microsecond at or after n * 65536 / 1193182 s.
        EXPECT_GE(t * pit::input_hz, n * pit::counts_per_tick * us_per_s) << n;
        // One microsecond earlier is too soon, so together with the check above this leaves
        // exactly one possible t. For n = 1 the exact moment is 54925.4 us, which gives 54926.
        EXPECT_LT((t - 1) * pit::input_hz, n * pit::counts_per_tick * us_per_s) << n;
    }
    EXPECT_EQ(pit::tick_time_us(1), 54926u);
}

TEST_F(PitTest, TickNeverFiresBeforeItsTime) {
    for (uint64_t n = 1; n <= 40; ++n) {
        clock_.advance_to(pit::tick_time_us(n) - 1);
        service();
        ASSERT_EQ(pit::bios_ticks(), n - 1) << "just before tick " << n;
        clock_.advance_to(pit::tick_time_us(n));
        service();
        ASSERT_EQ(pit::bios_ticks(), n) << "at tick " << n;
    }
}

TEST_F(PitTest, IdleJumpsToTheNextTick) {
    idle();
    EXPECT_EQ(pit::bios_ticks(), 1u);
    EXPECT_GE(now_us(), pit::tick_time_us(1));
    EXPECT_LT(now_us(), pit::tick_time_us(1) + 10);
}

// With interrupts off for longer than a tick, the ticks that fell due in
// the meantime reach the CPU as one, as they do on the real machine.
TEST_F(PitTest, TicksDueWhileInterruptsAreOffMergeIntoOne) {
    cli();
    // Three ticks fall due, but the PIC has a single request bit for the timer, so they leave one
    // request behind.
    clock_.advance_to(pit::tick_time_us(3));
    service();
    EXPECT_EQ(pit::bios_ticks(), 0u);
    sti();
    service();
    EXPECT_EQ(pit::bios_ticks(), 1u);
    clock_.advance_to(pit::tick_time_us(4));
    service();
    EXPECT_EQ(pit::bios_ticks(), 2u) << "the next tick comes on time";
}

TEST_F(PitTest, MaskedTimerDoesNotTick) {
    outb(pic_port::mask, pic::bios_mask | 0x01);
    // Nine ticks fall due in this time; the one request bit keeps a single one of them.
    sleep_ms(500);
    EXPECT_EQ(pit::bios_ticks(), 0u);
    outb(pic_port::mask, pic::bios_mask);
    service();
    EXPECT_EQ(pit::bios_ticks(), 1u) << "the request latched while masked";
}

Handler saved_timer = nullptr;
int hook_ticks = 0;

void timer_hook(Regs& r) {
    ++hook_ticks;
    saved_timer(r);
}

TEST_F(PitTest, HookOnTheTimerChainsToTheBiosTick) {
    // The old vector must be saved before the hook goes in, because the hook calls through it on
    // each tick.
    saved_timer = get_vector(vec_timer);
    set_vector(vec_timer, timer_hook);
    hook_ticks = 0;
    sleep_ms(2000);
    // 2000 ms divided by 54.925 ms is 36.4, so 36 whole ticks.
    EXPECT_EQ(hook_ticks, 36);
    EXPECT_EQ(pit::bios_ticks(), 36u);
}

TEST_F(PitTest, SleepWaitsItsTimeAndTicksMeanwhile) {
    const uint64_t t0 = now_us();
    sleep_ms(55);
    EXPECT_GE(now_us() - t0, 55000u);
    EXPECT_LT(now_us() - t0, 55100u);
    // The first tick is due at 54.926 ms, just inside the 55 ms; the second would come near 110.
    EXPECT_EQ(pit::bios_ticks(), 1u);
    sleep_ms(0);
    EXPECT_EQ(pit::bios_ticks(), 1u);
}

}  // namespace
}  // namespace pc
