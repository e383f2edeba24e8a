// SPDX-License-Identifier: MIT
#include "pc/bios/video.h"

#include <string>

#include "pc/core/machine_fixture.h"

namespace pc {
namespace {

// Tests the video service by calling int86 on vec_video and then looking at the cells, the cursor,
// the bell count and the generation counter through the video:: functions. The helpers put the
// function number in AH, pack positions as row and column bytes, and read a row back as text. Most
// tests place the cursor first, since writing, reading and teletype all work from it. The
// generation counter stands for visible change, so it must move when a cell or the cursor changes
// and stay still otherwise.
constexpr int last_row = screen_rows - 1;
constexpr int last_col = screen_cols - 1;

class VideoTest : public test::MachineTest {
protected:
    // The function number takes AH and only the low byte of ax_low reaches AL, so a character or
    // line count above 255 would be cut. The registers come back as the interrupt left them.
    static Regs call(uint8_t fn, uint16_t ax_low = 0, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        Regs r;
        r.ax = static_cast<uint16_t>((fn << 8) | (ax_low & 0xFF));
        r.bx = bx;
        r.cx = cx;
        r.dx = dx;
        int86(vec_video, r);
        return r;
    }
    // Row in the high byte, column in the low one: the layout of DH:DL for the cursor and of CH:CL
    // and DH:DL for a window's corners. rc(2, 10) is 0x020A.
    static uint16_t rc(int row, int col) { return static_cast<uint16_t>((row << 8) | col); }
    static void go(int row, int col) { call(video_fn::set_cursor, 0, 0, 0, rc(row, col)); }
    static void tty(const std::string& s) {
        for (char c : s) call(video_fn::teletype, static_cast<uint8_t>(c));
    }
    static std::string row_text(int row) {
        std::string s;
        for (int c = 0; c < screen_cols; ++c) s += static_cast<char>(video::cell(row, c).ch);
        // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
        // empty string. That is what lets tests compare a row with "".
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    // Writes a letter per row ('a' on row 0, ...) in attribute 0x10 + row.
    static void fill_rows() {
        for (int r = 0; r < screen_rows; ++r) {
            // The cursor is set anew for each row because the write below leaves it where it was;
            // a count of screen_cols then fills exactly one row.
            go(r, 0);
            call(video_fn::write_char_attr, static_cast<uint8_t>('a' + r), static_cast<uint16_t>(0x10 + r), screen_cols);
        }
    }
};

TEST_F(VideoTest, ResetLeavesBlankGreyScreenAndCursorHome) {
    go(5, 5);
    tty("x");
    video::reset();
    for (int r = 0; r < screen_rows; ++r) {
        for (int c = 0; c < screen_cols; ++c) {
            ASSERT_EQ(video::cell(r, c).ch, ' ');
            ASSERT_EQ(video::cell(r, c).attr, video::default_attribute);
        }
    }
    EXPECT_EQ(video::cursor_row(), 0);
    EXPECT_EQ(video::cursor_col(), 0);
}

TEST_F(VideoTest, SetCursorClampsToTheScreenAndReadCursorReportsIt) {
    struct Case {
        int row, col, want_row, want_col;
    };
    // 25 and 80 are the first values off the screen. The cases with 200 and 255 put one coordinate
    // out of range and show that each is clamped without touching the other.
    for (const Case& c : {Case{3, 7, 3, 7}, Case{24, 79, 24, 79}, Case{25, 80, 24, 79}, Case{200, 0, 24, 0},
                          Case{0, 255, 0, 79}}) {
        go(c.row, c.col);
        const Regs r = call(video_fn::read_cursor);
        EXPECT_EQ(r.dh(), c.want_row) << c.row << "," << c.col;
        EXPECT_EQ(r.dl(), c.want_col) << c.row << "," << c.col;
        EXPECT_LT(r.ch(), r.cl()) << "a visible underline cursor shape";
        EXPECT_LE(r.cl(), 7);
    }
}

TEST_F(VideoTest, WriteCharAttrRepeatsWithoutMovingTheCursor) {
    go(2, 10);
    // BL carries the attribute and CX the count, so columns 10 to 12 are written and the cells on
    // both sides must stay blank.
    call(video_fn::write_char_attr, 0xB3, 0x1E, 3);
    for (int c = 10; c < 13; ++c) {
        EXPECT_EQ(video::cell(2, c).ch, 0xB3);
        EXPECT_EQ(video::cell(2, c).attr, 0x1E);
    }
    EXPECT_EQ(video::cell(2, 13).ch, ' ');
    EXPECT_EQ(video::cell(2, 9).ch, ' ');
    EXPECT_EQ(video::cursor_row(), 2);
    EXPECT_EQ(video::cursor_col(), 10);
}

TEST_F(VideoTest, WriteCharAttrRunsOnToTheNextRowAndStopsAtTheEndOfTheScreen) {
    go(3, 78);
    // Only columns 78 and 79 are left on row 3, so two of the four characters go on to the start
    // of row 4.
    call(video_fn::write_char_attr, 'w', 0x07, 4);
    EXPECT_EQ(row_text(3).substr(78), "ww");
    EXPECT_EQ(row_text(4), "ww");

    go(last_row, 78);
    // Two cells remain before the end of the screen, and the other 998 repeats must be dropped.
    call(video_fn::write_char_attr, 'z', 0x4F, 1000);
    EXPECT_EQ(video::cell(last_row, 78).ch, 'z');
    EXPECT_EQ(video::cell(last_row, 79).ch, 'z');
    EXPECT_EQ(row_text(0), "") << "must not wrap round to the top";
    EXPECT_EQ(video::cursor_row(), last_row);
    EXPECT_EQ(video::cursor_col(), 78);
}

TEST_F(VideoTest, ReadCharAttrAtCursor) {
    go(7, 40);
    call(video_fn::write_char_attr, 'Q', 0x2C, 1);
    const Regs r = call(video_fn::read_char_attr);
    EXPECT_EQ(r.al(), 'Q');
    EXPECT_EQ(r.ah(), 0x2C);
}

TEST_F(VideoTest, ScrollUpMovesOnlyTheWindowAndFillsWithBh) {
    fill_rows();
    // Rows 2..5, columns 10..19 up by one, new line in 0x4E.
    call(video_fn::scroll_up, 1, 0x4E00, rc(2, 10), rc(5, 19));
    // Row 3 held 'd' in attribute 0x13 and is now on row 2, so the character and its attribute
    // move together.
    EXPECT_EQ(video::cell(2, 10).ch, 'd');
    EXPECT_EQ(video::cell(2, 10).attr, 0x13);
    EXPECT_EQ(video::cell(4, 19).ch, 'f');
    EXPECT_EQ(video::cell(5, 10).ch, ' ');
    EXPECT_EQ(video::cell(5, 19).attr, 0x4E);
    // Outside the window nothing moved.
    EXPECT_EQ(video::cell(2, 9).ch, 'c');
    EXPECT_EQ(video::cell(2, 20).ch, 'c');
    EXPECT_EQ(video::cell(1, 10).ch, 'b');
    EXPECT_EQ(video::cell(6, 10).ch, 'g');
}

// Whole rows move as one block once a row differs: the rows below the
// window and above it stay, rows that match already are left as they are.
TEST_F(VideoTest, ScrollUpOfWholeRowsMovesEveryRowOfTheWindow) {
    struct Row {
        int top, bottom, lines;
        // For rows 1 to 6 by 2, "abcdefgh" becomes "adefg  h": d to g move up, rows 5 and 6 go
        // blank, and a and h lie outside the window.
        const char* after;  // the first letters of rows 0..7 after the scroll
    };
    const Row rows[] = {
        {1, 6, 2, "adefg  h"},
        {0, 7, 1, "bcdefgh "},
        {2, 5, 3, "abf   gh"},
    };
    for (const Row& row : rows) {
        fill_rows();
        call(video_fn::scroll_up, static_cast<uint16_t>(row.lines), 0x0700, rc(row.top, 0), rc(row.bottom, last_col));
        std::string firsts;
        for (int r = 0; r < 8; ++r) firsts += static_cast<char>(video::cell(r, 0).ch);
        EXPECT_EQ(firsts, row.after) << row.top << ".." << row.bottom << " by " << row.lines;
        EXPECT_EQ(video::cell(row.top, last_col).ch, row.after[row.top]) << "the whole row moved";
    }
    // A window whose rows are all alike already: nothing to move, no change.
    for (int r = 0; r < screen_rows; ++r) {
        go(r, 0);
        call(video_fn::write_char_attr, ' ', 0x07, screen_cols);
    }
    // Every cell is already a space in 0x07, the same as the fill asked for below, so even a
    // full-screen scroll may not count as a change.
    const uint64_t before = video::generation();
    call(video_fn::scroll_up, 1, 0x0700, rc(0, 0), rc(last_row, last_col));
    EXPECT_EQ(video::generation(), before);
}

TEST_F(VideoTest, ScrollUpClearsWithZeroOrTooManyLines) {
    // The window is four rows high. Zero means clear, 4 moves every row out, and 5 and 200 ask for
    // more lines than there are; all must leave the same blank window.
    for (int lines : {0, 4, 5, 200}) {
        fill_rows();
        call(video_fn::scroll_up, static_cast<uint16_t>(lines), 0x1700, rc(1, 0), rc(4, last_col));
        for (int r = 1; r <= 4; ++r) {
            EXPECT_EQ(row_text(r), "") << lines;
            EXPECT_EQ(video::cell(r, 0).attr, 0x17) << lines;
        }
        EXPECT_EQ(video::cell(0, 0).ch, 'a') << lines;
        EXPECT_EQ(video::cell(5, 0).ch, 'f') << lines;
    }
}

TEST_F(VideoTest, ScrollUpClampsAnAreaBeyondTheScreen) {
    fill_rows();
    // The bottom right corner of 0xFF, 0xFF is cut to the last row and column, while the top left
    // corner at 20, 70 still bounds the cleared area.
    call(video_fn::scroll_up, 0, 0x0700, rc(20, 70), rc(0xFF, 0xFF));
    EXPECT_EQ(video::cell(20, 69).ch, 'u');
    EXPECT_EQ(video::cell(20, 70).ch, ' ');
    EXPECT_EQ(video::cell(last_row, last_col).ch, ' ');
    EXPECT_EQ(video::cell(19, 70).ch, 't');
}

TEST_F(VideoTest, TeletypeWritesKeepingTheCellAttribute) {
    go(0, 0);
    // Colours the two cells beforehand and leaves the cursor at 0, 0, so the text lands on them.
    // Teletype is given no attribute here and must keep 0x1F.
    call(video_fn::write_char_attr, ' ', 0x1F, 2);
    tty("Hi");
    EXPECT_EQ(row_text(0), "Hi");
    EXPECT_EQ(video::cell(0, 0).attr, 0x1F);
    EXPECT_EQ(video::cell(0, 1).attr, 0x1F);
    EXPECT_EQ(video::cursor_col(), 2);
}

// Each step starts from the cursor the last one left. The line feed ends at row 1, column 1, which
// is why the glyph of 0x01 is looked for there.
TEST_F(VideoTest, TeletypeControls) {
    tty("ab\r");
    EXPECT_EQ(video::cursor_col(), 0);
    tty("\b");
    EXPECT_EQ(video::cursor_col(), 0) << "BS stops at column 0";
    tty("xy\b");
    EXPECT_EQ(video::cursor_col(), 1);
    EXPECT_EQ(row_text(0), "xy") << "BS does not erase";
    tty("\n");
    EXPECT_EQ(video::cursor_row(), 1);
    EXPECT_EQ(video::cursor_col(), 1) << "LF keeps the column";

    const uint64_t before = video::generation();
    tty("\a\a");
    EXPECT_EQ(video::bell_count(), 2u);
    EXPECT_EQ(video::generation(), before) << "a bell changes no cell";
    EXPECT_EQ(row_text(1), "");

    tty("\x01");  // other control codes show their glyph
    EXPECT_EQ(video::cell(1, 1).ch, 0x01);
}

TEST_F(VideoTest, TeletypeLineFeedOnTheLastRowScrollsTheWholeScreen) {
    fill_rows();
    go(last_row, 5);
    // Row 24 is already full of 'y', so this changes only the attribute at column 5, from 0x28 to
    // 0x5A. The new line can then be seen to take its colour from the cursor's cell and not from
    // the rest of the row.
    call(video_fn::write_char_attr, 'y', 0x5A, 1);
    tty("\n");
    EXPECT_EQ(video::cell(0, 0).ch, 'b');
    EXPECT_EQ(video::cell(last_row - 1, 0).ch, 'y');
    EXPECT_EQ(video::cell(last_row - 1, 5).attr, 0x5A);
    EXPECT_EQ(row_text(last_row), "");
    EXPECT_EQ(video::cell(last_row, 0).attr, 0x5A) << "new line takes the attribute under the cursor";
    EXPECT_EQ(video::cursor_row(), last_row);
    EXPECT_EQ(video::cursor_col(), 5);
}

TEST_F(VideoTest, TeletypeWrapsAfterTheLastColumn) {
    go(3, 78);
    // '1' and '2' fill columns 78 and 79, and '3' opens row 4, leaving the cursor at column 1.
    tty("123");
    EXPECT_EQ(row_text(3).substr(78), "12");
    EXPECT_EQ(row_text(4), "3");
    EXPECT_EQ(video::cursor_row(), 4);
    EXPECT_EQ(video::cursor_col(), 1);
}

TEST_F(VideoTest, TeletypeWrapAtTheBottomScrolls) {
    go(0, 0);
    tty("top");
    go(last_row, 79);
    // Writing in the last cell wraps at once and scrolls, without waiting for another character,
    // so the 'Z' is found one row higher.
    tty("Z");
    EXPECT_EQ(video::cursor_row(), last_row);
    EXPECT_EQ(video::cursor_col(), 0);
    EXPECT_EQ(video::cell(last_row - 1, 79).ch, 'Z');
    EXPECT_EQ(row_text(last_row), "");
    EXPECT_EQ(row_text(0), "") << "'top' scrolled off";
}

TEST_F(VideoTest, GenerationMovesOnlyOnChange) {
    uint64_t g = video::generation();
    go(0, 0);
    EXPECT_EQ(video::generation(), g) << "cursor already there";
    go(1, 1);
    EXPECT_GT(video::generation(), g);
    g = video::generation();
    call(video_fn::read_cursor);
    call(video_fn::read_char_attr);
    EXPECT_EQ(video::generation(), g);
    call(video_fn::write_char_attr, 'k', 0x07, 1);
    EXPECT_GT(video::generation(), g);
    g = video::generation();
    // A one-cell window with zero lines clears the 'k' just written at 1, 1. Without that 'k' the
    // cell could already match the fill and the counter would have no reason to move.
    call(video_fn::scroll_up, 0, 0x0700, rc(1, 1), rc(1, 1));
    EXPECT_GT(video::generation(), g);
}

TEST_F(VideoTest, UnknownFunctionChangesNothing) {
    const uint64_t g = video::generation();
    // BX, CX and DX get distinct values so that a changed or swapped register would show.
    Regs r = call(0x4F, 0x12, 0x3456, 0x789A, 0xBCDE);
    EXPECT_EQ(video::generation(), g);
    EXPECT_EQ(r.bx, 0x3456);
    EXPECT_EQ(r.cx, 0x789A);
    EXPECT_EQ(r.dx, 0xBCDE);
}

TEST_F(VideoTest, CellOutsideTheScreenIsBlank) {
    EXPECT_EQ(video::cell(-1, 0).ch, ' ');
    EXPECT_EQ(video::cell(screen_rows, 0).ch, ' ');
    EXPECT_EQ(video::cell(0, screen_cols).attr, video::default_attribute);
}

}  // namespace
}  // namespace pc
