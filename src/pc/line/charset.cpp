// SPDX-License-Identifier: MIT
#include "pc/line/charset.h"

namespace pc {

// encode() lets to_utf8 write straight into the caller's buffer, and FilteredLine::put_byte makes
// sure of max_encoded bytes there, no more.
static_assert(cp437::max_utf8_bytes <= ByteFilter::max_encoded);

namespace {

constexpr uint8_t first_printable = 0x20;
constexpr uint8_t delete_byte = 0x7F;
constexpr uint8_t high_half = 0x80;

// Valid for bytes below 32 only, as a wider shift is undefined; passes_as_it_is tests the range
// first.
constexpr uint32_t bit(uint8_t byte) { return uint32_t{1} << byte; }
// The bytes below 32 that are controls on the wire.
constexpr uint32_t wire_controls = bit(0x00)    // NUL
                                   | bit(0x07)  // BEL
                                   | bit(0x08)  // BS
                                   | bit(0x09)  // TAB
                                   | bit(0x0A)  // LF
                                   | bit(0x0C)  // FF
                                   | bit(0x0D)  // CR
                                   | bit(0x11)  // XON
                                   | bit(0x13)  // XOFF
                                   | bit(0x1B);  // ESC

bool passes_as_it_is(uint8_t byte) {
    if (byte < first_printable) return (wire_controls & bit(byte)) != 0;
    return byte < delete_byte;
}

}  // namespace

size_t Utf8Filter::encode(uint8_t byte, uint8_t* out) {
    if (passes_as_it_is(byte)) {
        out[0] = byte;
        return 1;
    }
    return cp437::to_utf8(byte, reinterpret_cast<char*>(out));
}

bool Utf8Filter::decode(uint8_t byte, uint64_t, uint8_t& out) {
    uint32_t code_point = 0;
    cp437::Utf8Decoder::Step step = decoder_.feed(byte, code_point);
    // An interrupted step has not used the byte, so it is fed again as the start of a new
    // character. After 0xC3, an 'A' ends the broken sequence and then comes through itself.
    if (step == cp437::Utf8Decoder::Step::interrupted) step = decoder_.feed(byte, code_point);
    if (step != cp437::Utf8Decoder::Step::done) return false;
    if (code_point < high_half) {
        out = static_cast<uint8_t>(code_point);
        return true;
    }
    uint8_t glyph = 0;
    // A glyph below 0x80 would reach the door as a control: U+25C4 is 0x11 in the code page, which
    // is XON. U+00E9 becomes 0x82 and passes.
    if (!cp437::from_unicode(code_point, glyph) || glyph < high_half) return false;
    out = glyph;
    return true;
}

}  // namespace pc
