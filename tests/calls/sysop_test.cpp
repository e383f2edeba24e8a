// SPDX-License-Identifier: MIT
// Whole calls with the sysop at the keyboard: the status line as each kind
// of drop file fills it, its pages and flags, the board's switches written
// back, the return key, chat with a caller and the DOS shell.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calls/harness.h"
#include "pc/core/services.h"

namespace {

using harness::after;
using harness::keys;
using harness::snap;
using harness::Step;
using harness::when_caller;
using harness::when_local;
using harness::with_break;

constexpr uint8_t status_colour = 0x70;  // black on grey
constexpr uint8_t node_colour = 0x0B;    // bright cyan on black
// The same colours as status_colour with the blink bit set: 0x70 | 0x80 = 0xF0.
constexpr uint8_t warning_colour = 0xF0; // blinking black on grey

// A PCBOARD.SYS record in the integer layout: JOHN DOE at 2400 bps with
// error correction on node 1, COM1, logged on at 20:55.
struct PcboardSys {
    // The whole record is filled with blanks before any field is set, so bytes no setter touches
    // read as spaces and not as zeros.
    uint8_t b[144];
    PcboardSys() {
        std::memset(b, ' ', sizeof b);
        text(0, "-1").text(2, " 0").text(4, " 0").text(6, " 0");
        text(9, "-1").text(11, "Y").text(13, "19200").text(18, "2400 ").word(23, 57);
        text(25, "JOHN").word(54, -10).text(56, "20:55").text(84, "JOHN DOE");
        word(109, 60).byte(111, 1).text(112, "00:00").text(117, " 0").text(119, " 0").text(125, "1");
    }
    // Copies just the characters of `s`, with no padding and no zero at the end. A shorter text
    // leaves the tail of the old one, and offset plus length must stay within 144. Returning *this
    // lets a test chain its changes onto the default record.
    PcboardSys& text(int offset, const std::string& s) {
        std::memcpy(b + offset, s.data(), s.size());
        return *this;
    }
    // Stores 16 bits with the low byte first: 57 becomes 39 00 and -10 becomes F6 FF.
    PcboardSys& word(int offset, int value) {
        b[offset] = static_cast<uint8_t>(value & 0xFF);
        b[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
        return *this;
    }
    PcboardSys& byte(int offset, uint8_t value) {
        b[offset] = value;
        return *this;
    }
    // The length is given because the record holds zero bytes, at which a plain C string would
    // end.
    std::string bytes() const { return std::string(reinterpret_cast<const char*>(b), sizeof b); }
};

std::string lines(const std::vector<std::string>& rows) {
    std::string out;
    // The last row gets its CR LF as well, and an empty string still makes a line, so the line
    // numbers hold.
    for (const auto& r : rows) out += r + "\r\n";
    return out;
}

// CALLINFO.BBS for the same caller, with a city and security 110.
std::string callinfo_bbs() {
    std::vector<std::string> l(38, "");
    l[0] = "JOHN DOE";
    l[1] = "0";  // 2400 bps
    l[2] = "BRANX CITY";
    l[3] = "110";
    l[4] = "60";
    l[5] = "COLOR";
    l[7] = "57";
    l[22] = "23";
    l[26] = "X";
    l[28] = "R";
    l[29] = "COM1";
    l[31] = "19200";
    l[32] = "X";
    l[33] = "Y";
    l[36] = "1";
    return lines(l);
}

// A status row as it must be: text and attribute of every cell.
struct Row {
    std::string text;
    uint8_t attr[80];
    // resize brings the text to exactly 80 columns: a short one is filled with blanks, a long one
    // cut.
    Row(std::string t, uint8_t fill) : text(std::move(t)) {
        text.resize(80, ' ');
        std::memset(attr, fill, sizeof attr);
    }
    // Columns count from 1 and both ends are included: colour(1, 2, a) changes attr[0] and
    // attr[1].
    Row& colour(int first, int last, uint8_t a) {
        for (int c = first; c <= last; ++c) attr[c - 1] = a;
        return *this;
    }
};

// Text that starts at a column (1-based) of an otherwise blank row.
std::string placed(std::vector<std::pair<int, std::string>> parts) {
    std::string row(80, ' ');
    // Overwrites in place, so "21:07" at column 69 fills columns 69 to 73. A part must end by
    // column 80, as replace would otherwise lengthen the row; where parts overlap, the later one
    // wins.
    for (const auto& [column, text] : parts) row.replace(static_cast<size_t>(column - 1), text.size(), text);
    return row;
}

// Every cell of screen row r against the expected row; the mismatches
// named by column.
std::string cell_differences(const harness::Screen& s, int r, const Row& want) {
    // Stays empty when all 80 cells match, so callers compare the result with "" and a failure
    // lists each wrong cell with both values.
    std::string out;
    for (int c = 1; c <= 80; ++c) {
        // The character array counts from 0 and attr_at() from 1, hence the different indices for
        // the same cell.
        const char got = static_cast<char>(s.ch[r - 1][c - 1]);
        if (got != want.text[c - 1] || s.attr_at(r, c) != want.attr[c - 1]) {
            char line[96];
            std::snprintf(line, sizeof line, "row %d col %d: '%c' %02X, want '%c' %02X\n", r, c, got, s.attr_at(r, c),
                          want.text[c - 1], want.attr[c - 1]);
            out += line;
        }
    }
    return out;
}

void expect_rows(const harness::Screen& s, const Row& r24, const Row& r25) {
    EXPECT_EQ(cell_differences(s, 24, r24), "") << s.text();
    EXPECT_EQ(cell_differences(s, 25, r25), "") << s.text();
}

// Row 25 of the caller page: the date, what follows it, the help key and the title.
Row caller_row25(const std::string& after_date) {
    // The date fills columns 1 to 8, so `after_date` starts at column 9 and has 37 columns before
    // the help key at 46 writes over it.
    return Row(placed({{1, "12/22/26" + after_date}, {46, "ALT-H=Help"}, {63, "ZEMLOK Trivia 1.0"}}), status_colour);
}

class SysopCall : public ::testing::Test {
protected:
    void SetUp() override {
        node.copy_demo();
        // A COMSPEC in the tester's environment would make F5 run a real program. Only the test
        // that sets it itself is to have one, and TearDown takes it away again for the tests after
        // it.
        unsetenv("COMSPEC");
    }
    void TearDown() override { unsetenv("COMSPEC"); }

    // Each call starts on 22 December at 21:07, the date and clock the expected rows carry. With
    // `line` false there is no simulated line and the door runs in local mode.
    harness::Result call(const std::string& drop_file, std::vector<Step> script, bool line = true) {
        harness::Call c;
        c.start = harness::december_2026(22, 21, 7);
        c.dir = node.path();
        if (line) c.args.push_back("--line=sim");
        c.args.push_back(drop_file);
        c.script = std::move(script);
        // Ten minutes of simulated time; a script whose awaited text never comes ends there
        // instead of running on.
        c.sim_limit_ms = 600'000;
        return harness::run(c);
    }

    // Waits on the opening screen, keeps it, then the sysop's keys.
    static std::vector<Step> at_opening(std::vector<uint16_t> k) {
        // The picture is taken before the keys go in, so it shows the screen they were pressed on
        // and not their effect.
        return {snap(when_local("Press (Enter) to continue", std::move(k)))};
    }

    harness::NodeDir node;
};

TEST_F(SysopCall, PcboardCallerPage) {
    node.write("PCBOARD.SYS", PcboardSys().bytes());
    const auto r = call("PCBOARD.SYS", at_opening({pc::key::f8}));
    ASSERT_EQ(r.snapshots.size(), 1u) << r.screen();
    // 21:07 is the start of the call and 20:55 the log-on time from offset 56 of the record. Only
    // the node number in columns 1 and 2 has a colour of its own.
    const Row r24 = Row(placed({{1, "1 (2400E) JOHN DOE"}, {69, "21:07"}, {75, "20:55"}}), status_colour)
                        .colour(1, 2, node_colour);
    expect_rows(r.snapshots[0], r24, caller_row25(""));
    EXPECT_TRUE(r.caller_screen().contains("Sysop has requested your return to the board..."));
}

TEST_F(SysopCall, TheSysopsOwnRecordShowsSysop) {
    // The word at offset 23 changes from 57 to 1. The name in the record is still JOHN DOE, yet
    // the row shows SYSOP.
    node.write("PCBOARD.SYS", PcboardSys().word(23, 1).bytes());
    const auto r = call("PCBOARD.SYS", at_opening({pc::key::f8}));
    ASSERT_EQ(r.snapshots.size(), 1u) << r.screen();
    const Row r24 = Row(placed({{1, "1 (2400E) SYSOP"}, {69, "21:07"}, {75, "20:55"}}), status_colour)
                        .colour(1, 2, node_colour);
    expect_rows(r.snapshots[0], r24, caller_row25(""));
}

TEST_F(SysopCall, GenericSysCallerPageAndItsSwitches) {
    // This file names no caller, so the door asks; the answer in small letters appears in capitals
    // on the status line.
    node.write("GENERIC.SYS", lines({"", "COM1:", "60"}));
    const auto r = call("GENERIC.SYS", {when_caller("Please enter first and last name (MAX 25) ->", "john doe\r"),
                                        snap(when_local("Press (Enter) to continue", {pc::key::f7, pc::key::f4, pc::key::f3})),
                                        snap(after(500, {pc::key::f8}))});
    ASSERT_EQ(r.snapshots.size(), 2u) << r.screen();
    // No speed block, the node's two blanks in the status colour, no Sec=.
    const Row r24 = Row(placed({{4, "JOHN DOE"}, {69, "21:07"}, {75, "21:07"}}), status_colour);
    expect_rows(r.snapshots[0], r24, caller_row25(""));
    // Ten blanks after the date put the letters at column 19. They stand in a fixed order, not in
    // the order F7, F4, F3 in which the keys were pressed.
    expect_rows(r.snapshots[1], r24, caller_row25(std::string(10, ' ') + "(A)(B)(P)"));
}

TEST_F(SysopCall, CallinfoShowsTheSecurityAndHasNoBoardKeys) {
    node.write("CALLINFO.BBS", callinfo_bbs());
    const auto r = call("CALLINFO.BBS", {snap(when_local("Press (Enter) to continue", {pc::key::f3, pc::key::f4,
                                                                                       pc::key::alt_n})),
                                         snap(after(500, {pc::key::f8}))});
    ASSERT_EQ(r.snapshots.size(), 2u) << r.screen();
    // The city follows the name after a dash. The file gives no log-on time, so column 75 repeats
    // the start of the call.
    const Row r24 = Row(placed({{1, "1 (2400E) JOHN DOE - BRANX CITY"}, {69, "21:07"}, {75, "21:07"}}), status_colour)
                        .colour(1, 2, node_colour);
    expect_rows(r.snapshots[0], r24, caller_row25("  Sec=110"));
    // F3, F4 and Alt-N are no hot keys here: the status line is unchanged.
    expect_rows(r.snapshots[1], r24, caller_row25("  Sec=110"));
}

TEST_F(SysopCall, Door32ShowsTheAliasAndTheSecurityAndHasNoBoardKeys) {
    // The file holds a real name and an alias, and the row shows the alias. The last line, 3, is
    // the node; the speed 38400 stands without the E of an error-corrected line.
    node.write("DOOR32.SYS", lines({"2", "0", "38400", "Vethrin BBS", "7", "Talia Vorne", "ZORBLAX", "100", "60", "1",
                                    "3"}));
    const auto r = call("DOOR32.SYS", {snap(when_local("Press (Enter) to continue", {pc::key::f3, pc::key::alt_n})),
                                       snap(harness::after(500, {pc::key::f8}))});
    ASSERT_EQ(r.snapshots.size(), 2u) << r.screen();
    const Row r24 = Row(placed({{1, "3 (38400) ZORBLAX"}, {69, "21:07"}, {75, "21:07"}}), status_colour)
                        .colour(1, 2, node_colour);
    expect_rows(r.snapshots[0], r24, caller_row25("  Sec=100"));
    expect_rows(r.snapshots[1], r24, caller_row25("  Sec=100"));
}

TEST_F(SysopCall, AltHPagesHelpComAndBackToTheCaller) {
    node.write("PCBOARD.SYS", PcboardSys().bytes());
    // A snapshot comes before its step's keys, so each one shows the page the previous Alt-H
    // turned to: help, COM status, caller.
    const auto r = call("PCBOARD.SYS", {when_local("Press (Enter) to continue", {pc::key::alt_h}),
                                        snap(after(300, {pc::key::alt_h})), snap(after(300, {pc::key::alt_h})),
                                        snap(after(300, {pc::key::f8}))});
    ASSERT_EQ(r.snapshots.size(), 3u) << r.screen();
    expect_rows(r.snapshots[0],
                Row(placed({{1, "1  Alt ->  N=Next X=DOS H=Com port status"}}), status_colour).colour(1, 2, node_colour),
                Row(placed({{3, " F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat"}}),
                    status_colour));
    // The two speeds come from different fields of the record: 19200 at offset 13 is the DTE rate,
    // 2400 at offset 18 the carrier.
    expect_rows(r.snapshots[1],
                Row(placed({{1, "1  DTE Baud: 19200"}, {20, " ErrCorr: Yes"}, {50, " CTS: 1 DCD: 1"}}), status_colour)
                    .colour(1, 2, node_colour),
                Row(placed({{3, " Carrier : 2400"}, {20, " Uart   : 16550A FIFO enabled"}, {50, " DSR: 1 DTR: 1"}}),
                    status_colour));
    // The third press closes the circle of three pages; the FLOW test counts on that.
    expect_rows(r.snapshots[2],
                Row(placed({{1, "1 (2400E) JOHN DOE"}, {69, "21:07"}, {75, "20:55"}}), status_colour)
                    .colour(1, 2, node_colour),
                caller_row25(""));
}

TEST_F(SysopCall, TheSysopFlagBlinksTogglesAndGoesBackToTheBoard) {
    node.write("PCBOARD.SYS", PcboardSys().bytes());
    const auto r = call("PCBOARD.SYS", {when_local("Press (Enter) to continue", {pc::key::alt_n}),
                                        snap(after(300, {pc::key::alt_n})),   // N shown
                                        snap(after(300, {pc::key::alt_n})),   // pressed again: off
                                        after(300, {pc::key::alt_x}),         // N again, then X over it
                                        snap(after(300, {pc::key::f4})),
                                        snap(after(300, {pc::key::f8}))});
    ASSERT_EQ(r.snapshots.size(), 4u) << r.screen();
    const Row plain = Row(placed({{1, "1 (2400E) JOHN DOE"}, {69, "21:07"}, {75, "20:55"}}), status_colour)
                          .colour(1, 2, node_colour);
    Row with_n = plain;
    // Index 73 is column 74, the one blank between the clock in columns 69 to 73 and the log-on
    // time at 75.
    with_n.text[73] = 'N';
    with_n.colour(74, 74, warning_colour);
    // Starts from the row with N, because X takes the same cell and colour: the flag holds one
    // letter at a time.
    Row with_x = with_n;
    with_x.text[73] = 'X';
    expect_rows(r.snapshots[0], with_n, caller_row25(""));
    expect_rows(r.snapshots[1], plain, caller_row25(""));
    expect_rows(r.snapshots[2], with_x, caller_row25(""));
    // F4 redraws the caller page: the stored X and the page bell's (B).
    expect_rows(r.snapshots[3], with_x, caller_row25(std::string(10, ' ') + "(B)"));

    // The board reads the sysop's choices back from PCBOARD.SYS.
    const std::string back = node.read("PCBOARD.SYS");
    ASSERT_EQ(back.size(), 144u);
    // The record began with "-1 0 0 0" and a blank. F4 has turned the switch at offset 4 from " 0"
    // to "-1", and the X stands at offset 8.
    EXPECT_EQ(back.substr(0, 9), "-1 0-1 0X");
}

TEST_F(SysopCall, TheComPageShowsFlowWhileTheCallerHoldsOutput) {
    node.write("PCBOARD.SYS", PcboardSys().bytes());
    Step xoff = when_local("Press (Enter) to continue", {});
    // 0x13 is XOFF, with which a terminal asks the other side to stop sending.
    xoff.caller_bytes = "\x13";
    Step resume = after(300, {});
    resume.caller_bytes = "x";
    // Two presses of Alt-H lead to the COM page while output is held. After the caller's byte,
    // three more go through the caller and help pages and back, which forces the page to be drawn
    // anew.
    const auto r = call("PCBOARD.SYS", {xoff, after(300, {pc::key::alt_h, pc::key::alt_h}), snap(resume),
                                        after(300, {pc::key::alt_h, pc::key::alt_h, pc::key::alt_h}),
                                        snap(after(300, {pc::key::f8}))});
    ASSERT_EQ(r.snapshots.size(), 2u) << r.screen();
    const Row r24 = Row(placed({{1, "1  DTE Baud: 19200"}, {20, " ErrCorr: Yes"}, {50, " CTS: 1 DCD: 1"}}),
                        status_colour)
                        .colour(1, 2, node_colour);
    const Row flowing = Row(placed({{3, " Carrier : 2400"}, {20, " Uart   : 16550A FIFO enabled"},
                                    {50, " DSR: 1 DTR: 1"}}),
                            status_colour);
    // The same row as `flowing` but for columns 67 to 70, where the word blinks.
    Row held = Row(placed({{3, " Carrier : 2400"}, {20, " Uart   : 16550A FIFO enabled"}, {50, " DSR: 1 DTR: 1"},
                           {67, "FLOW"}}),
                   status_colour)
                   .colour(67, 70, warning_colour);
    expect_rows(r.snapshots[0], r24, held);
    // The caller's next byte lets output go on; the page drawn again shows no FLOW.
    expect_rows(r.snapshots[1], r24, flowing);
}

TEST_F(SysopCall, InLocalModeTheComPageHasNoUart) {
    // "Local" is as long as the "2400 " it replaces, so nothing of the old speed is left in the
    // field.
    node.write("PCBOARD.SYS", PcboardSys().text(18, "Local").text(125, "0").bytes());
    const auto r = call("PCBOARD.SYS",
                        {when_local("Press (Enter) to continue", {pc::key::alt_h, pc::key::alt_h}),
                         snap(after(300, {pc::key::f8}))},
                        false);
    ASSERT_EQ(r.snapshots.size(), 1u) << r.screen();
    // The lengths are those of the expected texts: 10 characters up to the value and 3 for N/A,
    // then 11 and 5 for the carrier.
    EXPECT_EQ(r.snapshots[0].at(25, 20, 13), " Uart   : N/A");
    EXPECT_EQ(r.snapshots[0].at(25, 3, 16), " Carrier : Local");
}

// Through the opening screen, the log-in and the series box to the menu,
// answered by the caller on the line.
std::vector<Step> caller_to_menu() {
    return harness::to_menu(harness::Side::caller, {.player = door_program::Walk::Player::either});
}

// A DOOR.SYS converted to CR LF twice, with a CR inside the name and the
// city: the status row keeps its columns and the player file its bytes.
TEST_F(SysopCall, ControlBytesInTheDropFileReachNeitherTheStatusLineNorThePlayerFile) {
    std::string file = harness::door_sys({{1, "COM1:"}, {10, "ORIN\r KELD"}, {11, "Dun\rmere, QV"}});
    // Doubles the CR of each line end. After the insertion CR CR LF fills p to p + 2, so the
    // search goes on at p + 3; from p + 1 it would find the same line end again and never finish.
    for (size_t p = file.find("\r\n"); p != std::string::npos; p = file.find("\r\n", p + 3)) file.insert(p, "\r");
    node.write("DOOR.SYS", file);
    auto script = caller_to_menu();
    script.push_back(snap(when_caller("Your Choice ?? >>", "")));
    script.push_back(after(100, {pc::key::f8}));
    const auto r = call("DOOR.SYS", script);
    ASSERT_EQ(r.snapshots.size(), 1u) << r.screen();
    // The stray CRs are dropped and not replaced by blanks: "Dun\rmere" becomes "Dunmere", and the
    // name keeps the single blank it had.
    const Row r24 = Row(placed({{1, "1 (38400E) ORIN KELD - Dunmere, QV"}, {69, "21:07"}, {75, "21:07"}}), status_colour)
                        .colour(1, 2, node_colour);
    expect_rows(r.snapshots[0], r24, caller_row25("  Sec=100"));
    const std::string players = node.read("qzuser.fil");
    const size_t at = players.find("ORIN KELD");
    ASSERT_NE(at, std::string::npos);
    // The length of 10 takes in the zero byte after the nine letters, so the test fails if
    // anything follows the name directly in the file.
    EXPECT_EQ(players.substr(at, 10), std::string("ORIN KELD\0", 10));
}

TEST_F(SysopCall, F8AtTheMenuPromptSendsTheCallerBack) {
    node.write("PCBOARD.SYS", PcboardSys().bytes());
    auto script = caller_to_menu();
    script.push_back(when_caller("Your Choice ?? >>", ""));
    // The prompt has been out for a second by now, so the key arrives while the door is waiting
    // for input.
    script.push_back(after(1000, {pc::key::f8}));
    const auto r = call("PCBOARD.SYS", script);
    EXPECT_EQ(r.exit_code, 1) << r.screen();
    const std::string farewell = "\r\n\aSysop has requested your return to the board...";
    // Checked in the raw bytes because the bell before the text leaves no mark on a screen.
    EXPECT_NE(r.caller_bytes.find(farewell), std::string::npos);
    EXPECT_TRUE(r.shows("Sysop has requested your return to the board...")) << r.screen();
}

TEST_F(SysopCall, AnArrowKeyAtTheMenuEndsTheLineLikeEnter) {
    node.write("PCBOARD.SYS", PcboardSys().bytes());
    auto script = caller_to_menu();
    script.push_back(when_caller("Your Choice ?? >>", ""));
    // No Enter is sent: the letter and the arrow key alone have to bring up the farewell screen.
    script.push_back(after(500, {'q', pc::key::up}));
    script.push_back(when_local("THANK YOU", keys("\r")));
    const auto r = call("PCBOARD.SYS", script);
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    // Every step was used, so the call went through the farewell prompt and did not end early with
    // the same code.
    EXPECT_EQ(r.script_steps_done, static_cast<int>(script.size()));
}

TEST_F(SysopCall, ChatWithTheCallerThenTheMenuGoesOn) {
    node.write("PCBOARD.SYS", PcboardSys().bytes());
    auto script = caller_to_menu();
    script.push_back(when_caller("Your Choice ?? >>", ""));
    script.push_back(after(500, {pc::key::f10}));
    // The caller ends with an Esc. It must arrive as an ordinary character, since the next step
    // waits for it on the local screen and chat has to go on after it.
    script.push_back(when_caller("Sysop chat active at", "hello there\r\x1b"));
    script.push_back(when_local("\x1b", keys("hi john\r")));
    script.push_back(snap(when_local("hi john", {})));
    // Only now does the sysop press Esc, which ends the chat.
    script.push_back(after(500, {pc::key::esc}));
    // Sent after the chat is over, so this Q is the menu's answer and leads to the goodbye.
    script.push_back(when_caller("Sysop chat ended at", "Q\r"));
    script.push_back(when_caller("THANK YOU", "\r"));
    const auto r = call("PCBOARD.SYS", script);
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    ASSERT_EQ(r.snapshots.size(), 1u);
    const harness::Screen& s = r.snapshots[0];
    EXPECT_EQ(s.at(1, 1, 57), "Press (ESC) to end chat mode. Sysop chat active at 21:07:");
    // Columns 58 and 59 hold the seconds and are left unchecked; the full stop after them shows
    // that the text has its full length.
    EXPECT_EQ(s.at(1, 60, 1), ".");
    EXPECT_EQ(s.row(2), "hello there");
    // The caller's Esc opens the row and the sysop's words follow on it, so both sides type into
    // the same line.
    EXPECT_EQ(s.row(3), "\x1bhi john");
    const size_t chat = r.caller_bytes.find("Sysop chat active at");
    ASSERT_NE(chat, std::string::npos);
    // The caller gets the same conversation in the same order, the echo of the typed lines
    // included.
    EXPECT_NE(r.caller_bytes.find(".\r\nhello there\r\n\x1bhi john\r\n", chat), std::string::npos);
    // Nothing typed in the chat reached the menu.
    EXPECT_EQ(r.caller_bytes.find("is not allowed!"), std::string::npos);
}

// The normal farewell, with the demo board's name.
const std::string normal_farewell = "Returning to Quorvath Demo Board ....";

// Regression: at a prompt that polls the keyboard through the BIOS the
// door makes no DOS call, and the sysop's Ctrl-C did nothing until a key.
TEST_F(SysopCall, CtrlCAtAPromptEndsTheCallWithinATick) {
    node.write("PCBOARD.SYS", PcboardSys().bytes());
    const auto r = call("PCBOARD.SYS",
                        {with_break(when_local("Press (Enter) to continue", {})), snap(after(100, {}))});
    ASSERT_EQ(r.snapshots.size(), 1u) << r.screen();
    EXPECT_TRUE(r.snapshots[0].shows(normal_farewell)) << r.snapshots[0].text();
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_NE(r.caller_bytes.find(normal_farewell), std::string::npos);
}

// While a long display waits for a 2400 bps caller to take it, a Ctrl-C
// ends it at once; the queue drains, the rest of the file is never sent.
TEST_F(SysopCall, CtrlCDuringADisplayEndsTheCallWithinATick) {
    node.write("PCBOARD.SYS", PcboardSys().bytes());
    std::string help;
    for (int i = 1; i <= 300; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "help line %03d of a long help text, read without pauses\r\n", i);
        help += line;
    }
    node.write("ZEMLOK.HLP", help);
    auto script = caller_to_menu();
    script.push_back(when_caller("Your Choice ?? >>", "H NS\r"));
    script.push_back(with_break(when_caller("help line 040", "")));
    script.push_back(snap(after(100, {})));
    const auto r = call("PCBOARD.SYS", script);
    ASSERT_EQ(r.snapshots.size(), 1u) << r.screen();
    EXPECT_TRUE(r.snapshots[0].shows(normal_farewell)) << r.snapshots[0].text();
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_NE(r.caller_bytes.find(normal_farewell), std::string::npos);
    // The last line is missing, so the display was cut short; a door that finished it first would
    // have sent this.
    EXPECT_EQ(r.caller_bytes.find("help line 300"), std::string::npos);
}

const std::string exit_message = "\r\nSysop has exited to DOS, please standby ...\r\n";
// The first name alone, from offset 25 of the record; the status line uses the full name at offset
// 84.
const std::string return_message = "\r\nSysop has returned. Thanks for waiting, JOHN.\r\n";

TEST_F(SysopCall, ShellWithoutComspecShowsBothMessagesAndNothingBetween) {
    node.write("PCBOARD.SYS", PcboardSys().bytes());
    const auto r = call("PCBOARD.SYS", {when_local("Press (Enter) to continue", {pc::key::f5}),
                                        snap(when_local("Sysop has returned.", {})), after(300, {pc::key::f8})});
    ASSERT_EQ(r.snapshots.size(), 1u) << r.screen();
    // Joined into one string, so a single byte sent between the two messages makes the search
    // fail.
    EXPECT_NE(r.caller_bytes.find(exit_message + return_message), std::string::npos);
    const Row r24 = Row(placed({{1, "1 (2400E) JOHN DOE"}, {69, "21:07"}, {75, "20:55"}}), status_colour)
                        .colour(1, 2, node_colour);
    expect_rows(r.snapshots[0], r24, caller_row25(""));
}

TEST_F(SysopCall, ShellRunsComspecAndTheStatusLineComesBack) {
    node.write("PCBOARD.SYS", PcboardSys().bytes());
    // A command interpreter that writes one line and ends: its output stays
    // on row 23, inside the window.
    node.write("shell.sh", "#!/bin/sh\nprintf 'SHELL WAS HERE'\n");
    const std::string script = node.path() + "/shell.sh";
    // The script is started as a program and needs its execute bit, which writing the file does
    // not give it.
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    // Set before the call, so that F5 finds an interpreter; TearDown removes it even when an
    // ASSERT ends the test early.
    setenv("COMSPEC", script.c_str(), 1);
    const auto r = call("PCBOARD.SYS", {when_local("Press (Enter) to continue", {pc::key::f5}),
                                        snap(when_local("Sysop has returned.", {})), after(300, {pc::key::f8})});
    ASSERT_EQ(r.snapshots.size(), 1u) << r.screen();
    const harness::Screen& s = r.snapshots[0];
    // The program's line has scrolled up from row 23 to 21 as the return message and its line ends
    // followed, leaving 23 empty.
    EXPECT_EQ(s.row(21), "SHELL WAS HERE") << s.text();
    EXPECT_EQ(s.row(22), "Sysop has returned. Thanks for waiting, JOHN.");
    EXPECT_EQ(s.row(23), "");
    const Row r24 = Row(placed({{1, "1 (2400E) JOHN DOE"}, {69, "21:07"}, {75, "20:55"}}), status_colour)
                        .colour(1, 2, node_colour);
    // The two status rows are complete again after a program that knows nothing of them has
    // written to the screen.
    expect_rows(s, r24, caller_row25(""));
    // The caller saw the two messages, not the program.
    EXPECT_NE(r.caller_bytes.find(exit_message + return_message), std::string::npos);
    EXPECT_EQ(r.caller_bytes.find("SHELL WAS HERE"), std::string::npos);
}

}  // namespace

