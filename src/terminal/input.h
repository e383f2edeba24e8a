// Keys from the local keyboard and the caller's line, the line editor over
// the shared input buffer, stacked words and the standard prompts.
#pragma once

#include <cstdint>

#include "door/state.h"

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

void term_getline(char* buffer, int limit);
void term_input();
void term_input_erase(int count);
int term_next_word();

void term_prompt(const char* a, const char* b);
void term_ask(const char* a, const char* b);
void term_read_reply();
void term_press_enter();

// Key input and the line editor as at program load: the initial text in
// input_buffer, no word taken, no pending zero byte from the caller.
void term_input_reset();
