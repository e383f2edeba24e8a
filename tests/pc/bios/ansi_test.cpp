// SPDX-License-Identifier: MIT
#include "pc/bios/ansi.h"

#include <string>
#include <vector>

#include "pc/core/machine_fixture.h"
#include "test_names.h"

namespace pc {
namespace {

// Checks how ANSI escape sequences become screen contents, first on ScreenModel, a screen in
// memory, and then on the console, which draws through the BIOS video interrupt. The table tests
// feed an input cut in two at each possible place, because the interpreter has to keep a
// half-received sequence between calls. The console tests also put hooks on the video vector to
// watch the BIOS calls, and the last group demands that the console's own text path make the same
// calls as the general interpreter.
#define E "\x1b"

constexpr int last_row = ScreenModel::rows - 1;
constexpr int last_col = ScreenModel::cols - 1;

struct RowWant {
    int row;
    std::string text;
};

// Rows and columns here count from 0, while the sequences count from 1: "[5;10H" leaves the cursor
// at 4, 9. Rows that are not listed go unchecked, and with an empty list only the cursor is
// tested.
struct ScreenCase {
    const char* name;
    std::string input;
    std::vector<RowWant> rows;
    int cursor_row, cursor_col;
};

// GoogleTest finds this by argument lookup and shows the case's name in a failure instead of a
// dump of the struct.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

// Feeds the bytes to a fresh screen in two writes split at `split`
// (the whole input in one write when split is 0).
void feed_split(ScreenModel& s, const std::string& input, size_t split) {
    s.feed(input.data(), split);
    s.feed(input.data() + split, input.size() - split);
}

void expect_screen(const ScreenModel& s, const ScreenCase& c, size_t split) {
    for (const RowWant& w : c.rows) EXPECT_EQ(s.row_text(w.row), w.text) << "row " << w.row << ", split at " << split;
    EXPECT_EQ(s.cursor_row(), c.cursor_row) << "split at " << split;
    EXPECT_EQ(s.cursor_col(), c.cursor_col) << "split at " << split;
}

class AnsiScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(AnsiScreen, WholeAndSplitAtEveryByte) {
    const ScreenCase& c = GetParam();
    // Split 0 is the undivided input. An empty input would skip the loop and pass without testing
    // anything, so a case needs at least one byte. The screen is made anew inside the loop so that
    // no state carries over.
    for (size_t split = 0; split < c.input.size(); ++split) {
        ScreenModel s;
        feed_split(s, c.input, split);
        expect_screen(s, c, split);
    }
}

// Rows ending in blanks compare without them; "" is a blank row.
const std::string top_line = "top";
const std::string three_lines = "line1\r\nline2\r\nline3";

// Writing in the last column wraps at once: in the tab case, column 77 has no further stop, so the
// tab halts at 79, X fills that cell and the cursor is already at row 1, column 0. A control
// character inside a sequence is carried out and the sequence is dropped, so in "ab", ESC, "[3",
// CR, X the X replaces the a. Numbers beyond the screen are clamped to its edge, and cursor moves,
// unlike line feeds, do not scroll.
INSTANTIATE_TEST_SUITE_P(
    Sequences, AnsiScreen,
    ::testing::Values(
        ScreenCase{"plain_text", "Hello", {{0, "Hello"}, {1, ""}}, 0, 5},
        ScreenCase{"cr_lf", "ab\r\ncd", {{0, "ab"}, {1, "cd"}}, 1, 2},
        ScreenCase{"lf_keeps_column", "ab\ncd", {{0, "ab"}, {1, "  cd"}}, 1, 4},
        ScreenCase{"backspace_overwrites", "abc\b\bX", {{0, "aXc"}}, 0, 2},
        ScreenCase{"backspace_stops_at_column_0", "\b\bX", {{0, "X"}}, 0, 1},
        ScreenCase{"cr_overwrites", "abc\rZ", {{0, "Zbc"}}, 0, 1},
        ScreenCase{"cup", E "[5;10HX", {{4, "         X"}}, 4, 10},
        ScreenCase{"cup_defaults_home", "abc" E "[H", {{0, "abc"}}, 0, 0},
        ScreenCase{"cup_row_only", E "[3H", {}, 2, 0},
        ScreenCase{"cup_empty_row", E "[;7H", {}, 0, 6},
        ScreenCase{"cup_zero_is_one", E "[0;0H", {}, 0, 0},
        ScreenCase{"cup_clamped", E "[99;99H", {}, last_row, last_col},
        ScreenCase{"cup_huge_numbers", E "[99999999999999;99999999999999H", {}, last_row, last_col},
        ScreenCase{"cup_last_cell", E "[25;80H", {}, 24, 79},
        ScreenCase{"hvp", E "[2;3f", {}, 1, 2},
        ScreenCase{"cuu", E "[10;10H" E "[3A", {}, 6, 9},
        ScreenCase{"cuu_default", E "[10;10H" E "[A", {}, 8, 9},
        ScreenCase{"cuu_zero_is_one", E "[10;10H" E "[0A", {}, 8, 9},
        ScreenCase{"cuu_clamped", E "[10;10H" E "[99A", {}, 0, 9},
        ScreenCase{"cud", E "[2;4H" E "[5B", {}, 6, 3},
        ScreenCase{"cud_clamped_never_scrolls", "top" E "[24;1H" E "[9B", {{0, "top"}}, last_row, 0},
        ScreenCase{"cuf", E "[5C", {}, 0, 5},
        ScreenCase{"cuf_default", "ab" E "[C", {}, 0, 3},
        ScreenCase{"cuf_clamped", E "[200C", {}, 0, last_col},
        ScreenCase{"cub", E "[1;10H" E "[4D", {}, 0, 5},
        ScreenCase{"cub_default", "abc" E "[D", {}, 0, 2},
        ScreenCase{"cub_clamped", "abc" E "[9D", {}, 0, 0},
        ScreenCase{"ed2_clears_and_homes", "abc" E "[5;5Hdef" E "[2J", {{0, ""}, {4, ""}}, 0, 0},
        ScreenCase{"ed0_from_cursor", three_lines + E "[2;3H" E "[J", {{0, "line1"}, {1, "li"}, {2, ""}}, 1, 2},
        ScreenCase{"ed_default_is_0", three_lines + E "[2;3H" E "[0J", {{0, "line1"}, {1, "li"}, {2, ""}}, 1, 2},
        ScreenCase{"ed1_to_cursor", three_lines + E "[2;3H" E "[1J", {{0, ""}, {1, "   e2"}, {2, "line3"}}, 1, 2},
        ScreenCase{"el_to_end", "abcdef" E "[1;3H" E "[K", {{0, "ab"}}, 0, 2},
        ScreenCase{"el1_to_start", "abcdef" E "[1;3H" E "[1K", {{0, "   def"}}, 0, 2},
        ScreenCase{"el2_whole_line", "abcdef\r\nxyz" E "[1;3H" E "[2K", {{0, ""}, {1, "xyz"}}, 0, 2},
        ScreenCase{"save_restore", E "[3;4H" E "[s" E "[10;10Hq" E "[uX", {{2, "   X"}, {9, "         q"}}, 2, 4},
        ScreenCase{"private_ignored", E "[?25l" E "[?7hA", {{0, "A"}}, 0, 1},
        ScreenCase{"private_with_cup_letter_ignored", "ab" E "[?5;5H", {{0, "ab"}}, 0, 2},
        ScreenCase{"unknown_final_ignored", E "[6n" E "[=3h" E "[2 qA", {{0, "A"}}, 0, 1},
        ScreenCase{"more_than_eight_params", E "[1;2;3;4;5;6;7;8;9;10;11mA", {{0, "A"}}, 0, 1},
        ScreenCase{"esc_not_csi_dropped", "a" E "Xb", {{0, "ab"}}, 0, 2},
        ScreenCase{"esc_esc_csi", "a" E E "[3Cb", {{0, "a   b"}}, 0, 5},
        ScreenCase{"control_breaks_a_sequence", "ab" E "[3\rX", {{0, "Xb"}}, 0, 1},
        ScreenCase{"tab", "a\tb\tc", {{0, "a       b       c"}}, 0, 17},
        ScreenCase{"tab_at_stop_moves_on", "12345678\tx", {{0, "12345678        x"}}, 0, 17},
        ScreenCase{"tab_stops_at_last_column", E "[1;78H\tX", {{0, std::string(79, ' ') + "X"}, {1, ""}}, 1, 0},
        ScreenCase{"wrap_past_column_80", E "[1;80HXY", {{0, std::string(79, ' ') + "X"}, {1, "Y"}}, 1, 1},
        ScreenCase{"wrap_at_bottom_scrolls", top_line + E "[25;80HXY",
                   {{0, ""}, {23, std::string(79, ' ') + "X"}, {24, "Y"}}, 24, 1},
        ScreenCase{"lf_on_last_row_scrolls", "a" E "[25;1Hb\nc", {{0, ""}, {23, "b"}, {24, " c"}}, 24, 2},
        ScreenCase{"cp437_bytes_printed", "\xB3\xC4\xDB", {{0, "\xB3\xC4\xDB"}}, 0, 3}),
    [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

struct AttrCase {
    std::string input;  // ends by printing X at the home position
    uint8_t attr;
};

// ESC is printed as \e, since the raw byte would act on the terminal that shows the failure.
void PrintTo(const AttrCase& c, std::ostream* os) {
    for (char ch : c.input) *os << (ch == 0x1b ? std::string("\\e") : std::string(1, ch));
}

class AnsiAttribute : public ::testing::TestWithParam<AttrCase> {};

TEST_P(AnsiAttribute, WholeAndSplitAtEveryByte) {
    const AttrCase& c = GetParam();
    for (size_t split = 0; split < c.input.size(); ++split) {
        ScreenModel s;
        feed_split(s, c.input, split);
        // The X must have landed at home, or the attribute checked next would belong to a blank
        // cell.
        EXPECT_EQ(s.char_at(0, 0), 'X') << "split at " << split;
        EXPECT_EQ(s.attr_at(0, 0), c.attr) << "split at " << split;
    }
}

// The attribute holds the foreground in bits 0 to 2, bold in bit 3, the background in bits 4 to 6
// and blink in bit 7. ANSI and the PC number red and blue the other way round, so 31 gives 4 and
// 34 gives 1. "[5;1;36;41m" is 0x80 + 0x40 + 0x08 + 0x03 = 0xCB. Reverse swaps the two colours but
// leaves bold with the foreground: "[1;7m" gives 0x78.
INSTANTIATE_TEST_SUITE_P(
    Sgr, AnsiAttribute,
    ::testing::Values(
        AttrCase{"X", 0x07},
        // The door's colour table: entries 1 to 15 give that PC attribute.
        AttrCase{E "[34;40;40mX", 0x01}, AttrCase{E "[0;32;40mX", 0x02}, AttrCase{E "[0;36;40mX", 0x03},
        AttrCase{E "[0;31;40mX", 0x04}, AttrCase{E "[0;35;40mX", 0x05}, AttrCase{E "[0;33;40mX", 0x06},
        AttrCase{E "[0;37;40mX", 0x07}, AttrCase{E "[1;30;40mX", 0x08}, AttrCase{E "[1;34;40mX", 0x09},
        AttrCase{E "[1;32;40mX", 0x0A}, AttrCase{E "[1;36;40mX", 0x0B}, AttrCase{E "[1;31;40mX", 0x0C},
        AttrCase{E "[1;35;40mX", 0x0D}, AttrCase{E "[1;33;40mX", 0x0E}, AttrCase{E "[1;37;40mX", 0x0F},
        AttrCase{E "[0;30;47mX", 0x70}, AttrCase{E "[0;31;47mX", 0x74},
        // Bold survives a colour change that does not reset it.
        AttrCase{E "[1m" E "[34;40;40mX", 0x09},
        AttrCase{E "[1;31m" E "[0mX", 0x07}, AttrCase{E "[1;31m" E "[mX", 0x07},
        AttrCase{E "[44mX", 0x17}, AttrCase{E "[1;32;45mX", 0x5A},
        AttrCase{E "[5mX", 0x87}, AttrCase{E "[5;1;36;41mX", 0xCB},
        AttrCase{E "[7mX", 0x70}, AttrCase{E "[7;31;42mX", 0x42}, AttrCase{E "[1;7mX", 0x78},
        AttrCase{E "[4mX", 0x07}, AttrCase{E "[99;38mX", 0x07}, AttrCase{E "[1;4;31mX", 0x0C}),
    [](const ::testing::TestParamInfo<AttrCase>& i) {
        // The sequences' parameters: "\e[1m\e[34mX" is 1m_34mX.
        std::string name = test_names::identifier(i.param.input);
        // An input that begins with ESC leaves an underscore in front; the plain X has none, hence
        // the condition.
        if (name[0] == '_') name.erase(0, 1);
        return name;
    });

TEST(AnsiInterpreterTest, ClearsUseTheCurrentAttribute) {
    ScreenModel s;
    const std::string input = E "[44m" E "[2J";
    s.feed(input.data(), input.size());
    EXPECT_EQ(s.attr_at(5, 5), 0x17);
    EXPECT_EQ(s.attr_at(last_row, last_col), 0x17);
    // The colour is back to grey on black before one row is erased, so row 2 changes to 0x07 while
    // row 3 keeps the blue of the full clear.
    const std::string el = E "[0m" E "[3;1H" E "[K";
    s.feed(el.data(), el.size());
    EXPECT_EQ(s.attr_at(2, 0), 0x07);
    EXPECT_EQ(s.attr_at(3, 0), 0x17);
}

TEST(AnsiInterpreterTest, ResetForgetsColourSavedCursorAndAPartSequence) {
    // A target with just enough behaviour for this test: it remembers the characters and the
    // cursor, and ignores scrolls and control characters. put_cell does not move the cursor; that
    // is left to the interpreter.
    struct Recorder final : AnsiTarget {
        int row = 0, col = 0;
        std::vector<uint8_t> written;
        void put_cell(int, int, uint8_t ch, uint8_t) override { written.push_back(ch); }
        void set_cursor(int r, int c) override { row = r, col = c; }
        void get_cursor(int& r, int& c) override { r = row, c = col; }
        void scroll_up(int, int, int, int, int, uint8_t) override {}
        void control(uint8_t) override {}
    } t;
    AnsiInterpreter a(t);
    // Leaves three things behind at once: a bold red colour, a saved cursor at 4, 4 and an
    // unfinished colour sequence.
    const std::string part = E "[1;31m" E "[5;5H" E "[s" E "[1;4";
    a.write(part.data(), part.size());
    EXPECT_EQ(a.attribute(), 0x0C);
    a.reset();
    EXPECT_EQ(a.attribute(), 0x07);
    // If the sequence were still open, this letter would complete it and nothing would be printed.
    a.put('m');
    EXPECT_EQ(t.written, std::vector<uint8_t>{'m'}) << "the half sequence was dropped";
    // With the saved position forgotten, a restore goes home; otherwise it would return to 4, 4.
    const std::string restore = E "[u";
    a.write(restore.data(), restore.size());
    EXPECT_EQ(t.row, 0);
    EXPECT_EQ(t.col, 0);
}

TEST(ScreenModelTest, FormFeedClearsAndHomes) {
    ScreenModel s;
    const std::string input = "abc\r\ndef\fX";
    s.feed(input.data(), input.size());
    EXPECT_EQ(s.row_text(0), "X");
    EXPECT_EQ(s.row_text(1), "");
    EXPECT_EQ(s.cursor_row(), 0);
    EXPECT_EQ(s.cursor_col(), 1);
}

TEST(ScreenModelTest, BellsAreCountedNotShown) {
    ScreenModel s;
    s.feed('\a');
    s.feed('\a');
    EXPECT_EQ(s.bells(), 2u);
    EXPECT_EQ(s.row_text(0), "");
    EXPECT_EQ(s.cursor_col(), 0);
}

TEST(ScreenModelTest, TextAndContains) {
    ScreenModel s;
    const std::string input = "first  \r\n\r\n  third" E "[10;5Hdeep";
    s.feed(input.data(), input.size());
    // Trailing blanks and trailing empty rows are left out, but empty rows in between are kept:
    // seven line ends lead from row 2 to row 9.
    EXPECT_EQ(s.text(), "first\n\n  third\n\n\n\n\n\n\n    deep");
    EXPECT_TRUE(s.contains("third"));
    EXPECT_TRUE(s.contains("  deep"));
    // The search stays within a row, so a line end is not found even though text() has one there.
    EXPECT_FALSE(s.contains("first\n"));
    EXPECT_FALSE(s.contains("fourth"));
    EXPECT_EQ(ScreenModel().text(), "");
    // A row number outside the screen gives an empty text rather than an error.
    EXPECT_EQ(s.row_text(-1), "");
    EXPECT_EQ(s.row_text(ScreenModel::rows), "");
}

TEST(ScreenModelTest, BlankScreenIsGreyOnBlack) {
    ScreenModel s;
    EXPECT_EQ(s.char_at(12, 40), ' ');
    EXPECT_EQ(s.attr_at(12, 40), 0x07);
    EXPECT_EQ(s.cursor_row(), 0);
    EXPECT_EQ(s.cursor_col(), 0);
}

// The local console: the interpreter draws through int 10h.
class ConsoleAnsiTest : public test::MachineTest {
protected:
    static void put(const std::string& s) {
        // The cast keeps bytes from 0x80 up in the range 128 to 255 where char is signed.
        for (char c : s) console_ansi_put(static_cast<uint8_t>(c));
    }
    static std::string row_text(int row) {
        std::string s;
        for (int c = 0; c < screen_cols; ++c) s += static_cast<char>(video::cell(row, c).ch);
        // On a blank row the search returns npos, and npos + 1 wraps to 0, which gives an empty
        // string.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
};

TEST_F(ConsoleAnsiTest, DrawsColouredTextOnTheBiosScreen) {
    put(E "[3;5H" E "[1;33;44mHi" E "[0m!");
    EXPECT_EQ(row_text(2), "    Hi!");
    // Blue background 1 and bold yellow 0xE make 0x1E; the exclamation mark comes after the colour
    // reset.
    EXPECT_EQ(video::cell(2, 4).attr, 0x1E);
    EXPECT_EQ(video::cell(2, 5).attr, 0x1E);
    EXPECT_EQ(video::cell(2, 6).attr, 0x07);
    EXPECT_EQ(video::cursor_row(), 2);
    EXPECT_EQ(video::cursor_col(), 7);
}

TEST_F(ConsoleAnsiTest, ClearScreenClearsAndHomes) {
    put("junk" E "[10;10Hmore" E "[41m" E "[2J");
    for (int r = 0; r < screen_rows; ++r) EXPECT_EQ(row_text(r), "") << r;
    // The last cell shows that the clear used the red background in force, 4 over grey 7, and
    // reached the corner.
    EXPECT_EQ(video::cell(24, 79).attr, 0x47);
    EXPECT_EQ(video::cursor_row(), 0);
    EXPECT_EQ(video::cursor_col(), 0);
}

TEST_F(ConsoleAnsiTest, WrapAndLineFeedGoThroughTheTeletype) {
    // The b fills the last cell, so the wrap scrolls the screen once, and the line feed scrolls it
    // again. That moves "ab" from row 24 to row 22, and c lands on row 24.
    put(E "[25;79Hab\r\nc\a");
    EXPECT_EQ(row_text(22), std::string(78, ' ') + "ab");
    EXPECT_EQ(row_text(24), "c");
    EXPECT_EQ(video::bell_count(), 1u);
}

TEST_F(ConsoleAnsiTest, ResetRestoresGreyOnBlack) {
    put(E "[1;31m");
    // The console's interpreter keeps its colour between calls, so without this the X would still
    // be red.
    console_ansi_reset();
    put("X");
    EXPECT_EQ(video::cell(0, 0).attr, 0x07);
}

// A hook on vector 10h sees the interpreter's every line feed and cursor
// move, and may answer them itself, as the door's video hook does.
Handler saved_video = nullptr;
int hooked_line_feeds = 0;
int hooked_cursor_moves = 0;

// A line feed is answered here and never reaches the BIOS; other calls are passed on to the
// handler that was there before.
void counting_hook(Regs& r) {
    if (r.ah() == video_fn::teletype && r.al() == '\n') {
        ++hooked_line_feeds;
        return;  // swallowed: the cursor must stay
    }
    if (r.ah() == video_fn::set_cursor) ++hooked_cursor_moves;
    saved_video(r);
}

TEST_F(ConsoleAnsiTest, AVideoHookSeesLineFeedsAndCursorMoves) {
    // The hook calls through saved_video, so it has to be filled before the hook goes on the
    // vector.
    saved_video = get_vector(vec_video);
    set_vector(vec_video, counting_hook);
    hooked_line_feeds = hooked_cursor_moves = 0;
    // After "one" the line feed is swallowed, so the cursor stays on row 4. Then x and y fill
    // columns 78 and 79, the wrap returns to column 0 and its line feed is swallowed too, so z
    // overwrites the o.
    put(E "[5;1Hone\r\n" E "[5;79Hxyz");
    EXPECT_EQ(hooked_line_feeds, 2) << "the CR LF and the wrap after column 80";
    EXPECT_GE(hooked_cursor_moves, 1);
    EXPECT_EQ(row_text(4), "zne" + std::string(75, ' ') + "xy");
    EXPECT_EQ(video::cursor_row(), 4) << "the hook kept the cursor on its row";
    EXPECT_EQ(video::cell(4, 0).ch, 'z') << "after the swallowed line feed the CR had moved to column 0";
    set_vector(vec_video, saved_video);
}

// The console's driver takes text bytes by a path of its own; the calls a
// hook on vector 10h sees, registers in and out, and the screen they leave
// must be those of the interpreter's general path on a target that draws
// with the same BIOS calls.
class BiosCallTarget final : public AnsiTarget {
public:
    // The interpreter writes only where it has just read the cursor.
    void put_cell(int row, int col, uint8_t ch, uint8_t attr) override { put_cell_at_cursor(row, col, ch, attr); }
    // This BIOS call writes at the BIOS cursor and does not move it, which is why row and col go
    // unused. BX holds the attribute in its low byte and page 0 in its high byte.
    void put_cell_at_cursor(int, int, uint8_t ch, uint8_t attr) override {
        Regs r;
        r.ax = static_cast<uint16_t>(video_fn::write_char_attr << 8 | ch);
        r.bx = attr;
        r.cx = 1;
        int86(vec_video, r);
    }
    void set_cursor(int row, int col) override {
        Regs r;
        r.ax = static_cast<uint16_t>(video_fn::set_cursor << 8);
        r.dx = static_cast<uint16_t>(row << 8 | col);
        int86(vec_video, r);
    }
    void get_cursor(int& row, int& col) override {
        Regs r;
        r.ax = static_cast<uint16_t>(video_fn::read_cursor << 8);
        int86(vec_video, r);
        row = r.dh();
        col = r.dl();
    }
    // AL takes the number of lines, BH the fill attribute, CX the top left corner and DX the
    // bottom right, with the row in the high byte.
    void scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr) override {
        Regs r;
        r.ax = static_cast<uint16_t>(video_fn::scroll_up << 8 | lines);
        r.bx = static_cast<uint16_t>(attr << 8);
        r.cx = static_cast<uint16_t>(top << 8 | left);
        r.dx = static_cast<uint16_t>(bottom << 8 | right);
        int86(vec_video, r);
    }
    // Control characters go out as teletype calls, so a hook on the vector gets to see the line
    // feeds.
    void control(uint8_t ch) override {
        Regs r;
        r.ax = static_cast<uint16_t>(video_fn::teletype << 8 | ch);
        int86(vec_video, r);
    }
};

struct SeenCall {
    Regs in, out;
};

// Compares field by field, so a register that is added to Regs goes unnoticed until it is named
// here too.
bool same_regs(const Regs& a, const Regs& b) {
    return a.ax == b.ax && a.bx == b.bx && a.cx == b.cx && a.dx == b.dx && a.si == b.si && a.di == b.di &&
           a.carry == b.carry && a.zero == b.zero && a.ptr == b.ptr && a.ptr2 == b.ptr2 && a.vec == b.vec;
}

// A handler receives nothing but the registers, so the log and the next handler have to be kept
// outside it.
std::vector<SeenCall> seen_calls;
Handler hook_next = nullptr;

void recording_hook(Regs& r) {
    // The registers are copied before the call, since the next handler writes its answers into the
    // same object.
    SeenCall call{r, {}};
    hook_next(r);
    call.out = r;
    seen_calls.push_back(call);
}

// A window over rows 0 to 22 as the door keeps one: a line feed on its
// last row scrolls it and goes no further; a cursor set below it scrolls
// it and lands on its last row.
constexpr uint8_t window_last_row = 22;

// Goes straight to video::handler and not through the vector, so the window's own scrolls are
// neither logged nor sent back into the hook. BH holds 07, so the new row is grey on black.
void scroll_window_up() {
    Regs s;
    s.ax = static_cast<uint16_t>(video_fn::scroll_up << 8 | 1);
    s.bx = 0x0700;
    s.dx = static_cast<uint16_t>(window_last_row << 8 | last_col);
    video::handler(s);
}

void window_hook(Regs& r) {
    if (r.ah() == video_fn::teletype && r.al() == '\n' && video::cursor_row() >= window_last_row) {
        scroll_window_up();
        return;
    }
    // A request for row 23 or 24 scrolls the window and is then changed to row 22 before it is
    // passed on; the column is kept.
    if (r.ah() == video_fn::set_cursor && r.dh() > window_last_row) {
        scroll_window_up();
        r.set_dh(window_last_row);
    }
    video::handler(r);
}

struct TextPathCase {
    const char* name;
    int row, col;  // where the cursor starts
    std::string input;
    bool windowed;  // a hook keeps the window as the door does
};

void PrintTo(const TextPathCase& c, std::ostream* os) { *os << c.name; }

// What one run leaves behind. The two paths are compared on the calls, the cells and the final
// cursor.
struct Outcome {
    std::vector<SeenCall> calls;
    std::vector<video::Cell> cells;
    int row, col;
};

class ConsoleTextPath : public test::MachineTest, public ::testing::WithParamInterface<TextPathCase> {
protected:
    // The screen filled with a pattern, so a scroll shows; the cursor at the case's start.
    Outcome run(void (*feed)(const std::string&)) {
        const TextPathCase& c = GetParam();
        // Both runs of a test share the screen and the console's interpreter, so both are reset
        // here; otherwise the first run's colours could reach the second.
        video::reset();
        console_ansi_reset();
        for (int r = 0; r < screen_rows; ++r) {
            for (int col = 0; col < screen_cols; ++col) {
                Regs w;
                w.ax = static_cast<uint16_t>(video_fn::set_cursor << 8);
                w.dx = static_cast<uint16_t>(r << 8 | col);
                video::handler(w);
                // The letter moves on by one per row and the attribute is different on each row,
                // so a scroll that is missing or extra shows in both.
                w.ax = static_cast<uint16_t>(video_fn::write_char_attr << 8 | ('a' + (r + col) % 26));
                w.bx = static_cast<uint16_t>(0x10 + r);
                w.cx = 1;
                video::handler(w);
            }
        }
        Regs at;
        at.ax = static_cast<uint16_t>(video_fn::set_cursor << 8);
        at.dx = static_cast<uint16_t>(c.row << 8 | c.col);
        // Called directly, before the recording hook is installed, so that the preparation stays
        // out of the log.
        video::handler(at);
        // Has to be set before the vector is changed, because recording_hook calls through it.
        hook_next = c.windowed ? window_hook : video::handler;
        set_vector(vec_video, recording_hook);
        seen_calls.clear();
        feed(c.input);
        set_vector(vec_video, video::handler);
        // The log is copied, since the next run clears seen_calls.
        Outcome o{seen_calls, {}, video::cursor_row(), video::cursor_col()};
        for (int r = 0; r < screen_rows; ++r)
            for (int col = 0; col < screen_cols; ++col) o.cells.push_back(video::cell(r, col));
        return o;
    }
};

TEST_P(ConsoleTextPath, MatchesTheGeneralPathCallForCall) {
    // A lambda without captures converts to the plain function pointer that run takes.
    const Outcome fast = run([](const std::string& s) {
        for (char ch : s) console_ansi_put(static_cast<uint8_t>(ch));
    });
    const Outcome general = run([](const std::string& s) {
        BiosCallTarget target;
        AnsiInterpreter ansi(target);
        ansi.write(s.data(), s.size());
    });
    // Must stop the test on a mismatch: the loop below indexes both logs by the length of the
    // first.
    ASSERT_EQ(fast.calls.size(), general.calls.size());
    for (size_t i = 0; i < fast.calls.size(); ++i) {
        EXPECT_TRUE(same_regs(fast.calls[i].in, general.calls[i].in)) << "registers in, call " << i;
        EXPECT_TRUE(same_regs(fast.calls[i].out, general.calls[i].out)) << "registers out, call " << i;
    }
    for (size_t i = 0; i < fast.cells.size(); ++i) {
        // Stops at the first differing cell, as a single scroll too many would otherwise report
        // almost the whole screen.
        ASSERT_EQ(fast.cells[i].ch, general.cells[i].ch) << "cell " << i;
        ASSERT_EQ(fast.cells[i].attr, general.cells[i].attr) << "cell " << i;
    }
    EXPECT_EQ(fast.row, general.row);
    EXPECT_EQ(fast.col, general.col);
}

// The cases aim at places where a short path for text could differ: the last column, the last row
// of screen and window, and the change between text and sequences. On the status rows, "[25;80H"
// asks for row 24, which window_hook turns into a scroll and row 22. In the broken sequence, the
// high byte arrives where a parameter or final letter was due.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleTextPath,
    ::testing::Values(TextPathCase{"text inside a row", 5, 10, "abc", false},
                      TextPathCase{"wrap at the last column", 5, 78, "xyz", false},
                      TextPathCase{"wrap on the last row scrolls the screen", last_row, 78, "pqr", false},
                      TextPathCase{"wrap on the window's last row scrolls the window", window_last_row, 78, "pqr", true},
                      TextPathCase{"text on the status rows", 23, 78, "st" E "[25;80Huv", true},
                      TextPathCase{"colours then text", 0, 0, E "[1;31mred" E "[0;44mblue", false},
                      TextPathCase{"ESC and a letter dropped", 3, 3, E "xab", false},
                      TextPathCase{"a high byte ends a broken sequence", 3, 3, E "[3\xB3k", false},
                      TextPathCase{"high bytes and DEL", 7, 0, "\x7F\xB0\xFF", false},
                      TextPathCase{"tab, CR and LF among text", window_last_row, 70, "a\tb\r\nc", true}),
    test_names::ByName());

}  // namespace
}  // namespace pc
