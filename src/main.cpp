// argv -> the machine's options (with the UART the door's PORT word names) ->
// the door's entry routine.
#include <cstdio>

#include "comm/port_select.h"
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
    // The door's own reading of its PORT word places the machine's UART, so
    // the two can never disagree; a word it rejects gets its usage error
    // once the door starts.
    PortWord port_word{};
    if (com_read_port_word(cl.words[1], port_word) == PortWordKind::valid) {
        cl.config.port_base = port_word.base;
        cl.config.port_irq = port_word.irq;
    }
    if (!pc::boot(cl.config, message, sizeof message)) {
        std::fprintf(stderr, "quorvath: %s\n", message);
        return 1;
    }
    game_main(cl.words[0], cl.words[1]);
}
