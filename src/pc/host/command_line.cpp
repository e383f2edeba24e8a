// SPDX-License-Identifier: MIT
#include "pc/host/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pc {

namespace {

// The long option whose getopt_long value this is, or null.
const option* long_named(int value, const option* longs) {
    for (const option* o = longs; o->name; ++o)
        if (o->val == value) return o;
    return nullptr;
}

}  // namespace

void options_begin() {
    optind = 0;  // glibc: 0 starts over, forgetting a half-read cluster of short options
    opterr = 0;
}

void option_problem(int result, const option* longs, char** argv, char* out, size_t n) {
    // An error of a known option names the option by its value: every
    // option with a value is a long one here, and so is one given a value
    // it does not take.
    if (const option* known = optopt != 0 ? long_named(optopt, longs) : nullptr) {
        std::snprintf(out, n, result == ':' ? "option '--%s' needs a value" : "option '--%s' takes no value",
                      known->name);
        return;
    }
    if (result == ':' || optopt != 0) {
        std::snprintf(out, n, result == ':' ? "option '-%c' needs a value" : "unknown option '-%c'", optopt);
        return;
    }
    // A long option getopt_long did not take: unknown, or a prefix of
    // several.
    const char* arg = argv[optind - 1];
    const char* word = arg + 2;
    const char* equals = std::strchr(word, '=');
    const size_t length = equals ? static_cast<size_t>(equals - word) : std::strlen(word);
    char matches[256] = "";
    int count = 0;
    for (const option* o = longs; o->name; ++o) {
        if (std::strncmp(o->name, word, length) != 0) continue;
        const size_t used = std::strlen(matches);
        std::snprintf(matches + used, sizeof matches - used, "%s--%s", count ? ", " : "", o->name);
        ++count;
    }
    if (count > 1 && length > 0) std::snprintf(out, n, "ambiguous option '%s' (%s)", arg, matches);
    else std::snprintf(out, n, "unknown option '%s'", arg);
}

bool print_to_stdout(const char* program, const char* text) {
    errno = 0;
    const bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (written) return true;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program,
                 std::strerror(errno ? errno : EIO));
    return false;
}

}  // namespace pc
