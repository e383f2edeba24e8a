// The BIOS keyboard: a queue of key words (scan << 8 | character) fed by the
// sysop's terminal or by a test, read through int 16h.
#pragma once

#include <cstdint>

#include "pc/core/cpu.h"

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
bool take_break();

// The sysop's terminal that feeds this keyboard has gone (its input ended
// or it hung up): no key will come from it again. A machine without a
// terminal never reports this. reset() forgets it.
void set_terminal_gone();
bool terminal_gone();

// int 16h.
void handler(Regs& r);

}  // namespace pc::keyboard
