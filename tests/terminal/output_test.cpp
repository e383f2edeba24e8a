// SPDX-License-Identifier: MIT
#include "terminal/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/door_fixture.h"
#include "test_names.h"

namespace {

using door_test::DoorTest;

// Checks the output functions, which write text, colours, cursor moves and erasures to the caller
// and the local screen together. Flags decide which side gets what: carrier_lost, port_active and
// local_mode hold back the caller's copy, local_display the local one, ansi_enabled the colour and
// cursor sequences, and exit_requested the clearing of the screen. A test sets its flags, makes
// its calls and compares what was queued for the caller with the local screen. The last fixture
// looks at the far end of a simulated serial line instead.
class OutputTest : public DoorTest {};

TEST_F(OutputTest, PutsWritesBothSidesAndStopsToTheCallerAfterCarrierLoss) {
    term_puts("Hello");
    EXPECT_EQ(sent(), "Hello");
    EXPECT_EQ(local_row_text(1), "Hello");

    carrier_lost = 1;
    term_puts(" there");
    EXPECT_EQ(sent(), "Hello");
    EXPECT_EQ(local_row_text(1), "Hello there");
}

// Unlike term_puts, term_putc still queues its character after the carrier is lost; the missing
// port is what stops it. The local screen gets both characters.
TEST_F(OutputTest, PutcIgnoresCarrierLossButNotTheMissingPort) {
    carrier_lost = 1;
    term_putc('x');
    EXPECT_EQ(sent(), "x");
    port_active = 0;
    term_putc('y');
    EXPECT_EQ(sent(), "x");
    EXPECT_EQ(local_row_text(1), "xy");
}

TEST_F(OutputTest, LocalDisplayOffWritesOnlyToTheCaller) {
    local_display = 0;
    term_puts("abc");
    term_ansi("\x1b[1;31;40mdef");
    term_putc('g');
    // With the display off even the local variant shows nothing, and its text does not go to the
    // caller instead.
    term_local_puts("local");
    EXPECT_EQ(sent(), "abc\x1b[1;31;40mdefg");
    EXPECT_EQ(local_row_text(1), "");
}

TEST_F(OutputTest, LocalAndRemoteOnlyVariants) {
    term_local_puts("sysop");
    term_remote_puts("caller");
    EXPECT_EQ(sent(), "caller");
    EXPECT_EQ(local_row_text(1), "sysop");
}

// The null entry marks the end of the list and is not sent, so a call has to finish with it.
TEST_F(OutputTest, PutsvSendsEveryStringUpToTheNullEntry) {
    term_putsv("(", "TB", ") is not allowed!", nullptr);
    EXPECT_EQ(sent(), "(TB) is not allowed!");
    EXPECT_EQ(local_row_text(1), "(TB) is not allowed!");
}

TEST_F(OutputTest, PlainLocalTextShowsEscapesAsTextWhileAnsiRendersThem) {
    term_puts("\x1b[1;33;40mA");
    // substr(1) steps over the cell that the ESC character itself takes up on the screen.
    EXPECT_EQ(local_row_text(1).substr(1), "[1;33;40mA");
    term_newline();
    term_ansi("\x1b[1;33;40mB");
    EXPECT_EQ(local_row_text(2), "B");
    // Yellow is 6 in a PC attribute and brightness adds 8, which gives 0x0E on black.
    EXPECT_EQ(local_attr(2, 1), 0x0E);
    EXPECT_EQ(sent(), "\x1b[1;33;40mA\r\n\x1b[1;33;40mB");
}

struct ColorCase {
    int index;
    bool ansi;
    const char* to_caller;
    // The index that was asked for, or 7 where grey took its place. It need not match the
    // attribute on the screen: index 17 is kept as 17 but shows as 0x74.
    uint8_t local_attribute_after;
    uint8_t rendered;  // attribute of the next ANSI text on the local screen
};

class ColorTest : public DoorTest, public ::testing::WithParamInterface<ColorCase> {};

// An index outside the table falls back to grey and sends grey's sequence. Without ANSI nothing is
// sent, and the local colour turns grey whatever the index.
TEST_P(ColorTest, SendsTheTableEntryOrGreyAndSetsTheLocalAttribute) {
    const ColorCase& c = GetParam();
    ansi_enabled = c.ansi ? 1 : 0;
    term_color(c.index);
    EXPECT_EQ(sent(), c.to_caller);
    EXPECT_EQ(local_attribute, c.local_attribute_after);
    // The local console renders the escape it was given.
    local_ansi_puts("z");
    EXPECT_EQ(local_row_text(1), "z");
    EXPECT_EQ(local_attr(1, 1), c.rendered);
}

// ANSI and the PC number the colours differently: in 0;31;47 red is 1, while in the attribute 0x74
// it is 4, on background 7.
INSTANTIATE_TEST_SUITE_P(Table, ColorTest,
                         ::testing::Values(ColorCase{14, true, "\x1b[1;33;40m", 14, 0x0E},
                                           ColorCase{1, true, "\x1b[34;40;40m", 1, 0x01},
                                           ColorCase{17, true, "\x1b[0;31;47m", 17, 0x74},
                                           ColorCase{0, true, "\x1b[0m", 0, 0x07},
                                           ColorCase{18, true, "\x1b[0;37;40m", 7, 0x07},
                                           ColorCase{-1, true, "\x1b[0;37;40m", 7, 0x07},
                                           ColorCase{14, false, "", 7, 0x07}),
                         [](const ::testing::TestParamInfo<ColorCase>& i) {
                             // Index 14 is tried with and without ANSI, so the suffix keeps the
                             // two names apart.
                             return "index" + test_names::number(i.param.index) + (i.param.ansi ? "_ansi" : "_plain");
                         });

TEST_F(OutputTest, ColorOutOfRangeSendsGreyToBothSides) {
    term_color(12);
    local_ansi_puts("r");
    // Bright red has to be in force first, or the grey checked below might be no more than the
    // colour the screen began with.
    ASSERT_EQ(local_attr(1, 1), 0x0C);
    forget_sent();
    term_color(18);
    EXPECT_EQ(sent(), "\x1b[0;37;40m");
    local_ansi_puts("g");
    EXPECT_EQ(local_attr(1, 2), 0x07);
}

// A caller without ANSI gets no colour, and the local screen drops its own too. The reset has to
// happen even with the display off, or the bright red set at the start would still colour text
// drawn there later.
TEST_F(OutputTest, ColorWithoutAnsiResetsTheLocalColourEvenWithTheDisplayOff) {
    term_ansi("\x1b[1;31;40m");
    ansi_enabled = 0;
    local_display = 0;
    local_attribute = 12;
    forget_sent();
    term_color(12);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(local_attribute, 7);
    local_ansi_puts("x");
    EXPECT_EQ(local_attr(1, 1), 0x07);
}

TEST_F(OutputTest, EveryTableEntryIsAnEscapeSequence) {
    // Valid indexes are therefore 0 to 17, which makes the 18 used in the colour tests the first
    // one out of range.
    ASSERT_EQ(term_color_count, 18);
    for (int i = 0; i < term_color_count; ++i) {
        const std::string e = term_color_table[i];
        EXPECT_EQ(e.substr(0, 2), "\x1b[") << i;
        EXPECT_EQ(e.back(), 'm') << i;
    }
    EXPECT_STREQ(term_color_table[7], "\x1b[0;37;40m");
    EXPECT_STREQ(term_color_table[16], "\x1b[0;30;47m");
}

struct GotoCase {
    int row, column;
    const char* expected;
};

class GotoTest : public DoorTest, public ::testing::WithParamInterface<GotoCase> {};

// Positions outside 25 rows and 80 columns are dropped, not moved to the nearest edge: row 26 or
// column 0 sends nothing.
TEST_P(GotoTest, SendsCursorPositionOnlyInRange) {
    const GotoCase& c = GetParam();
    term_goto(c.row, c.column);
    EXPECT_EQ(sent(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, GotoTest,
                         ::testing::Values(GotoCase{25, 80, "\x1b[25;80H"}, GotoCase{1, 1, "\x1b[1;1H"},
                                           GotoCase{9, 14, "\x1b[9;14H"}, GotoCase{0, 5, ""},
                                           GotoCase{26, 1, ""}, GotoCase{1, 81, ""}, GotoCase{1, 0, ""},
                                           GotoCase{-3, -3, ""}),
                         [](const ::testing::TestParamInfo<GotoCase>& i) {
                             return "row" + test_names::number(i.param.row) + "_column" + test_names::number(i.param.column);
                         });

TEST_F(OutputTest, GotoMovesTheLocalCursorAndNothingWithoutAnsi) {
    term_goto(12, 30);
    EXPECT_EQ(cursor_row(), 12);
    EXPECT_EQ(cursor_column(), 30);
    // The sequence is ESC[12;30H, eight bytes long.
    EXPECT_EQ(sent().size(), 8u);

    forget_sent();
    ansi_enabled = 0;
    term_goto(3, 3);
    EXPECT_EQ(sent(), "");
    // Without ANSI the local cursor stays where it was, in step with the caller's, which was sent
    // no move.
    EXPECT_EQ(cursor_row(), 12);
}

TEST_F(OutputTest, ClsWithAnsiClearsAndHomesBothSides) {
    term_puts("old text");
    forget_sent();
    term_cls();
    EXPECT_EQ(sent(), "\x1b[2J\x1b[H");
    EXPECT_EQ(local_row_text(1), "");
}

TEST_F(OutputTest, ClsWithoutAnsiSendsOneFormFeedAndClearsLocallyAnyway) {
    ansi_enabled = 0;
    local_display = 0;
    // Written with local_puts, because term_puts shows nothing locally while the display is off
    // and would add its text to what the caller is sent.
    local_puts("old text");
    term_cls();
    EXPECT_EQ(sent(), "\f");
    EXPECT_EQ(local_row_text(1), "");
}

// exit_requested turns the call into one without effect, so the last text stays on the screen.
TEST_F(OutputTest, ClsDoesNothingWhileTheCallIsEnding) {
    term_puts("stays");
    forget_sent();
    exit_requested = 1;
    term_cls();
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(local_row_text(1), "stays");
}

// A backspace merely moves the cursor, hence the blank that wipes the character and the second
// backspace after it. Three of the four letters go, which leaves the cursor at column 2. Zero and
// negative counts send nothing.
TEST_F(OutputTest, EraseSendsBackspaceBlankBackspacePerCharacter) {
    term_puts("abcd");
    forget_sent();
    term_erase(3);
    EXPECT_EQ(sent(), "\b \b\b \b\b \b");
    EXPECT_EQ(local_row_text(1), "a");
    EXPECT_EQ(cursor_column(), 2);
    forget_sent();
    term_erase(0);
    term_erase(-2);
    EXPECT_EQ(sent(), "");
}

TEST_F(OutputTest, NewlineIsCarriageReturnAndLineFeed) {
    term_puts("one");
    term_newline();
    term_puts("two");
    EXPECT_EQ(sent(), "one\r\ntwo");
    EXPECT_EQ(local_row_text(2), "two");
}

// Local mode holds back text, single characters and colour sequences alike, while the local screen
// works as usual.
TEST_F(OutputTest, InLocalModeNothingIsQueuedForTheCaller) {
    local_mode = 1;
    term_puts("local");
    term_putc('!');
    term_color(3);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(local_row_text(1), "local!");
}

}  // namespace

namespace {

using door_test::DoorLineTest;

class OutputLineTest : public DoorLineTest {};

TEST_F(OutputLineTest, TheCallerSeesTheSameScreen) {
    term_cls();
    term_goto(3, 10);
    term_color(14);
    term_puts("Quorvath");
    let_the_line_run();
    // The caller's screen counts from 0 and term_goto from 1, so row 3, column 10 is found at row
    // 2, column 9, with nine blanks before the text.
    EXPECT_EQ(caller_screen().row_text(2), "         Quorvath");
    EXPECT_EQ(caller_screen().attr_at(2, 9), 0x0E);
    EXPECT_EQ(local_row_text(3), "         Quorvath");
}

TEST_F(OutputLineTest, ClsWithoutAnsiSendsTheCallerOneFormFeed) {
    ansi_enabled = 0;
    term_cls();
    let_the_line_run();
    EXPECT_EQ(caller_received(), "\f");
}

TEST_F(OutputLineTest, AfterTheCarrierIsLostOnlyTheLocalScreenShows) {
    pc::sim_line::set_dcd(false);
    // Ten tests nine ticks apart take 90 ticks, about 4.9 s, so 6 s are enough for the loss to be
    // noticed.
    pc::sleep_ms(6000);  // ten missed carrier tests, nine ticks apart
    ASSERT_TRUE(on(carrier_lost));
    // Taken once the loss is known, so that bytes sent earlier do not count; from here on the line
    // has to stay silent.
    const std::string before = pc::sim_line::line_output();
    term_puts("still here");
    let_the_line_run();
    EXPECT_EQ(pc::sim_line::line_output(), before);
    EXPECT_EQ(local_row_text(1), "still here");
}

}  // namespace
