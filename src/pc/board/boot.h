// SPDX-License-Identifier: MIT
// Building the machine from the command line's machine options.
#pragma once

#include <cstddef>

#include "pc/board/machine_config.h"

namespace pc {

// Resets every device, installs the BIOS and DOS vectors, attaches the
// line and the console. Returns false with a message when it cannot.
bool boot(const MachineConfig& config, char* message, size_t n);

// The drop file at `path` (as the board gave it) could not be used: says
// why on standard error as a Linux tool does ("quorvath: cannot open PATH:
// reason", the path as given, the host's reason), in place of the local
// screen's last line, which the log keeps.
void boot_report_drop_file_trouble(const char* path);

}  // namespace pc
