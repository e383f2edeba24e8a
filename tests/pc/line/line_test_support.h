// SPDX-License-Identifier: MIT
// Driving a line directly in its tests, without a machine around it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/line/line.h"

namespace pc::test {

// The machine's side of a wait: ask for the next event (the line pushes out
// what it holds), then step (the line reads).
inline void pump(Line& line, int times = 1) {
    static uint64_t t = 0;
    for (int i = 0; i < times; ++i) {
        line.next_event_us();
        line.poll(++t);
    }
}

inline std::string take_all(Line& line) {
    std::string s;
    while (line.bytes_waiting()) s += static_cast<char>(line.take_byte());
    return s;
}

inline void put(Line& line, const std::string& s) {
    for (char c : s) line.put_byte(static_cast<uint8_t>(c));
}

// A pseudo-terminal, neither end the controlling terminal; false when the
// system gives none.
inline bool open_pty(int& master, int& slave) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    return slave >= 0;
}

}  // namespace pc::test
