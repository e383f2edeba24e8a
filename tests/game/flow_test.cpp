// SPDX-License-Identifier: MIT
// The program flow in whole calls: the opening screen by the caller's
// ANSI setting and page length, the ANSI notice, and the normal farewell
// built from the board's name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "calls/harness.h"
#include "game/config.h"

namespace {

using harness::keys;
using harness::Step;
using harness::when_local;

class Flow : public ::testing::Test {
protected:
    void SetUp() override {
        node.copy_demo();
        // The call's child is a copy of this process: names that in-process
        // tests of the configuration reader left behind would carry over.
        board_name[0] = '\0';
        sysop_name[0] = '\0';
    }

    harness::Result call(std::vector<Step> script) { return call_in(node, std::move(script)); }
    static harness::Result call_in(const harness::NodeDir& dir, std::vector<Step> script) {
        harness::Call c;
        c.start = harness::december_2026(22, 20);
        c.dir = dir.path();
        c.args = {"DOOR.SYS"};
        c.script = std::move(script);
        return harness::run(c);
    }

    static std::vector<Step> to_menu(const door_program::Walk& walk = {}) {
        return harness::to_menu(harness::Side::local, walk);
    }
    static std::vector<Step> quit() { return harness::quit(harness::Side::local); }
    static std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
        std::vector<Step> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    harness::NodeDir node;
};

// BRANX.OPG (21 lines) goes out without a More prompt although the caller
// pages every 5 lines; the help text (19 lines) afterwards pauses again.
TEST_F(Flow, AnAnsiCallersOpeningScreenNeverPausesButLaterDisplaysDo) {
    node.write("DOOR.SYS", harness::door_sys({{21, "5"}}));
    const auto script = join({to_menu(),
                              {when_local("Your Choice ?? >>", keys("H\r")), when_local("More:", keys("NS\r")),
                               when_local("Press (Enter) to continue", keys("\r"))},
                              quit()});
    const auto r = call(script);
    EXPECT_EQ(r.script_steps_done, static_cast<int>(script.size())) << r.screen();
    EXPECT_EQ(r.exit_code, 0) << r.screen();
}

// Without ANSI: BRANX.OP with the caller's page length, Enter, then the
// notice; C switches ANSI on and the call goes on to the log-in.
TEST_F(Flow, ACallerWithoutAnsiSeesThePlainScreenAndTheNotice) {
    node.write("DOOR.SYS", harness::door_sys({{20, "NG"}, {21, "10"}}));
    const auto script = join({{when_local("More:", keys("\r"))}, to_menu({.asks_ansi = true}), quit()});
    const auto r = call(script);
    EXPECT_EQ(r.script_steps_done, static_cast<int>(script.size())) << r.screen();
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_TRUE(r.shows("Returning to Quorvath Demo Board ....")) << r.screen();
}

TEST_F(Flow, DecliningAnsiEndsBeforeTheLoginWithCodeZero) {
    node.write("DOOR.SYS", harness::door_sys({{20, "NG"}}));
    const auto r = call({when_local("Press (Enter) to continue", keys("\r")),
                         when_local("Your Choice >> (C)=continue", keys("N\r"))});
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_FALSE(r.shows("WELCOME")) << r.screen();
    EXPECT_TRUE(r.shows("Returning to Quorvath Demo Board ....")) << r.screen();
}

// "Returning to ", the name with the blank branx.cfg's reader appends,
// "....": 43 characters for a name of 25; longer names are kept whole.
TEST_F(Flow, TheNormalFarewellCarriesTheBoardsName) {
    struct Case {
        const char* config;
        std::string farewell;
    };
    const std::vector<Case> cases = {
        {"ABCDEFGHIJKLMNOPQRSTUVWXY\r\nVex\r\n", "Returning to ABCDEFGHIJKLMNOPQRSTUVWXY ...."},
        {"The Longest Board Name Of Quorvath 9\r\nVex\r\n", "Returning to The Longest Board Name Of Quorvath 9 ...."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        harness::NodeDir fresh;  // a first visit each time
        fresh.copy_demo();
        fresh.write("branx.cfg", c.config);
        const auto r = call_in(fresh, join({to_menu(), quit()}));
        EXPECT_EQ(r.exit_code, 0) << r.screen();
        EXPECT_TRUE(r.shows(c.farewell)) << r.screen();
    }
}

TEST_F(Flow, WithoutTheConfigurationTheFarewellHasNoName) {
    std::remove((node.path() + "/branx.cfg").c_str());
    const auto r = call(join({to_menu(), quit()}));
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_TRUE(r.shows("Returning to ....")) << r.screen();
}

}  // namespace
