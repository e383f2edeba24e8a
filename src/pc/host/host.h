// SPDX-License-Identifier: MIT
// The sysop's terminal: shows the 80 x 25 cells in UTF-8 with their colours,
// repainting only what changed, and turns its keys into BIOS key words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::host {

enum class ConsoleMode { automatic, on, off };

// The smallest terminal the local screen is shown on: 24 rows show the
// caller's 23 and the status line's first row (its pages still turn).
constexpr int min_terminal_rows = 24;

// Decides whether the local screen is shown: `on` always (when stdin and
// stdout are a terminal), `automatic` when they are a terminal that is not
// the caller's line. A terminal smaller than 80 x 24 gets a message in
// `message` and no console. Returns true when the console is running.
// Neither mode shows it on standard input and output that carry the
// caller's line: the caller's bytes would become the sysop's keys.
bool start(ConsoleMode mode, bool line_uses_stdio, char* message, size_t n);

// As start(), with the keyboard read from in_fd and the screen written to
// out_fd (start() uses 0 and 1), so a test can run the console on a pty.
bool start_on(int in_fd, int out_fd, ConsoleMode mode, bool line_uses_stdio, char* message, size_t n);

// When the terminal goes away (EOF or EIO on its keys, SIGHUP), the
// console stops using it and the keyboard reports it gone; the machine
// runs on.

// Puts the terminal back exactly as it was. Safe to call more than once.
void stop();

bool active();

// The last start refused a terminal too small for the local screen; a
// local call, which has no other side, cannot run then.
bool refused_for_size();

// Writes the local screen's last line (the cursor's row up to the cursor,
// or the row above after a line end, with the full rows it ran on from) to
// fd in UTF-8.
void print_last_line(int fd);
// The same line in UTF-8 without its line end, cut to fit `n` with its
// terminator; returns its length.
size_t last_line(char* out, size_t n);

// True when fd is the terminal the local screen is, or was, drawn on.
bool draws_on(int fd);

// A repaint waits at least this long after the previous one, so a burst of
// output costs one write, not one per character.
constexpr uint64_t repaint_interval_us = 10000;

// The terminal is asked for keys at most this often while the machine runs;
// a blocked idle() wakes on a key at once.
constexpr uint64_t input_poll_interval_us = 1000;

// Keys decoded while the BIOS buffer is full wait here, in order; the
// terminal's bytes wait in the kernel once this is full too.
constexpr int pending_keys_max = 128;

}  // namespace pc::host
