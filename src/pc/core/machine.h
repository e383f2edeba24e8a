// SPDX-License-Identifier: MIT
// The machine as a whole: time, interrupt delivery, waiting and the end of
// the program. One global machine, booted once per process.
#pragma once

#include <cstdint>

namespace pc {

// Lets the devices act (bytes in and out of the lines, UART timing, timer
// ticks) and, while IF is set, delivers the highest-priority unmasked IRQ.
// Every port access, software interrupt, sleep and idle runs it first.
void service();

// Gives up the processor until the next event: a byte from a line or the
// sysop's keyboard, a transmitter ready, the next timer tick or UART event.
// On a SimClock it jumps to that moment. Returns after servicing it.
void idle();

// Waits, servicing the machine, for the given time.
void sleep_ms(uint32_t ms);

// The caller is gone for good (a socket's end of file, a pty's hang-up,
// the board's signal): the machine stops waiting in real time. Its clock
// steps from deadline to deadline as a simulated one does, so the door's
// whole ending (carrier tests, pauses, the save, the modem hang-up) runs in
// milliseconds with every time it reads as it would be. A new machine
// (after state_reset) waits in real time again.
void stop_real_time();

// Microseconds since the machine booted, on its clock.
uint64_t now_us();

// Restores the sysop's terminal and the line, then ends the process.
[[noreturn]] void program_exit(int code);

// Runs at program_exit, last registered first.
void at_program_exit(void (*fn)());

// The code program_exit is ending with, for its hooks.
int exit_code();

}  // namespace pc
