// SPDX-License-Identifier: MIT
// The xterm-rules caller terminal itself: what sets it apart from a BBS
// terminal, and how its cells read back as glyphs and PC attributes.
#include "calls/xterm_screen.h"

#include <gtest/gtest.h>

namespace {

using calls::XtermScreen;

TEST(XtermScreen, ClearsWithoutHomingAndWrapsAtTheLastColumn) {
    XtermScreen s(25, 80, pc::Charset::cp437);
    s.feed("\x1b[5;10Hab\x1b[2J");
    EXPECT_EQ(s.row_text(4), "");
    EXPECT_EQ(s.cursor_row(), 4);
    EXPECT_EQ(s.cursor_col(), 11);
    s.feed("\x1b[H" + std::string(80, 'x') + "y\fz");
    EXPECT_EQ(s.row_text(0), std::string(80, 'x'));
    EXPECT_EQ(s.row_text(1), "y");
    EXPECT_EQ(s.row_text(2), " z") << "a form feed moves down a line and clears nothing";
}

TEST(XtermScreen, ShowsCodePageBytesAndUtf8AsTheSameGlyphs) {
    XtermScreen cp437(25, 80, pc::Charset::cp437);
    XtermScreen utf8(25, 80, pc::Charset::utf8);
    cp437.feed("\xC9\xCD\xBB \x82 \xB0");
    utf8.feed("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xC3\xA9 \xE2\x96\x91");
    EXPECT_EQ(cp437.glyph_at(0, 0), 0x2554u);
    EXPECT_EQ(cp437.glyph_at(0, 4), 0x00E9u);
    for (int c = 0; c < 7; ++c) EXPECT_EQ(cp437.glyph_at(0, c), utf8.glyph_at(0, c)) << "column " << c;
    EXPECT_EQ(cp437.row_text(0), "\xC9\xCD\xBB \x82 \xB0");
}

TEST(XtermScreen, ReadsColoursAsPcAttributes) {
    XtermScreen s(25, 80, pc::Charset::cp437);
    s.feed("a\x1b[1;33;44mb\x1b[0;31;47mc\x1b[5;7md");
    EXPECT_EQ(s.attr_at(0, 0), 0x07);  // the terminal's default: grey on black
    EXPECT_EQ(s.attr_at(0, 1), 0x1E);  // yellow on blue
    EXPECT_EQ(s.attr_at(0, 2), 0x74);  // red on grey
    EXPECT_EQ(s.attr_at(0, 3), 0xC7);  // blinking, reversed: grey on red
}

}  // namespace
