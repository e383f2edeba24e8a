// SPDX-License-Identifier: MIT
// Whole calls from start-up to the exit code: every way the spine ends.
#include <gtest/gtest.h>

#include "calls/harness.h"
#include "pc/core/services.h"

namespace {

using harness::after;
using harness::keys;
using harness::when_local;

// The date is fixed and only the time varies, so nothing on the screen depends on the day the
// tests run.
pc::DateTime day(int hour, int minute) {
    pc::DateTime d;
    d.year = 2026;
    d.month = 12;
    d.day = 22;
    d.hour = hour;
    d.minute = minute;
    return d;
}

// Through the opening screen, the log-in and the series box to the menu.
std::vector<harness::Step> to_menu() { return harness::to_menu(harness::Side::local); }

class Startup : public ::testing::Test {
protected:
    // Passes the arguments on as they are, without the --line=sim the sysop tests add. The
    // directory has only what a test puts there; without copy_demo() there is no drop file.
    harness::Result run(std::vector<std::string> args, std::vector<harness::Step> script = {},
                        pc::DateTime start = day(14, 0)) {
        harness::Call call;
        call.start = start;
        call.dir = node.path();
        call.args = std::move(args);
        call.script = std::move(script);
        return harness::run(call);
    }
    harness::NodeDir node;
};

TEST_F(Startup, AQuitFromTheMenuSaysGoodbyeWithTheBoardsName) {
    node.copy_demo();
    auto script = to_menu();
    script.push_back(when_local("Your Choice ?? >>", keys("Q\r")));
    script.push_back(when_local("THANK YOU", keys("\r")));
    const auto r = run({"DOOR.SYS"}, script);
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    // The board's name comes from the demo's drop file, so this also shows that the file was read.
    EXPECT_TRUE(r.shows("Returning to Quorvath Demo Board ....")) << r.screen();
}

TEST_F(Startup, AMissingDropFileIsNamedAndEndsWithCodeOne) {
    // The name is given in small letters and reported in capitals.
    const auto r = run({"nofile.sys"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.shows("ERROR: Unable to open: NOFILE.SYS")) << r.screen();
}

TEST_F(Startup, NoDropFileWordIsAnEmptyPath) {
    const auto r = run({});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.shows("ERROR: Unable to open:")) << r.screen();
    // With no argument the message must end after the colon; a "D" there would mean that a default
    // such as DOOR.SYS had been tried.
    EXPECT_FALSE(r.shows("ERROR: Unable to open: "  "D")) << r.screen();
}

TEST_F(Startup, AMalformedPortOptionShowsTheUsage) {
    node.copy_demo();
    // The option has an address but lacks the second part, which the usage text shows as ":4".
    const auto r = run({"DOOR.SYS", "PORT:03F8"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.shows("Error in \"PORT\" usage: PORT:03F8:4")) << r.screen();
}

TEST_F(Startup, APortWithoutCarrierEndsWithCarrierLostOnTheLocalScreen) {
    node.copy_demo();
    // The drop file names a COM port, but run() sets up no simulated line, so there is no carrier
    // to find.
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    const auto r = run({"DOOR.SYS"});
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_TRUE(r.shows("CARRIER LOST!!")) << r.screen();
    // The door ended by itself and was not stopped by the limit on simulated time.
    EXPECT_FALSE(r.sim_limit_hit);
}

TEST_F(Startup, FiveIdleMinutesEndTheCallWithTheTimeout) {
    node.copy_demo();
    // With an empty script no key ever comes, so only the keyboard timeout can end the call.
    const auto r = run({"DOOR.SYS"});
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_TRUE(r.shows("Automatic disconnect, Keyboard Timeout!")) << r.screen();
}

TEST_F(Startup, UsedUpTimeEndsTheCallAtTheNextPrompt) {
    node.copy_demo();
    // Entry 19 is set to "0", so the caller has no time left. Two screens still accept Enter; the
    // prompt after them ends the call, with code 1 where a normal quit gives 0.
    node.write("DOOR.SYS", harness::door_sys({{19, "0"}}));
    std::vector<harness::Step> script = {when_local("Press (Enter) to continue", keys("\r")),
                                         when_local("WELCOME To The Zelphar,", keys("\r"))};
    const auto r = run({"DOOR.SYS"}, script);
    EXPECT_EQ(r.exit_code, 1) << r.screen();
    EXPECT_TRUE(r.shows("Returning to system, time Expired!")) << r.screen();
}

TEST_F(Startup, TheSysopsReturnKeyEndsTheCall) {
    node.copy_demo();
    // The first two steps only lead to the series box, where F8 is pressed in place of an answer.
    std::vector<harness::Step> script = {when_local("Press (Enter) to continue", keys("\r")),
                                         when_local("WELCOME To The Zelphar,", keys("\r")),
                                         when_local("Which Series of Questions", {pc::key::f8})};
    const auto r = run({"DOOR.SYS"}, script);
    EXPECT_EQ(r.exit_code, 1) << r.screen();
    EXPECT_TRUE(r.shows("Sysop has requested your return to the board...")) << r.screen();
}

}  // namespace
