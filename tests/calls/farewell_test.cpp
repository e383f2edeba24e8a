// SPDX-License-Identifier: MIT
// Nothing said is lost at the end. Every way out sends the farewell and
// everything queued before it to a caller who is still reading: in
// simulation with the queue full at a slow line, and through the built
// program with the caller on a socketpair and the sysop at a console on a
// pseudo-terminal, one call at a time and many at once on a busy machine.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "calls/harness.h"
#include "pc/core/services.h"
#include "support/door_program.h"

namespace {

using harness::after;
using harness::keys;
using harness::when_caller;
using harness::when_local;

// Each farewell leaves the caller's terminal in its own colours on a new line.
constexpr const char* sysop_farewell = "\r\n\aSysop has requested your return to the board...\x1b[0m\r\n";
constexpr const char* time_farewell = "\r\n\a Returning to system, time Expired!\x1b[0m\r\n";
constexpr const char* quit_farewell = "Returning to Quorvath Demo Board ....";

// A help screen far larger than the transmit queue: numbered lines, so a
// gap in what the caller got shows.
constexpr size_t line_bytes = 70;  // with its CR LF

std::string help_line(int n) {
    char head[32];
    std::snprintf(head, sizeof head, "Help line %05d ", n);
    std::string line = head;
    line.append(line_bytes - 2 - line.size(), 'q');
    return line + "\r\n";
}

std::string help_text(int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i) text += help_line(i);
    return text;
}

// What the caller got ends with the farewell, and the help text, from a
// line well past the first page on, arrived without a gap up to where the
// display was cut short: no later help line follows the first difference.
void expect_whole_up_to_the_farewell(const std::string& got, const std::string& help, const std::string& farewell) {
    constexpr int first_checked = 30;
    const size_t from = got.find(help_line(first_checked));
    ASSERT_NE(from, std::string::npos) << "the display never got going";
    ASSERT_TRUE(got.ends_with(farewell)) << got.substr(got.size() > 200 ? got.size() - 200 : 0);
    const std::string expected = help.substr((first_checked - 1) * line_bytes);
    size_t n = 0;
    while (from + n < got.size() && n < expected.size() && got[from + n] == expected[n]) ++n;
    const std::string rest = got.substr(from + n);
    EXPECT_EQ(rest.find("Help line "), std::string::npos) << "a gap after " << n << " bytes: " << rest.substr(0, 160);
}

// In simulation: a 2400 bps caller, whose line the door's output outruns,
// so the transmit queue is full, with less room than the farewell needs,
// when the call must end mid-display.
class FarewellAtASlowLine : public ::testing::Test {
protected:
    static constexpr int help_lines = 1000;  // 70 kB: 290 s at 2400 bps

    void SetUp() override {
        node.copy_demo();
        help = help_text(help_lines);
        node.write("ZEMLOK.HLP", help);
    }
    harness::Call call(std::vector<harness::Step> more) {
        harness::Call c;
        c.start = harness::december_2026(22, 20);
        c.dir = node.path();
        c.args = {"--line=sim", "DOOR.SYS"};
        c.script = harness::to_menu(harness::Side::caller);
        c.script.push_back(when_caller("Your Choice ?? >>", "H\r"));
        c.script.push_back(when_caller("More: ", "NS\r"));
        c.script.insert(c.script.end(), more.begin(), more.end());
        c.sim_limit_ms = 30 * 60 * 1000;
        return c;
    }
    harness::NodeDir node;
    std::string help;
};

TEST_F(FarewellAtASlowLine, TheSysopsReturnKeyMidDisplay) {
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    const auto r = harness::run(call({after(20000, {pc::key::f8})}));
    ASSERT_FALSE(r.sim_limit_hit);
    expect_whole_up_to_the_farewell(r.caller_bytes, help, sysop_farewell);
}

// A key other than Enter every 20 s at a press-Enter prompt kept the idle
// time-out away while the prompt ran no clock check: the caller stayed on
// past the limit for good. Now the limit ends the call in its minute.
TEST(FarewellAtTheLimit, KeysOtherThanEnterAtAPressEnterPromptKeepNoOneOn) {
    harness::NodeDir node;
    node.copy_demo();
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}, {19, "1"}}));
    harness::Call c;
    c.start = harness::december_2026(22, 20);
    c.dir = node.path();
    c.args = {"--line=sim", "DOOR.SYS"};
    c.script = harness::to_menu(harness::Side::caller);
    c.script.push_back(when_caller("Your Choice ?? >>", "H\r"));
    c.script.push_back(when_caller("Press (Enter) to continue", "x"));
    for (int i = 0; i < 20; ++i) c.script.push_back(harness::caller_after(20000, "x"));
    c.sim_limit_ms = 30 * 60 * 1000;
    const auto r = harness::run(c);
    ASSERT_FALSE(r.sim_limit_hit);
    EXPECT_TRUE(r.caller_bytes.ends_with(time_farewell)) << r.caller_bytes.substr(r.caller_bytes.size() - 80);
    EXPECT_LT(r.end_ms, 2 * 60 * 1000 + 5000);  // 20:02:00, and the farewell's drain
}

TEST_F(FarewellAtASlowLine, TimeUsedUpMidDisplay) {
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}, {19, "1"}}));
    const auto r = harness::run(call({}));
    ASSERT_FALSE(r.sim_limit_hit);
    expect_whole_up_to_the_farewell(r.caller_bytes, help, time_farewell);
}

// Through the built program.
class Farewell : public ::testing::Test {
protected:
    void SetUp() override {
        node.copy_demo();
        node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    }
    door_program::Call with_console() const {
        door_program::Call o;
        o.dir = node.path();
        o.console = true;
        return o;
    }
    harness::NodeDir node;
};

constexpr const char* alt_h = "\x1bh";
constexpr const char* f8 = "\x1b[19~";
constexpr const char* ctrl_c = "\x03";

// The status page, then the return key half a second later.
bool return_after_alt_h(door_program::DoorProgram& door) {
    door.sysop_type(alt_h);
    door.caller().pump(500);
    door.sysop_type(f8);
    return door.exit_code() == 1 && door.caller().seen().ends_with(sysop_farewell);
}

TEST_F(Farewell, TheReturnKeyHalfASecondAfterTheStatusPageOneCallAfterAnother) {
    constexpr int calls = 7;
    for (int i = 0; i < calls; ++i) {
        SCOPED_TRACE(i);
        door_program::DoorProgram door(with_console());
        // From the second call on, the player file knows the caller.
        const auto player = i > 0 ? door_program::Walk::Player::returning : door_program::Walk::Player::fresh;
        ASSERT_TRUE(door.caller().to_menu({.player = player})) << door.caller().seen();
        EXPECT_TRUE(return_after_alt_h(door)) << door.caller().seen().substr(door.caller().seen().size() - 100);
    }
}

// Mid-display, with the caller reading at about 1 MB/s, the door far ahead
// of it and the queue full.
class FarewellMidDisplay : public Farewell {
protected:
    static constexpr int help_lines = 20000;
    void SetUp() override {
        Farewell::SetUp();
        help = help_text(help_lines);
        node.write("ZEMLOK.HLP", help);
    }
    // Starts the nonstop display and lets a good part of it through.
    static bool into_display(door_program::DoorProgram& door) {
        if (!door.caller().to_menu()) return false;
        door.caller().type("H\r");
        if (!door.caller().wait_for("More: ")) return false;
        door.caller().read_rate(1000000);
        door.caller().type("NS\r");
        return door.caller().wait_for(help_line(2000), 60000);
    }
    std::string help;
};

TEST_F(FarewellMidDisplay, TheReturnKey) {
    door_program::DoorProgram door(with_console());
    const std::string& seen = door.caller().seen();
    ASSERT_TRUE(into_display(door)) << seen.substr(seen.size() > 300 ? seen.size() - 300 : 0);
    door.sysop_type(f8);
    EXPECT_NE(door.exit_code(), -1);
    expect_whole_up_to_the_farewell(door.caller().seen(), help, sysop_farewell);
}

TEST_F(FarewellMidDisplay, CtrlC) {
    door_program::DoorProgram door(with_console());
    ASSERT_TRUE(into_display(door)) << door.caller().seen().size();
    door.sysop_type(ctrl_c);
    EXPECT_NE(door.exit_code(), -1);
    const std::string& got = door.caller().seen();
    const size_t at = got.rfind(quit_farewell);
    ASSERT_NE(at, std::string::npos) << got.substr(got.size() - 200);
    expect_whole_up_to_the_farewell(got.substr(0, at + std::string(quit_farewell).size()), help, quit_farewell);
}

// A process that keeps one processor busy until it is killed.
class Spinners {
public:
    explicit Spinners(unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spins = 0;
                for (;;) spins = spins + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Spinners() {
        for (pid_t p : pids_) kill(p, SIGKILL);
        for (pid_t p : pids_) waitpid(p, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

// Six calls at once on a machine with every processor busy; more rounds
// with QUORVATH_FAREWELL_ROUNDS=N (each round takes some seconds).
TEST_F(Farewell, ManyCallsAtOnceOnABusyMachine) {
    constexpr int at_once = 6;
    int rounds = 1;
    if (const char* r = std::getenv("QUORVATH_FAREWELL_ROUNDS")) rounds = std::max(1, std::atoi(r));
    Spinners busy(std::max(1u, std::thread::hardware_concurrency()));
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<harness::NodeDir> nodes(at_once);
        std::vector<int> farewell_seen(at_once, 0);
        std::vector<std::string> tails(at_once);
        std::vector<std::thread> threads;
        for (int i = 0; i < at_once; ++i) {
            nodes[i].copy_demo();
            nodes[i].write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
            threads.emplace_back([&, i] {
                door_program::Call o;
                o.dir = nodes[i].path();
                o.console = true;
                door_program::DoorProgram door(o);
                // Half of them end at the status page's return key, the
                // others at once at the menu.
                if (!door.caller().to_menu()) return;
                if (i % 2 == 0) {
                    farewell_seen[i] = return_after_alt_h(door);
                } else {
                    door.sysop_type(f8);
                    farewell_seen[i] = door.exit_code() == 1 && door.caller().seen().ends_with(sysop_farewell);
                }
                const std::string& seen = door.caller().seen();
                tails[i] = "exit code " + std::to_string(door.exit_code()) + ", last bytes: " +
                           seen.substr(seen.size() > 80 ? seen.size() - 80 : 0) + door.errors();
            });
        }
        for (auto& t : threads) t.join();
        for (int i = 0; i < at_once; ++i) EXPECT_TRUE(farewell_seen[i]) << "call " << i << ": " << tails[i];
    }
}

}  // namespace
