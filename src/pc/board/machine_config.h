// SPDX-License-Identifier: MIT
// What the machine is built from: the clock, the node directory, the
// sysop's console, the caller's line and the UART that carries it.
#pragma once

#include <cstdint>

#include "pc/chips/uart.h"
#include "pc/core/clock.h"
#include "pc/host/host.h"

namespace pc {

// What the caller's terminal reads and types: the PC's own code page 437,
// or UTF-8, turned into code page 437 at the line.
enum class Charset { cp437, utf8 };

struct MachineConfig {
    Clock* clock = nullptr;            // a RealClock when null
    const char* dir = nullptr;         // working directory; the current one when null
    host::ConsoleMode console = host::ConsoleMode::automatic;
    const char* line = nullptr;        // the --line word, LINE; no cable when null
    // The caller's end speaks telnet on the raw socket the board handed over
    // (a listen: line always does).
    bool telnet = false;
    Charset charset = Charset::cp437;
    UartKind uart = UartKind::ns16550a;
    // Paces the line at the UART divisor nearest N bps (115200 at most), 10
    // bits a character with the board's 8N1. 0: unpaced, except sim lines,
    // which run at sim_line::default_baud (2400).
    uint32_t baud = 0;
    // A UART at this base and IRQ too: where the door's PORT word puts the
    // port it drives, as the door reads the word (main hands it over).
    uint16_t port_base = 0;
    int port_irq = -1;                 // -1: no PORT word
    const char* log = nullptr;         // --log=FILE: appended to; no log when null
};

}  // namespace pc
