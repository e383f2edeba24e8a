// One reset of every global of the door, its layers and the game, to the
// values the program starts with: for runs of many calls or layer tests in
// one process. A new global gets its start value here. The machine (pc/)
// has resets of its own.
#pragma once

void door_state_reset();
