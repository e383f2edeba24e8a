// SPDX-License-Identifier: MIT
// What the sysop's terminal sends, turned into the BIOS key words a PC
// keyboard would have put in its buffer: xterm, the Linux console, tmux and
// screen. A pure state machine fed byte by byte with the time the byte was
// read, so a lone ESC can be told from the start of a sequence by time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/bios/keyboard.h"
#include "pc/core/device.h"

namespace pc {

namespace keydecode {

// A lone ESC (no sequence follows) counts as the Esc key after this long.
constexpr uint64_t lone_esc_timeout_us = 50000;

enum class EventKind : uint8_t {
    key,        // key_word goes to the BIOS keyboard buffer
    break_key,  // Ctrl-C: DOS's break, not a key in the buffer
};

struct Event {
    EventKind kind = EventKind::key;
    uint16_t key_word = 0;
};

// One byte yields at most this many events: a pending ESC whose time ran
// out, then the byte's own key.
constexpr int max_events_per_byte = 2;

// The key word of a printable ASCII character or a control byte as the PC
// keyboard produces it (scan code of its key, then the character); 0 for
// bytes no key of the PC makes.
uint16_t ascii_key_word(uint8_t ch);

class Decoder {
public:
    // Feeds one byte read at now_us; writes its events (at most
    // max_events_per_byte) to `out` and returns how many.
    int feed(uint8_t byte, uint64_t now_us, Event* out);
    // Lets time pass with no byte: a lone ESC whose time ran out becomes
    // the Esc key (ESC O becomes Alt-O). Writes at most one event.
    int expire(uint64_t now_us, Event* out);
    // When expire() next has work; no_event when nothing waits for time.
    uint64_t deadline_us() const;
    void reset();

private:
    enum class State : uint8_t { ground, esc, csi, csi_linux, ss3, utf8 };
    static constexpr size_t max_params = 16;

    int ground(uint8_t byte, Event* out);
    int escape(uint8_t byte, Event* out);
    int csi(uint8_t byte, Event* out);
    int csi_linux(uint8_t byte, Event* out);
    int ss3(uint8_t byte, Event* out);
    int utf8(uint8_t byte, Event* out);
    int timed_out(Event* out);
    int first_param() const;
    bool waiting_for_time() const;

    State state_ = State::ground;
    uint64_t now_us_ = 0;        // when the byte being fed was read
    uint64_t since_us_ = 0;      // when the pending ESC (or ESC O) arrived
    char params_[max_params] = {};
    size_t param_len_ = 0;
    bool params_overflow_ = false;
    bool private_marker_ = false;  // ?, >, < or =: a report, never a key
    bool intermediate_ = false;
    uint32_t code_point_ = 0;
    int utf8_left_ = 0;   // continuation bytes still to come
    int utf8_extra_ = 0;  // continuation bytes of the whole character
};

}  // namespace keydecode
}  // namespace pc
