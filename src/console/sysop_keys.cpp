#include "console/sysop_keys.h"

#include "console/status_line.h"
#include "door/state.h"
#include "monitor/timer_tick.h"
#include "pc/cpu.h"
#include "pc/services.h"
#include "terminal/input.h"

namespace {

uint16_t last_local_key = 0;

uint16_t key_word_scan_only(uint16_t key_word) { return static_cast<uint16_t>(key_word & 0xFF00); }

}  // namespace

uint16_t local_key_read() {
    extended_key = 0;
    extended_key_pending = 0;

    pc::Regs r;
    r.ax = static_cast<uint16_t>(pc::keyboard_fn::peek_key << 8);
    pc::int86(pc::vec_keyboard, r);
    if (r.zero) {
        last_local_key = 0;
        return local_key_none;
    }
    r.ax = static_cast<uint16_t>(pc::keyboard_fn::read_key << 8);
    pc::int86(pc::vec_keyboard, r);

    const uint8_t character = r.al();
    if (character != 0) {
        last_local_key = character;
        idle_count_reset();
        return local_key_ordinary;
    }
    const uint16_t scan = key_word_scan_only(r.ax);
    extended_key = scan;
    extended_key_pending = 1;
    if (sysop_key(r.ax)) {
        extended_key = 0;
        extended_key_pending = 0;
        key_source = key_source_local;
        last_local_key = 0;
        idle_count_reset();
        return local_key_none;
    }
    last_local_key = scan;
    idle_count_reset();
    return local_key_extended;
}

uint16_t local_last_key() { return last_local_key; }

// The hot keys that exist so far: F8 ends the door, F9 switches the local
// display, Alt-H pages through the status line. Every other extended key
// goes back to the key input, where it ends a line like Enter.
uint16_t sysop_key(uint16_t key_word) {
    switch (key_word) {
    case pc::key::f8:  // F8: back to the board
        sysop_return = 1;
        exit_requested = 1;
        return 1;
    case pc::key::f9:  // F9: local display on or off
        toggle_display();
        return 1;
    case pc::key::alt_h:  // Alt-H: next status page
        status_next_page();
        return 1;
    default:
        return 0;
    }
}
