// SPDX-License-Identifier: MIT
// The line the board means: the descriptor a DOOR32.SYS hands over, the
// first port for a caller on a line the drop file names no port for, and a
// word on standard error when the port the file names has no line.
#pragma once

#include <cstdint>

// After the drop file and the PORT word are read, before com_open. May
// set `port` and turn `local_mode` off. 0 to go on; 1 after a failure
// shown on the local screen (the call cannot start).
uint16_t door_attach_board_line();
