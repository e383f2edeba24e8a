// SPDX-License-Identifier: MIT
// Whole calls through the main menu, the series box and the ANSI notice,
// played on the local keyboard of the demo node.
#include "game/menu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "calls/harness.h"
#include "pc/core/services.h"

namespace {

using harness::keys;
using harness::when_caller;
using harness::when_local;

// Long enough to reach any screen of these scripts, short enough that no
// idle bell or time-out comes first: a run that stops at a prompt ends
// here with the screen as it was.
constexpr uint64_t stop_at_prompt_ms = 60'000;
// The harness must give this code when the simulated clock reaches the call's limit; a call that
// quits by itself ends with 0 in these tests, so the two endings cannot be mixed up.
constexpr int sim_limit_exit_code = 125;

// The code page 437 bytes of the box characters the screens use.
std::string cp437(const std::string& utf8) {
    // Maps one UTF-8 glyph, several bytes long, to the single byte that stands for it in a screen
    // cell.
    struct Glyph {
        const char* utf8;
        char cp437;
    };
    // A character that is not listed here passes through cp437 byte by byte and would then fill
    // several cells, so a new box character in an expected text needs an entry first.
    static const Glyph glyphs[] = {
        {"╔", '\xC9'}, {"╗", '\xBB'}, {"╚", '\xC8'}, {"╝", '\xBC'}, {"═", '\xCD'}, {"║", '\xBA'},
        {"╠", '\xCC'}, {"╣", '\xB9'}, {"▐", '\xDE'}, {"▌", '\xDD'}, {"▀", '\xDF'}, {"▄", '\xDC'},
        {"▓", '\xB2'},
    };
    std::string out;
    // The header has no step: a matched glyph moves i on by its whole UTF-8 length, any other byte
    // by one.
    for (size_t i = 0; i < utf8.size();) {
        bool matched = false;
        for (const Glyph& g : glyphs) {
            const std::string u = g.utf8;
            // compare stops at the end of the text, so a glyph cut short there does not match and
            // nothing past the end is read.
            if (utf8.compare(i, u.size(), u) == 0) {
                out += g.cp437;
                i += u.size();
                matched = true;
                break;
            }
        }
        if (!matched) out += utf8[i++];
    }
    return out;
}

// Repeats a whole string because a box glyph is several bytes in UTF-8, which the fill constructor
// of std::string, taking one char, cannot repeat.
std::string repeat(const std::string& utf8, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += utf8;
    return s;
}

// The menu as its drawing table places it, cell by cell.
struct Screen {
    // Both arrays count rows and columns from 0, while put and the tests' row numbers count from
    // 1.
    uint8_t ch[25][80];
    uint8_t attr[25][80];

    // Fills the cells with blanks in one attribute, so that a comparison also covers the cells
    // that no put touches: a stray character or colour there shows up as a difference.
    explicit Screen(uint8_t blank_attr) {
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) {
                ch[r][c] = ' ';
                attr[r][c] = blank_attr;
            }
    }
    // Row and column count from 1, as in the ANSI cursor escapes. The text is converted first so
    // that one glyph takes one cell. It has to fit its row, that is column - 1 plus its length in
    // cells may be at most 80: the 54 cells of a frame row put at column 12 end in column 65.
    void put(int row, int column, const std::string& utf8, uint8_t a) {
        const std::string bytes = cp437(utf8);
        for (size_t i = 0; i < bytes.size(); ++i) {
            ch[row - 1][column - 1 + static_cast<int>(i)] = static_cast<uint8_t>(bytes[i]);
            attr[row - 1][column - 1 + static_cast<int>(i)] = a;
        }
    }
};

// PC attributes of the ColorTable entries, as the escapes set them after "\e[0m".
constexpr uint8_t attr_plain = 0x07;
// The high digit of an attribute is the background and the low digit the foreground: 0x3F is
// background 3, cyan, with foreground F, bright white.
constexpr uint8_t attr_frame = 0x3F;       // 20: bright white on cyan
constexpr uint8_t attr_title = 0x1E;       // 15: yellow on blue
constexpr uint8_t attr_help_label = 0x30;  // 27: black on cyan
// Bit 7 is the blink bit, so 0xB4 is 0x80 for blinking plus 0x30 for the cyan background plus 0x04
// for red.
constexpr uint8_t attr_help_word = 0xB4;   // 30: blinking red on cyan
constexpr uint8_t attr_item = 0x3E;        // 22: yellow on cyan
constexpr uint8_t attr_note = 0x3A;        // 23: bright green on cyan
constexpr uint8_t attr_key = 0x31;         // 28: blue on cyan
constexpr uint8_t attr_credit = 0x38;      // 26: dark grey on cyan

// Builds the expected menu from back to front. A later put overwrites both character and attribute
// of the cells it covers, so the frame has to come first, then the labels and items, and the key
// letters last. Rows 22 to 25 stay blank in attr_plain; the prompt on row 22 is checked apart,
// because its text holds times.
Screen menu_screen(const std::string& board, const std::string& series) {
    Screen s(attr_plain);
    // The frame is 54 cells wide: 4 + 46 + 4 here and 1 + 52 + 1 in the rows below, so it runs
    // from column 12 to column 65.
    s.put(1, 12, "╔══╗" + std::string(46, ' ') + "╔══╗", attr_frame);
    for (int row = 2; row <= 17; ++row) s.put(row, 12, "║" + std::string(52, ' ') + "║", attr_frame);
    s.put(18, 12, "╠═[            ]═══[ Current Series:               ]═╣", attr_frame);
    for (int row = 19; row <= 20; ++row) s.put(row, 12, "║" + std::string(52, ' ') + "║", attr_frame);
    s.put(21, 12, "╚" + repeat("═", 52) + "╝", attr_frame);
    s.put(1, 17, "QUORVATH Trivia Door", attr_title);
    // Starts in column 15, right under the ╗ that closes the left corner piece of row 1 (columns
    // 12 to 15).
    s.put(2, 15, "╚════════════════[ ver 1.0 ]═══════════════════╝", attr_title);
    s.put(18, 16, "H = ", attr_help_label);
    // Only the cells of the name itself change to this attribute; the blanks between it and the
    // closing bracket keep that of the frame. A shorter name therefore leaves more cells in the
    // frame's colour.
    s.put(18, 49, series, attr_help_label);
    s.put(18, 20, "HELP", attr_help_word);
    // The bracket stands in column 18, which leaves column 19 blank for the key letter. The letter
    // is put there further down in its own colour.
    s.put(4, 18, "[ ]ick the Question Series to Play", attr_item);
    s.put(6, 18, "[ ]aunting Room (Max of 1 per day)", attr_item);
    s.put(7, 20, "Practice - You might even learn something", attr_note);
    s.put(9, 18, "[ ]ctual Testing Room", attr_item);
    s.put(10, 20, "3 tries per question, 3 min. per try", attr_note);
    s.put(12, 18, "[ ]ragging Room for High Score", attr_item);
    s.put(13, 20, "See who really can call themselves a FAN!", attr_note);
    s.put(15, 18, "[ ]uit ZEMLOK Trivia Door", attr_item);
    // A trailing blank in the board name matters: it gives one more cell the attribute 0x3A in
    // place of the frame's 0x3F, and the cell comparison sees that.
    s.put(16, 20, "Return to " + board, attr_note);
    s.put(4, 19, "P", attr_key);
    s.put(6, 19, "T", attr_key);
    s.put(9, 19, "A", attr_key);
    s.put(12, 19, "B", attr_key);
    s.put(15, 19, "Q", attr_key);
    s.put(19, 14, "Written by Halvard Brisk and Mira Quell", attr_credit);
    s.put(20, 20, "Brisk & Quell Doorworks, 1994", attr_credit);
    return s;
}

// Rows first to last of the result against the expected cells; says
// where they differ.
std::string differences(const harness::Result& r, const Screen& want, int first, int last) {
    // Stays empty when all compared cells agree. The tests compare the result with "", so a
    // failure prints the list of places by itself.
    std::string out;
    int shown = 0;
    for (int row = first; row <= last; ++row)
        for (int col = 1; col <= 80; ++col) {
            const uint8_t gc = r.local.ch[row - 1][col - 1], ga = r.local.attr[row - 1][col - 1];
            const uint8_t wc = want.ch[row - 1][col - 1], wa = want.attr[row - 1][col - 1];
            if (gc == wc && ga == wa) continue;
            // Counts each mismatch but prints the first 12: with 15 wrong cells the text has 12
            // lines and then "3 more".
            if (shown++ < 12) {
                char line[96];
                std::snprintf(line, sizeof line, "(%d,%d): got %02X/%02X want %02X/%02X\n", row, col, gc, ga, wc, wa);
                out += line;
            }
        }
    if (shown > 12) out += std::to_string(shown - 12) + " more\n";
    return out;
}

// Through the opening screen, the log-in and the series box to the menu.
std::vector<harness::Step> to_menu() {
    return harness::to_menu(harness::Side::local, {.player = door_program::Walk::Player::either});
}

// Puts a test's own steps behind a shared beginning. The first list is taken by value, so the
// temporary that to_menu returns is extended and not copied. The right operand has to be spelled
// out as a vector, since a braced list cannot stand beside an operator.
std::vector<harness::Step> operator+(std::vector<harness::Step> a, const std::vector<harness::Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Plays a script against a node directory of its own and hands back the result for checking. A
// test may change the files in the directory between SetUp and run. A test that runs twice has to
// call expect_waiting for the later run, because steps holds the length of the last script.
class MenuCall : public ::testing::Test {
protected:
    // The demo files are in place before the test body starts, so a test can overwrite or remove
    // one of them.
    void SetUp() override { node.copy_demo(); }

    harness::Result run(std::vector<harness::Step> script, uint64_t limit_ms = stop_at_prompt_ms) {
        harness::Call call;
        call.start = harness::december_2026(22, 20, 15);
        call.dir = node.path();
        call.args = {"DOOR.SYS"};
        call.script = std::move(script);
        call.sim_limit_ms = limit_ms;
        // Read from call.script, because script has been moved from by now.
        steps = static_cast<int>(call.script.size());
        return harness::run(call);
    }

    // The run stopped at a prompt after every step of its script.
    void expect_waiting(const harness::Result& r) const {
        // Three things have to agree: the clock ran out, the exit code says so, and the whole
        // script was played. A step whose text never appeared also runs into the limit, and there
        // the step count tells the difference.
        EXPECT_TRUE(r.sim_limit_hit) << r.screen();
        EXPECT_EQ(r.exit_code, sim_limit_exit_code);
        EXPECT_EQ(r.script_steps_done, steps) << r.screen();
    }

    harness::NodeDir node;
    // The number of steps in the last script played, which script_steps_done has to reach.
    int steps = 0;
};

// The fixed part of the screen, rows 1 to 21, is compared exactly, characters and attributes. The
// prompt on row 22 contains times, so its beginning, one word in the middle and its end are
// checked.
TEST_F(MenuCall, MenuMatchesItsDrawingTableCellByCell) {
    const auto r = run(to_menu());

    expect_waiting(r);
    EXPECT_EQ(differences(r, menu_screen("Quorvath Demo Board ", "RADIO Series"), 1, 21), "");
    const std::string prompt = r.row(22);
    // Thirteen blanks put the bracket in column 14, the column that the caller's cursor escape
    // names in EmptyLinePromptsAgainWithoutRedrawing.
    EXPECT_EQ(prompt.substr(0, 14), std::string(13, ' ') + "(") << prompt;
    EXPECT_NE(prompt.find(" used, "), std::string::npos) << prompt;
    EXPECT_EQ(prompt.substr(prompt.size() - 17), "Your Choice ?? >>") << prompt;
    EXPECT_EQ(r.cursor_row, 21);  // 0-based: row 22, after the prompt's two blanks
    // The row text ends with the last >, so its size is also the 0-based column just behind it;
    // the two blanks add 2.
    EXPECT_EQ(r.cursor_col, static_cast<int>(prompt.size()) + 2);
}

// Enter alone is neither a choice nor a rejected key: the menu stays as it is, and no message
// appears.
TEST_F(MenuCall, EmptyLinePromptsAgainOnRow22) {
    const auto r = run(to_menu() + std::vector<harness::Step>{when_local("Your Choice ?? >>", keys("\r"))});

    expect_waiting(r);
    EXPECT_EQ(differences(r, menu_screen("Quorvath Demo Board ", "RADIO Series"), 1, 21), "");
    EXPECT_NE(r.row(22).find("Your Choice ?? >>"), std::string::npos) << r.screen();
    EXPECT_EQ(r.cursor_row, 21);
    EXPECT_FALSE(r.shows("is not allowed"));
}

TEST_F(MenuCall, HelpShowsTheHelpTextThenWaitsOnRow22) {
    const auto r = run(to_menu() + std::vector<harness::Step>{when_local("Your Choice ?? >>", keys("H\r"))});

    expect_waiting(r);
    EXPECT_TRUE(r.shows("QUORVATH Trivia Door  -  How to Play")) << r.screen();
    // The prompt text begins with a blank of its own, so the P stands in column 18 after 17
    // blanks.
    EXPECT_EQ(r.row(22), std::string(16, ' ') + " Press (Enter) to continue:") << r.screen();
}

// The Q is typed on the same line as the H, but it must not reach the menu as a choice. The last
// step sends no keys; it is there to demand that the menu prompt comes back after the pause, and
// if it did not, the step count would fall short.
TEST_F(MenuCall, HelpUsesUpTheStackedQAndTheMenuReturns) {
    const auto r = run(to_menu() + std::vector<harness::Step>{when_local("Your Choice ?? >>", keys("H Q\r")),
                                                              when_local("Press (Enter) to continue", keys("\r")),
                                                              when_local("Your Choice ?? >>", {})});

    expect_waiting(r);
    EXPECT_FALSE(r.shows("THANK YOU")) << r.screen();
    EXPECT_EQ(differences(r, menu_screen("Quorvath Demo Board ", "RADIO Series"), 1, 21), "");
}

TEST_F(MenuCall, HelpWithNsDoesNotPause) {
    std::string help;
    for (int i = 1; i <= 40; ++i) help += "help line " + std::to_string(i) + "\r\n";
    node.write("ZEMLOK.HLP", help);

    const auto paged = run(to_menu() + std::vector<harness::Step>{when_local("Your Choice ?? >>", keys("H\r"))});
    EXPECT_TRUE(paged.shows("More: ")) << paged.screen();
    EXPECT_FALSE(paged.shows("help line 40"));

    // Replaces the step count of the paged run, so expect_waiting may be called for this result
    // but no longer for paged.
    const auto nonstop = run(to_menu() + std::vector<harness::Step>{when_local("Your Choice ?? >>", keys("H NS\r"))});
    expect_waiting(nonstop);
    EXPECT_FALSE(nonstop.shows("More: ")) << nonstop.screen();
    EXPECT_TRUE(nonstop.shows("help line 40"));
    EXPECT_TRUE(nonstop.shows("Press (Enter) to continue"));
}

// The open error takes the place of the help text, and the pause for Enter still follows, so the
// caller gets to read it.
TEST_F(MenuCall, MissingHelpShowsTheOpenError) {
    std::remove((node.path() + "/ZEMLOK.HLP").c_str());

    const auto r = run(to_menu() + std::vector<harness::Step>{when_local("Your Choice ?? >>", keys("H\r"))});

    expect_waiting(r);
    EXPECT_TRUE(r.shows("ERROR: Unable to open: ZEMLOK.HLP")) << r.screen();
    EXPECT_TRUE(r.shows("Press (Enter) to continue"));
}

TEST_F(MenuCall, RejectedKeyDropsTheRestOfTheLine) {
    // The message stands only until the redraw that follows at once; the
    // caller's screen test sees it, here the menu comes back without the Q.
    const auto r = run(to_menu() + std::vector<harness::Step>{when_local("Your Choice ?? >>", keys("X Q\r")),
                                                              when_local("Your Choice ?? >>", {})});

    expect_waiting(r);
    // A Q that was still waiting after the X would have led to the thank-you screen.
    EXPECT_FALSE(r.shows("THANK YOU")) << r.screen();
    EXPECT_EQ(differences(r, menu_screen("Quorvath Demo Board ", "RADIO Series"), 1, 21), "");
}

// TB is one word, so the T alone decides and the call goes on to the practice screen. Had the B
// counted, the high score list would have come up.
TEST_F(MenuCall, OnlyTheFirstCharacterOfAWordCounts) {
    const auto r = run(to_menu() + std::vector<harness::Step>{when_local("Your Choice ?? >>", keys("TB\r")),
                                                              when_local("Press (Enter) to continue", keys("\r")),
                                                              when_local("PRACTICE TEST on: RADIO Series", {})});

    expect_waiting(r);
}

// A missing score list has a message of its own, unlike a missing help file: the general open
// error must not appear beside it.
TEST_F(MenuCall, HighScoreListMissing) {
    std::remove((node.path() + "/zemlok.hs").c_str());

    const auto r = run(to_menu() + std::vector<harness::Step>{when_local("Your Choice ?? >>", keys("B\r"))});

    expect_waiting(r);
    EXPECT_TRUE(r.shows(" HIGH SCORE File NOT Found !?!")) << r.screen();
    EXPECT_FALSE(r.shows("ERROR: Unable to open"));
    EXPECT_TRUE(r.shows("Press (Enter) to continue"));
}

TEST_F(MenuCall, HighScoreListShownFromRow11) {
    node.write("zemlok.hs", "  1. ARIN TESSALDER   9000\r\n");

    const auto r = run(to_menu() + std::vector<harness::Step>{when_local("Your Choice ?? >>", keys("B\r"))});

    expect_waiting(r);
    // row counts from 1, so the first line of the file is expected on the twelfth row of the
    // screen, with its two leading blanks kept.
    EXPECT_EQ(r.row(12), "  1. ARIN TESSALDER   9000") << r.screen();
    EXPECT_TRUE(r.shows("Press (Enter) to continue"));
}

// The call ends by itself here, so expect_waiting does not fit: the exit code has to be 0, and the
// step count is checked directly.
TEST_F(MenuCall, LowerCaseQQuitsWithTheThankYouScreen) {
    const auto r = run(to_menu() + std::vector<harness::Step>{when_local("Your Choice ?? >>", keys("q\r")),
                                                              when_local("THANK YOU", keys("\r"))});

    EXPECT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_EQ(r.script_steps_done, steps);
    EXPECT_TRUE(r.shows("Returning to Quorvath Demo Board ....")) << r.screen();
}

// No Enter is sent after the Q, so the call is still paused on this screen when the clock runs out
// and the rows can be read.
TEST_F(MenuCall, ThankYouScreenLayout) {
    const auto r = run(to_menu() + std::vector<harness::Step>{when_local("Your Choice ?? >>", keys("Q\r"))});

    expect_waiting(r);
    EXPECT_EQ(r.row(3), std::string(19, ' ') + "INTRODUCING A REAL FAN and A GREAT GUY");
    EXPECT_EQ(r.row(6), std::string(17, ' ') + "We would like to take a couple seconds and say");
    EXPECT_EQ(r.row(8), std::string(34, ' ') + "THANK YOU");
    // The indexes count from 0: row 8, column 35, the T that follows the 34 blanks. Bit 7 of the
    // attribute is the blink bit; the colours are left open.
    EXPECT_EQ(r.local.attr[7][34] & 0x80, 0x80) << "THANK YOU blinks";
    EXPECT_EQ(r.row(12), std::string(17, ' ') + "the many, many hours he has spent putting");
    EXPECT_EQ(r.row(14), std::string(17, ' ') + "together the truly challenging trivia questions");
    EXPECT_EQ(r.row(16), std::string(17, ' ') + "used in this door!  Without users/friends such");
    // The text before the comma is not fixed here; the loop below looks for the name in this row.
    EXPECT_NE(r.row(18).find(", this door would NOT have been possible."), std::string::npos) << r.row(18);
    for (int row : {4, 10, 18, 20}) EXPECT_NE(r.row(row).find("Edric"), std::string::npos) << "row " << row;
    EXPECT_EQ(r.row(22), std::string(17, ' ') + " Press (Enter) to continue:");
}

// The series box.

TEST_F(MenuCall, SeriesOneThenQShowsTvSeriesInTheMenu) {
    // The walk is written out, since to_menu would go through the series box by itself. The Q
    // waits for the redrawn box with the new series, so it cannot be typed before the choice of 1
    // has taken effect.
    const auto r = run({when_local("Press (Enter) to continue", keys("\r")),
                        when_local("WELCOME", keys("\r")),
                        when_local("Which Series of Questions", keys("1\r")),
                        when_local("Current:  TV Series", keys("Q\r")), when_local("Your Choice ?? >>", {})});

    expect_waiting(r);
    EXPECT_EQ(differences(r, menu_screen("Quorvath Demo Board ", "TV Series"), 1, 21), "");
}

// Nothing is typed at the box, so it still stands when the run stops. Each row is compared as
// text, and three sample cells stand for the colours.
TEST_F(MenuCall, SeriesBoxLayout) {
    const auto r = run({when_local("Press (Enter) to continue", keys("\r")),
                        when_local("WELCOME", keys("\r")),
                        when_local("Which Series of Questions", {})});

    expect_waiting(r);
    // Nineteen blanks put the left edge in column 20. With 36 cells between the edges the box ends
    // in column 57.
    const std::string pad(19, ' ');
    EXPECT_EQ(r.row(4), pad + cp437("▐" + repeat("▀", 36) + "▌"));
    EXPECT_EQ(r.row(5), pad + cp437("▐    Current:  RADIO Series          ▌"));
    EXPECT_EQ(r.row(8), pad + cp437("▐        QUORVATH                    ▌"));
    EXPECT_EQ(r.row(11), pad + cp437("▐  Which Series of Questions ?   ▓   ▌"));
    EXPECT_EQ(r.row(12), pad + cp437("▐" + repeat("▄", 36) + "▌"));
    EXPECT_EQ(r.row(14), pad + cp437("▐    [1] Covers Television Series    ▌"));
    EXPECT_EQ(r.row(16), pad + cp437("▐    [2] Covers the Radio Scripts    ▌"));
    EXPECT_EQ(r.row(18), pad + cp437("▐    [3] Covers the BOOKs            ▌"));
    EXPECT_EQ(r.row(20), pad + cp437("▐    [Q]uit to play Trivia!          ▌"));
    EXPECT_EQ(r.row(22), pad + cp437("▐" + repeat("▄", 36) + "▌"));
    EXPECT_EQ(r.local.attr[3][19], 0x1F) << "white on blue";
    // Row 5, column 35: after the 19 blanks come the edge, 4 blanks, the 8 characters of
    // "Current:" and 2 blanks, 34 cells in all, so index 34 is the first letter of the name.
    EXPECT_EQ(r.local.attr[4][34], 0x1E) << "the series name in yellow on blue";
    // Row 14: the edge has index 19, the bracket 24 and the digit 25.
    EXPECT_EQ(r.local.attr[13][25], 0x1E) << "the key in yellow on blue";
    EXPECT_EQ(r.cursor_row, 10);  // 0-based: the cell of the ▓
    // 19 blanks, the edge, 2 blanks, 27 characters of question and 3 more blanks make 52 cells
    // before the ▓.
    EXPECT_EQ(r.cursor_col, 52);
}

// The box opens with the radio series already current, so the script first changes to 1; otherwise
// the text of the last step would be there from the start and prove nothing about the 2. The Q
// behind the 2 must not leave the box, so the menu prompt may not appear.
TEST_F(MenuCall, SeriesTwoThenQOnOneLineRedrawsAndWaits) {
    const auto r = run({when_local("Press (Enter) to continue", keys("\r")),
                        when_local("WELCOME", keys("\r")),
                        when_local("Which Series of Questions", keys("1\r")),
                        when_local("Current:  TV Series", keys("2 Q\r")),
                        when_local("Current:  RADIO Series", {})});

    expect_waiting(r);
    EXPECT_TRUE(r.shows("Which Series of Questions")) << r.screen();
    EXPECT_FALSE(r.shows("Your Choice ?? >>"));
}

// Unlike the main menu, which redraws at once after a rejected key, the series box gives way to
// the message and a pause.
TEST_F(MenuCall, SeriesRejectedKeyWaitsForEnter) {
    const auto r = run({when_local("Press (Enter) to continue", keys("\r")),
                        when_local("WELCOME", keys("\r")),
                        when_local("Which Series of Questions", keys("X\r"))});

    expect_waiting(r);
    EXPECT_TRUE(r.shows("(X) is not allowed!  Try again:")) << r.screen();
    EXPECT_TRUE(r.shows("Press (Enter) to continue"));
    EXPECT_FALSE(r.shows("Which Series of Questions"));
}

TEST_F(MenuCall, SeriesThreeShowsTheBooksNotice) {
    const auto r = run({when_local("Press (Enter) to continue", keys("\r")),
                        when_local("WELCOME", keys("\r")),
                        when_local("Which Series of Questions", keys("3\r"))});

    expect_waiting(r);
    EXPECT_TRUE(r.shows("The Books of Quorvath")) << r.screen();
    // The same place as the pause after the help text.
    EXPECT_EQ(r.row(22), std::string(16, ' ') + " Press (Enter) to continue:") << r.screen();
}

TEST_F(MenuCall, MenuPBringsBackTheSeriesBox) {
    const auto r = run(to_menu() + std::vector<harness::Step>{when_local("Your Choice ?? >>", keys("P\r")),
                                                              when_local("Which Series of Questions", {})});

    expect_waiting(r);
}

// A caller on the line: what the caller's own terminal receives.

constexpr uint64_t caller_stop_ms = 150'000;  // the screens take a while at 2400 bps
// Erases the screen and homes the cursor. The tests count this sequence in the caller's bytes to
// tell how often a screen was drawn afresh.
constexpr const char* clear_screen = "\x1b[2J\x1b[H";

// Counts matches that do not overlap, as each search starts behind the last match: "aa" occurs
// twice in "aaaa". The needle must not be empty, or the search would stay at one place for ever.
size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

// Plays the same door over the simulated line, with the steps answered from the caller's side.
// call stands in for run and also sets steps, so expect_waiting works for both.
class CallerMenu : public MenuCall {
protected:
    // The base has to copy the demo files first, because the DOOR.SYS written here is meant to
    // replace the demo's.
    void SetUp() override {
        MenuCall::SetUp();
        node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    }
    harness::Result call(std::vector<harness::Step> script) {
        harness::Call c;
        c.start = harness::december_2026(22, 20, 15);
        c.dir = node.path();
        c.args = {"--line=sim", "DOOR.SYS"};
        c.script = std::move(script);
        // At 2400 bps and ten bits a character, a full screen of 2000 characters takes more than
        // eight seconds to send, so the limit for local runs would be too tight.
        c.sim_limit_ms = caller_stop_ms;
        steps = static_cast<int>(c.script.size());
        return harness::run(c);
    }
    // The empty answer in the last step types nothing, so the call is left standing at the menu
    // prompt; tests add their own steps behind it.
    static std::vector<harness::Step> caller_to_menu() {
        return {when_caller("Press (Enter) to continue", "\r"), when_caller("WELCOME", "\r"),
                when_caller("Which Series of Questions", "Q\r"), when_caller("Your Choice ?? >>", "")};
    }
};

// The caller's screen is rebuilt from the bytes received, so this also checks that the escapes set
// the right colours. differences reads the local screen of a result and cannot be used here; the
// wrong cells are just counted.
TEST_F(CallerMenu, CallerSeesTheSameMenu) {
    const auto r = call(caller_to_menu());

    expect_waiting(r);
    const pc::ScreenModel screen = r.caller_screen();
    const Screen want = menu_screen("Quorvath Demo Board ", "RADIO Series");
    int wrong = 0;
    for (int row = 1; row <= 21; ++row)
        for (int col = 1; col <= 80; ++col) {
            wrong += screen.char_at(row - 1, col - 1) != want.ch[row - 1][col - 1] ||
                     screen.attr_at(row - 1, col - 1) != want.attr[row - 1][col - 1];
        }
    EXPECT_EQ(wrong, 0) << screen.text();
}

// The two calls differ by one Enter. The extra Enter must add one prompt and no clear screen,
// which shows that the menu was not drawn again.
TEST_F(CallerMenu, EmptyLinePromptsAgainWithoutRedrawing) {
    const auto once = call(caller_to_menu());
    auto script = caller_to_menu();
    script.push_back(when_caller("Your Choice ?? >>", "\r"));
    const auto twice = call(script);

    expect_waiting(twice);
    EXPECT_EQ(count_of(twice.caller_bytes, clear_screen), count_of(once.caller_bytes, clear_screen));
    EXPECT_EQ(count_of(twice.caller_bytes, "Your Choice ?? >>"), count_of(once.caller_bytes, "Your Choice ?? >>") + 1);
    // Once for the first prompt and once for the repeated one.
    EXPECT_EQ(count_of(twice.caller_bytes, "\x1b[22;14H"), 2u);
}

TEST_F(CallerMenu, RejectedKeyRedrawsAtOnceAndDropsTheRest) {
    const auto once = call(caller_to_menu());
    auto script = caller_to_menu();
    script.push_back(when_caller("Your Choice ?? >>", "X Q\r"));
    const auto r = call(script);

    expect_waiting(r);
    // Keeps what was sent after the menu prompt stood. The length of the first call's stream marks
    // the place, so both calls have to send equally many bytes up to there.
    const std::string after = r.caller_bytes.substr(once.caller_bytes.size());
    const size_t message = after.find("(X) is not allowed!  Try again:");
    ASSERT_NE(message, std::string::npos);
    // If a clear screen came before the message, the first search would find an earlier place than
    // the second. Both would also agree if there were none at all, which the count of exactly one
    // rules out.
    EXPECT_EQ(after.find(clear_screen), after.find(clear_screen, message)) << "the redraw follows the message";
    EXPECT_EQ(count_of(after, clear_screen), 1u);
    EXPECT_EQ(after.find("THANK YOU"), std::string::npos);
    EXPECT_EQ(after.find("Press (Enter)"), std::string::npos) << "the menu does not wait";
}

// More text than the transmit queue holds, so the display is still
// running when the caller's Ctrl-K arrives.
TEST_F(CallerMenu, CallersCtrlKStopsTheHelpTextAndDropsWhatIsQueued) {
    // The file comes to 8892 bytes, more than half a minute of sending at 2400 bps.
    std::string help;
    for (int i = 1; i <= 200; ++i) help += "help line " + std::to_string(i) + std::string(30, '.') + "\r\n";
    node.write("ZEMLOK.HLP", help);
    auto script = caller_to_menu();
    script.push_back(when_caller("Your Choice ?? >>", "H NS\r"));
    script.push_back(when_caller("help line 3.", "\x0b"));
    script.push_back(when_caller("Press (Enter) to continue", ""));
    const auto r = call(script);

    expect_waiting(r);
    EXPECT_EQ(r.caller_bytes.find("help line 200"), std::string::npos);
    EXPECT_EQ(r.caller_bytes.find("help line 60."), std::string::npos) << "the queued text is dropped";
}

TEST_F(CallerMenu, CallerAnswersTheMorePrompt) {
    std::string help;
    for (int i = 1; i <= 30; ++i) help += "help line " + std::to_string(i) + "\r\n";
    node.write("ZEMLOK.HLP", help);
    auto script = caller_to_menu();
    script.push_back(when_caller("Your Choice ?? >>", "H\r"));
    script.push_back(when_caller("(NS)nonstop?", "\r"));
    script.push_back(when_caller("Press (Enter) to continue", ""));
    const auto r = call(script);

    expect_waiting(r);
    const std::string& b = r.caller_bytes;
    const size_t more = b.find("More: ");
    ASSERT_NE(more, std::string::npos);
    // The first page holds 23 lines. The line end is part of the search text, so the whole line
    // has to stand before the prompt.
    EXPECT_LT(b.find("help line 23\r\n"), more);
    EXPECT_GT(b.find("help line 24\r\n"), more);
    EXPECT_NE(b.find("help line 30\r\n"), std::string::npos);
}

// The ANSI notice, for a caller whose drop file says no ANSI.

class AnsiNotice : public MenuCall {
protected:
    // Copies the demo first and then replaces its DOOR.SYS, as the caller's tests do.
    void SetUp() override {
        MenuCall::SetUp();
        node.write("DOOR.SYS", harness::door_sys({{20, "NG"}}));
    }
    // The opening screen comes before the notice, so the answer under test is typed in the second
    // step.
    static std::vector<harness::Step> to_notice(const std::string& answer) {
        return {when_local("Press (Enter) to continue", keys("\r")),
                when_local("(C)=continue / any other key to Quit >>", keys(answer))};
    }
};

TEST_F(AnsiNotice, CContinuesToTheLogIn) {
    // Either case is accepted, and of a longer word the first letter decides. The script is built
    // anew in each round, because a step is added to it.
    for (const char* answer : {"C\r", "c\r", "cont\r"}) {
        auto script = to_notice(answer);
        script.push_back(when_local("WELCOME", {}));
        const auto r = run(script);
        expect_waiting(r);
    }
}

// Enter counts as any other key and quits. The call ends by itself, so the code is 0 and not that
// of the clock limit.
TEST_F(AnsiNotice, EnterAloneEndsTheCallWithCodeZero) {
    const auto r = run(to_notice("\r"));

    EXPECT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_EQ(r.script_steps_done, steps);
    EXPECT_FALSE(r.shows("WELCOME"));
    EXPECT_TRUE(r.shows("Returning to Quorvath Demo Board ....")) << r.screen();
}

TEST_F(AnsiNotice, ShowsTheNoticeText) {
    // The one Enter leaves the opening screen; the notice is then unanswered and still on the
    // screen when the run stops.
    const auto r = run({when_local("Press (Enter) to continue", keys("\r"))});

    expect_waiting(r);
    EXPECT_TRUE(r.shows("You are in NON Graphics mode -")) << r.screen();
    EXPECT_TRUE(r.shows("    This DOOR uses **Extensive ANSI** Calls"));
    EXPECT_TRUE(r.shows("    If you have ANSI.SYS loaded or if you have ANSI Capabilities"));
    EXPECT_TRUE(r.shows("    then please continue by pressing (C)"));
    EXPECT_TRUE(r.shows("    or press any other key to return to BBS..."));
    EXPECT_TRUE(r.shows("    Your Choice >> (C)=continue / any other key to Quit >>"));
}

}  // namespace
