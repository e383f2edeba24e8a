// SPDX-License-Identifier: MIT
#include "terminal/output.h"

#include <cstdarg>
#include <cstdio>

#include "comm/serial.h"
#include "screen/local_screen.h"
#include "call/state.h"

const char* const term_color_table[term_color_count] = {
    "\x1b[0m",        // 0 attributes off
    "\x1b[34;40;40m", // 1 blue on black (bold is not reset)
    "\x1b[0;32;40m",  // 2 green
    "\x1b[0;36;40m",  // 3 cyan
    "\x1b[0;31;40m",  // 4 red
    "\x1b[0;35;40m",  // 5 magenta
    "\x1b[0;33;40m",  // 6 brown
    "\x1b[0;37;40m",  // 7 grey, the default
    "\x1b[1;30;40m",  // 8 dark grey
    "\x1b[1;34;40m",  // 9 bright blue
    "\x1b[1;32;40m",  // 10 bright green
    "\x1b[1;36;40m",  // 11 bright cyan
    "\x1b[1;31;40m",  // 12 bright red
    "\x1b[1;35;40m",  // 13 bright magenta
    "\x1b[1;33;40m",  // 14 yellow
    "\x1b[1;37;40m",  // 15 white
    "\x1b[0;30;47m",  // 16 black on grey
    "\x1b[0;31;47m",  // 17 red on grey
};

namespace {

// A BBS terminal homes the cursor on ESC[2J; xterm, PuTTY, tmux and the
// Linux console clear without moving it. The home that follows makes the
// screen after a clear start at row 1, column 1 on both.
constexpr const char* clear_screen_escape = "\x1b[2J\x1b[H";
constexpr const char* form_feed = "\f";  // a terminal without ANSI clears on it
constexpr const char* erase_one = "\b \b";
constexpr const char* line_end = "\r\n";

constexpr int goto_buffer_size = 15;
constexpr int first_row = 1, last_row = 25;
constexpr int first_column = 1, last_column = 80;

}  // namespace

// Each string operation reads the flags once, when it is called: an
// interrupt that drops the carrier half-way through a string does not split
// the string between the two sides.
void term_puts(const char* s) {
    if (!s) return;
    const bool to_local = on(local_display);
    const bool to_caller = !on(carrier_lost);
    if (to_local) local_puts(s);
    if (to_caller) com_puts(s);
}

void term_ansi(const char* s) {
    if (!s) return;
    const bool to_local = on(local_display);
    const bool to_caller = !on(carrier_lost);
    if (to_local) local_ansi_puts(s);
    if (to_caller) com_puts(s);
}

void term_putsv(const char* first, ...) {
    va_list args;
    va_start(args, first);
    for (const char* s = first; s; s = va_arg(args, const char*)) term_puts(s);
    va_end(args);
}

// The single character goes to the caller whatever carrier_lost says;
// com_putc drops it when there is no line to take it.
void term_putc(uint8_t c) {
    if (on(local_display)) local_putc(c);
    com_putc(c);
}

void term_local_puts(const char* s) {
    if (s && on(local_display)) local_puts(s);
}

void term_remote_puts(const char* s) {
    if (s && !on(carrier_lost)) com_puts(s);
}

void term_newline() { term_puts(line_end); }

void term_color(int index) {
    const bool ansi = on(ansi_enabled);
    const int used = (ansi && index >= 0 && index < term_color_count) ? index : term_default_color;
    local_set_attribute(static_cast<uint16_t>(used));
    if (ansi) {
        term_ansi(term_color_table[used]);
    } else {
        // The local screen is kept in a defined colour even while it is not
        // mirrored and the caller gets no escapes.
        local_ansi_puts(term_color_table[term_default_color]);
    }
}

void term_goto(int row, int column) {
    if (!on(ansi_enabled)) return;
    if (row < first_row || row > last_row || column < first_column || column > last_column) return;
    char sequence[goto_buffer_size];
    std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row, column);
    term_ansi(sequence);
}

void term_cls() {
    if (on(exit_requested)) return;
    if (on(ansi_enabled)) {
        term_ansi(clear_screen_escape);
        return;
    }
    term_remote_puts(form_feed);
    local_ansi_puts(clear_screen_escape);
}

void term_erase(int count) {
    for (int i = 0; i < count; ++i) term_puts(erase_one);
}
