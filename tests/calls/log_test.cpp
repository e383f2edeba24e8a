// SPDX-License-Identifier: MIT
// The sysop's log (--log=FILE) over whole calls: a line when the call
// starts and one when it ends, a line for a start that failed, and never
// the caller's password.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/harness.h"
#include "pc/core/services.h"

namespace {

using harness::when_caller;

// CALLINFO.BBS for ORIN KELD on COM1, with a password on line 7 as the
// boards write it.
std::string callinfo_bbs() {
    std::vector<std::string> l(38, "");
    l[0] = "ORIN KELD";
    l[1] = "3";
    l[4] = "60";
    l[5] = "COLOR";
    l[6] = "SECRETWORD";
    l[22] = "23";
    l[29] = "COM1";
    l[36] = "2";
    std::string out;
    // Blank lines are written too, since each field is found by its line number.
    for (const auto& line : l) out += line + "\r\n";
    return out;
}

// Runs calls with logging on and reads the log back. GoogleTest builds a new fixture for each
// test, so every test has its own node directory and starts with a fresh copy of the demo node.
class CallLog : public ::testing::Test {
protected:
    void SetUp() override { node.copy_demo(); }
    harness::Result run(std::vector<std::string> args, std::vector<harness::Step> script = {}) {
        harness::Call c;
        // The fixed start time, 21:07:00 on 22 December 2026, is what lets a test compare the
        // stamps in the log.
        c.start = harness::december_2026(22, 21, 7);
        c.dir = node.path();
        c.args = {"--log=" + node.path() + "/door.log"};
        c.args.insert(c.args.end(), args.begin(), args.end());
        c.script = std::move(script);
        // 900,000 ms is 15 simulated minutes, enough for the longest waits here (three minutes at
        // the menu, five idle) while still ending a call that hangs.
        c.sim_limit_ms = 900'000;
        return harness::run(c);
    }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> out;
        const std::string text = node.read("door.log");
        // Each pass takes the text up to the next newline. "a\nb\n" gives two lines, not a third
        // empty one; a last line without a newline is kept, and an empty log gives no lines.
        for (size_t p = 0, e; p < text.size(); p = e + 1) {
            e = text.find('\n', p);
            if (e == std::string::npos) e = text.size();
            out.push_back(text.substr(p, e - p));
        }
        return out;
    }
    // A line without its "YYYY-MM-DD HH:MM:SS quorvath[PID]: " stamp.
    static std::string body(const std::string& line) {
        // Cuts after the first "]: ", which is three characters long; a line without a stamp comes
        // back whole.
        const size_t at = line.find("]: ");
        return at == std::string::npos ? line : line.substr(at + 3);
    }
    harness::NodeDir node;
};

// The caller walks to the menu, then does more.
std::vector<harness::Step> at_the_menu(const std::vector<harness::Step>& more) {
    // `to_menu` stops after the answer at the series box, so `more` has to begin by waiting for
    // the menu's prompt.
    std::vector<harness::Step> script =
        harness::to_menu(harness::Side::caller, {.player = door_program::Walk::Player::either});
    script.insert(script.end(), more.begin(), more.end());
    return script;
}

TEST_F(CallLog, AWholeCallWritesItsStartAndItsEnd) {
    node.write("CALLINFO.BBS", callinfo_bbs());
    // Three minutes at the menu, then the caller quits.
    const auto r = run({"--line=sim", "CALLINFO.BBS"},
                       at_the_menu({when_caller("Your Choice ?? >>", ""), harness::caller_after(180'000, "Q\r"),
                                    when_caller("THANK YOU", "\r")}));
    ASSERT_EQ(r.exit_code, 0) << r.screen();
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u) << node.read("door.log");
    // 29 characters cover the date, the time and "quorvath[", stopping short of the process ID,
    // which differs from run to run.
    EXPECT_EQ(lines[0].substr(0, 29), "2026-12-22 21:07:00 quorvath[");
    EXPECT_EQ(body(lines[0]), "node 2 start: ORIN KELD, CALLINFO.BBS, line sim at 3F8h");
    // 21:07 plus the three minutes gives 21:10; the seconds are left out because the walk to the
    // menu and the goodbye take simulated time as well.
    EXPECT_EQ(lines[1].substr(0, 17), "2026-12-22 21:10:");
    EXPECT_EQ(body(lines[1]), "node 2 end: normal, 3 minutes used, exit code 0");
    EXPECT_EQ(node.read("door.log").find("SECRETWORD"), std::string::npos);
}

TEST_F(CallLog, EachWayACallEndsIsNamed) {
    node.write("CALLINFO.BBS", callinfo_bbs());
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::vector<harness::Step> script;
        // The expected last line of the log, without its stamp.
        std::string end;
    };
    const std::vector<Case> cases = {
        {"no carrier", {"DOOR.SYS"}, {}, "node 1 end: carrier lost, 0 minutes used, exit code 0"},
        {"five idle minutes", {"--line=sim", "DOOR.SYS"}, {},
         "node 1 end: keyboard timeout, 5 minutes used, exit code 0"},
        {"the sysop's return at the menu prompt", {"--line=sim", "DOOR.SYS"},
         at_the_menu({when_caller("Your Choice ?? >>", ""), harness::after(500, {pc::key::f8})}),
         "node 1 end: sysop's return, 0 minutes used, exit code 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one node and the log is appended to, so it is emptied before each run.
        node.write("door.log", "");
        const auto r = run(c.args, c.script);
        const auto lines = log_lines();
        ASSERT_GE(lines.size(), 2u) << node.read("door.log") << r.screen();
        // The last line is compared, not the second: a call without a line logs an extra one
        // before its start.
        EXPECT_EQ(body(lines.back()), c.end);
    }
}

TEST_F(CallLog, APortWithoutALineIsLoggedBeforeTheStart) {
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    run({"DOOR.SYS"});
    const auto lines = log_lines();
    // The warning, the start and the end; the end's wording is checked in EachWayACallEndsIsNamed.
    ASSERT_EQ(lines.size(), 3u) << node.read("door.log");
    EXPECT_EQ(body(lines[0]), "COM1 has no line attached: give --line=...");
    EXPECT_EQ(body(lines[1]), "node 1 start: TALIA VORNE, DOOR.SYS, line none at 3F8h");
}

// A node above 99 is logged whole, and the alias the sysop chose names the
// caller there and in the player file.
TEST_F(CallLog, AWholeNodeNumberAndTheChosenName) {
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}, {4, "123"}, {36, "ZEPH"}}));
    const auto r = run({"--line=sim", "--player-name=alias", "DOOR.SYS"},
                       at_the_menu({when_caller("Your Choice ?? >>", "Q\r"), when_caller("THANK YOU", "\r")}));
    ASSERT_EQ(r.exit_code, 0) << r.screen();
    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 2u) << node.read("door.log");
    EXPECT_EQ(body(lines[0]), "node 123 start: ZEPH, DOOR.SYS, line sim at 3F8h");
    // `rfind` from position 0 matches only at the start of the line, so the minutes used are left
    // open.
    EXPECT_EQ(body(lines[1]).rfind("node 123 end: normal", 0), 0u) << lines[1];
    // The NUL is added as a character because a literal "ZEPH\0" would lose it on conversion; it
    // shows that the stored name ends after four letters.
    EXPECT_EQ(node.read("qzuser.fil").substr(0, 5), std::string("ZEPH") + '\0');
}

TEST_F(CallLog, AStartThatFailsIsLoggedWithItsReason) {
    const auto r = run({"NOFILE.SYS"});
    EXPECT_EQ(r.exit_code, 1);
    const auto lines = log_lines();
    // A failed start leaves a single line, with neither a start nor an end entry.
    ASSERT_EQ(lines.size(), 1u) << node.read("door.log");
    EXPECT_EQ(body(lines[0]), "start-up failed: ERROR: Unable to open: NOFILE.SYS, exit code 1");
}

TEST_F(CallLog, LinesAreAppendedToWhatTheLogHolds) {
    // The newline at the end matters: without it the new entry would join this line and the count
    // would be one.
    node.write("door.log", "an earlier line\n");
    run({"NOFILE.SYS"});
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "an earlier line");
}

}  // namespace
