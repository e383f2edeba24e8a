// SPDX-License-Identifier: MIT
// argv -> the machine's options (with the UART the door's PORT word names)
// -> boot -> the door's entry routine; or, with the word "serve", the door
// server in front of it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/port_select.h"
#include "door/startup.h"
#include "game/flow.h"
#include "pc/board/boot.h"
#include "pc/core/machine.h"
#include "pc/board/options.h"
#include "pc/host/command_line.h"
#include "pc/board/serial_boot.h"
#include "pc/host/report.h"
#include "server/server.h"

namespace {

// Without a drop file the door ends with its own start-up error; the
// usage line then tells a newcomer what it wants.
void usage_after_failure() {
    if (pc::exit_code() != 0 && !pc::report_off_stderr()) std::fprintf(stderr, "%s\n", pc::usage_text);
}

}  // namespace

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
        // A caller on standard error never reads the sysop's diagnostics.
        if (!pc::serial_line_is_stderr(cl.config.line)) std::fprintf(stderr, "%s\n", message);
        pc::log_open(cl.config.log);
        pc::log_start_failure(message);
        return pc::usage_exit_code;
    }
    if (cl.help || cl.version) {
        const std::string text = cl.help ? std::string(pc::usage_text) + "\n" + pc::help_text
                                         : std::string(pc::version_text()) + "\n";
        return pc::print_to_stdout("quorvath", text.c_str()) ? 0 : 1;
    }
    // Registered before boot, so it runs after the machine has said why.
    if (!cl.words[0]) pc::at_program_exit(usage_after_failure);
    // The door's own reading of its PORT word places the machine's UART, so
    // the two can never disagree; a word it rejects gets its usage error
    // once the door starts.
    PortWord port_word{};
    if (com_read_port_word(cl.words[1], port_word) == PortWordKind::valid) {
        cl.config.port_base = port_word.base;
        cl.config.port_irq = port_word.irq;
    }
    if (!pc::boot(cl.config, message, sizeof message)) {
        if (!pc::report_off_stderr()) std::fprintf(stderr, "quorvath: %s\n", message);
        pc::log_start_failure(message);
        return 1;
    }
    door_options = cl.door;
    game_main(cl.words[0], cl.words[1]);
}
