// SPDX-License-Identifier: MIT
// Driving a line directly in its tests, without a machine around it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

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

// The far end of the cable: takes `room` more bytes, then refuses.
class Wire final : public Line {
public:
    void poll(uint64_t) override {}
    bool can_take() override { return room > 0; }
    void put_byte(uint8_t byte) override {
        ASSERT_GT(room, 0u) << "a byte the wire refused";
        --room;
        sent += static_cast<char>(byte);
    }
    size_t bytes_waiting() override { return typed.size() - taken; }
    uint8_t take_byte() override { return static_cast<uint8_t>(typed[taken++]); }
    ModemInputs modem() override { return {carrier, true, carrier, false}; }
    void set_dtr(bool) override {}
    void set_rts(bool) override {}

    size_t room = 1 << 20;
    bool carrier = true;
    std::string sent, typed;
    size_t taken = 0;
};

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
