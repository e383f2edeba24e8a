// SPDX-License-Identifier: MIT
#include "pc/board/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/host/command_line.h"

namespace pc {

namespace {

// Turns argv into a CommandLine. getopt_long matches each option against long_options and returns
// its code, and one switch stores the value in out.config for the machine or out.door for the
// door. A value that does not fit goes through bad(), which writes the message once and makes the
// final result false. The words left after the options are gathered last.
constexpr unsigned long max_baud = 4000000;

// These codes share a switch with 'h' and 'V', so they must differ from both. Their order is free,
// since each row of long_options names its own code.
enum LongOption {
    opt_line = first_long_option,
    opt_telnet,
    opt_charset,
    opt_uart,
    opt_baud,
    opt_console,
    opt_dir,
    opt_log,
    opt_ansi,
    opt_player_name,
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
    {"ansi", required_argument, nullptr, opt_ansi},
    {"player-name", required_argument, nullptr, opt_player_name},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The index of `v` among `words`, or -1.
template <size_t N>
int word_index(const char* v, const char* const (&words)[N]) {
    // The match is exact and minds case. Callers use the index in a second table, so "off" gives 2
    // and picks the third entry there.
    for (size_t i = 0; i < N; ++i)
        if (std::strcmp(v, words[i]) == 0) return static_cast<int>(i);
    return -1;
}

// auto, on, off: the words of every three-way switch.
constexpr const char* switch_words[] = {"auto", "on", "off"};

}  // namespace

const char* version_text() { return "quorvath " QUORVATH_VERSION; }

bool parse_command_line(int argc, char** argv, CommandLine& out, char* message, size_t n) {
    out = CommandLine{};
    bool failed = false;
    // The first bad option is the one reported; the rest are still read.
    auto bad = [&](const char* what, const char* value) {
        // For "--baud=0 --uart=x" only the speed is reported, if no such UART exists.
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
        // Null for an option without an argument, so a case that reads v needs required_argument
        // in its row. The log, line and dir cases keep this pointer and copy no text, so argv must
        // outlive the config.
        const char* v = optarg;
        switch (c) {
        case 'h':
            out.help = true;
            // Ends the parse at once, even after a bad option; later options and the door's words
            // are not read.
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
            // Refuses an empty value, trailing text as in "9600x", and 0, so a baud of 0 in the
            // config means that no speed was set. A number too large for strtoul comes back as
            // ULONG_MAX and fails the upper limit.
            if (!*v || *end || b == 0 || b > max_baud) bad("bad speed", v);
            else out.config.baud = static_cast<uint32_t>(b);
            break;
        }
        case opt_console: {
            // Must stay in the order of switch_words: auto, on, off.
            constexpr host::ConsoleMode modes[] = {host::ConsoleMode::automatic, host::ConsoleMode::on,
                                                   host::ConsoleMode::off};
            const int i = word_index(v, switch_words);
            if (i >= 0) out.config.console = modes[i];
            else bad("bad console mode", v);
            break;
        }
        case opt_ansi: {
            constexpr AnsiPreset presets[] = {AnsiPreset::from_drop_file, AnsiPreset::on, AnsiPreset::off};
            const int i = word_index(v, switch_words);
            if (i >= 0) out.door.ansi = presets[i];
            else bad("bad ANSI mode", v);
            break;
        }
        case opt_player_name: {
            constexpr const char* names[] = {"real", "alias"};
            constexpr PlayerName chosen[] = {PlayerName::real, PlayerName::alias};
            const int i = word_index(v, names);
            if (i >= 0) out.door.player_name = chosen[i];
            else bad("bad player name", v);
            break;
        }
        default: {
            char why[256];
            // Unknown options and missing values end up here, and the text comes back complete, so
            // bad() gets no value to quote.
            option_problem(c, long_options, argv, why, sizeof why);
            bad(why, nullptr);
            break;
        }
        }
    }
    // Words beyond max_door_words are left out without an error.
    for (int i = optind, words = 0; i < argc && words < max_door_words; ++i) out.words[words++] = argv[i];
    return !failed;
}

}  // namespace pc
