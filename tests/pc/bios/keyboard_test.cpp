// SPDX-License-Identifier: MIT
#include "pc/bios/keyboard.h"

#include "pc/core/machine_fixture.h"

namespace pc {
namespace {

// Tests the keyboard service from both ends: keys go in through keyboard::push, and come out
// through int86 on vec_keyboard with the function number in AH and the key in AX. The zero flag of
// a peek tells an empty buffer from a waiting key. The break signal and the terminal-gone mark are
// state beside the key buffer, and one reset clears them along with the keys.
class KeyboardTest : public test::MachineTest {
protected:
    static Regs call(uint8_t fn) {
        Regs r;
        r.set_ah(fn);
        int86(vec_keyboard, r);
        return r;
    }
};

TEST_F(KeyboardTest, PeekShowsTheNextKeyWithoutTakingIt) {
    Regs r = call(keyboard_fn::peek_key);
    EXPECT_TRUE(r.zero) << "no key";
    ASSERT_TRUE(keyboard::push(key::f1));
    ASSERT_TRUE(keyboard::push(key::enter));
    r = call(keyboard_fn::peek_key);
    EXPECT_FALSE(r.zero);
    EXPECT_EQ(r.ax, key::f1);
    r = call(keyboard_fn::peek_key);
    EXPECT_EQ(r.ax, key::f1);
    EXPECT_EQ(keyboard::count(), 2);
}

TEST_F(KeyboardTest, TerminalStatusSaysWhenTheSysopsTerminalHasGoneUntilReset) {
    EXPECT_EQ(call(keyboard_fn::terminal_status).al(), terminal_status::present);
    keyboard::set_terminal_gone();
    EXPECT_TRUE(keyboard::terminal_gone());
    EXPECT_EQ(call(keyboard_fn::terminal_status).al(), terminal_status::gone);
    keyboard::reset();
    EXPECT_EQ(call(keyboard_fn::terminal_status).al(), terminal_status::present);
}

TEST_F(KeyboardTest, ReadTakesKeysInOrder) {
    keyboard::push(key::alt_x);
    keyboard::push(0x1E61);  // 'a'
    EXPECT_EQ(call(keyboard_fn::read_key).ax, key::alt_x);
    EXPECT_EQ(call(keyboard_fn::read_key).ax, 0x1E61);
    EXPECT_TRUE(call(keyboard_fn::peek_key).zero);
}

TEST_F(KeyboardTest, FullBufferLosesTheNewKeyAndKeepsTheOldOnes) {
    // Each key gets its own value, 0x1000 upwards, so a lost or swapped key shows up in the reads
    // below.
    for (int i = 0; i < keyboard::buffer_keys; ++i) ASSERT_TRUE(keyboard::push(static_cast<uint16_t>(0x1000 + i)));
    EXPECT_FALSE(keyboard::push(key::esc));
    EXPECT_EQ(keyboard::count(), keyboard::buffer_keys);
    EXPECT_EQ(call(keyboard_fn::read_key).ax, 0x1000);
    EXPECT_TRUE(keyboard::push(key::esc)) << "room again after a read";
    // Starts at 1 because 0x1000 was read above; that read freed the slot which esc now holds, so
    // esc must come out last.
    for (int i = 1; i < keyboard::buffer_keys; ++i) ASSERT_EQ(call(keyboard_fn::read_key).ax, 0x1000 + i);
    EXPECT_EQ(call(keyboard_fn::read_key).ax, key::esc) << "order kept across the ring's wrap";
    EXPECT_EQ(keyboard::count(), 0);
}

// A key that arrives from an interrupt while function 00h waits.
Handler saved_timer = nullptr;
int ticks_seen = 0;

// Pushes a key on the third tick, then chains to the saved handler so that the machine's own tick
// work still runs.
void typing_timer(Regs& r) {
    if (++ticks_seen == 3) keyboard::push(key::f10);
    saved_timer(r);
}

TEST_F(KeyboardTest, ReadWaitsWithTheTimerRunning) {
    saved_timer = get_vector(vec_timer);
    set_vector(vec_timer, typing_timer);
    ticks_seen = 0;
    // The read is entered with interrupts off, so it has to let them in while it waits: the key
    // comes only from the timer handler, and without ticks the wait would never end.
    cli();
    const Regs r = call(keyboard_fn::read_key);
    EXPECT_EQ(r.ax, key::f10);
    EXPECT_EQ(ticks_seen, 3);
    EXPECT_GE(now_us(), pit::tick_time_us(3));
    EXPECT_FALSE(interrupts_enabled()) << "the caller's IF comes back";
}

TEST_F(KeyboardTest, BreakIsTakenOnceAndALookLeavesItWaiting) {
    EXPECT_FALSE(keyboard::break_waiting());
    EXPECT_FALSE(keyboard::take_break());
    keyboard::signal_break();
    EXPECT_TRUE(keyboard::break_waiting());
    EXPECT_TRUE(keyboard::break_waiting());
    EXPECT_TRUE(keyboard::take_break());
    EXPECT_FALSE(keyboard::break_waiting());
    EXPECT_FALSE(keyboard::take_break());
}

TEST_F(KeyboardTest, ResetEmptiesTheBuffer) {
    keyboard::push(key::f2);
    keyboard::signal_break();
    keyboard::reset();
    EXPECT_EQ(keyboard::count(), 0);
    EXPECT_FALSE(keyboard::take_break());
}

}  // namespace
}  // namespace pc
