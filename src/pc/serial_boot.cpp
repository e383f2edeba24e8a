#include "pc/serial_boot.h"

#include <cstdio>

namespace pc {

// The UART models and their lines come with the serial driver; until then a
// call has no cable, and asking for a line is an error the sysop sees.
bool serial_boot(const MachineConfig& config, char* message, size_t n) {
    if (config.line) {
        std::snprintf(message, n, "--line is not available in this build");
        return false;
    }
    return true;
}

bool serial_line_uses_stdio() { return false; }

}  // namespace pc
