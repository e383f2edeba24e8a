#include "pc/board/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/host/command_line.h"

namespace pc {

namespace {

constexpr unsigned long max_baud = 4000000;

enum LongOption {
    opt_line = first_long_option,
    opt_telnet,
    opt_charset,
    opt_uart,
    opt_baud,
    opt_console,
    opt_dir,
    opt_log,
};

constexpr char short_options[] = ":hV";  // ':' first: a missing value is told apart

constexpr option long_options[] = {
    {"line", required_argument, nullptr, opt_line},
    {"telnet", no_argument, nullptr, opt_telnet},
    {"charset", required_argument, nullptr, opt_charset},
    {"uart", required_argument, nullptr, opt_uart},
    {"baud", required_argument, nullptr, opt_baud},
    {"console", required_argument, nullptr, opt_console},
    {"dir", required_argument, nullptr, opt_dir},
    {"log", required_argument, nullptr, opt_log},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

const char* version_text() { return "quorvath " QUORVATH_VERSION; }

bool parse_command_line(int argc, char** argv, CommandLine& out, char* message, size_t n) {
    out = CommandLine{};
    bool failed = false;
    // The first bad option is the one reported; the rest are still read.
    auto bad = [&](const char* what, const char* value) {
        if (failed) return;
        char why[256];
        if (value) std::snprintf(why, sizeof why, "%s '%s'", what, value);
        else std::snprintf(why, sizeof why, "%s", what);
        std::snprintf(message, n, "quorvath: %s\n%s", why, usage_text);
        failed = true;
    };
    options_begin();
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        const char* v = optarg;
        switch (c) {
        case 'h':
            out.help = true;
            return true;
        case 'V':
            out.version = true;
            return true;
        case opt_log:
            out.config.log = v;
            break;
        case opt_line:
            out.config.line = v;
            break;
        case opt_telnet:
            out.config.telnet = true;
            break;
        case opt_charset:
            if (std::strcmp(v, "cp437") == 0) out.config.charset = Charset::cp437;
            else if (std::strcmp(v, "utf8") == 0) out.config.charset = Charset::utf8;
            else bad("unknown character set", v);
            break;
        case opt_dir:
            out.config.dir = v;
            break;
        case opt_uart:
            if (const UartModel* model = uart_model_named(v)) out.config.uart = model->kind;
            else bad("unknown UART", v);
            break;
        case opt_baud: {
            char* end = nullptr;
            const unsigned long b = std::strtoul(v, &end, 10);
            if (!*v || *end || b == 0 || b > max_baud) bad("bad speed", v);
            else out.config.baud = static_cast<uint32_t>(b);
            break;
        }
        case opt_console:
            if (std::strcmp(v, "auto") == 0) out.config.console = host::ConsoleMode::automatic;
            else if (std::strcmp(v, "on") == 0) out.config.console = host::ConsoleMode::on;
            else if (std::strcmp(v, "off") == 0) out.config.console = host::ConsoleMode::off;
            else bad("bad console mode", v);
            break;
        default: {
            char why[256];
            option_problem(c, long_options, argv, why, sizeof why);
            bad(why, nullptr);
            break;
        }
        }
    }
    for (int i = optind, words = 0; i < argc && words < max_door_words; ++i) out.words[words++] = argv[i];
    return !failed;
}

}  // namespace pc
