// SPDX-License-Identifier: MIT
#include "pc/bios/cp437.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Decodes one UTF-8 character; -1 when the bytes are not exactly one.
long decode_utf8(const char* s, size_t n) {
    const auto* b = reinterpret_cast<const unsigned char*>(s);
    if (n == 1 && b[0] < 0x80) return b[0];
    if (n == 2 && (b[0] & 0xE0) == 0xC0 && (b[1] & 0xC0) == 0x80) {
        const long cp = (b[0] & 0x1F) << 6 | (b[1] & 0x3F);
        return cp >= 0x80 ? cp : -1;
    }
    if (n == 3 && (b[0] & 0xF0) == 0xE0 && (b[1] & 0xC0) == 0x80 && (b[2] & 0xC0) == 0x80) {
        const long cp = (b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F);
        return cp >= 0x800 ? cp : -1;
    }
    return -1;
}

bool is_control_code_point(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

TEST(Cp437, EveryByteHasAPrintableGlyphInValidUtf8) {
    std::set<uint32_t> seen;
    for (int b = 0; b < 256; ++b) {
        const uint32_t cp = pc::cp437::to_unicode(static_cast<uint8_t>(b));
        EXPECT_FALSE(is_control_code_point(cp)) << "byte " << b;
        EXPECT_FALSE(cp >= 0xD800 && cp <= 0xDFFF) << "byte " << b;
        EXPECT_NE(cp, 0xFFFDu) << "byte " << b;
        char out[pc::cp437::max_utf8_bytes];
        const size_t n = pc::cp437::to_utf8(static_cast<uint8_t>(b), out);
        ASSERT_GE(n, 1u);
        ASSERT_LE(n, pc::cp437::max_utf8_bytes);
        EXPECT_EQ(decode_utf8(out, n), static_cast<long>(cp)) << "byte " << b;
        if (b != 0x00) {
            EXPECT_TRUE(seen.insert(cp).second) << "byte " << b << " shares its glyph";
        }
    }
}

TEST(Cp437, KnownGlyphs) {
    struct Row {
        uint8_t byte;
        const char* utf8;
    };
    const Row rows[] = {
        {0x00, " "},  {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x07, "•"}, {0x0A, "◙"}, {0x0D, "♪"},
        {0x1B, "←"},  {0x1F, "▼"}, {0x41, "A"}, {0x7F, "⌂"}, {0x80, "Ç"}, {0x82, "é"}, {0x9E, "₧"},
        {0xB0, "░"},  {0xB1, "▒"}, {0xB2, "▓"}, {0xDB, "█"}, {0xDC, "▄"}, {0xDF, "▀"}, {0xE1, "ß"},
        {0xE3, "π"},  {0xF9, "∙"}, {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00A0"},
        // The box characters of the door's frames, single and double.
        {0xB3, "│"},  {0xC4, "─"}, {0xDA, "┌"}, {0xBF, "┐"}, {0xC0, "└"}, {0xD9, "┘"}, {0xC3, "├"},
        {0xB4, "┤"},  {0xC2, "┬"}, {0xC1, "┴"}, {0xC5, "┼"}, {0xBA, "║"}, {0xCD, "═"}, {0xC9, "╔"},
        {0xBB, "╗"},  {0xC8, "╚"}, {0xBC, "╝"}, {0xCC, "╠"}, {0xB9, "╣"}, {0xCB, "╦"}, {0xCA, "╩"},
        {0xCE, "╬"},  {0xD5, "╒"}, {0xB8, "╕"}, {0xD6, "╓"}, {0xB7, "╖"},
    };
    for (const Row& row : rows) {
        char out[pc::cp437::max_utf8_bytes];
        const size_t n = pc::cp437::to_utf8(row.byte, out);
        EXPECT_EQ(std::string(out, n), row.utf8) << "byte " << int(row.byte);
    }
}

TEST(Cp437, GlyphsMapBackToTheirBytes) {
    for (int b = 1; b < 256; ++b) {
        uint8_t back = 0;
        ASSERT_TRUE(pc::cp437::from_unicode(pc::cp437::to_unicode(static_cast<uint8_t>(b)), back)) << b;
        EXPECT_EQ(back, b);
    }
    uint8_t back = 0;
    ASSERT_TRUE(pc::cp437::from_unicode(0x20, back));
    EXPECT_EQ(back, 0x20) << "a blank is the space, not the blank of 0x00";
    EXPECT_FALSE(pc::cp437::from_unicode(0x20AC, back)) << "the euro sign has no glyph";
    EXPECT_FALSE(pc::cp437::from_unicode(0x4E2D, back));
    EXPECT_FALSE(pc::cp437::from_unicode(0x0000, back));
    EXPECT_FALSE(pc::cp437::from_unicode(0x0A, back));
}

// The reader's view of a byte string: the characters it yields and, as
// "?", every spot where bytes were no character.
std::string read_utf8(const std::string& bytes) {
    using Step = pc::cp437::Utf8Decoder::Step;
    pc::cp437::Utf8Decoder d;
    std::string seen;
    auto put = [&](uint32_t cp) { seen += cp < 0x80 ? std::string(1, static_cast<char>(cp)) : "U+" + std::to_string(cp); };
    for (char c : bytes) {
        uint32_t cp = 0;
        Step s = d.feed(static_cast<uint8_t>(c), cp);
        if (s == Step::interrupted) {
            seen += "?";
            s = d.feed(static_cast<uint8_t>(c), cp);
        }
        if (s == Step::done) put(cp);
        if (s == Step::invalid) seen += "?";
    }
    if (d.in_character()) seen += "...";
    return seen;
}

TEST(Utf8Decoder, WellFormedAndBrokenSequences) {
    struct Row {
        const char* bytes;
        const char* seen;
    };
    const Row rows[] = {
        {"Caf\xC3\xA9", "CafU+233"},
        {"\xE2\x95\x94", "U+9556"},                   // a box corner
        {"\xF0\x9F\x98\x80!", "U+128512!"},          // beyond the basic plane
        {"\xC2\x80\xDF\xBF", "U+128U+2047"},         // the ends of two bytes
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "U+65535U+1114111"},
        {"\xC3", "..."},                                // still waiting for its end
        {"\xC3x", "?x"},                                // cut short: the x is kept
        {"\xE2\x95\r", "?\r"},
        {"\xE2\xC3\xA9", "?U+233"},                   // a new lead cuts the old one
        {"\x80\xBF" "a", "??a"},                         // stray continuations
        {"\xC0\xAF\xC1\xBF", "????"},                // overlong ASCII
        {"\xE0\x80\xAF", "???"},                      // overlong three bytes
        {"\xED\xA0\x80", "???"},                      // a surrogate
        {"\xF4\x90\x80\x80", "????"},                // above U+10FFFF
        {"\xF5\xFE\xFFz", "???z"},
    };
    for (const Row& r : rows) EXPECT_EQ(read_utf8(r.bytes), r.seen) << r.bytes;
}

}  // namespace

namespace {

// The one upper-casing of the door and the question tool: the code page's
// pairs, and a letter without a capital left as it is.
TEST(Cp437, UpperCasesByTheCodePagesPairs) {
    struct Case {
        uint8_t byte, upper;
        bool lower, typed;
    };
    for (const Case& c : {Case{'a', 'A', true, false}, Case{'A', 'A', false, false}, Case{'{', '{', false, false},
                          Case{0x82, 0x90, true, true},   // é É
                          Case{0x84, 0x8E, true, true},   // ä Ä
                          Case{0xA4, 0xA5, true, true},   // ñ Ñ
                          Case{0x87, 0x80, true, true},   // ç Ç
                          Case{0x89, 0x89, true, true},   // ë has no capital
                          Case{0x90, 0x90, false, true},  // É
                          Case{0x9B, 0x9B, false, false}, // ¢
                          Case{0xE5, 0xE4, true, false},  // σ Σ
                          Case{0xB0, 0xB0, false, false}}) {
        EXPECT_EQ(pc::cp437::to_upper(c.byte), c.upper) << int(c.byte);
        EXPECT_EQ(pc::cp437::is_lower(c.byte), c.lower) << int(c.byte);
        EXPECT_EQ(pc::cp437::is_typed_letter(c.byte), c.typed) << int(c.byte);
    }
}

}  // namespace
