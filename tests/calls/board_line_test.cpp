// SPDX-License-Identifier: MIT
// Whole calls on the line the board means: a drop file that names no
// usable port, with --line given, puts the caller on that line; a DOOR32.SYS
// names its own descriptor or a local call, and a --line given wins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/harness.h"
#include "pc/core/services.h"

namespace {

using harness::keys;
using harness::when_caller;
using harness::when_local;

// DOOR32.SYS lines 1 and 2 as given; the caller ZORBLAX with ANSI.
std::string door32_sys(const std::string& comm_type, const std::string& handle) {
    return comm_type + "\r\n" + handle + "\r\n38400\r\nVethrin BBS\r\n7\r\nTalia Vorne\r\nZORBLAX\r\n100\r\n60\r\n1\r\n3\r\n";
}

class BoardLine : public ::testing::Test {
protected:
    void SetUp() override { node.copy_demo(); }
    // Builds every call of these tests with the same fixed clock and a limit of 600'000 ms, ten
    // minutes, so tests differ only in arguments, script and the files in the node directory. The
    // script may be left out for a start that must fail before anyone types.
    harness::Result run(std::vector<std::string> args, std::vector<harness::Step> script = {}) {
        harness::Call c;
        c.start = harness::december_2026(22, 21, 7);
        c.dir = node.path();
        c.args = std::move(args);
        c.script = std::move(script);
        c.sim_limit_ms = 600'000;
        return harness::run(c);
    }
    harness::NodeDir node;
};

// Joins the walk to the menu and the walk out into one script. The order matters, because the quit
// steps start from the menu where the first part ends.
std::vector<harness::Step> caller_to_menu_and_quit() {
    std::vector<harness::Step> walk =
        harness::to_menu(harness::Side::caller, {.player = door_program::Walk::Player::either});
    const std::vector<harness::Step> out = harness::quit(harness::Side::caller);
    walk.insert(walk.end(), out.begin(), out.end());
    return walk;
}

// Tests compare this with the steps done: a call that ended early could still give exit code 0,
// but it would leave steps of the script unplayed.
int walk_steps() { return static_cast<int>(caller_to_menu_and_quit().size()); }

// CALLINFO.BBS for a caller at 9600 bps; line 30 as given.
std::string callinfo_bbs(const std::string& port_line) {
    std::vector<std::string> l(38, "");
    l[0] = "ORIN KELD";
    l[1] = "3";
    l[4] = "60";
    l[5] = "COLOR";
    l[22] = "23";
    l[29] = port_line;
    l[36] = "1";
    std::string out;
    for (const auto& line : l) out += line + "\r\n";
    return out;
}

TEST_F(BoardLine, ADropFileWithoutAUsablePortPutsTheCallerOnTheLineGiven) {
    // The cases share one node directory, and both DOOR.SYS cases use the same file name, so each
    // file is written just before its own run.
    const std::vector<std::pair<const char*, std::pair<std::string, std::string>>> cases = {
        {"DOOR.SYS COM0: (a telnet node)", {"DOOR.SYS", harness::door_sys({{1, "COM0:"}})}},
        {"DOOR.SYS COM5: (a socket's number)", {"DOOR.SYS", harness::door_sys({{1, "COM5:"}})}},
        {"DORINFO1.DEF COM0", {"DORINFO1.DEF", "BBS\r\nSYS\r\nOP\r\nCOM0\r\n38400 BAUD,N,8,1\r\n0\r\nORIN\r\n"
                                                "KELD\r\nDunmere\r\n2\r\n100\r\n60\r\n"}},
        {"CALLINFO.BBS with the port on another line", {"CALLINFO.BBS", callinfo_bbs("")}},
        {"DOOR32.SYS comm type 0 (a telnet node on some boards)", {"DOOR32.SYS", door32_sys("0", "0")}},
    };
    for (const auto& [label, file] : cases) {
        SCOPED_TRACE(label);
        node.write(file.first, file.second);
        const auto r = run({"--line=sim", file.first}, caller_to_menu_and_quit());
        EXPECT_EQ(r.exit_code, 0) << r.screen();
        EXPECT_EQ(r.script_steps_done, walk_steps()) << r.screen();
        EXPECT_TRUE(r.caller_screen().contains("Returning to Quorvath Demo Board ....")) << r.screen();
    }
}

// CALLINFO.BBS speed code 5 is a caller at the board's keyboard: the call
// stays local with a line given, and the sysop is told why the line is
// unused; the PORT word puts the caller on it.
TEST_F(BoardLine, ALocalCallWithALineGivenSaysTheLineIsUnused) {
    std::string local = callinfo_bbs("COM1");
    local.replace(local.find("\r\n3\r\n"), 5, "\r\n5\r\n");
    node.write("CALLINFO.BBS", local);
    const std::string log = node.path() + "/door.log";
    const std::string said = "the drop file names a local call, so the line given is not used";

    const auto r = run({"--line=sim", "--log=" + log, "CALLINFO.BBS"},
                       {harness::with_break(when_local("Press (Enter) to continue", {}))});
    // Nothing may have gone out on the line, although one was given.
    EXPECT_TRUE(r.caller_bytes.empty());
    EXPECT_NE(node.read("door.log").find(said), std::string::npos) << node.read("door.log");

    // Emptied so that the message looked for below could only come from the second run.
    node.write("door.log", "");
    const auto forced = run({"--line=sim", "--log=" + log, "CALLINFO.BBS", "PORT:03F8:4"}, caller_to_menu_and_quit());
    EXPECT_EQ(forced.script_steps_done, walk_steps()) << forced.screen();
    EXPECT_EQ(node.read("door.log").find(said), std::string::npos) << node.read("door.log");
}

TEST_F(BoardLine, ADoor32LineGivenOnTheCommandLineWinsOverItsHandle) {
    // The same handles end the start with code 1 when no line is given, as the last test here
    // shows.
    for (const char* handle : {"0", "-1", "999"}) {
        SCOPED_TRACE(handle);
        node.write("DOOR32.SYS", door32_sys("2", handle));
        const auto r = run({"--line=sim", "DOOR32.SYS"}, caller_to_menu_and_quit());
        EXPECT_EQ(r.exit_code, 0) << r.screen();
        EXPECT_EQ(r.script_steps_done, walk_steps()) << r.screen();
        EXPECT_TRUE(r.caller_screen().contains("Returning to Quorvath Demo Board ....")) << r.screen();
    }
}

TEST_F(BoardLine, ADoor32LocalCallPlaysOnTheLocalScreen) {
    // This is the same drop file that goes to the caller's line in the first test; here only the
    // missing --line makes the call local.
    node.write("DOOR32.SYS", door32_sys("0", "0"));
    const auto r = run({"DOOR32.SYS"}, {when_local("Press (Enter) to continue", keys("\r")),
                                        when_local("WELCOME To The Zelphar,ZORBLAX", keys("\r")),
                                        when_local("Which Series of Questions", keys("Q\r")),
                                        when_local("Your Choice ?? >>", keys("Q\r")),
                                        when_local("THANK YOU", keys("\r"))});
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    // One for each step in the script above; change both together.
    EXPECT_EQ(r.script_steps_done, 5) << r.screen();
}

TEST_F(BoardLine, ADoor32HandleThatIsNoDescriptorEndsTheStartWithCodeOne) {
    for (const char* handle : {"0", "-1", "999"}) {
        SCOPED_TRACE(handle);
        node.write("DOOR32.SYS", door32_sys("2", handle));
        // No script is needed, since the door must end before its first prompt.
        const auto r = run({"DOOR32.SYS"});
        EXPECT_EQ(r.exit_code, 1) << r.screen();
        EXPECT_TRUE(r.shows(std::string("ERROR: DOOR32.SYS handle ") + handle +
                            " is not an open descriptor: give --line=..."))
            << r.screen();
        // The call must not fall back to the local screen and start playing there.
        EXPECT_FALSE(r.shows("Press (Enter)")) << r.screen();
    }
}

}  // namespace
