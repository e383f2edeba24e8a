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

TEST(TelnetCall, ACallerWithATelnetClientPlaysThroughItsNegotiation) {
    harness::NodeDir node;
    node.copy_demo();
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    // A character 0xFF (a no-break space) at the end of the opening screen.
    node.write("BRANX.OPG", node.read("BRANX.OPG") + "Zelphar\xFFGate\r\n");

    harness::Call c;
    c.start.year = 2026;
    c.start.month = 12;
    c.start.day = 22;
    c.start.hour = 20;
    c.dir = node.path();
    c.args = {"--line=sim", "--telnet", "DOOR.SYS"};
    c.sim_limit_ms = 600'000;
    c.script = {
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
    };
    const harness::Result r = harness::run(c);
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

}  // namespace
