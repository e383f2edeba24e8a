// The built door server with real sockets: telnet callers, a board's
// rlogin client, a full house, a refused source, SIGTERM and a killed door.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "calls/harness.h"
#include "support/door_program.h"

namespace {

using door_program::CallerLine;

using Clock = std::chrono::steady_clock;

// Bounds that only catch a hang: a working door answers in well under a
// second, and notices a caller who hung up within about 8 s.
constexpr int answer_timeout_ms = 20000;
constexpr int end_timeout_ms = 40000;

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        usleep(20000);
    }
    return true;
}

// The server on its options, and the ports it says it listens on.
class Server {
public:
    explicit Server(const std::vector<std::string>& options) : program_(launch(options)) {
        telnet_port_ = port_of("telnet callers on ");
        if (has_option(options, "--rlogin")) rlogin_port_ = port_of("rlogin callers on ");
    }
    ~Server() {
        program_.kill_now();
        // Doors outlive a killed server only until their callers are gone.
        for (pid_t d : doors_seen_) kill(d, SIGKILL);
    }

    int telnet_port() const { return telnet_port_; }
    int rlogin_port() const { return rlogin_port_; }
    pid_t pid() const { return program_.pid(); }
    // A caller on port; its waits read the server's standard error too.
    CallerLine call(int port) { return CallerLine(door_program::connect_tcp(port), program_); }

    // The door processes running now.
    std::vector<pid_t> doors() {
        std::vector<pid_t> out;
        std::ifstream f("/proc/" + std::to_string(pid()) + "/task/" + std::to_string(pid()) + "/children");
        pid_t p;
        while (f >> p) out.push_back(p);
        doors_seen_.insert(doors_seen_.end(), out.begin(), out.end());
        return out;
    }
    // The server's exit code, or -1 when it did not end in time.
    int exit_code(int timeout_ms = end_timeout_ms) { return program_.exit_code(timeout_ms); }
    const std::string& err() { return program_.errors(); }

private:
    static door_program::Launch launch(const std::vector<std::string>& options) {
        std::vector<std::string> args = {door_program::program_path(), "serve"};
        args.insert(args.end(), options.begin(), options.end());
        return {.args = args};
    }
    static bool has_option(const std::vector<std::string>& o, const std::string& name) {
        for (const auto& s : o)
            if (s.rfind(name, 0) == 0) return true;
        return false;
    }
    int port_of(const std::string& what) {
        int port = -1;
        wait_until(
            [&] {
                const std::string& e = err();
                const size_t at = e.find(what);
                if (at == std::string::npos) return false;
                const size_t colon = e.find(':', at + what.size());
                const size_t eol = e.find('\n', at);
                if (colon == std::string::npos || eol == std::string::npos) return false;
                port = std::stoi(e.substr(colon + 1, eol - colon - 1));
                return true;
            },
            answer_timeout_ms);
        return port;
    }

    door_program::DoorProgram program_;
    int telnet_port_ = -1;
    int rlogin_port_ = -1;
    std::vector<pid_t> doors_seen_;
};

std::string rlogin_handshake(const std::string& name, const std::string& terminal = "ansi/38400") {
    std::string h(1, '\0');
    h += "boarduser";
    h += '\0';
    h += name;
    h += '\0';
    h += terminal;
    h += '\0';
    return h;
}

const char* const q1 = "What starship does Captain Sundholm command?";
const char* const q2 = "Name the larger of Quorvath's two moons.";
const char* const q3 = "Name the smaller of Quorvath's two moons.";

// From the opening screen to the menu as a new player, a test with every
// answer right at the first try, then the menu once more. A telnet caller's
// GENERIC.SYS says nothing of ANSI, so the door asks for it.
void play_a_test(CallerLine& c, bool asked_for_ansi) {
    ASSERT_TRUE(c.to_menu({.asks_ansi = asked_for_ansi})) << c.seen();
    ASSERT_TRUE(c.play({{"", "A\r"},
                        {"the Zelphar Gateway remembers.", "\r"},
                        {q1, "CORVANTIS\r"},
                        {q2, "VARN\r"},
                        {q3, "ITHE\r"},
                        {"Please wait while I update the High Score Bulletin", "\r"},
                        {"Your Choice ?? >>", ""}}))
        << c.seen();
}

void quit(CallerLine& c) {
    ASSERT_TRUE(c.quit()) << c.seen();
    EXPECT_TRUE(c.wait_closed(end_timeout_ms)) << c.seen();
}

void give_name(CallerLine& c, const std::string& name) {
    ASSERT_TRUE(c.wait_for("Please enter first and last name (MAX 25) -> ")) << c.seen();
    c.type(name + "\r");
}

// A telnet caller from the name prompt to the main menu, asked for ANSI
// on the way.
void telnet_caller_to_menu(CallerLine& a, const std::string& name) {
    ASSERT_TRUE(a.to_menu({.name = name, .asks_ansi = true})) << a.seen();
}

class ServerCalls : public ::testing::Test {
protected:
    void SetUp() override { node.copy_demo(); }
    std::string log() { return node.read("serve.log"); }
    std::vector<std::string> options(int nodes) {
        return {"--listen=127.0.0.1:0", "--dir=" + node.path(), "--nodes=" + std::to_string(nodes),
                "--log=" + node.path() + "/serve.log"};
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
    CallerLine a = s.call(s.telnet_port()), b = s.call(s.telnet_port()), r = s.call(s.rlogin_port());
    ASSERT_TRUE(a.is_open() && b.is_open() && r.is_open());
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
    EXPECT_NE(log().find("kind=rlogin name=MIRA QUELL ended=exit 0"), std::string::npos) << log();
}

TEST_F(ServerCalls, OneCallerTooManyIsTurnedAwayAndTheOthersPlayOn) {
    Server s(options(2));
    CallerLine a = s.call(s.telnet_port()), b = s.call(s.telnet_port());
    ASSERT_TRUE(a.wait_for("Please enter first and last name")) << a.seen();
    ASSERT_TRUE(b.wait_for("Please enter first and last name")) << b.seen();
    CallerLine c = s.call(s.telnet_port());
    ASSERT_TRUE(c.wait_for("All nodes are busy, call again later.")) << c.seen();
    EXPECT_TRUE(c.wait_closed());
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
        CallerLine r = s.call(s.rlogin_port());
        r.type(rlogin_handshake("SYSOP"));
        EXPECT_TRUE(r.wait_closed()) << r.seen();
        EXPECT_EQ(r.seen(), "");
        EXPECT_TRUE(s.doors().empty());
    }
    EXPECT_NE(log().find("kind=rlogin name=- ended=refused: not an allowed source"), std::string::npos) << log();
}

TEST_F(ServerCalls, SigtermSendsEveryCallerBackWithTheSysopsFarewell) {
    Server s(options(2));
    CallerLine a = s.call(s.telnet_port());
    telnet_caller_to_menu(a, "ALICE ARDEN");
    kill(s.pid(), SIGTERM);
    EXPECT_TRUE(a.wait_for("Sysop has requested your return to the board...")) << a.seen();
    EXPECT_EQ(s.exit_code(), 0) << s.err();
    CallerLine late = s.call(s.telnet_port());
    EXPECT_FALSE(late.is_open());
    EXPECT_NE(log().find("stopping: 1 call(s) asked to end"), std::string::npos) << log();
}

TEST_F(ServerCalls, WithCharsetUtf8EveryDoorSpeaksUtf8) {
    auto opts = options(1);
    opts.push_back("--charset=utf8");
    Server s(opts);
    CallerLine a = s.call(s.telnet_port());
    telnet_caller_to_menu(a, "ALICE ARDEN");
    EXPECT_NE(a.seen().find("\xE2\x95\x94"), std::string::npos);  // the menu frame's corner as UTF-8
    EXPECT_EQ(a.seen().find('\xC9'), std::string::npos);          // never as its code page byte
}

TEST_F(ServerCalls, ADoorKilledMidCallFreesItsNode) {
    Server s(options(1));
    CallerLine a = s.call(s.telnet_port());
    ASSERT_TRUE(a.wait_for("Please enter first and last name")) << a.seen();
    const auto doors = s.doors();
    ASSERT_EQ(doors.size(), 1u);
    kill(doors[0], SIGKILL);
    ASSERT_TRUE(wait_until([&] { return log().find("ended=signal 9") != std::string::npos; }, end_timeout_ms))
        << log();
    CallerLine b = s.call(s.telnet_port());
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
        CallerLine g = s.call(s.rlogin_port());
        g.type("GET / HTTP/1.0\r\n\r\n");
        EXPECT_TRUE(g.wait_closed());
    }
    {
        CallerLine g = s.call(s.rlogin_port());
        g.type(std::string(1, '\0') + "u" + std::string(1, '\0') + std::string(10000, 'N'));
        EXPECT_TRUE(g.wait_closed());
    }
    const long before = rss_kib();
    for (int i = 0; i < 1000; ++i) {
        CallerLine g = s.call(s.rlogin_port());
        ASSERT_TRUE(g.is_open()) << i;
    }
    for (int i = 0; i < 20; ++i) {
        CallerLine t = s.call(s.telnet_port());
        ASSERT_TRUE(t.is_open()) << i;
    }
    // Every one of those connections gets its line in the log: turned away,
    // or a door that ends by itself once it finds its caller gone.
    const auto telnet_lines = [&] {
        const std::string l = log();
        int n = 0;
        for (size_t at = l.find("kind=telnet"); at != std::string::npos; at = l.find("kind=telnet", at + 1)) ++n;
        return n;
    };
    EXPECT_TRUE(wait_until([&] { return telnet_lines() == 20; }, end_timeout_ms)) << log();
    EXPECT_TRUE(s.doors().empty());
    EXPECT_LE(rss_kib() - before, 256) << "the server grew while refusing connections";
    // Both nodes are free again.
    CallerLine a = s.call(s.telnet_port()), b = s.call(s.telnet_port());
    EXPECT_TRUE(a.wait_for("Please enter first and last name")) << a.seen();
    EXPECT_TRUE(b.wait_for("Please enter first and last name")) << b.seen();
    CallerLine r = s.call(s.rlogin_port());
    r.type(rlogin_handshake("Z\x01\x1b[2J" + std::string(40, 'Q')));
    EXPECT_TRUE(r.wait_for("All nodes are busy, call again later.")) << r.seen();
    EXPECT_NE(log().find("name=Z[2J" + std::string(21, 'Q') + " ended=all nodes busy"), std::string::npos) << log();
}

}  // namespace
