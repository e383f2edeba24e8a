// SPDX-License-Identifier: MIT
#include "console/sysop_keys.h"

#include "console/chat.h"
#include "console/shell.h"
#include "console/status_line.h"
#include "call/state.h"
#include "monitor/timer_tick.h"
#include "pc/core/cpu.h"
#include "pc/core/services.h"
#include "terminal/input.h"
#include "pc/core/state_reset.h"

namespace {

uint16_t last_local_key = 0;

constexpr uint16_t scan_code_mask = 0xFF00;  // high byte of a BIOS key word

uint16_t key_word_scan_only(uint16_t key_word) { return static_cast<uint16_t>(key_word & scan_code_mask); }

// A key is waiting: it is taken, and an extended one offered to the hot
// keys. Out of line: the look a display takes before each byte it shows
// finds none, and pays for none of this.
[[gnu::noinline]] uint16_t local_key_take() {
    pc::Regs r;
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

}  // namespace

uint16_t local_key_read() {
    extended_key = 0;
    extended_key_pending = 0;

    pc::Regs r;
    r.ax = static_cast<uint16_t>(pc::keyboard_fn::peek_key << 8);
    pc::int86(pc::vec_keyboard, r);
    if (!r.zero) return local_key_take();
    last_local_key = 0;
    return local_key_none;
}

uint16_t local_last_key() { return last_local_key; }

// The hot keys, in the order they are compared. The board's switches and
// the sysop flag live in a drop file that the board reads back; CALLINFO.BBS,
// DOOR32.SYS and the 52-line kind carry none, so their keys are not hot keys
// there and go back to the key input, where they end a line like Enter.
uint16_t sysop_key(uint16_t key_word) {
    switch (key_word) {
    case pc::key::f5:  // F5: DOS shell
        sysop_shell();
        return 1;
    case pc::key::f8:  // F8: back to the board
        sysop_return = 1;
        exit_requested = 1;
        return 1;
    case pc::key::f9:  // F9: local display on or off
        toggle_display();
        return 1;
    case pc::key::f10:  // F10: chat
        sysop_chat();
        return 1;
    case pc::key::alt_h:  // Alt-H: next status page
        status_next_page();
        return 1;
    default:
        break;
    }
    if (caller.drop_kind == DropKind::callinfo || caller.drop_kind == DropKind::door32 ||
        caller.drop_kind == DropKind::door_sys)
        return 0;
    switch (key_word) {
    case pc::key::alt_x:  // Alt-X: the board exits to DOS after this call
        status_flag_key(sysop_flag_dos);
        return 1;
    case pc::key::alt_n:  // Alt-N: the sysop takes the next call
        status_flag_key(sysop_flag_next);
        return 1;
    case pc::key::f3:  // F3: printer log
        toggle_printer();
        return 1;
    case pc::key::f7:  // F7: caller alarm
        toggle_caller_alarm();
        return 1;
    case pc::key::f4:  // F4: page bell
        toggle_page_bell();
        return 1;
    default:
        return 0;
    }
}

namespace {

void sysop_keys_reset() { last_local_key = 0; }

const pc::ResetEntry sysop_keys_reset_entry{pc::ResetRank::door, sysop_keys_reset};

}  // namespace
