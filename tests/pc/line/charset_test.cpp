// SPDX-License-Identifier: MIT
// UTF-8 at the line: what a UTF-8 terminal receives for the door's code
// page 437 bytes, and what the door receives of the caller's UTF-8.
#include "pc/line/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace pc {
namespace {

// Passes text through the filter one byte at a time in both directions and compares the result
// with tables of cases. sent() encodes the door's bytes for the wire, and received() decodes the
// wire's bytes for the door. Both take the filter by reference, so a character left unfinished by
// one call is still pending in the next until start() clears it.
std::string sent(Utf8Filter& f, const std::string& cp437) {
    std::string wire;
    for (char c : cp437) {
        uint8_t out[ByteFilter::max_encoded];
        const size_t n = f.encode(static_cast<uint8_t>(c), out);
        wire.append(reinterpret_cast<const char*>(out), n);
    }
    return wire;
}

std::string received(Utf8Filter& f, const std::string& wire) {
    std::string door;
    for (char c : wire) {
        uint8_t b = 0;
        // decode() gives true only when a byte for the door is ready: of C3 A9 the first byte
        // yields nothing, the second 0x82.
        if (f.decode(static_cast<uint8_t>(c), 0, b)) door += static_cast<char>(b);
    }
    return door;
}

// cp437 is the door's side and utf8 the caller's, whichever way a test converts. The name becomes
// part of the test's name, so it may hold only letters and digits.
struct Case {
    const char* name;
    std::string cp437;
    std::string utf8;
};

class Utf8Out : public ::testing::TestWithParam<Case> {};

TEST_P(Utf8Out, TheCallerGetsEachGlyph) {
    Utf8Filter f;
    f.start();
    EXPECT_EQ(sent(f, GetParam().cp437), GetParam().utf8);
}

// The NUL case passes its length because a plain literal would end at the first zero byte. "\x90"
// stands apart from "clair" because the c would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Out,
    ::testing::Values(Case{"AsciiText", "Quorvath 1.0!", "Quorvath 1.0!"},
                      Case{"AnsiSequenceAndLineEnds", "\x1b[1;33;44m\x1b[2J\r\n\b \b\a\t\f", "\x1b[1;33;44m\x1b[2J\r\n\b \b\a\t\f"},
                      Case{"NulAndFlowControl", std::string("\0\x11\x13", 3), std::string("\0\x11\x13", 3)},
                      Case{"MenuFrame", "\xC9\xCD\xCD\xBB", "╔══╗"},
                      Case{"BlocksAndShades", "\xDB\xDC\xDF\xB0\xB1\xB2", "█▄▀░▒▓"},
                      Case{"Accents", "Caf\x82 \x90" "clair \x8E", "Café Éclair Ä"},
                      Case{"ControlGlyphs", "\x01\x03\x0E\x10\x18\x1A\x1E", "☺♥♫►↑→▲"},
                      Case{"HouseAndNoBreakSpace", "\x7F\xFF", "⌂\u00A0"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(Utf8Out, NothingButTheTerminalsControlsLeavesBelow32) {
    Utf8Filter f;
    const std::string controls("\x00\x07\x08\x09\x0A\x0C\x0D\x11\x13\x1B", 10);
    for (int b = 0; b < 256; ++b) {
        uint8_t out[ByteFilter::max_encoded];
        const size_t n = f.encode(static_cast<uint8_t>(b), out);
        const bool control = controls.find(static_cast<char>(b)) != std::string::npos;
        if (control || (b >= 0x20 && b < 0x7F)) {
            EXPECT_EQ(n, 1u) << b;
            EXPECT_EQ(out[0], b);
            continue;
        }
        // With every byte of a glyph at 0x80 or above, none can be taken for a control or for
        // ASCII.
        ASSERT_GE(n, 2u) << b;
        for (size_t i = 0; i < n; ++i) EXPECT_GE(out[i], 0x80) << "byte " << b;
    }
}

class Utf8In : public ::testing::TestWithParam<Case> {};

TEST_P(Utf8In, TheDoorGetsCodePage437) {
    Utf8Filter f;
    f.start();
    EXPECT_EQ(received(f, GetParam().utf8), GetParam().cp437);
}

// In the cut-short case E2 95 still wants a third byte; the carriage return cannot be one, so the
// half character is dropped and the key kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8In,
    ::testing::Values(Case{"AsciiKeys", "Q\r", "Q\r"},
                      Case{"ControlKeysAndArrows", "\b\x7F\x1b[A\x03\x0B", "\b\x7F\x1b[A\x03\x0B"},
                      Case{"AccentedAnswer", "\x90" "CLAIR caf\x82", "ÉCLAIR café"},
                      Case{"BoxAndNoBreakSpace", "\xC9\xFF", "╔\u00A0"},
                      Case{"NoGlyphIsDropped", "ab", "a€☃b"},
                      Case{"BeyondTheBasicPlaneIsDropped", "ok", "o😀k"},
                      // ☺ and ‼ are glyphs of control bytes: typed, they would be Ctrl-A and XOFF.
                      Case{"ControlGlyphsAreDropped", "xy", "x☺‼⌂y"},
                      Case{"ASequenceCutShortKeepsTheNextKey", "\r", "\xE2\x95\r"},
                      Case{"Latin1InsteadOfUtf8", "x", "\xE9x"},
                      Case{"StrayAndOverlongBytes", "/a", "\x80\xC0\xAF/a"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// One filter serves all 128 bytes, so anything left over from one would spoil the next.
TEST(Utf8In, EveryUpperHalfGlyphComesBack) {
    Utf8Filter f;
    for (int b = 0x80; b < 0x100; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(received(f, sent(f, one)), one) << b;
    }
}

TEST(Utf8In, StartDropsAHalfTypedCharacter) {
    Utf8Filter f;
    EXPECT_EQ(received(f, "\xC3"), "");
    // Without this, A9 would complete the pending C3 and the door would get an accented letter;
    // after it, A9 is a stray byte and is dropped.
    f.start();
    EXPECT_EQ(received(f, "\xA9" "e"), "e");
}

}  // namespace
}  // namespace pc
