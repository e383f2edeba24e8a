// Building the machine from the command line's machine options.
#pragma once

#include <cstddef>

#include "pc/board/machine_config.h"

namespace pc {

// Resets every device, installs the BIOS and DOS vectors, attaches the
// line and the console. Returns false with a message when it cannot.
bool boot(const MachineConfig& config, char* message, size_t n);

}  // namespace pc
