// SPDX-License-Identifier: MIT
#include "screen/local_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "terminal/door_fixture.h"
#include "test_names.h"

namespace {

using door_test::DoorTest;

// Two ways to the screen: put_cell calls the video handler directly to prepare cells, while bios,
// dos_write and dos_display raise interrupts as a program would. They are public so that the
// lambdas in the LineFeedWay table can call them.
class LocalScreenTest : public DoorTest {
public:
    // Rows 24 and 25 hold something a scroll must not move.
    void fill_status_rows() {
        // put_cell counts rows from 0 and local_row_text from 1, so 23 and 24 here are the rows 24
        // and 25 checked later.
        for (int c = 0; c < 80; ++c) {
            put_cell(23, c, 'S', 0x70);
            put_cell(24, c, 'T', 0x70);
        }
    }
    // Row r (0-based) holds "row r" in column 0.
    void number_rows(int last) {
        // number_rows(22) fills the 23 window rows: screen row 1 holds "row 0" and screen row 23
        // holds "row 22".
        for (int r = 0; r <= last; ++r) {
            const std::string t = "row " + std::to_string(r);
            for (size_t c = 0; c < t.size(); ++c) put_cell(r, static_cast<int>(c), static_cast<uint8_t>(t[c]), 7);
        }
    }
    // Straight to the BIOS below the hook, which would keep row 24 out of reach.
    static void put_cell(int row, int col, uint8_t ch, uint8_t attr) {
        pc::Regs r;
        r.ax = static_cast<uint16_t>(pc::video_fn::set_cursor << 8);
        // Row in the high byte, column in the low one: row 23, column 5 is 0x1705. The cursor
        // stays on the last cell written, so a test that depends on its place must set it
        // afterwards.
        r.dx = static_cast<uint16_t>((row << 8) | col);
        pc::video::handler(r);
        r.ax = static_cast<uint16_t>((pc::video_fn::write_char_attr << 8) | ch);
        r.bx = attr;
        r.cx = 1;
        pc::video::handler(r);
    }
    static pc::Regs bios(uint8_t fn, uint8_t al = 0, uint16_t bx = 0, uint16_t dx = 0, uint16_t cx = 0) {
        pc::Regs r;
        r.ax = static_cast<uint16_t>((fn << 8) | al);
        r.bx = bx;
        r.cx = cx;
        r.dx = dx;
        pc::int86(pc::vec_video, r);
        return r;
    }
    // The count travels in 16 bits, so the text must be shorter than 65536 bytes.
    static pc::Regs dos_write(uint16_t handle, const std::string& bytes) {
        pc::Regs r;
        r.ax = static_cast<uint16_t>(pc::dos_fn::write << 8);
        r.bx = handle;
        r.cx = static_cast<uint16_t>(bytes.size());
        r.ptr = const_cast<char*>(bytes.data());
        pc::int86(pc::vec_dos, r);
        return r;
    }
    static void dos_display(uint8_t byte) {
        pc::Regs r;
        r.ax = static_cast<uint16_t>(pc::dos_fn::display_output << 8);
        r.dx = byte;
        pc::int86(pc::vec_dos, r);
    }
    // Compares all 80 columns, so a single cell moved or blanked in either row fails.
    void expect_status_rows_kept() {
        EXPECT_EQ(local_row_text(24), std::string(80, 'S'));
        EXPECT_EQ(local_row_text(25), std::string(80, 'T'));
    }
};

TEST_F(LocalScreenTest, ClearingTheWholeScreenClearsOnlyTheWindow) {
    fill_status_rows();
    number_rows(22);
    // A count of 0 clears the rectangle. The corners 0x0000 and 0x184F ask for all 25 rows, of
    // which only the first 23 may be cleared.
    bios(pc::video_fn::scroll_up, 0, 0x0700, 0x184F, 0x0000);
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(local_row_text(row), "") << row;
    expect_status_rows_kept();
}

TEST_F(LocalScreenTest, AnsiClearScreenClearsOnlyTheWindow) {
    fill_status_rows();
    number_rows(22);
    local_ansi_puts("\x1b[2J");
    EXPECT_EQ(local_row_text(1), "");
    EXPECT_EQ(local_row_text(23), "");
    expect_status_rows_kept();
}

TEST_F(LocalScreenTest, ScrollAboveTheWindowBottomPassesUnchanged) {
    number_rows(22);
    // The corners count from 0, so these are screen rows 3 to 6. Row 6 becomes the blank one, and
    // row 7, just outside, keeps its text.
    bios(pc::video_fn::scroll_up, 1, 0x0700, 0x054F, 0x0200);  // rows 2-5 up one
    EXPECT_EQ(local_row_text(3), "row 3");
    EXPECT_EQ(local_row_text(6), "");
    EXPECT_EQ(local_row_text(7), "row 6");
}

// A line feed on row 23 scrolls rows 1 to 23 and leaves the cursor there,
// whichever way it is written.
struct LineFeedWay {
    // name becomes the test's suffix, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    void (*write_lf)();
};

class LineFeedTest : public LocalScreenTest, public ::testing::WithParamInterface<LineFeedWay> {};

TEST_P(LineFeedTest, OnTheLastWindowRowScrollsTheWindow) {
    fill_status_rows();
    number_rows(22);
    bios(pc::video_fn::set_cursor, 0, 0, 0x1605);  // row 23, column 6
    GetParam().write_lf();
    // One scroll moves each numbered row up by one: "row 1" was on screen row 2 before.
    EXPECT_EQ(local_row_text(1), "row 1");
    EXPECT_EQ(local_row_text(22), "row 22");
    EXPECT_EQ(local_row_text(23), "");
    EXPECT_EQ(cursor_row(), 23);
    EXPECT_EQ(cursor_column(), 6);
    expect_status_rows_kept();
}

TEST_P(LineFeedTest, AboveTheLastRowMovesDown) {
    number_rows(22);
    // 0x0A is row 10 counted from 0, screen row 11, so the line feed ends on row 12 and nothing
    // scrolls.
    bios(pc::video_fn::set_cursor, 0, 0, 0x0A05);
    GetParam().write_lf();
    EXPECT_EQ(local_row_text(1), "row 0");
    EXPECT_EQ(cursor_row(), 12);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LineFeedTest,
    ::testing::Values(LineFeedWay{"teletype", [] { LocalScreenTest::bios(pc::video_fn::teletype, 10); }},
                      LineFeedWay{"dos_display", [] { LocalScreenTest::dos_display(10); }},
                      LineFeedWay{"dos_write", [] { LocalScreenTest::dos_write(1, "\n"); }},
                      LineFeedWay{"ansi_puts", [] { local_ansi_puts("\n"); }},
                      LineFeedWay{"local_newline_lf", [] { local_putc(10); }}),
    [](const ::testing::TestParamInfo<LineFeedWay>& i) { return std::string(i.param.name); });

TEST_F(LocalScreenTest, TextRunningOffTheLastWindowRowScrollsOnlyTheWindow) {
    fill_status_rows();
    // "a" and "b" take columns 79 and 80. The wrap then scrolls the window, which lifts them to
    // row 22 and leaves "c" at the start of row 23.
    local_goto(23, 79);
    local_puts("abc");
    EXPECT_EQ(local_row_text(22).substr(78), "ab");
    EXPECT_EQ(local_row_text(23), "c");
    EXPECT_EQ(cursor_row(), 23);
    expect_status_rows_kept();
}

TEST_F(LocalScreenTest, SettingTheCursorBelowTheWindowScrollsAndStaysOnRow23) {
    fill_status_rows();
    number_rows(22);
    // The target is two rows below the window, yet the window scrolls just once. The column is
    // kept: 7 counted from 0 is column 8.
    bios(pc::video_fn::set_cursor, 0, 0, 0x1807);  // row 25, column 8
    EXPECT_EQ(cursor_row(), 23);
    EXPECT_EQ(cursor_column(), 8);
    EXPECT_EQ(local_row_text(1), "row 1");
    EXPECT_EQ(local_row_text(23), "");
    expect_status_rows_kept();
}

TEST_F(LocalScreenTest, ReleasedWindowLetsTheCursorAndScrollsReachRow25) {
    fill_status_rows();
    // fill_status_rows left the cursor on row 25, column 80; releasing the window brings it to row
    // 23, column 1.
    window_release();
    EXPECT_EQ(window_bottom, window_bottom_released);
    EXPECT_EQ(cursor_row(), 23);
    EXPECT_EQ(cursor_column(), 1);
    local_goto(25, 3);
    EXPECT_EQ(cursor_row(), 25);
    // With the window released, a line feed on row 25 scrolls the status rows too, so the T's move
    // up to row 24.
    bios(pc::video_fn::teletype, 10);
    EXPECT_EQ(local_row_text(24), std::string(80, 'T'));  // the whole screen scrolled
    // The cursor is on row 25, outside the window again, so it is pulled up to row 23 with its
    // column unchanged.
    window_protect();
    EXPECT_EQ(window_bottom, window_bottom_protected);
    EXPECT_EQ(cursor_row(), 23);
    EXPECT_EQ(cursor_column(), 3);
}

TEST_F(LocalScreenTest, ProtectLeavesACursorInsideTheWindowWhereItIs) {
    window_release();
    local_goto(7, 9);
    window_protect();
    EXPECT_EQ(cursor_row(), 7);
    EXPECT_EQ(cursor_column(), 9);
    EXPECT_EQ(window_bottom, window_bottom_protected);
}

TEST_F(LocalScreenTest, WriteToTheScreenHandlesReturnsTheCountAndShows) {
    const pc::Regs r = dos_write(pc::handle_stdout, "0123456789");
    EXPECT_EQ(r.ax, 10);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(local_row_text(1), "0123456789");
    // The count covers CR and LF as well: 2 + 3 = 5. They also end the line of digits, so "err"
    // starts on row 2.
    const pc::Regs e = dos_write(pc::handle_stderr, "\r\nerr");
    EXPECT_EQ(e.ax, 5);
    EXPECT_EQ(local_row_text(2), "err");
}

TEST_F(LocalScreenTest, WriteToOtherHandlesGoesToDos) {
    // Handle 9 isn't the screen's, so the caller gets DOS's own failure: carry set and the error
    // code in ax.
    const pc::Regs r = dos_write(9, "abc");
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, pc::dos_error::invalid_handle);
    EXPECT_EQ(local_row_text(1), "");
}

TEST_F(LocalScreenTest, WriteOfNothingOrWithoutABufferWritesNothing) {
    pc::Regs r;
    r.ax = static_cast<uint16_t>(pc::dos_fn::write << 8);
    r.bx = pc::handle_stdout;
    // A count of 50 with no buffer must not be taken at its word: ax comes back as 0 with carry
    // clear, a success that wrote nothing.
    r.cx = 50;
    r.ptr = nullptr;
    pc::int86(pc::vec_dos, r);
    EXPECT_EQ(r.ax, 0);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(local_row_text(1), "");
}

TEST_F(LocalScreenTest, CharacterWritesCopyTheirAttributeIntoTheLocalOne) {
    local_attribute = 7;
    bios(pc::video_fn::write_char_attr, 'x', 0x1E, 0, 1);
    EXPECT_EQ(local_attribute, 0x1E);
    // Magenta is 5 and bold adds 8, giving 0x0D on black. The second "m" is plain text, there so
    // that a character is written in the new colour.
    local_ansi_puts("\x1b[1;35;40mm");
    EXPECT_EQ(local_attribute, 0x0D);
}

TEST_F(LocalScreenTest, PlainTextUsesTheLocalAttributeAndControlsGoToTheTeletype) {
    local_set_attribute(0x0B);
    local_putc(0xB3);
    EXPECT_EQ(pc::video::cell(0, 0).ch, 0xB3);
    EXPECT_EQ(local_attr(1, 1), 0x0B);
    EXPECT_EQ(cursor_column(), 2);
    // A carriage return only moves the cursor, so the next character lands on the same cell and
    // replaces the 0xB3.
    local_putc(13);
    EXPECT_EQ(cursor_column(), 1);
    local_putc(1);  // shows its glyph
    EXPECT_EQ(pc::video::cell(0, 0).ch, 1);
    const uint32_t bells = pc::video::bell_count();
    local_putc(7);
    EXPECT_EQ(pc::video::bell_count(), bells + 1);
    EXPECT_EQ(local_get_attribute(), 0x0B);
}

TEST_F(LocalScreenTest, EscapesThroughPlainOutputShowAsText) {
    local_puts("\x1b[1mB");
    // The escape byte takes a cell of its own, so the rest of the sequence starts in column 2.
    EXPECT_EQ(pc::video::cell(0, 0).ch, 0x1B);
    EXPECT_EQ(local_row_text(1).substr(1), "[1mB");
}

TEST_F(LocalScreenTest, ColumnEightyOfRow24ContinuesOnRow25WhileTheStatusIsDrawn) {
    window_release();
    status_busy = 1;
    local_goto(24, 80);
    local_putc('x');
    EXPECT_EQ(cursor_row(), 25);
    EXPECT_EQ(cursor_column(), 1);
    // The "x" still at the end of row 24 shows that the wrap did not scroll the screen.
    EXPECT_EQ(local_row_text(24).back(), 'x');
}

// The same wrap without status_busy, first on row 24 with the window released, then on row 10
// inside the protected window.
TEST_F(LocalScreenTest, ColumnEightyOtherwiseEndsTheLine) {
    window_release();
    local_goto(24, 80);
    local_putc('x');
    EXPECT_EQ(cursor_row(), 25);
    EXPECT_EQ(cursor_column(), 1);

    window_protect();
    local_goto(10, 80);
    local_putc('y');
    EXPECT_EQ(cursor_row(), 11);
    EXPECT_EQ(cursor_column(), 1);
}

TEST_F(LocalScreenTest, RowAndColumnCountFromOne) {
    local_goto(5, 17);
    EXPECT_EQ(local_row(), 5);
    EXPECT_EQ(local_column(), 17);
    local_newline();
    EXPECT_EQ(local_row(), 6);
    EXPECT_EQ(local_column(), 1);
}

TEST_F(LocalScreenTest, ClearAllClearsEveryRowAndKeepsTheWindowReleased) {
    fill_status_rows();
    number_rows(22);
    // Unlike the clears above, this one takes the status rows too, and it leaves the window
    // released with the cursor on row 1.
    local_clear_all();
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(local_row_text(row), "") << row;
    EXPECT_EQ(local_attr(25, 80), 0x07);
    EXPECT_EQ(window_bottom, window_bottom_released);
    EXPECT_EQ(cursor_row(), 1);
    EXPECT_TRUE(on(minute_tick));
}

struct FileErrorCase {
    int kind;
    const char* name;
    std::string row2;
};

// Indexed by kind when the tests are named, so the order must follow the values of LocalFileError,
// and a new kind needs its entry here.
constexpr const char* file_error_kinds[] = {"memory", "open", "read"};  // by LocalFileError

class FileErrorTest : public LocalScreenTest, public ::testing::WithParamInterface<FileErrorCase> {};

TEST_P(FileErrorTest, RingsAndShowsTheMessage) {
    const uint32_t bells = pc::video::bell_count();
    // Puts the cursor in the middle of a line, so the message has to start a new one: "x" stays
    // alone on row 1.
    local_puts("x");
    local_file_error(GetParam().kind, GetParam().name);
    EXPECT_EQ(pc::video::bell_count(), bells + 1);
    EXPECT_EQ(local_row_text(1), "x");
    EXPECT_EQ(local_row_text(2), GetParam().row2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileErrorTest,
                         ::testing::Values(FileErrorCase{file_error_memory, "X", "Unable to allocate memory"},
                                           FileErrorCase{file_error_open, "C:\\BBS\\DOOR.SYS",
                                                         "ERROR: Unable to open: C:\\BBS\\DOOR.SYS"},
                                           FileErrorCase{file_error_open, "", "ERROR: Unable to open:"},
                                           FileErrorCase{file_error_read, "PCBOARD.SYS",
                                                         "Error reading: PCBOARD.SYS"}),
                         [](const ::testing::TestParamInfo<FileErrorCase>& i) {
                             return std::string(file_error_kinds[i.param.kind]) + "_" +
                                    test_names::identifier(i.param.name);
                         });

TEST_F(LocalScreenTest, FileErrorEndsWithoutALineEndAfterTheName) {
    local_file_error(file_error_read, "A.SYS");
    EXPECT_EQ(cursor_row(), 2);
    // "Error reading: " is 15 characters and "A.SYS" 5, so the cursor stops in column 21 of row 2.
    // The next message starts on row 3, and its line feed leads to row 4.
    EXPECT_EQ(cursor_column(), 21);
    local_file_error(file_error_memory, "");
    EXPECT_EQ(cursor_row(), 4);  // the memory message ends in a line feed
}

}  // namespace
