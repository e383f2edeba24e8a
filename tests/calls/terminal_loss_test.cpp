// SPDX-License-Identifier: MIT
// The sysop's terminal goes away (an SSH session dropped): a local call
// ends at once by the carrier-lost path, a remote caller plays on. In
// simulation, and through the built program with the console on a pty
// whose master is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "calls/harness.h"
#include "support/door_program.h"

namespace {

using harness::Step;
using harness::terminal_gone;
using harness::when_caller;
using harness::when_local;

// Well short of the five-minute keyboard time-out: a run that gets here
// was waiting for a caller who had gone.
constexpr uint64_t before_time_out_ms = 120000;

class TerminalLoss : public ::testing::Test {
protected:
    void SetUp() override { node.copy_demo(); }
    harness::NodeDir node;
};

TEST_F(TerminalLoss, ALocalCallEndsByTheCarrierLostPath) {
    harness::Call c;
    c.start = harness::december_2026(22, 20);
    c.dir = node.path();
    c.args = {"DOOR.SYS"};  // the demo node's COM0: a local call
    c.sim_limit_ms = before_time_out_ms;
    c.script = harness::to_menu(harness::Side::local);
    c.script.push_back(terminal_gone(when_local("Your Choice ?? >>", {})));
    const auto r = harness::run(c);
    EXPECT_FALSE(r.sim_limit_hit) << r.screen();
    EXPECT_EQ(r.exit_code, 1) << "found right after the menu's prompt";
    EXPECT_TRUE(r.shows("CARRIER LOST!!")) << r.screen();
    EXPECT_EQ(node.read("qzuser.fil").substr(0, 11), "TALIA VORNE");
}

TEST_F(TerminalLoss, ARemoteCallerPlaysOnAndQuits) {
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    harness::Call c;
    c.start = harness::december_2026(22, 20);
    c.dir = node.path();
    c.args = {"--line=sim", "DOOR.SYS"};
    c.sim_limit_ms = before_time_out_ms;
    c.script = harness::to_menu(harness::Side::caller);
    c.script.front() = terminal_gone(c.script.front());  // at the opening screen
    const std::vector<Step> out = harness::quit(harness::Side::caller);
    c.script.insert(c.script.end(), out.begin(), out.end());
    const auto r = harness::run(c);
    EXPECT_FALSE(r.sim_limit_hit) << r.screen();
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_TRUE(r.caller_screen().contains("Returning to Quorvath Demo Board ....")) << r.caller_bytes;
    EXPECT_FALSE(r.shows("CARRIER LOST!!")) << r.screen();
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// The built program with its console on a pty, as a sysop's SSH session
// runs it; optionally a caller on a socketpair. controlling: the pty is
// the door's controlling terminal, so closing the master sends it SIGHUP;
// otherwise it sees only EIO on its keys.
door_program::Call console_run(const harness::NodeDir& node, bool controlling, bool remote_caller) {
    door_program::Call c;
    c.dir = node.path();
    c.console = true;
    c.console_controls = controlling;
    c.line = remote_caller ? door_program::Call::Line::socket : door_program::Call::Line::none;
    return c;
}

// How the door ended (its exit code, 128 + a signal, or -1 when it did not
// end in time), and how long after the call it took.
int end(door_program::DoorProgram& door, std::chrono::milliseconds& took) {
    const auto start = Clock::now();
    const int code = door.exit_code();
    took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return code;
}

class TerminalLossBinary : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { node.copy_demo(); }
    harness::NodeDir node;
};

TEST_P(TerminalLossBinary, ALocalCallEndsAtOnceWhenThePtyCloses) {
    door_program::DoorProgram run(console_run(node, GetParam(), false));
    // The sysop walks the opening screens on the local screen.
    for (const door_program::Step& s : door_program::to_menu_steps()) {
        ASSERT_TRUE(run.local_shows(s.expect)) << run.local_seen();
        ASSERT_TRUE(run.sysop_type(s.reply));
    }
    run.close_console();
    std::chrono::milliseconds took{};
    EXPECT_EQ(end(run, took), 1) << "the carrier-lost path after the menu prompt, not a signal";
    std::printf("the door ended %lld ms after its terminal went\n", static_cast<long long>(took.count()));
    EXPECT_EQ(node.read("qzuser.fil").substr(0, 11), "TALIA VORNE");
}

TEST_P(TerminalLossBinary, ARemoteCallerPlaysOnWhenThePtyCloses) {
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    door_program::DoorProgram run(console_run(node, GetParam(), true));
    door_program::CallerLine& c = run.caller();
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue")) << c.seen();
    run.close_console();
    // The first Enter goes to a screen already shown.
    std::vector<door_program::Step> walk = door_program::to_menu_steps();
    walk.front().expect.clear();
    ASSERT_TRUE(c.play(walk)) << c.seen();
    ASSERT_TRUE(c.quit()) << c.seen();
    std::chrono::milliseconds took{};
    EXPECT_EQ(end(run, took), 0);
    EXPECT_NE(c.seen().find("Returning to Quorvath Demo Board ...."), std::string::npos) << c.seen();
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalLossBinary, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "ControllingTerminalHangsUp" : "KeysEndWithEio";
                         });

}  // namespace
