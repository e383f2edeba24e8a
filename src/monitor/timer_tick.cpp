// SPDX-License-Identifier: MIT
#include "monitor/timer_tick.h"

#include "comm/line_control.h"
#include "comm/serial.h"
#include "call/state.h"
#include "pc/core/cpu.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"

uint16_t tick_count = 0;
uint16_t carrier_countdown = carrier_first_test_ticks;
uint16_t carrier_misses = 0;
pc::Handler saved_timer_vector = nullptr;

namespace {

constexpr uint8_t byte_bel = 7;
constexpr uint8_t idle_minutes_limit = 255;  // the count stops there instead of wrapping

// Counts one carrier test due on this tick; true when this miss is the one
// that declares the carrier lost.
bool carrier_test() {
    if (--carrier_countdown != 0) return false;
    carrier_countdown = carrier_test_ticks;
    if (com_read_msr() & msr_dcd) return false;
    if (++carrier_misses < carrier_misses_lost) return false;
    carrier_lost = 1;
    exit_requested = 1;
    return true;
}

// A local call's line is the sysop's terminal: once the machine reports it
// gone, nobody is left to play and the call ends at once, on the carrier
// test's rhythm.
bool console_test() {
    if (--carrier_countdown != 0) return false;
    carrier_countdown = carrier_test_ticks;
    pc::Regs r;
    r.set_ah(pc::keyboard_fn::terminal_status);
    r.set_al(pc::terminal_status::present);
    pc::int86(pc::vec_keyboard, r);
    if (r.al() != pc::terminal_status::gone) return false;
    carrier_lost = 1;
    exit_requested = 1;
    return true;
}

void idle_count() {
    if (tick_count < ticks_per_idle_second) return;
    tick_count = 0;
    if (++idle_seconds < idle_seconds_per_minute) return;
    idle_seconds = 0;
    minute_tick = 1;
    if (idle_minutes < idle_minutes_limit) ++idle_minutes;
    if (idle_minutes == idle_minutes_timeout) {
        // Set before the bell, so the caller is sent no BEL at the time-out.
        inactivity_expired = 1;
        com_echo_direct(byte_bel);
        exit_requested = 1;
    } else if (idle_minutes >= idle_minutes_first_bell) {
        com_echo_direct(byte_bel);
    }
}

}  // namespace

void timer_tick(pc::Regs& r) {
    pc::cli();
    // A tick that finds the flag on (a tick still running, or the sysop's DOS
    // shell) is only passed on.
    if (!on(supervision_suspended)) {
        supervision_suspended = 1;
        pc::sti();  // the serial interrupt is served meanwhile
        if (!on(carrier_lost)) {
            ++tick_count;
            bool lost_now = false;
            if (on(local_mode)) {
                lost_now = console_test();
            } else if (on(port_active)) {
                lost_now = carrier_test();
            }
            if (!lost_now) idle_count();
        }
        supervision_suspended = 0;
    }
    pc::sti();
    if (saved_timer_vector) saved_timer_vector(r);
}

void idle_count_reset() {
    pc::InterruptsOff guard;
    idle_seconds = 0;
    idle_minutes = 0;
}

void timer_tick_reset() {
    pc::InterruptsOff guard;
    tick_count = 0;
    carrier_countdown = carrier_first_test_ticks;
    carrier_misses = 0;
    idle_seconds = 0;
    idle_minutes = 0;
    supervision_suspended = 0;
    saved_timer_vector = nullptr;
}

namespace {

const pc::ResetEntry timer_tick_reset_entry{pc::ResetRank::door, timer_tick_reset};

}  // namespace
