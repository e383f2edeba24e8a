// SPDX-License-Identifier: MIT
// Everything the caller or the sysop sees passes through here: the same
// bytes to the local screen (while local_display is on) and to the caller's
// line (while the carrier holds).
#pragma once

#include <cstdint>

constexpr int term_color_count = 18;
extern const char* const term_color_table[term_color_count];
constexpr int term_default_color = 7;

void term_puts(const char* s);
void term_ansi(const char* s);
// Strings up to a null entry.
void term_putsv(const char* first, ...);
void term_putc(uint8_t c);
void term_local_puts(const char* s);
void term_remote_puts(const char* s);
void term_newline();
void term_color(int index);
void term_goto(int row, int column);
void term_cls();
void term_erase(int count);
