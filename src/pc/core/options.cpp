/*
 * Turns argv into a CommandLine in one pass, so options and door words may come in either order.
 * Words are kept as pointers into argv, which must outlive them. The first bad option ends the
 * pass with an error text and the usage in the caller's buffer.
 */
#include "pc/core/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

// Gives the text after the '=', or null when arg is another option. For "--line=x" the name is 6
// long, arg[6] is '=' and the result points at "x"; "--lines=x" fails on arg[6].
const char* option_value(const char* arg, const char* name) {
    const size_t len = std::strlen(name);
    if (std::strncmp(arg, name, len) == 0 && arg[len] == '=') return arg + len + 1;
    return nullptr;
}

constexpr unsigned long max_baud = 4000000;

}  // namespace

bool parse_command_line(int argc, char** argv, CommandLine& out, char* message, size_t n) {
    // Starts from the defaults; a repeated option overwrites the earlier value.
    out = CommandLine{};
    int words = 0;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // After a bare "--" even a word starting with two dashes goes to the door.
        if (options_done || std::strncmp(a, "--", 2) != 0) {
            if (words < max_door_words) out.words[words++] = a;
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            options_done = true;
        } else if (const char* v = option_value(a, "--line")) {
            out.config.line = v;
        } else if (const char* v = option_value(a, "--dir")) {
            out.config.dir = v;
        } else if (const char* v = option_value(a, "--uart")) {
            const UartModel* model = uart_model_named(v);
            if (!model) {
                std::snprintf(message, n, "quorvath: unknown UART '%s'\n%s", v, usage_text);
                return false;
            }
            out.config.uart = model->kind;
        } else if (const char* v = option_value(a, "--baud")) {
            char* end = nullptr;
            const unsigned long b = std::strtoul(v, &end, 10);
            // strtoul stops at the first non-digit, so "9600x" leaves end on the 'x' and is
            // refused.
            if (!*v || *end || b == 0 || b > max_baud) {
                std::snprintf(message, n, "quorvath: bad speed '%s'\n%s", v, usage_text);
                return false;
            }
            out.config.baud = static_cast<uint32_t>(b);
        } else if (const char* v = option_value(a, "--console")) {
            if (std::strcmp(v, "auto") == 0) out.config.console = host::ConsoleMode::automatic;
            else if (std::strcmp(v, "on") == 0) out.config.console = host::ConsoleMode::on;
            else if (std::strcmp(v, "off") == 0) out.config.console = host::ConsoleMode::off;
            else {
                std::snprintf(message, n, "quorvath: bad console mode '%s'\n%s", v, usage_text);
                return false;
            }
        } else {
            std::snprintf(message, n, "quorvath: unknown option '%s'\n%s", a, usage_text);
            return false;
        }
    }
    return true;
}

}  // namespace pc
