// SPDX-License-Identifier: MIT
// What the caller sees, screen by screen, against the sysop's local screen:
// a whole call rendered on a BBS terminal (ANSI.SYS rules, our ScreenModel)
// and on today's xterm-rules terminals (libvterm), code page 437 and UTF-8,
// 80 x 25 and wider. The caller has no status line: rows 1-23, the local
// window, are compared cell for cell, glyphs and colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/harness.h"
#include "calls/screen_compare.h"
#include "pc/bios/ansi.h"
#include "pc/board/boot.h"
#include "pc/core/services.h"
#include "test_names.h"

namespace {

using harness::keys;
using harness::Step;
using harness::when_local;

using calls::make_terminal;
using calls::Terminal;

constexpr const char* quit_farewell = "Returning to Quorvath Demo Board ....";
constexpr Terminal bbs_terminal = {"BbsTerminal80x25", false, pc::Charset::cp437, pc::ScreenModel::rows,
                                   pc::ScreenModel::cols};

// At each named moment the sysop's screen is kept; the caller's terminal
// is fed what it had received by then.
void expect_screens_match(const harness::Result& r, const std::vector<std::string>& moments, const Terminal& t) {
    ASSERT_EQ(r.snapshots.size(), moments.size()) << r.screen();
    auto caller = make_terminal(t);
    size_t fed = 0;
    for (size_t i = 0; i < moments.size(); ++i) {
        const size_t upto = r.snapshot_caller_bytes[i];
        caller->feed(r.caller_bytes.substr(fed, upto - fed));
        fed = upto;
        const std::string diff = calls::screen_differences(moments[i], calls::LocalView(r.snapshots[i]), *caller);
        EXPECT_TRUE(diff.empty()) << moments[i] << " on " << t.name << ":\n" << diff;
    }
    caller->feed(r.caller_bytes.substr(fed));
    const std::string diff = calls::screen_differences("farewell", calls::LocalView(r.local), *caller);
    EXPECT_TRUE(diff.empty()) << "the farewell on " << t.name << ":\n" << diff;
}

// Waits for the text on the local screen, keeps both screens once the
// door is done drawing, then the caller types.
Step screen(const std::string& text, const std::string& typed) {
    Step s = harness::snap_both_sides(when_local(text, {}));
    s.caller_bytes = typed;
    return s;
}

// A call on the demo node; `graphics` is DOOR.SYS's line 20 (GR: ANSI, NG: none).
harness::Result call(const std::string& graphics, pc::Charset charset, const std::vector<Step>& script) {
    harness::NodeDir node;
    node.copy_demo();
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}, {20, graphics}}));
    harness::Call c;
    c.start = harness::december_2026(22, 20);
    c.dir = node.path();
    c.args = {"--line=sim", "--baud=38400", charset == pc::Charset::utf8 ? "--charset=utf8" : "--charset=cp437",
              "DOOR.SYS"};
    c.script = script;
    c.sim_limit_ms = 600'000;
    return harness::run(c);
}

class CallerScreen : public ::testing::TestWithParam<Terminal> {};

TEST_P(CallerScreen, EveryScreenOfACallIsTheSysops) {
    std::vector<std::string> moments;
    std::vector<Step> script;
    auto at = [&](const std::string& name, Step s) {
        moments.push_back(name);
        script.push_back(std::move(s));
    };
    at("opening", screen("Press (Enter) to continue", "\r"));
    at("greeting", screen("WELCOME To The Zelphar,", "\r"));
    at("series box", screen("Which Series of Questions", "Q\r"));
    at("menu", screen("Your Choice ?? >>", "H\r"));
    at("help", screen("type H NS at the menu", "\r"));
    at("menu after help", screen("Your Choice ?? >>", "B\r"));
    at("high scores", screen(" Press (Enter) to continue: ", "\r"));
    at("menu after high scores", screen("Your Choice ?? >>", "T\r"));
    at("practice room", screen("Make it count.", "\r"));
    at("practice question", screen("Enter your guess", "CORVANTIS\r"));
    at("practice result", screen("CONGRATULATIONS! That's Right", "\r"));
    at("menu after practice", screen("Your Choice ?? >>", "A\r"));
    at("testing room", screen("the Zelphar Gateway remembers.", "\r"));
    at("test question", screen("Enter your guess", "X\rY\rZ\r"));
    at("bulletin", screen("Please wait while I update the High Score Bulletin", "\r"));
    at("menu after test", screen("Your Choice ?? >>", ""));
    script.push_back(harness::after(500, {pc::key::f10}));
    at("chat", screen("Sysop chat active at", "hello there\r"));
    at("chat typed", screen("hello there", ""));
    script.push_back(harness::after(500, {pc::key::esc}));
    at("chat ended", screen("Sysop chat ended at", "Q\r"));
    at("thank-you", screen("THANK YOU", "\r"));
    const auto r = call("GR", GetParam().charset, script);
    ASSERT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_TRUE(r.caller_bytes.ends_with(std::string(quit_farewell) + "\x1b[0m\r\n"))
        << "the caller's terminal is left in its own colours on a line of its own";
    expect_screens_match(r, moments, GetParam());
}

// A caller without ANSI is cleared with a form feed, which only a BBS
// terminal takes as a clear (an xterm moves down a line): the opening and
// the NON Graphics notice are compared there.
TEST(CallerScreenWithoutAnsi, TheOpeningAndTheNoticeAreTheSysopsOnABbsTerminal) {
    const std::vector<std::string> moments = {"plain opening", "notice", "greeting"};
    const auto r = call("NG", bbs_terminal.charset,
                        {screen("Press (Enter) to continue", "\r"), screen("any other key to Quit >>", "C\r"),
                         screen("WELCOME To The Zelphar,", "\r"), when_local("Which Series of Questions", keys("Q\r")),
                         when_local("Your Choice ?? >>", keys("Q\r")), when_local("THANK YOU", keys("\r"))});
    ASSERT_EQ(r.exit_code, 0) << r.screen();
    expect_screens_match(r, moments, bbs_terminal);
}

TEST(CallerScreenWithoutAnsi, LeavingAtTheNoticeEndsOnANewLineWithoutAnEscape) {
    const auto r = call("NG", pc::Charset::cp437,
                        {when_local("Press (Enter) to continue", keys("\r")), when_local("any other key to Quit >>", keys("X\r"))});
    ASSERT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_TRUE(r.caller_bytes.ends_with(std::string(quit_farewell) + "\r\n")) << r.caller_bytes;
    EXPECT_EQ(r.caller_bytes.find('\x1b'), std::string::npos);
}

const Terminal terminals[] = {
    bbs_terminal,
    {"Xterm80x25", true, pc::Charset::cp437, 25, 80},
    {"Xterm132x43", true, pc::Charset::cp437, 43, 132},
    {"XtermUtf8_80x25", true, pc::Charset::utf8, 25, 80},
    {"XtermUtf8_132x43", true, pc::Charset::utf8, 43, 132},
};

INSTANTIATE_TEST_SUITE_P(Terminals, CallerScreen, ::testing::ValuesIn(terminals), test_names::ByName());

}  // namespace
