// SPDX-License-Identifier: MIT
// The timer: channel 0 at 1193182 / 65536 Hz on IRQ0, and the BIOS tick
// handler that vector 08h holds by default.
#pragma once

#include <cstdint>

#include "pc/core/cpu.h"

namespace pc::pit {

constexpr uint64_t input_hz = 1193182;
constexpr uint64_t counts_per_tick = 65536;

// Machine time of tick n (n from 1), in microseconds, without drift.
uint64_t tick_time_us(uint64_t n);

// Puts the timer on the machine state_reset() left bare.
void install();

// Ticks counted by the BIOS handler since boot (0040:006C on a PC).
uint32_t bios_ticks();

// The default handler of vector 08h: counts, sends EOI and runs int 1Ch.
void bios_tick_handler(Regs& r);

}  // namespace pc::pit
