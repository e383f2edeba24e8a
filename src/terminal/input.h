// SPDX-License-Identifier: MIT
// Keys from the local keyboard and the caller's line, the line editor over
// the shared input buffer, stacked words and the standard prompts.
#pragma once

#include <cstdint>

#include "call/state.h"

constexpr int input_buffer_size = 128;  // one line of at most 127 characters
extern char input_buffer[input_buffer_size];
extern char input_word[input_buffer_size];

enum KeySource : uint8_t { key_source_none = 0, key_source_local = 1, key_source_remote = 2 };
extern uint8_t key_source;
extern uint16_t extended_key;
extern Flag extended_key_pending;

constexpr uint16_t key_enter = 13;
constexpr uint16_t key_backspace = 8;
constexpr uint16_t key_bell = 7;
constexpr uint16_t key_ctrl_k = 11;

uint16_t term_getkey();
uint16_t term_getkey_local();
uint16_t term_getkey_remote();
bool term_key_is(uint16_t code);

// The line editor takes printable ASCII and the code page's letters; BS
// and DEL erase; a caller's escape sequence is taken whole and dropped.
void term_getline(char* buffer, int limit);
// A line into input_buffer, upper-cased: at most `width` characters and
// never more than fit before the row's end (term_input: as many as fit).
void term_input_field(int width);
void term_input();
void term_input_erase(int count, int width);
int term_next_word();

void term_prompt(const char* a, const char* b);
void term_ask(const char* a, const char* b);
void term_read_reply();
void term_press_enter();

// Key input and the line editor as at program load: the initial text in
// input_buffer, no word taken, no pending zero byte from the caller.
void term_input_reset();

// What a local key poll finds on the sysop's keyboard.
enum LocalKeyResult : uint16_t {
    local_key_none = 0,      // no key, or a key a hot key took
    local_key_ordinary = 1,  // a character key
    local_key_extended = 2,  // an extended key no hot key took
};

// What the terminal's waits run from the rooms above it, registered at
// start-up: the sysop's keyboard with its hot keys (a LocalKeyResult, then
// the key it read), the clock check and the status line's refresh.
struct TermHooks {
    uint16_t (*local_key_read)();
    uint16_t (*local_last_key)();
    void (*time_check)();
    void (*status_refresh)();
};
extern TermHooks term_hooks;

// The clock check of a wait; none before start-up registers it.
void term_time_check();
