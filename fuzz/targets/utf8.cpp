// SPDX-License-Identifier: MIT
// The UTF-8 filter at the line. The input is read twice: as what a UTF-8
// caller sends, where every ASCII byte comes through in order whatever
// broken sequences surround it and nothing else is below 80h; and as code
// page 437 the door sends, whose UTF-8 must come back as the same bytes,
// but for the control glyphs, which a caller's typing never turns into
// controls.
#include <vector>

#include "fuzz_support.h"
#include "pc/bios/cp437.h"
#include "pc/line/charset.h"

namespace {

constexpr uint8_t high_half = 0x80, first_printable = 0x20, delete_byte = 0x7F;

// The bytes below 32 a terminal acts on, which pass the filter as they are.
bool wire_control(uint8_t b) {
    switch (b) {
    case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0C: case 0x0D: case 0x11: case 0x13: case 0x1B:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzz::check;
    pc::Utf8Filter f;
    f.start();
    std::vector<uint8_t> ascii_in, ascii_out;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] < high_half) ascii_in.push_back(data[i]);
        uint8_t out = 0;
        if (f.decode(data[i], 0, out) && out < high_half) ascii_out.push_back(out);
    }
    check(ascii_out == ascii_in, "every ASCII byte comes through, in order, and no other byte below 80h");

    pc::Utf8Filter g;
    g.start();
    std::vector<uint8_t> back, expected;
    for (size_t i = 0; i < size; ++i) {
        uint8_t wire[pc::ByteFilter::max_encoded];
        const size_t n = g.encode(data[i], wire);
        check(n >= 1 && n <= pc::ByteFilter::max_encoded, "a byte leaves as one to four bytes");
        const bool as_is = wire_control(data[i]) || (data[i] >= first_printable && data[i] < delete_byte);
        check(!as_is || (n == 1 && wire[0] == data[i]), "ASCII and the terminal's controls leave as they are");
        check(as_is || wire[0] >= high_half, "every other byte leaves as its glyph beyond ASCII");
        for (size_t k = 0; k < n; ++k) {
            uint8_t out = 0;
            if (g.decode(wire[k], 0, out)) back.push_back(out);
        }
        if (as_is || data[i] >= high_half) expected.push_back(data[i]);
    }
    check(back == expected, "what the door sends reads back as itself, control glyphs aside");
    return 0;
}
