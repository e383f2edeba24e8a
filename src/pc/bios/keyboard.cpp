// SPDX-License-Identifier: MIT
#include "pc/bios/keyboard.h"

#include "pc/core/machine.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"

namespace pc::keyboard {

namespace {

// Keeps the keys waiting for int 16h in a ring: head is the oldest key and keys the number held,
// so the next free slot is worked out, not stored. push() fills the ring, handler() peeks at it or
// takes from it, and the break and terminal flags are kept outside it.
uint16_t buffer[buffer_keys];
int head = 0;
int keys = 0;
bool break_pending = false;
bool terminal_lost = false;

// The BIOS waits with interrupts enabled, so the timer keeps ticking. Out
// of line: the door's key checks, one a character it shows, stay cheap.
[[gnu::noinline]] void read_key(Regs& r) {
    const bool was = interrupts_enabled();
    sti();
    while (keys == 0) idle();
    // A caller that came in with interrupts off gets them back off.
    if (!was) cli();
    r.ax = buffer[head];
    head = (head + 1) % buffer_keys;
    --keys;
}

}  // namespace

void reset() {
    for (auto& k : buffer) k = 0;
    head = 0;
    keys = 0;
    break_pending = false;
    terminal_lost = false;
}

bool push(uint16_t key_word) {
    if (keys == buffer_keys) return false;
    // With head 13 and keys 4 the word goes to slot 17 % 15 = 2.
    buffer[(head + keys) % buffer_keys] = key_word;
    ++keys;
    return true;
}

int count() { return keys; }

void signal_break() { break_pending = true; }

bool break_waiting() { return break_pending; }

bool take_break() {
    const bool was = break_pending;
    break_pending = false;
    return was;
}

void set_terminal_gone() { terminal_lost = true; }

bool terminal_gone() { return terminal_lost; }

void handler(Regs& r) {
    switch (r.ah()) {
    case keyboard_fn::read_key:
        read_key(r);
        break;
    case keyboard_fn::peek_key:
        // On an empty queue AX keeps its value; a key peeked at stays queued.
        r.zero = keys == 0;
        if (keys) r.ax = buffer[head];
        break;
    case keyboard_fn::terminal_status:
        r.set_al(terminal_lost ? terminal_status::gone : terminal_status::present);
        break;
    default:
        break;
    }
}

namespace {

const ResetEntry keyboard_reset_entry{ResetRank::devices, reset};

}  // namespace

}  // namespace pc::keyboard
