// SPDX-License-Identifier: MIT
// The simulated line (`--line=sim`): a scripted caller on the far end of
// the cable, for the driver's register-level tests and whole calls. The
// caller types bytes, which reach the UART at the line's pace; everything
// the UART sends while the carrier is up reaches the caller's screen. A
// test sets the modem lines and can make the caller stop reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/bios/ansi.h"
#include "pc/line/line.h"
#include "pc/chips/uart.h"

namespace pc::sim_line {

// A sim line's pace when MachineConfig::baud does not give one: a modem of
// the door's day, slow enough that tests see real timing.
constexpr uint32_t default_baud = 2400;

// A fresh caller: nothing typed or received, DCD, CTS and DSR high, RI low,
// reading. Boot calls it for `--line=sim`.
void reset();
// The sim line as the cable's transport.
Line& line();

// Builds a UART of kind at base and irq with the sim line plugged in (no
// DTR needed), on a machine that is already reset (state_reset and
// pic::install done, a clock set). bps 0: unpaced; otherwise paced at the
// divisor nearest bps, 8N1. Resets the sim line. Calling it again replaces
// the UART.
Uart& attach_uart(uint16_t base, int irq, UartKind kind = UartKind::ns16550a, uint32_t bps = default_baud);

// The caller types: bytes queue at the caller's end and reach the UART one
// character time apart (at once on an unpaced UART, as room allows).
void caller_send(const void* bytes, size_t n);
void caller_send(const char* text);
// Typed bytes the UART has not taken yet.
size_t caller_pending();

// Everything the caller has received (sent while DCD was high and read).
const std::string& caller_received();
// The caller's ANSI terminal, fed with every received byte.
ScreenModel& caller_screen();
// Every byte the UART put on the line, carrier or not (a modem command
// after a lost carrier goes to the modem, not to the caller).
const std::string& line_output();

// The modem's outputs as the UART sees them.
void set_dcd(bool on);
void set_cts(bool on);
void set_dsr(bool on);
void set_ri(bool on);

// The UART's outputs as the modem sees them.
bool dtr();
bool rts();
uint32_t dtr_drops();  // times DTR went from on to off

// The caller stops reading: bytes pile up at the caller's end; once
// buffer_bytes are waiting, the line takes no more, as a socket whose
// reader has stopped: the UART's holding register stays full (CTS is the
// modem's, set_cts).
void caller_stop_reading(size_t buffer_bytes);
// Reading again: the pile is received at once and the line takes bytes again.
void caller_resume_reading();
size_t caller_unread();

namespace detail {
// Goes up with every reset, so the caller's screen starts afresh.
uint32_t generation();
}  // namespace detail

}  // namespace pc::sim_line
