// SPDX-License-Identifier: MIT
// Keystrokes to their echoes under load, the door's and the native
// floor's, and the floor's display of the same text: make bench's figures
// for the door's own overhead.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// Every key's time to its echo, in microseconds; complete when every
// caller typed all its keys.
struct EchoTimes {
    std::vector<double> us;
    bool complete = false;
};

// `callers` doors at the menu prompt, or as many native floors, each with
// its caller typing keys_each keys (a letter, then its erasure, by turns),
// every key right after the echo of the one before, all lines at once.
EchoTimes door_echo_times(int callers, size_t keys_each);
EchoTimes floor_echo_times(int callers, size_t keys_each);

// The native floor's unpaced display of text: the seconds from the request
// to its last byte (ending in end_marker), or a negative value.
double floor_display_seconds(const std::string& text, const std::string& end_marker);

// Milliseconds from the native floor's start to its echo of a key typed at
// once: fork and exec with no emulation, beside the door's start-up; or a
// negative value.
double floor_start_ms();

}  // namespace bench
