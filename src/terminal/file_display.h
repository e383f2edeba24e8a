// Text files shown to both sides: chunks of 2000 bytes, batches of 254,
// More pauses every page_length lines, nonstop on NS, Ctrl-K from either side.
#pragma once

#include <cstdint>

constexpr int missing_file_text_size = 41;  // 40 characters and the terminator
extern char missing_file_text[missing_file_text_size];

enum MoreAnswer : uint8_t { more_nonstop = 0, more_continue = 1, more_stop = 2 };

// True when the file failed to open.
bool term_show_file(const char* name);
MoreAnswer term_more();
bool term_check_abort();
