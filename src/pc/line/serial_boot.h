// The serial side of boot: a UART at every standard base (and at a PORT
// option's base when the door asks), and the line the cable reaches.
#pragma once

#include <cstddef>

#include "pc/core/boot.h"

namespace pc {

bool serial_boot(const MachineConfig& config, char* message, size_t n);

// True when the line is the process's own standard input and output, so
// the local screen must not use them.
bool serial_line_uses_stdio();

}  // namespace pc
