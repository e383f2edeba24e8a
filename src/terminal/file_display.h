// SPDX-License-Identifier: MIT
// Text files shown to both sides: chunks of 2000 bytes, batches of 254,
// More pauses every page_length lines, nonstop on NS, Ctrl-K from either side.
#pragma once

#include <cstdint>

// The file display's buffer, allocated once by door start-up.
constexpr int read_buffer_size = 2048;
extern uint8_t* read_buffer;

// Bytes read into read_buffer at a time, and the most characters one send
// hands to term_ansi.
constexpr int display_chunk_size = 2000;
constexpr int display_batch_size = 254;

// When not empty, printed instead of the standard open error.
constexpr int missing_file_text_size = 41;  // 40 characters and the terminator
extern char missing_file_text[missing_file_text_size];

enum MoreAnswer : uint8_t { more_nonstop = 0, more_continue = 1, more_stop = 2 };

// True when the file failed to open. Always begins with a line end and
// always ends with input_buffer emptied.
bool term_show_file(const char* name);
// The More prompt; reads the caller's answer.
MoreAnswer term_more();
// Polls one key: true when it is Ctrl-K or display_abort is already on.
// Any other key read by the poll is lost.
bool term_check_abort();
