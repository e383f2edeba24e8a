// SPDX-License-Identifier: MIT
// A minimal machine for unit tests of pc/'s core: a simulated clock, the
// 8259, the timer, video and keyboard with their BIOS vectors, and nothing
// else (no DOS, no UART, no line, no console), so a test links only these.
#pragma once

#include <gtest/gtest.h>

#include "pc/bios/ansi.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/bios/keyboard.h"
#include "pc/core/machine.h"
#include "pc/core/machine_internal.h"
#include "pc/chips/pic.h"
#include "pc/chips/pit.h"
#include "pc/core/services.h"
#include "pc/bios/video.h"
#include "pc/core/state_reset.h"

namespace pc::test {

// Friday 1994-07-15, 09:30:00.00.
inline DateTime default_start() {
    DateTime d;
    d.year = 1994;
    d.month = 7;
    d.day = 15;
    d.hour = 9;
    d.minute = 30;
    return d;
}

// The core of every test machine on `clock`: the 8259, the timer, BIOS
// video and keyboard, and their vectors. Interrupts stay as they are.
inline void bare_machine(Clock& clock) {
    state_reset();
    set_clock(&clock);
    pic::install();
    pit::install();
    set_vector(vec_timer, pit::bios_tick_handler);
    set_vector(vec_video, video::handler);
    set_vector(vec_keyboard, keyboard::handler);
}

class MachineTest : public ::testing::Test {
protected:
    explicit MachineTest(const DateTime& start = default_start()) : clock_(start) {}

    void SetUp() override {
        bare_machine(clock_);
        sti();
    }

    void TearDown() override {
        sti();
        state_reset();  // the timer must not outlive this fixture's clock
    }

    SimClock clock_;
};

}  // namespace pc::test
