#include "pc/board/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

const char* option_value(const char* arg, const char* name) {
    const size_t len = std::strlen(name);
    if (std::strncmp(arg, name, len) == 0 && arg[len] == '=') return arg + len + 1;
    return nullptr;
}

constexpr unsigned long max_baud = 4000000;

}  // namespace

const char* version_text() { return "quorvath " QUORVATH_VERSION; }

bool parse_command_line(int argc, char** argv, CommandLine& out, char* message, size_t n) {
    out = CommandLine{};
    int words = 0;
    bool options_done = false;
    bool failed = false;
    // The first bad option is the one reported; the rest are still read.
    auto bad = [&](const char* what, const char* value) {
        if (!failed) std::snprintf(message, n, "quorvath: %s '%s'\n%s", what, value, usage_text);
        failed = true;
    };
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (options_done || std::strncmp(a, "--", 2) != 0) {
            if (words < max_door_words) out.words[words++] = a;
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            options_done = true;
        } else if (std::strcmp(a, "--help") == 0) {
            out.help = true;
            return true;
        } else if (std::strcmp(a, "--version") == 0) {
            out.version = true;
            return true;
        } else if (const char* v = option_value(a, "--log")) {
            out.config.log = v;
        } else if (const char* v = option_value(a, "--line")) {
            out.config.line = v;
        } else if (std::strcmp(a, "--telnet") == 0) {
            out.config.telnet = true;
        } else if (const char* v = option_value(a, "--charset")) {
            if (std::strcmp(v, "cp437") == 0) out.config.charset = Charset::cp437;
            else if (std::strcmp(v, "utf8") == 0) out.config.charset = Charset::utf8;
            else bad("unknown character set", v);
        } else if (const char* v = option_value(a, "--dir")) {
            out.config.dir = v;
        } else if (const char* v = option_value(a, "--uart")) {
            if (const UartModel* model = uart_model_named(v)) out.config.uart = model->kind;
            else bad("unknown UART", v);
        } else if (const char* v = option_value(a, "--baud")) {
            char* end = nullptr;
            const unsigned long b = std::strtoul(v, &end, 10);
            if (!*v || *end || b == 0 || b > max_baud) bad("bad speed", v);
            else out.config.baud = static_cast<uint32_t>(b);
        } else if (const char* v = option_value(a, "--console")) {
            if (std::strcmp(v, "auto") == 0) out.config.console = host::ConsoleMode::automatic;
            else if (std::strcmp(v, "on") == 0) out.config.console = host::ConsoleMode::on;
            else if (std::strcmp(v, "off") == 0) out.config.console = host::ConsoleMode::off;
            else bad("bad console mode", v);
        } else {
            bad("unknown option", a);
        }
    }
    if (failed) return false;
    return true;
}

}  // namespace pc
