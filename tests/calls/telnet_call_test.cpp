// SPDX-License-Identifier: MIT
// A whole call with --telnet on the simulated line: the caller's client
// negotiates, types among its commands, and reads a screen that holds 0xFF.
#include <gtest/gtest.h>

#include <string>

#include "calls/harness.h"

namespace {

using harness::caller_after;
using harness::snap;
using harness::Step;
using harness::when_caller;

const std::string iac = "\xFF";
const std::string will = "\xFB", wont = "\xFC", do_ = "\xFD", dont = "\xFE";
const std::string sb = "\xFA", se = "\xF0", nop = "\xF1";
const std::string echo = "\x01", sga = "\x03", ttype = "\x18", naws = "\x1F";
const std::string offers = iac + will + echo + iac + will + sga + iac + do_ + sga;

size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
    return n;
}

// A call on the demo node through a telnet client.
class TelnetCall : public ::testing::Test {
protected:
    void SetUp() override {
        node.copy_demo();
        node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    }
    harness::Call call(std::vector<Step> script) const {
        harness::Call c;
        c.start = harness::december_2026(22, 20);
        c.dir = node.path();
        c.args = {"--line=sim", "--telnet", "DOOR.SYS"};
        c.sim_limit_ms = 600'000;
        c.script = std::move(script);
        return c;
    }
    harness::NodeDir node;
};

TEST_F(TelnetCall, ACallerWithATelnetClientPlaysThroughItsNegotiation) {
    // A character 0xFF (a no-break space) at the end of the opening screen.
    node.write("BRANX.OPG", node.read("BRANX.OPG") + "Zelphar\xFFGate\r\n");
    const harness::Result r = harness::run(call({
        // Agreement to the offers, a NOP and a window size among the keys.
        snap(when_caller("Press (Enter) to continue", iac + do_ + echo + iac + do_ + sga + iac + will + sga + iac + nop + "\r")),
        when_caller("WELCOME", iac + sb + naws + std::string("\0\x50\0\x18", 4) + iac + se + "\r"),
        // The client turns its own echo on just before it types.
        when_caller("Which Series of Questions", iac + dont + echo + "Q\r"),
        // A subnegotiation that never ends takes the next keys...
        when_caller("Your Choice ?? >>", iac + sb + ttype + "Q\r"),
        snap(caller_after(500, "")),
        // ...but not the keys typed once it is overdue.
        caller_after(1000, "Q\r"),
        when_caller("THANK YOU", "\r"),
    }));
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_EQ(r.script_steps_done, 7);
    EXPECT_EQ(r.caller_bytes.substr(0, offers.size()), offers);
    EXPECT_NE(r.caller_bytes.find("Zelphar\xFF\xFFGate"), std::string::npos);
    EXPECT_EQ(count_of(r.caller_bytes, iac + wont + echo), 1u);
    // The door answered nothing else: everything the client asked for was
    // agreed or had been offered.
    EXPECT_EQ(count_of(r.caller_bytes, iac + wont), 1u);
    EXPECT_EQ(count_of(r.caller_bytes, iac + dont), 0u);
    ASSERT_EQ(r.snapshots.size(), 2u);
    EXPECT_TRUE(r.snapshots[0].shows("Zelphar\xFFGate")) << r.snapshots[0].text();  // one cell on the local screen
    EXPECT_FALSE(r.snapshots[1].shows("THANK YOU")) << r.snapshots[1].text();
    EXPECT_TRUE(r.snapshots[1].shows("Your Choice ?? >>"));
}

// A client in line mode (inetutils telnet's "mode line") says DONT ECHO and
// shows the caller's typing itself; the door then echoes nothing of it,
// until the client asks for the door's echo again with DO ECHO.
TEST_F(TelnetCall, NoEchoWhileTheClientEchoesItself) {
    const harness::Result r = harness::run(call({
        when_caller("Press (Enter) to continue", iac + do_ + echo + iac + do_ + sga + iac + will + sga + "\r"),
        when_caller("WELCOME", "\r"),
        // Line mode: the whole line at once, edited in the client.
        snap(when_caller("Which Series of Questions", iac + dont + echo + "Q\r")),
        when_caller("Your Choice ?? >>", iac + do_ + echo + "Q\r"),
        when_caller("THANK YOU", "\r"),
    }));
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    const std::string& got = r.caller_bytes;
    const size_t off = got.find(iac + wont + echo);
    ASSERT_NE(off, std::string::npos);
    const size_t on = got.find(iac + will + echo, off);
    ASSERT_NE(on, std::string::npos);
    // What follows each prompt up to the next screen: nothing where the
    // client echoes, the door's echo once it is asked for again.
    const std::string series_prompt = "\x1b[11;53H", menu_prompt = "Your Choice ?? >>  ", clear = "\x1b[2J";
    const size_t series_at = got.find(series_prompt, off);
    const size_t menu_at = got.rfind(menu_prompt.substr(0, 17), on);
    ASSERT_NE(series_at, std::string::npos);
    ASSERT_NE(menu_at, std::string::npos);
    const size_t series_end = series_at + series_prompt.size();
    EXPECT_EQ(got.substr(series_end, got.find('\x1b', series_end) - series_end), "\r\n");
    std::string menu_line = got.substr(menu_at, got.find(clear, menu_at) - menu_at);
    menu_line.erase(menu_line.find(iac + will + echo), 3);
    EXPECT_EQ(menu_line, menu_prompt + "Q\r\n");
}

}  // namespace
