// argv -> the machine's options -> the door's entry routine.
#include <cstdio>

#include "game/flow.h"
#include "pc/core/boot.h"
#include "pc/core/options.h"

int main(int argc, char** argv) {
    pc::CommandLine cl;
    char message[512];
    if (!pc::parse_command_line(argc, argv, cl, message, sizeof message)) {
        std::fprintf(stderr, "%s\n", message);
        return 1;
    }
    if (!pc::boot(cl.config, message, sizeof message)) {
        std::fprintf(stderr, "quorvath: %s\n", message);
        return 1;
    }
    game_main(cl.words[0], cl.words[1]);
}
