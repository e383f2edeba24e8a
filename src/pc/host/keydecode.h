// What the sysop's terminal sends, turned into the BIOS key words a PC
// keyboard would have put in its buffer: xterm, the Linux console, tmux and
// screen. A pure state machine fed byte by byte with the time the byte was
// read, so a lone ESC can be told from the start of a sequence by time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/core/device.h"

namespace pc {

// Scan codes of the PC keyboard (scan code set 1, the codes the BIOS puts in
// the high byte of a key word).
namespace scan {
constexpr uint8_t esc = 0x01;
constexpr uint8_t digit1 = 0x02, digit2 = 0x03, digit3 = 0x04, digit4 = 0x05, digit5 = 0x06;
constexpr uint8_t digit6 = 0x07, digit7 = 0x08, digit8 = 0x09, digit9 = 0x0A, digit0 = 0x0B;
constexpr uint8_t minus = 0x0C, equals = 0x0D, backspace = 0x0E, tab = 0x0F;
constexpr uint8_t q = 0x10, w = 0x11, e = 0x12, r = 0x13, t = 0x14, y = 0x15, u = 0x16;
constexpr uint8_t i = 0x17, o = 0x18, p = 0x19, left_bracket = 0x1A, right_bracket = 0x1B;
constexpr uint8_t enter = 0x1C, ctrl = 0x1D;
constexpr uint8_t a = 0x1E, s = 0x1F, d = 0x20, f = 0x21, g = 0x22, h = 0x23, j = 0x24;
constexpr uint8_t k = 0x25, l = 0x26, semicolon = 0x27, apostrophe = 0x28, grave = 0x29;
constexpr uint8_t left_shift = 0x2A, backslash = 0x2B;
constexpr uint8_t z = 0x2C, x = 0x2D, c = 0x2E, v = 0x2F, b = 0x30, n = 0x31, m = 0x32;
constexpr uint8_t comma = 0x33, period = 0x34, slash = 0x35, right_shift = 0x36;
constexpr uint8_t keypad_star = 0x37, alt = 0x38, space = 0x39, caps_lock = 0x3A;
constexpr uint8_t f1 = 0x3B, f2 = 0x3C, f3 = 0x3D, f4 = 0x3E, f5 = 0x3F;
constexpr uint8_t f6 = 0x40, f7 = 0x41, f8 = 0x42, f9 = 0x43, f10 = 0x44;
constexpr uint8_t num_lock = 0x45, scroll_lock = 0x46;
constexpr uint8_t home = 0x47, up = 0x48, page_up = 0x49, keypad_minus = 0x4A;
constexpr uint8_t left = 0x4B, keypad_5 = 0x4C, right = 0x4D, keypad_plus = 0x4E;
constexpr uint8_t end = 0x4F, down = 0x50, page_down = 0x51, insert = 0x52, del = 0x53;
// The BIOS's own codes for Alt with a key of the top row: Alt-1 .. Alt-0, Alt--, Alt-=.
constexpr uint8_t alt_digit1 = 0x78, alt_digit0 = 0x81, alt_minus = 0x82, alt_equals = 0x83;
}  // namespace scan

namespace key {
constexpr uint16_t shift_tab = 0x0F00;  // back tab: Tab's scan code, no character
}  // namespace key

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
