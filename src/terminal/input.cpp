// SPDX-License-Identifier: MIT
#include "terminal/input.h"

#include <cstring>

#include "comm/line_control.h"
#include "comm/serial.h"
#include "screen/local_screen.h"
#include "pc/bios/cp437.h"
#include "pc/core/machine.h"
#include "pc/core/services.h"
#include "terminal/output.h"
#include "pc/core/state_reset.h"

// Door start-up prints the initial text as the name prompt of its own
// log-in, then reads the name over it.
constexpr const char* initial_input_text = "Please enter first and last name (MAX 25) -> ";
char input_buffer[input_buffer_size] = "Please enter first and last name (MAX 25) -> ";
char input_word[input_buffer_size] = "";

uint8_t key_source = key_source_none;
uint16_t extended_key = 0;
Flag extended_key_pending = 0;
TermHooks term_hooks;

namespace {

constexpr int input_line_limit = input_buffer_size - 1;
constexpr uint8_t byte_nul = 0;
constexpr uint8_t byte_extended_filler = 14;  // after a 0, stands for no key yet
constexpr uint8_t first_printable = 32;
constexpr uint8_t last_printable = 126;
constexpr uint8_t byte_delete = 127;  // Backspace of today's terminals
constexpr uint8_t byte_escape = 27;

// A caller's escape sequence (a cursor key, a function key, a bracketed
// paste's marks): ESC [ parameters final, or ESC O final. Its bytes are
// taken whole at a prompt and never reach the line.
constexpr uint8_t csi_introducer = '[';
constexpr uint8_t ss3_introducer = 'O';
constexpr uint8_t sequence_inner_first = 0x20, sequence_inner_last = 0x3F;  // parameters, intermediates
constexpr uint8_t sequence_final_first = 0x40, sequence_final_last = 0x7E;
// A sequence arrives in one burst; after this long without its next byte
// the ESC was a key of its own and what follows is typing again.
constexpr uint64_t sequence_gap_us = 500'000;
// A sequence longer than any a terminal sends is dropped, and what follows
// it counts as typing again.
constexpr int sequence_max_bytes = 32;

// A line never reaches the last column: a terminal that wraps on it would
// draw the next character on the row below.
constexpr int last_typed_column = pc::screen_cols - 1;

constexpr const char* press_enter_text = " Press (Enter) to continue: ";
constexpr int press_enter_length = 28;
constexpr const char* erase_ahead_ansi = " \x1b[2D";  // blank, cursor left two
constexpr const char* erase_ahead_plain = " \b\b";    // blank, two backspaces

constexpr int prompt_first_color = 14, prompt_second_color = 10;

// A caller's byte 0 announces an extended key; the byte after it is its
// scan code. The flag lasts across polls.
Flag pending_zero = 0;

// term_next_word's place in input_buffer, and whether the current line has
// been started on.
int word_position = 0;
bool line_started = false;

bool is_separator(char c) { return c == ' ' || c == ';'; }

// The code page's own pairs: a to z, and é to É, ä to Ä, ñ to Ñ.
void upper_case(char* s) {
    for (; *s; ++s) *s = static_cast<char>(pc::cp437::to_upper(static_cast<uint8_t>(*s)));
}

// What a line may hold: printable ASCII and the code page's letters.
bool is_typed(uint8_t c) { return (c >= first_printable && c <= last_printable) || pc::cp437::is_typed_letter(c); }

// Where the caller's escape sequence stands, across lines.
enum class Sequence : uint8_t { none, escape, csi, ss3 };
struct SequenceState {
    Sequence at = Sequence::none;
    int bytes = 0;
    uint64_t last_us = 0;
};
SequenceState sequence;

// Takes one byte from the caller's line into the sequence in progress.
// True when the byte belongs to a sequence and is gone; false when it is
// the caller's typing (a sequence it cuts short is dropped).
bool sequence_takes(uint8_t c) {
    const uint64_t now = pc::now_us();
    if (sequence.at != Sequence::none && now - sequence.last_us > sequence_gap_us) sequence.at = Sequence::none;
    const Sequence at = sequence.at;
    sequence.at = Sequence::none;
    sequence.last_us = now;
    switch (at) {
    case Sequence::none:
        break;
    case Sequence::escape:
        if (c == csi_introducer || c == ss3_introducer) {
            sequence.at = c == csi_introducer ? Sequence::csi : Sequence::ss3;
            ++sequence.bytes;
            return true;
        }
        break;
    case Sequence::csi:
        if (c >= sequence_inner_first && c <= sequence_inner_last) {
            if (++sequence.bytes < sequence_max_bytes) sequence.at = Sequence::csi;
            return true;
        }
        if (c >= sequence_final_first && c <= sequence_final_last) return true;
        break;
    case Sequence::ss3:
        if (c >= sequence_final_first && c <= sequence_final_last) return true;
        break;
    }
    if (c != byte_escape) return false;
    sequence.at = Sequence::escape;
    sequence.bytes = 1;
    return true;
}

// How many characters fit from the cursor to the row's end; the local
// screen's cursor stands where the caller's does. With the local display
// off it is not kept, and the line takes what it was given.
int room_on_row(int limit) {
    if (!on(local_display)) return limit;
    const int room = last_typed_column - static_cast<int>(local_column()) + 1;
    if (room < 0) return 0;
    return room < limit ? room : limit;
}

// The echo of a key: the sysop always sees it; the caller only when the
// caller's own terminal does not echo what it sends (telnet line mode).
void echo(const char* text, bool caller_sees) {
    if (caller_sees) {
        term_puts(text);
    } else {
        term_local_puts(text);
    }
}

constexpr const char* erase_one_echo = "\b \b";

}  // namespace

uint16_t term_getkey_local() {
    if (!term_hooks.local_key_read || !term_hooks.local_last_key) return 0;
    switch (term_hooks.local_key_read()) {
    case local_key_ordinary:
    case local_key_extended:
        key_source = key_source_local;
        return term_hooks.local_last_key();
    default:
        return 0;
    }
}

uint16_t term_getkey_remote() {
    if (com_rx_count() == 0) return 0;
    key_source = key_source_remote;
    const uint8_t byte = com_getc();
    if (on(pending_zero)) {
        if (byte == byte_extended_filler) return 0;
        extended_key = static_cast<uint16_t>(byte << 8);
        pending_zero = 0;
        return key_enter;
    }
    if (byte == byte_nul) {
        pending_zero = 1;
        return 0;
    }
    return byte;
}

uint16_t term_getkey() {
    key_source = key_source_none;
    const uint16_t local = term_getkey_local();
    if (local != 0) return local;
    return term_getkey_remote();
}

bool term_key_is(uint16_t code) { return term_getkey() == code; }

void term_getline(char* buffer, int limit) {
    if (!buffer) return;
    if (limit < 0) limit = 0;
    line_started = false;
    std::memset(buffer, 0, static_cast<size_t>(limit) + 1);
    int count = 0;
    minute_tick = 0;

    while (!on(exit_requested)) {
        const uint16_t key = term_getkey();
        // An extended local key that no hot key took ends the line.
        if (key_source == key_source_local && on(extended_key_pending)) {
            key_source = key_source_none;
            break;
        }
        const bool from_caller = key_source == key_source_remote;
        if (key == key_enter) {
            sequence.at = Sequence::none;  // Enter cuts a sequence short
            break;
        }

        term_time_check();
        if (on(minute_tick) && term_hooks.status_refresh) term_hooks.status_refresh();
        if (on(exit_requested)) break;

        const uint8_t c = static_cast<uint8_t>(key);
        if (c == 0) {
            // Nothing from either side: give up the processor until a byte,
            // a key or the next timer tick.
            if (key_source == key_source_none) pc::idle();
            continue;
        }
        if (from_caller && sequence_takes(c)) continue;
        const bool caller_sees = !(from_caller && com_caller_echoes());
        if (c == key_backspace || c == byte_delete) {
            if (count > 0) {
                echo(erase_one_echo, caller_sees);
                buffer[--count] = '\0';
            }
            continue;
        }
        if (!is_typed(c)) continue;
        if (count >= limit) {
            term_puts("\a");
            continue;
        }
        buffer[count++] = static_cast<char>(c);
        const char shown[2] = {static_cast<char>(c), '\0'};
        echo(shown, caller_sees);
    }
}

void term_input_field(int width) {
    term_getline(input_buffer, room_on_row(width < input_line_limit ? width : input_line_limit));
    if (input_buffer[0]) upper_case(input_buffer);
}

void term_input() { term_input_field(input_line_limit); }

void term_input_erase(int count, int width) {
    term_input_field(width);
    term_erase(static_cast<int>(std::strlen(input_buffer)) + count);
}

int term_next_word() {
    if (!input_buffer[0]) return 0;
    int p = line_started ? word_position : 0;
    while (p < input_line_limit && is_separator(input_buffer[p])) ++p;
    if (p >= input_line_limit || input_buffer[p] == '\0') {
        line_started = false;
        word_position = 0;
        input_word[0] = '\0';
        input_buffer[0] = '\0';
        return 0;
    }
    int n = 0;
    while (p < input_line_limit && input_buffer[p] && !is_separator(input_buffer[p]))
        input_word[n++] = input_buffer[p++];
    input_word[n] = '\0';
    word_position = p;
    line_started = true;
    return 1;
}

void term_prompt(const char* a, const char* b) {
    const uint8_t before = local_attribute;
    term_color(prompt_first_color);
    term_puts(a);
    term_color(prompt_second_color);
    term_puts(b);
    term_color(before);
}

void term_ask(const char* a, const char* b) {
    term_prompt(a, b);
    term_read_reply();
}

// A line ended by an extended local key is thrown away and read again.
void term_read_reply() {
    do {
        term_input();
    } while (key_source == key_source_none && on(extended_key_pending) && !on(exit_requested));
}

void term_press_enter() {
    term_puts(press_enter_text);
    // The clock check runs here too, so no key but Enter keeps a caller
    // past the time limit.
    while (!on(exit_requested)) {
        if (term_key_is(key_enter)) break;
        term_time_check();
        if (on(exit_requested)) break;
        if (key_source == key_source_none) pc::idle();
    }
    const bool ansi = on(ansi_enabled);
    for (int i = 0; i < press_enter_length; ++i) {
        if (ansi) {
            term_ansi(erase_ahead_ansi);
        } else {
            term_puts(erase_ahead_plain);
        }
    }
}

void term_time_check() {
    if (term_hooks.time_check) term_hooks.time_check();
}

void term_input_reset() {
    std::memset(input_buffer, 0, sizeof input_buffer);
    std::strcpy(input_buffer, initial_input_text);
    std::memset(input_word, 0, sizeof input_word);
    key_source = key_source_none;
    extended_key = 0;
    extended_key_pending = 0;
    pending_zero = 0;
    sequence = SequenceState{};
    word_position = 0;
    line_started = false;
    term_hooks = TermHooks{};
}

namespace {

const pc::ResetEntry term_input_reset_entry{pc::ResetRank::door, term_input_reset};

}  // namespace
