// SPDX-License-Identifier: MIT
// The BIOS keyboard: a queue of key words (scan << 8 | character) fed by the
// sysop's terminal or by a test, read through int 16h.
#pragma once

#include <cstdint>

#include "pc/core/cpu.h"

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

}  // namespace pc

namespace pc::keyboard {

// The BIOS buffer holds 15 keys; a key pressed into a full buffer is lost.
constexpr int buffer_keys = 15;

void reset();
// Returns false when the buffer was full.
bool push(uint16_t key_word);
int count();

// Ctrl-C or Ctrl-Break seen on the keyboard: DOS calls vector 23h at its
// next call or the next timer tick, whichever comes first.
void signal_break();
bool break_waiting();
bool take_break();

// The sysop's terminal that feeds this keyboard has gone (its input ended
// or it hung up): no key will come from it again. A machine without a
// terminal never reports this. reset() forgets it.
void set_terminal_gone();
bool terminal_gone();

// int 16h.
void handler(Regs& r);

}  // namespace pc::keyboard
