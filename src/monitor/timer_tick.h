// SPDX-License-Identifier: MIT
// Vector 08h: the caller's idle time, warning bells, the keyboard time-out
// and the carrier test, chained to the previous handler.
#pragma once

#include <cstdint>

#include "pc/core/cpu.h"

// The handler's own counters, set when the program loads (and by
// timer_tick_reset, for a fresh start).
extern uint16_t tick_count;         // ticks since the last idle second
extern uint16_t carrier_countdown;  // ticks until the next carrier test
extern uint16_t carrier_misses;     // carrier tests without DCD, over the whole call

constexpr uint16_t ticks_per_idle_second = 19;
constexpr uint8_t idle_seconds_per_minute = 59;
constexpr uint8_t idle_minutes_first_bell = 2;
constexpr uint8_t idle_minutes_timeout = 5;
constexpr uint16_t carrier_first_test_ticks = 10;
constexpr uint16_t carrier_test_ticks = 9;
constexpr uint16_t carrier_misses_lost = 10;

void timer_tick(pc::Regs& r);
// The vector as it was before start-up hooked it: the handler chains to it.
extern pc::Handler saved_timer_vector;

// A key or a received byte: the caller is not idle. Interrupts are held off
// while both counters go back to 0.
void idle_count_reset();

// Every counter of the handler back to its load-time value.
void timer_tick_reset();
