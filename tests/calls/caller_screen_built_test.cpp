// SPDX-License-Identifier: MIT
// The built program, its caller on a socketpair and its sysop at a console
// on a pseudo-terminal: both are xterm-rules terminals (libvterm), and at
// every screen of a call the caller's shows what the sysop's window does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "calls/harness.h"
#include "calls/screen_compare.h"
#include "support/door_program.h"
#include "test_names.h"

namespace {

using calls::Terminal;

constexpr const char* f10 = "\x1b[21~";
constexpr const char* esc = "\x1b";
constexpr const char* quit_farewell = "Returning to Quorvath Demo Board ....";
// The door draws in real time on both sides: a screen counts once both
// terminals have settled on it.
constexpr auto settle_limit = std::chrono::seconds(5);
constexpr int settle_step_ms = 50;

class BuiltCallerScreen : public ::testing::TestWithParam<Terminal> {
protected:
    void SetUp() override {
        node.copy_demo();
        node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}, {20, "GR"}}));
    }
    door_program::Call options() const {
        door_program::Call o;
        o.dir = node.path();
        o.console = true;
        if (GetParam().charset == pc::Charset::utf8) o.machine = {"--charset=utf8"};
        return o;
    }
    // Both sides rendered afresh from all they have received, until they
    // agree or the time is up; the differences that were left.
    static std::string settled_differences(door_program::DoorProgram& door, const std::string& moment) {
        const auto until = std::chrono::steady_clock::now() + settle_limit;
        std::string diff;
        do {
            door.caller().pump(settle_step_ms);
            calls::XtermView sysop(door_program::console_rows, door_program::console_cols,
                                   pc::Charset::utf8);
            sysop.feed(door.local_seen());
            auto caller = calls::make_terminal(GetParam());
            caller->feed(door.caller().seen());
            diff = calls::screen_differences(moment, sysop, *caller);
        } while (!diff.empty() && std::chrono::steady_clock::now() < until);
        return diff;
    }
    harness::NodeDir node;
};

TEST_P(BuiltCallerScreen, EveryScreenOfACallIsTheSysops) {
    door_program::DoorProgram door(options());
    door_program::CallerLine& c = door.caller();
    struct Moment {
        const char* name;
        const char* text;    // shows on the caller's side
        const char* typed;   // by the caller, then
        const char* sysop;   // keys of the sysop, then
    };
    const Moment moments[] = {
        {"opening", "Press (Enter) to continue", "\r", ""},
        {"greeting", "WELCOME To The Zelphar,", "\r", ""},
        {"series box", "Which Series of Questions", "Q\r", ""},
        {"menu", "Your Choice ?? >>", "H\r", ""},
        {"help", "type H NS at the menu", "\r", ""},
        {"menu after help", "Your Choice ?? >>", "B\r", ""},
        {"high scores", " Press (Enter) to continue: ", "\r", ""},
        {"menu after high scores", "Your Choice ?? >>", "T\r", ""},
        {"practice room", "Make it count.", "\r", ""},
        {"practice question", "Enter your guess", "CORVANTIS\r", ""},
        {"practice result", "CONGRATULATIONS! That's Right", "\r", ""},
        {"menu after practice", "Your Choice ?? >>", "A\r", ""},
        {"testing room", "the Zelphar Gateway remembers.", "\r", ""},
        {"test question", "Enter your guess", "X\rY\rZ\r", ""},
        {"bulletin", "Please wait while I update the High Score Bulletin", "\r", ""},
        {"menu after test", "Your Choice ?? >>", "", f10},
        {"chat", "Sysop chat active at", "hello there\r", ""},
        {"chat typed", "hello there", "", esc},
        {"chat ended", "Sysop chat ended at", "Q\r", ""},
        {"thank-you", "THANK YOU", "\r", ""},
    };
    for (const Moment& m : moments) {
        ASSERT_TRUE(c.wait_for(m.text)) << m.name << ": " << c.seen().substr(c.seen().size() > 400 ? c.seen().size() - 400 : 0);
        const std::string diff = settled_differences(door, m.name);
        EXPECT_TRUE(diff.empty()) << m.name << " on " << GetParam().name << ":\n" << diff;
        c.type(m.typed);
        door.sysop_type(m.sysop);
    }
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_TRUE(c.seen().ends_with(std::string(quit_farewell) + "\x1b[0m\r\n"));
}

const Terminal terminals[] = {
    {"Xterm80x25", true, pc::Charset::cp437, 25, 80},
    {"XtermUtf8_132x43", true, pc::Charset::utf8, 43, 132},
};

INSTANTIATE_TEST_SUITE_P(Terminals, BuiltCallerScreen, ::testing::ValuesIn(terminals), test_names::ByName());

}  // namespace
