// SPDX-License-Identifier: MIT
#include "pc/host/screen_render.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pc/bios/cp437.h"

namespace {

using pc::screen_render::Frame;

// Checks the bytes that bring a terminal from one frame to the next. With a null first frame the
// renderer repaints everything; with a shown frame it sends only the difference. Small cases
// compare the exact bytes, while larger ones feed them to a terminal model that parses them
// strictly and is then compared with the frame cell by cell. The model keeps its state between
// calls, so a chain of differences can be played into it as into a real terminal.
std::string render(const Frame* shown, const Frame& next) {
    std::vector<char> out(pc::screen_render::max_output_bytes);
    const size_t n = pc::screen_render::render(shown, next, out.data(), out.size());
    return std::string(out.data(), n);
}

// Spaces in grey on black. The cursor and the row count keep the Frame's defaults, and the tests
// that expect a closing ESC[1;1H rely on that cursor being at row 0, column 0.
Frame blank_frame() {
    Frame f;
    for (auto& row : f.cells)
        for (auto& cell : row) cell = {' ', 0x07};
    return f;
}

// A small UTF-8 terminal: CUP, SGR, ED 2, cursor shown and hidden, and
// glyphs. Anything else in the output fails the test.
struct TerminalModel {
    struct Cell {
        uint32_t glyph = ' ';
        // 39 and 49 are the terminal's default colours. expect_shows() wants explicit ones (30 to
        // 37, 90 to 97, 40 to 47), so a cell left in the defaults counts as wrong.
        int fg = 39, bg = 49;
        bool blink = false;
    };
    Cell cells[pc::screen_rows][pc::screen_cols];
    int row = 0, col = 0;
    int fg = 39, bg = 49;
    bool blink = false;
    bool cursor_shown = true;

    // Parameters act in order, so a leading 0 clears what went before: 0;5;91;40 ends as blinking,
    // foreground 91, background 40. Bright colours must come as 90 to 97, because the bold
    // parameter 1 fails here.
    void sgr(const std::vector<int>& ps) {
        for (int p : ps) {
            if (p == 0) {
                fg = 39;
                bg = 49;
                blink = false;
            } else if (p == 5) {
                blink = true;
            } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) {
                fg = p;
            } else if (p >= 40 && p <= 47) {
                bg = p;
            } else {
                ADD_FAILURE() << "SGR " << p;
            }
        }
    }

    // A failed ASSERT returns from this function and leaves the rest of the bytes unapplied. Each
    // sequence and each glyph must be complete within one call, since no half-read state is kept.
    void apply(const std::string& bytes) {
        size_t i = 0;
        while (i < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B) {
                ASSERT_LT(i + 1, bytes.size());
                ASSERT_EQ(bytes[i + 1], '[');
                i += 2;
                bool priv = false;
                if (i < bytes.size() && bytes[i] == '?') {
                    priv = true;
                    ++i;
                }
                // Starting with one zero makes an omitted parameter read as 0. For "6;11" the
                // first entry grows to 6, the semicolon adds a new 0, and that grows to 11.
                std::vector<int> ps{0};
                while (i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) {
                    if (bytes[i] == ';') {
                        ps.push_back(0);
                    } else {
                        ps.back() = ps.back() * 10 + (bytes[i] - '0');
                    }
                    ++i;
                }
                ASSERT_LT(i, bytes.size());
                const char final_byte = bytes[i++];
                if (priv) {
                    ASSERT_EQ(ps, std::vector<int>{25});
                    ASSERT_TRUE(final_byte == 'l' || final_byte == 'h');
                    cursor_shown = final_byte == 'h';
                } else if (final_byte == 'H') {
                    // Positions on the wire count from 1, and a missing or zero parameter means 1:
                    // ESC[6;11H lands on row 5, column 10.
                    row = (ps.size() > 0 && ps[0] ? ps[0] : 1) - 1;
                    col = (ps.size() > 1 && ps[1] ? ps[1] : 1) - 1;
                    ASSERT_LT(row, pc::screen_rows);
                    ASSERT_LT(col, pc::screen_cols);
                } else if (final_byte == 'm') {
                    sgr(ps);
                } else if (final_byte == 'J') {
                    ASSERT_EQ(ps, std::vector<int>{2});
                    // Erasing paints with the colours in force at that moment and leaves the
                    // cursor where it was.
                    for (auto& r : cells)
                        for (auto& c : r) c = Cell{' ', fg, bg, blink};
                } else {
                    FAIL() << "unexpected sequence ending in " << final_byte;
                }
                continue;
            }
            ASSERT_GE(b, 0x20) << "control byte " << int(b) << " reached the terminal";
            ASSERT_NE(b, 0x7F);
            uint32_t cp = b;
            int extra = 0;
            // The lead byte gives the top bits and the number of continuation bytes, each of which
            // adds six bits: E2 95 94 becomes 0x2554. Code page 437 needs no more than three bytes
            // a glyph.
            if (b >= 0xE0) {
                cp = b & 0x0F;
                extra = 2;
            } else if (b >= 0xC0) {
                cp = b & 0x1F;
                extra = 1;
            } else {
                ASSERT_LT(b, 0x80) << "stray continuation byte";
            }
            ASSERT_LE(i + 1 + extra, bytes.size());
            for (int k = 1; k <= extra; ++k) cp = cp << 6 | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            i += 1 + extra;
            // Column 80 is a legal resting place after the last cell, but the next glyph needs a
            // cursor move first.
            ASSERT_LT(col, pc::screen_cols) << "a glyph past the last column";
            cells[row][col] = Cell{cp, fg, bg, blink};
            ++col;  // the renderer must not rely on wrapping
        }
    }

    // Whether the model shows `f` as the PC would.
    void expect_shows(const Frame& f) const {
        // The PC has blue in bit 0 and red in bit 2, ANSI the reverse, so 1 and 4 swap, as do 3
        // and 6. Attribute 0x1E gives colour 6, which maps to 3, plus 90 for the intensity bit: 93
        // on 44.
        static const int ansi_of_cga[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        int wrong = 0;
        for (int r = 0; r < pc::screen_rows; ++r) {
            for (int c = 0; c < pc::screen_cols; ++c) {
                const auto& want = f.cells[r][c];
                const Cell& got = cells[r][c];
                const int fg_want = ansi_of_cga[want.attr & 7] + ((want.attr & 8) ? 90 : 30);
                const int bg_want = ansi_of_cga[(want.attr >> 4) & 7] + 40;
                const bool blink_want = (want.attr & 0x80) != 0;
                if (got.glyph != pc::cp437::to_unicode(want.ch) || got.fg != fg_want || got.bg != bg_want ||
                    got.blink != blink_want) {
                    // Reports at most five cells, so a wholly wrong screen does not bury the log.
                    if (++wrong <= 5) ADD_FAILURE() << "cell " << r << "," << c;
                }
            }
        }
        // Holds only for a frame whose cursor lies on the screen; the tests that park the cursor
        // compare the final bytes instead.
        EXPECT_EQ(row, f.cursor_row);
        EXPECT_EQ(col, f.cursor_col);
        EXPECT_TRUE(cursor_shown);
    }
};

TEST(ScreenRender, FullRepaintDrawsEveryByteAsItsGlyphWithoutControlBytes) {
    Frame f = blank_frame();
    for (int i = 0; i < 256 * 4; ++i) {
        // Four passes over the 256 codes. As 7 is odd, i * 7 cut to a byte also takes every
        // attribute value once in each pass.
        f.cells[i / pc::screen_cols][i % pc::screen_cols] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7)};
    }
    f.cursor_row = 24;
    f.cursor_col = 79;
    const std::string out = render(nullptr, f);
    for (unsigned char b : out) ASSERT_TRUE(b >= 0x20 || b == 0x1B) << "byte " << int(b);
    ASSERT_LE(out.size(), pc::screen_render::max_output_bytes);
    TerminalModel t;
    t.apply(out);
    t.expect_shows(f);
}

TEST(ScreenRender, FullRepaintOfTheBusiestScreenFits) {
    // Every cell differs from its neighbour in colour, blinking, bright on
    // the brightest background: the longest colour change every time.
    Frame f = blank_frame();
    // The two attributes differ only in the intensity bit, and column 79 differs from the next
    // row's column 0 too, so no colour carries over. 0xDB takes three bytes in UTF-8.
    for (int r = 0; r < pc::screen_rows; ++r)
        for (int c = 0; c < pc::screen_cols; ++c) f.cells[r][c] = {0xDB, static_cast<uint8_t>((c & 1) ? 0xFF : 0xF7)};
    const std::string out = render(nullptr, f);
    EXPECT_LT(out.size(), pc::screen_render::max_output_bytes);
    TerminalModel t;
    t.apply(out);
    t.expect_shows(f);
}

TEST(ScreenRender, AChangedCellProducesOnlyItsBytes) {
    const Frame shown = blank_frame();
    Frame next = shown;
    next.cells[5][10] = {'X', 0x1F};
    // The order is: hide the cursor, move, set the colour, draw, return to the frame's own cursor,
    // show it. Row 5, column 10 goes out as 6;11.
    EXPECT_EQ(render(&shown, next), "\x1b[?25l\x1b[6;11H\x1b[0;97;44mX\x1b[1;1H\x1b[?25h");
}

TEST(ScreenRender, NothingChangedWritesNothingAndACursorMoveOnlyMoves) {
    const Frame shown = blank_frame();
    EXPECT_EQ(render(&shown, shown), "");
    Frame next = shown;
    next.cursor_row = 2;
    next.cursor_col = 3;
    // With no glyph to draw, the move goes out without hiding and showing the cursor.
    EXPECT_EQ(render(&shown, next), "\x1b[3;4H");
}

TEST(ScreenRender, ARunOfCellsNeedsOneCursorMoveAndOneColour) {
    const Frame shown = blank_frame();
    Frame next = shown;
    const char* word = "Quorvath";
    for (int i = 0; word[i]; ++i) next.cells[0][30 + i] = {static_cast<uint8_t>(word[i]), 0x0E};
    // The eight letters fill columns 30 to 37, so the cursor ends just behind them, at 39 on the
    // wire.
    next.cursor_col = 38;
    EXPECT_EQ(render(&shown, next), "\x1b[?25l\x1b[1;31H\x1b[0;93;40mQuorvath\x1b[1;39H\x1b[?25h");
}

TEST(ScreenRender, AfterTheLastColumnTheCursorIsMovedAgain) {
    const Frame shown = blank_frame();
    Frame next = shown;
    next.cells[0][79] = {'a', 0x07};
    next.cells[1][0] = {'b', 0x07};
    // The two cells follow each other in reading order and share a colour, so the move is repeated
    // but the colour is not.
    EXPECT_EQ(render(&shown, next), "\x1b[?25l\x1b[1;80H\x1b[0;37;40ma\x1b[2;1Hb\x1b[1;1H\x1b[?25h");
}

TEST(ScreenRender, Colours) {
    struct Row {
        uint8_t attr;
        const char* sgr;
    };
    const Row rows[] = {
        {0x07, "\x1b[0;37;40m"},    // grey on black
        {0x0F, "\x1b[0;97;40m"},    // white
        {0x01, "\x1b[0;34;40m"},    // blue
        {0x02, "\x1b[0;32;40m"},    // green
        {0x03, "\x1b[0;36;40m"},    // cyan
        {0x04, "\x1b[0;31;40m"},    // red
        {0x05, "\x1b[0;35;40m"},    // magenta
        {0x06, "\x1b[0;33;40m"},    // brown
        {0x08, "\x1b[0;90;40m"},    // dark grey
        {0x0E, "\x1b[0;93;40m"},    // yellow
        {0x1E, "\x1b[0;93;44m"},    // yellow on blue
        {0x4F, "\x1b[0;97;41m"},    // white on red
        {0x60, "\x1b[0;30;43m"},    // black on brown
        {0x70, "\x1b[0;30;47m"},    // black on grey
        {0x8C, "\x1b[0;5;91;40m"},  // blinking light red
        {0xF9, "\x1b[0;5;94;47m"},  // blinking light blue on grey
    };
    for (const Row& row : rows) {
        const Frame shown = blank_frame();
        Frame next = shown;
        next.cells[0][0] = {'#', row.attr};
        const std::string out = render(&shown, next);
        // The glyph is part of the search, so the colour must come directly before it.
        EXPECT_NE(out.find(std::string(row.sgr) + "#"), std::string::npos) << "attribute " << int(row.attr) << ": " << out;
    }
}

TEST(ScreenRender, DiffsKeepTheTerminalEqualToTheScreen) {
    // The fixed seed gives the same frames on every run, so a failing round can be repeated.
    std::mt19937 rng(1994);
    Frame shown = blank_frame();
    TerminalModel t;
    t.apply(render(nullptr, shown));
    t.expect_shows(shown);
    for (int round = 0; round < 40; ++round) {
        Frame next = shown;
        const int changes = round % 4 == 0 ? 2000 : static_cast<int>(rng() % 30);
        for (int k = 0; k < changes; ++k) {
            const int r = static_cast<int>(rng() % pc::screen_rows);
            const int c = static_cast<int>(rng() % pc::screen_cols);
            // About two writes in three keep the shown attribute, which mixes runs of one colour
            // with colour changes.
            next.cells[r][c] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng() % 3 ? shown.cells[r][c].attr : rng())};
        }
        next.cursor_row = static_cast<int>(rng() % pc::screen_rows);
        next.cursor_col = static_cast<int>(rng() % pc::screen_cols);
        const std::string out = render(&shown, next);
        for (unsigned char b : out) ASSERT_TRUE(b >= 0x20 || b == 0x1B);
        // The model is never repainted after the start, so a cell that one difference misses stays
        // wrong until it is drawn again.
        t.apply(out);
        ASSERT_NO_FATAL_FAILURE(t.expect_shows(next)) << "round " << round;
        shown = next;
    }
}

// A terminal of 24 rows shows the top 24: the last row is never written,
// nor a change there, and the cursor stays on the terminal.
TEST(ScreenRender, ATwentyFourRowTerminalGetsTheTopRowsOnly) {
    Frame f = blank_frame();
    f.rows = 24;
    f.cells[23][0] = {'A', 0x70};
    f.cells[24][0] = {'B', 0x70};
    f.cursor_row = 24;
    const std::string full = render(nullptr, f);
    EXPECT_NE(full.find("\x1b[24;1H\x1b[0;30;47mA"), std::string::npos);
    // Searching for the bare letter works because none of the sequences the model accepts contains
    // a B.
    EXPECT_EQ(full.find('B'), std::string::npos);
    EXPECT_EQ(full.find("\x1b[25;"), std::string::npos);
    // The cursor asked for on row 24 is held at row 23, the last one this terminal has, which is
    // 24 on the wire.
    const std::string park = "\x1b[24;1H\x1b[?25h";
    ASSERT_GE(full.size(), park.size());
    EXPECT_EQ(full.substr(full.size() - park.size()), park);
    Frame next = f;
    next.cells[24][5] = {'C', 0x70};
    EXPECT_EQ(render(&f, next), "") << "a change on the row it lacks";
}

TEST(ScreenRender, ACursorOutsideTheScreenIsParkedOnIt) {
    Frame f = blank_frame();
    f.cursor_row = 30;
    f.cursor_col = -2;
    const std::string out = render(nullptr, f);
    // Each coordinate is held in range separately: row 30 becomes 24 and column -2 becomes 0, sent
    // as 25;1.
    const std::string park = "\x1b[25;1H\x1b[?25h";
    ASSERT_GE(out.size(), park.size());
    EXPECT_EQ(out.substr(out.size() - park.size()), park);
}

}  // namespace
