// SPDX-License-Identifier: MIT
// Character sets of question files: sysops write their lists in UTF-8, the
// door shows code page 437. Converting a list line, finding UTF-8 that
// slipped into a file unconverted, and the case of the code page's letters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qfile {

// Converts one line of a UTF-8 list to code page 437, one byte for each
// character, so lengths and columns after it count characters. On a
// character the code page cannot show, or on bytes that are not UTF-8,
// returns false with `fault` naming the 1-based column and the reason.
bool utf8_line_to_cp437(const std::string& line, std::string& out, std::string& fault);

// Where a code page 437 field holds a whole UTF-8 sequence of two or more
// bytes (the "Caf├⌐" of a list copied over unconverted) of a character a
// list would hold: the first one's offset, its length and its code point.
// False when there is none.
struct Utf8Run {
    size_t offset = 0;
    size_t length = 0;
    uint32_t code_point = 0;
};
bool find_utf8_run(const std::string& field, Utf8Run& run);

// Code page 437's lower-case letters, accented ones included.
bool is_lower_case(unsigned char c);

// The capital of a lower-case letter, or 0 when the code page has none
// (it has É for é but no capital for à); any other byte comes back as is.
unsigned char to_capital(unsigned char c);

// The character of a code page 437 byte in UTF-8, for messages to a sysop.
std::string cp437_glyph(unsigned char c);

}  // namespace qfile
