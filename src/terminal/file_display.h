// The text file display: sends a sysop's text or ANSI screen to both sides
// unchanged, in chunks read into read_buffer and batches for term_ansi,
// with a More pause every page_length lines unless the caller asks for
// nonstop output. Ctrl-K from either side stops it.
#pragma once

#include <cstdint>

// Bytes read into read_buffer at a time, and the most characters one send
// hands to term_ansi.
constexpr int display_chunk_size = 2000;
constexpr int display_batch_size = 254;

// When not empty, printed instead of the standard open error.
constexpr int missing_file_text_limit = 40;
extern char missing_file_text[missing_file_text_limit + 1];

enum MoreAnswer : uint8_t { more_nonstop = 0, more_continue = 1, more_stop = 2 };

// True when the file failed to open. Always begins with a line end and
// always ends with input_buffer emptied.
bool term_show_file(const char* name);

// The More prompt; reads the caller's answer.
MoreAnswer term_more();

// Polls one key: true when it is Ctrl-K or display_abort is already on.
// Any other key read by the poll is lost.
bool term_check_abort();
