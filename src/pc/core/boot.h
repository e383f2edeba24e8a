// Building the machine from the command line's machine options.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/chips/uart.h"
#include "pc/core/clock.h"
#include "pc/host/host.h"

namespace pc {

struct MachineConfig {
    Clock* clock = nullptr;            // a RealClock when null
    const char* dir = nullptr;         // working directory; the current one when null
    host::ConsoleMode console = host::ConsoleMode::automatic;
    const char* line = nullptr;        // transport spec; no cable when null
    UartKind uart = UartKind::ns16550a;
    // Paces the line at the UART divisor nearest N bps (115200 at most), 10
    // bits a character with the board's 8N1. 0: unpaced, except sim lines,
    // which run at sim_line::default_baud (2400).
    uint32_t baud = 0;
    // A valid PORT:hhhh:i door word puts a UART at that base and IRQ too.
    uint16_t port_base = 0;
    int port_irq = -1;                 // -1: no PORT word
};

// Resets every device, installs the BIOS and DOS vectors, attaches the
// line and the console. Returns false with a message when it cannot.
bool boot(const MachineConfig& config, char* message, size_t n);

}  // namespace pc
