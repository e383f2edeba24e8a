// The line the board means: the descriptor a DOOR32.SYS hands over.
#pragma once

#include <cstdint>

// After the drop file and the PORT word are read, before com_open. Attaches
// a DOOR32.SYS call's descriptor to the machine's cable unless a line was
// given on the command line. 0 to go on; 1 after a failure shown on the
// local screen (the call cannot start).
uint16_t door_attach_board_line();
