#include "game/flow.h"

#include "pc/machine.h"

// The program flow is being built; until it is, the program ends at once
// with the start-up failure code.
void game_main(const char*, const char*) { pc::program_exit(1); }
