// Code page 437, the PC's character set, in Unicode: the glyph the PC's
// character generator draws for every byte, the IBM symbols of the control
// bytes included, and back for what the sysop types.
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

}  // namespace pc::cp437
