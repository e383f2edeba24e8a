// SPDX-License-Identifier: MIT
#include "console/chat.h"

#include "call/state.h"
#include "monitor/clock_text.h"
#include "pc/core/machine.h"
#include "terminal/input.h"
#include "terminal/output.h"

namespace {

constexpr uint8_t chat_end_key = 27;  // ESC on the sysop's keyboard
constexpr uint8_t carriage_return = 13;
constexpr uint8_t line_feed = 10;
constexpr uint8_t backspace = 8;
constexpr uint8_t delete_key = 127;  // Backspace of today's terminals
constexpr uint16_t low_byte = 0x00FF;

// A key shows on both screens; Enter goes on to a new line; Backspace,
// as BS or DEL, takes the character before the cursor away.
void echo(uint8_t c) {
    if (c == backspace || c == delete_key) {
        term_erase(1);
        return;
    }
    term_putc(c);
    if (c == carriage_return) term_putc(line_feed);
}

}  // namespace

void sysop_chat() {
    // The caller's screen is overwritten; the game redraws it where it can.
    screen_disturbed = 1;
    term_cls();
    clock_time_text(current_time);
    term_putsv("Press (ESC) to end chat mode. ", "Sysop chat active at ", current_time, nullptr);
    term_putc('.');
    term_newline();

    while (!on(exit_requested)) {
        key_source = key_source_none;
        const uint16_t remote = term_getkey_remote();
        // The caller's ESC is only echoed: the chat is the sysop's to end.
        if (remote != 0) echo(static_cast<uint8_t>(remote & low_byte));

        const uint8_t local = static_cast<uint8_t>(term_getkey_local() & low_byte);
        if (local == chat_end_key) break;
        if (local != 0) {
            echo(local);
            continue;
        }
        // Nothing from either side: give up the processor until a byte, a
        // key or the next timer tick.
        if (key_source == key_source_none) pc::idle();
    }

    clock_time_text(current_time);
    term_cls();
    term_putsv("\r\nSysop chat ended at ", current_time, nullptr);
    term_putc('.');
}
