// argv -> the machine's options -> the door's entry routine.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "game/flow.h"
#include "pc/core/boot.h"
#include "pc/core/options.h"
#include "server/server.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "serve") == 0) {
        // The server runs this same program for every call.
        static char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) self[n] = '\0';
        return server::serve_main(argc - 1, argv + 1, n > 0 ? self : argv[0]);
    }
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
