// SPDX-License-Identifier: MIT
// Code page 437, the PC's character set, in Unicode: the glyph the PC's
// character generator draws for every byte, the IBM symbols of the control
// bytes included, and back for what the sysop or a UTF-8 caller types. A
// UTF-8 reader for whoever turns UTF-8 text into the code page.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::cp437 {

// A glyph's UTF-8 form never takes more than this many bytes.
constexpr size_t max_utf8_bytes = 3;

// The code point of the glyph the PC shows for `byte`. Never a control
// code point: 0x00 shows as a blank, 0x01 as a smiling face, 0x7F as a house.
uint32_t to_unicode(uint8_t byte);

// Writes the glyph of `byte` in UTF-8 to `out` (room for max_utf8_bytes);
// returns how many bytes it wrote.
size_t to_utf8(uint8_t byte, char* out);

// The byte whose glyph is `code_point`. Printable ASCII maps to itself;
// returns false when code page 437 has no such glyph.
bool from_unicode(uint32_t code_point, uint8_t& byte);

// The code page's lower-case letters, the accented and Greek ones included.
bool is_lower(uint8_t byte);

// The capital code page 437 has for a lower-case letter (é -> É, ä -> Ä,
// ñ -> Ñ, a -> A). A letter the code page has no capital for (ë, à) and
// every other byte come back as they are. The door upper-cases what the
// caller types by it, and the question tool the answers it builds, so the
// two always agree.
uint8_t to_upper(uint8_t byte);

// True for the letters above 127 a caller may type at a prompt: those of
// 80h-A5h (ç ü é ... Ñ), without the currency signs 9Bh-9Fh among them.
bool is_typed_letter(uint8_t byte);

// Reads UTF-8 one byte at a time, taking only well-formed sequences (no
// overlong forms, no surrogates, nothing above U+10FFFF).
class Utf8Decoder {
public:
    enum class Step : uint8_t {
        more,         // the byte belongs to a character still open
        done,         // code_point holds a whole character
        invalid,      // the byte can be no part of a character
        interrupted,  // the open character was cut short before this byte,
                      // which is not taken yet: feed it again
    };

    Step feed(uint8_t byte, uint32_t& code_point);
    void reset() { need_ = 0; }
    bool in_character() const { return need_ != 0; }

private:
    uint32_t code_point_ = 0;
    uint8_t need_ = 0;  // continuation bytes still to come
    // The range the next continuation byte must lie in; narrower than
    // 80-BF right after a lead whose short forms are excluded.
    uint8_t low_ = 0, high_ = 0;
};

}  // namespace pc::cp437
