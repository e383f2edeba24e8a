#include "pc/host/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pc {

namespace {

constexpr size_t option_name_chars = 64;

// "--name" or "-c" for what getopt_long reports in optopt.
void name_of(int value, const option* longs, char* out, size_t n) {
    if (value < first_long_option) {
        std::snprintf(out, n, "-%c", value);
        return;
    }
    for (const option* o = longs; o->name; ++o) {
        if (o->val == value) {
            std::snprintf(out, n, "--%s", o->name);
            return;
        }
    }
    std::snprintf(out, n, "?");
}

}  // namespace

void options_begin() {
    optind = 0;  // glibc: 0 starts over, forgetting a half-read cluster of short options
    opterr = 0;
}

void option_problem(int result, const option* longs, char** argv, char* out, size_t n) {
    char name[option_name_chars];
    if (result == ':') {
        name_of(optopt, longs, name, sizeof name);
        std::snprintf(out, n, "option '%s' needs a value", name);
        return;
    }
    if (optopt >= first_long_option) {
        name_of(optopt, longs, name, sizeof name);
        std::snprintf(out, n, "option '%s' takes no value", name);
        return;
    }
    if (optopt != 0) {
        std::snprintf(out, n, "unknown option '-%c'", optopt);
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
