#include "pc/host/report.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "pc/core/machine.h"
#include "pc/host/host.h"

namespace pc {

namespace {

constexpr size_t held_size = 1024;  // a few lines; more are cut, never overrun
char held[held_size];
size_t held_length = 0;
bool exit_hook_set = false;

void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Runs after the local screen has stopped (its hook is registered later).
void print_held() {
    write_all(STDERR_FILENO, held, held_length);
    held_length = 0;
}

}  // namespace

void report_boot() {
    held_length = 0;
    if (!exit_hook_set) {
        at_program_exit(print_held);
        exit_hook_set = true;
    }
}

void report(const char* text) {
    char line[256];
    const int n = std::snprintf(line, sizeof line, "quorvath: %s\n", text ? text : "");
    if (n <= 0) return;
    const size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    if (host::active() && host::draws_on(STDERR_FILENO)) {
        const size_t room = held_size - held_length;
        const size_t take = length < room ? length : room;
        std::memcpy(held + held_length, line, take);
        held_length += take;
        return;
    }
    write_all(STDERR_FILENO, line, length);
}

}  // namespace pc
