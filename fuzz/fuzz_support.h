// SPDX-License-Identifier: MIT
// What the fuzz targets share: a check that stops the run with a message,
// field checks, and a booted machine over a scratch node directory for the
// readers that work on files through DOS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// An invariant the code under test must keep. A broken one prints what
// and where, then aborts: libFuzzer keeps the input as a crash, and the
// corpus driver fails its test.
// (std::source_location is not in every compiler the targets build with.)
void check(bool ok, const char* what, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// The text in a field of `size` bytes ends within it, after at most
// `max_chars` characters.
bool terminated(const char* field, size_t size, size_t max_chars);
template <size_t N>
bool terminated(const char (&field)[N], size_t max_chars = N - 1) {
    return terminated(field, N, max_chars);
}

// The first call boots a machine on a simulated clock, with no console and
// no line, whose working directory is a fresh scratch node; the node is
// removed when the process ends.
void boot_node();

// Replaces a file of the node with the bytes (a null `bytes` removes it),
// and reads one back whole ("" when it is missing).
void put_file(const char* name, const uint8_t* bytes, size_t n);
std::string get_file(const char* name);

// The door's shared state as at program load, so no input leaks into the
// next, with no line (a local call on screen) and today's date stamped;
// the BIOS key buffer empty.
void reset_door();

}  // namespace fuzz
