// The built door server with real sockets: telnet callers, a board's
// rlogin client, a full house, a refused source, SIGTERM and a killed door.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calls/harness.h"
#include "calls/serve_process.h"

namespace {

using namespace serve_process;

class ServerCalls : public ::testing::Test {
protected:
    static constexpr int max_share = 250;
    void SetUp() override { node.copy_demo(); }
    std::string log() { return node.read("serve.log"); }
    std::vector<std::string> options(int nodes) {
        // Every caller here comes from 127.0.0.1, so its share is the house.
        return {"--listen=127.0.0.1:0", "--dir=" + node.path(), "--nodes=" + std::to_string(nodes),
                "--log=" + node.path() + "/serve.log", "--per-source=" + std::to_string(max_share)};
    }
    harness::NodeDir node;
};

TEST_F(ServerCalls, TwoTelnetCallersAndAnRloginCallerPlayAtOnce) {
    auto opts = options(3);
    opts.push_back("--rlogin=127.0.0.1:0");
    opts.push_back("--allow=127.0.0.0/8");
    Server s(opts);
    ASSERT_GT(s.telnet_port(), 0) << s.err();
    ASSERT_GT(s.rlogin_port(), 0) << s.err();
    TcpCaller a(s.telnet_port()), b(s.telnet_port()), r(s.rlogin_port());
    ASSERT_TRUE(a.connected() && b.connected() && r.connected());
    r.type(rlogin_handshake("MIRA QUELL"));
    ASSERT_TRUE(r.wait_for(std::string(1, '\0'))) << r.seen();
    give_name(a, "ALICE ARDEN");
    give_name(b, "BRAN BOLL");
    play_a_test(a, true);
    play_a_test(b, true);
    play_a_test(r, false);
    quit(a);
    quit(b);
    quit(r);
    const std::string users = node.read("qzuser.fil");
    const std::string index = node.read("index.hs");
    for (const char* name : {"ALICE ARDEN", "BRAN BOLL", "MIRA QUELL"}) {
        EXPECT_NE(users.find(name), std::string::npos) << name;
        EXPECT_NE(index.find("009000" + std::string(27, ' ') + name), std::string::npos) << name << "\n" << index;
    }
    ASSERT_TRUE(wait_until([&] { return log().find("node=3") != std::string::npos; }, end_timeout_ms)) << log();
    for (const char* n : {"node=1 ", "node=2 ", "node=3 "}) EXPECT_NE(log().find(n), std::string::npos) << log();
    EXPECT_NE(log().find("kind=rlogin name=MIRA QUELL pid="), std::string::npos) << log();
    // The name a telnet caller gave the door is in the server's end line.
    EXPECT_NE(log().find(" ended=exit 0", log().find("kind=telnet name=ALICE ARDEN pid=")), std::string::npos) << log();
    EXPECT_NE(log().find(" ended=exit 0", log().find("kind=rlogin name=MIRA QUELL pid=")), std::string::npos) << log();
}

TEST_F(ServerCalls, OneCallerTooManyIsTurnedAwayAndTheOthersPlayOn) {
    Server s(options(2));
    TcpCaller a(s.telnet_port()), b(s.telnet_port());
    ASSERT_TRUE(a.wait_for("Please enter first and last name")) << a.seen();
    ASSERT_TRUE(b.wait_for("Please enter first and last name")) << b.seen();
    TcpCaller c(s.telnet_port());
    ASSERT_TRUE(c.wait_for("All nodes are busy, call again later.")) << c.seen();
    EXPECT_TRUE(c.wait_for_close());
    a.type("ALICE ARDEN\r");
    b.type("BRAN BOLL\r");
    EXPECT_TRUE(a.wait_for("Press (Enter) to continue")) << a.seen();
    EXPECT_TRUE(b.wait_for("Press (Enter) to continue")) << b.seen();
    EXPECT_NE(log().find("ended=all nodes busy"), std::string::npos) << log();
}

TEST_F(ServerCalls, AnRloginSourceOutsideAllowIsClosedAtOnce) {
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--rlogin=127.0.0.1:0"},
          std::vector<std::string>{"--rlogin=127.0.0.1:0", "--allow=10.0.0.0/8"}}) {
        auto opts = options(2);
        opts.insert(opts.end(), extra.begin(), extra.end());
        Server s(opts);
        TcpCaller r(s.rlogin_port());
        r.type(rlogin_handshake("SYSOP"));
        EXPECT_TRUE(r.wait_for_close()) << r.seen();
        EXPECT_EQ(r.seen(), "");
        EXPECT_TRUE(s.doors().empty());
    }
    EXPECT_NE(log().find("kind=rlogin name=- ended=refused: not an allowed source"), std::string::npos) << log();
}

TEST_F(ServerCalls, SigtermSendsEveryCallerBackWithTheSysopsFarewell) {
    Server s(options(2));
    TcpCaller a(s.telnet_port());
    telnet_caller_to_menu(a, "ALICE ARDEN");
    kill(s.pid(), SIGTERM);
    EXPECT_TRUE(a.wait_for("Sysop has requested your return to the board...")) << a.seen();
    EXPECT_EQ(s.exit_code(), 0) << s.err();
    TcpCaller late(s.telnet_port());
    EXPECT_FALSE(late.connected());
    EXPECT_NE(log().find("stopping: 1 call(s) asked to end"), std::string::npos) << log();
}

TEST_F(ServerCalls, WithCharsetUtf8EveryDoorSpeaksUtf8) {
    auto opts = options(1);
    opts.push_back("--charset=utf8");
    Server s(opts);
    TcpCaller a(s.telnet_port());
    telnet_caller_to_menu(a, "ALICE ARDEN");
    EXPECT_NE(a.seen().find("\xE2\x95\x94"), std::string::npos);  // the menu frame's corner as UTF-8
    EXPECT_EQ(a.seen().find('\xC9'), std::string::npos);          // never as its code page byte
}

TEST_F(ServerCalls, ADoorKilledMidCallFreesItsNode) {
    Server s(options(1));
    TcpCaller a(s.telnet_port());
    ASSERT_TRUE(a.wait_for("Please enter first and last name")) << a.seen();
    const auto doors = s.doors();
    ASSERT_EQ(doors.size(), 1u);
    kill(doors[0], SIGKILL);
    ASSERT_TRUE(wait_until([&] { return log().find("ended=signal 9") != std::string::npos; }, end_timeout_ms))
        << log();
    TcpCaller b(s.telnet_port());
    EXPECT_TRUE(b.wait_for("Please enter first and last name")) << b.seen();
}

TEST_F(ServerCalls, BadClientsLoseNoNodeAndLeaveNoProcess) {
    auto opts = options(2);
    opts.push_back("--rlogin=127.0.0.1:0");
    opts.push_back("--allow=127.0.0.1");
    Server s(opts);
    const auto rss_kib = [&] {
        std::ifstream f("/proc/" + std::to_string(s.pid()) + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return 0L;
    };
    // Garbage, a name of 10,000 bytes, and a handshake that never ends: each
    // is refused without a door.
    {
        TcpCaller g(s.rlogin_port());
        g.type("GET / HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(g.wait_for_close());
    }
    {
        TcpCaller g(s.rlogin_port());
        g.type(std::string(1, '\0') + "u" + std::string(1, '\0') + std::string(10000, 'N'));
        EXPECT_TRUE(g.wait_for_close());
    }
    const long before = rss_kib();
    for (int i = 0; i < 1000; ++i) {
        TcpCaller g(s.rlogin_port());
        ASSERT_TRUE(g.connected()) << i;
    }
    for (int i = 0; i < 20; ++i) {
        TcpCaller t(s.telnet_port());
        ASSERT_TRUE(t.connected()) << i;
    }
    // Every one of those connections is in the log: its own line (turned
    // away, or a door that ends by itself once it finds its caller gone), or
    // counted in the line that says how many turned away were not shown.
    const auto telnet_lines = [&] {
        const std::string l = log();
        int n = 0;
        std::istringstream lines(l);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("kind=telnet") != std::string::npos && line.find(" ended=") != std::string::npos) ++n;
            const size_t more = line.find(" more lines like \"all nodes busy\"");
            if (more != std::string::npos) n += std::stoi(line.substr(line.rfind(' ', more - 1) + 1));
        }
        return n;
    };
    EXPECT_TRUE(wait_until([&] { return telnet_lines() == 20; }, end_timeout_ms)) << log();
    EXPECT_TRUE(s.doors().empty());
    EXPECT_NE(log().find("start: (caller gone at the name prompt), GENERIC.SYS"), std::string::npos) << log();
    EXPECT_LE(rss_kib() - before, 256) << "the server grew while refusing connections";
    // Both nodes are free again; a name with control, C1 and FFh bytes
    // reaches the log and the drop file without them.
    TcpCaller a(s.telnet_port());
    EXPECT_TRUE(a.wait_for("Please enter first and last name")) << a.seen();
    TcpCaller r(s.rlogin_port());
    r.type(rlogin_handshake("Z\x01\x1b[2J\x9b\xff\x85" + std::string(40, 'Q')));
    ASSERT_TRUE(r.wait_for(std::string(1, '\0'))) << r.seen();
    ASSERT_TRUE(wait_until([&] { return log().find("kind=rlogin name=Z") != std::string::npos; }, answer_timeout_ms))
        << log();
    EXPECT_NE(log().find("kind=rlogin name=Z[2J" + std::string(21, 'Q') + " pid="), std::string::npos) << log();
    EXPECT_NE(node.read("NODE2/DOOR32.SYS").find("\r\nZ[2J" + std::string(21, 'Q') + "\r\n"), std::string::npos);
    for (const char raw : {'\x9b', '\xff', '\x85', '\x1b'}) EXPECT_EQ(log().find(raw), std::string::npos) << int(raw);
}

}  // namespace
