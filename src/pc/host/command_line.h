// SPDX-License-Identifier: MIT
// What every program of the package shares in reading its command line
// with getopt_long: the words for what went wrong, and help that must
// reach standard output.
#pragma once

#include <getopt.h>

#include <cstddef>

namespace pc {

// Long options take values from this number up, so a getopt_long result
// tells a long option from a short one and from its errors.
constexpr int first_long_option = 256;

// Prepares getopt_long for a fresh read of a command line (tests read many)
// and keeps it from printing: the caller says what is wrong in its own words.
void options_begin();

// Says why getopt_long returned '?' or ':' for argv: "unknown option
// '--bogus'", "option '--line' needs a value", "option '--telnet' takes no
// value", "ambiguous option '--l' (--line, --log)".
void option_problem(int result, const option* longs, char** argv, char* out, size_t n);

// Writes text to standard output and makes sure it got there: false after
// saying "PROGRAM: cannot write to standard output: ..." on standard error
// (a full disk, /dev/full, a closed pipe).
bool print_to_stdout(const char* program, const char* text);

}  // namespace pc
