// SPDX-License-Identifier: MIT
// The built door server with real sockets: telnet callers, a board's
// rlogin client, a full house, a refused source, SIGTERM and a killed door.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calls/harness.h"
#include "calls/serve_process.h"
#include "test_names.h"

namespace {

using namespace serve_process;

class ServerCalls : public ::testing::Test {
protected:
    static constexpr int max_share = 250;
    void SetUp() override { node.copy_demo(); }
    std::string log() { return node.read("serve.log"); }
    std::vector<std::string> options(int nodes) {
        // Every caller here comes from 127.0.0.1, so its share is the house.
        std::vector<std::string> o = {"--listen=127.0.0.1:0", "--dir=" + node.path(), "--nodes=" + std::to_string(nodes),
                                      "--log=" + node.path() + "/serve.log", "--per-source=" + std::to_string(max_share)};
        for (const std::string& u : harness::serve_user_options(node)) o.push_back(u);
        return o;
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
    // The telnet callers' terminals are asked first, so the rlogin caller
    // may take any node: wait for all three calls' ends.
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string l = log();
            return l.find("node=1 ") != std::string::npos && l.find("node=2 ") != std::string::npos &&
                   l.find("node=3 ") != std::string::npos &&
                   l.find(" ended=", l.find("kind=rlogin name=MIRA QUELL pid=")) != std::string::npos;
        },
        end_timeout_ms))
        << log();
    for (const char* n : {"node=1 ", "node=2 ", "node=3 "}) EXPECT_NE(log().find(n), std::string::npos) << log();
    EXPECT_NE(log().find("kind=rlogin name=MIRA QUELL pid="), std::string::npos) << log();
    // The name a telnet caller gave the door is in the server's end line.
    EXPECT_NE(log().find(" ended=exit 0", log().find("kind=telnet name=ALICE ARDEN pid=")), std::string::npos) << log();
    EXPECT_NE(log().find(" ended=exit 0", log().find("kind=rlogin name=MIRA QUELL pid=")), std::string::npos) << log();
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

// How a telnet caller's terminal answers the server before the door
// starts, and whether the door then asks for ANSI.
struct TerminalAnswer {
    std::string name;
    std::vector<door_program::Step> answers;  // what the terminal waits for and sends
    bool asks_ansi;
};

void PrintTo(const TerminalAnswer& c, std::ostream* os) { *os << c.name; }

const std::string cursor_request = "\x1b[6n";
const std::string do_terminal_type = "\xff\xfd\x18";
const std::string will_terminal_type = "\xff\xfb\x18";
const std::string send_terminal_type = "\xff\xfa\x18\x01\xff\xf0";
std::string terminal_type_is(const std::string& name) {
    return "\xff\xfa\x18" + std::string(1, '\0') + name + "\xff\xf0";
}

class TelnetTerminals : public ServerCalls, public ::testing::WithParamInterface<TerminalAnswer> {};

TEST_P(TelnetTerminals, AnAnsiTerminalGoesStraightInAndItsAnswerNeverReachesTheName) {
    Server s(options(1));
    CallerLine a = s.call(s.telnet_port());
    ASSERT_TRUE(a.play(GetParam().answers)) << a.seen();
    ASSERT_TRUE(a.to_menu({.name = "ALICE ARDEN", .asks_ansi = GetParam().asks_ansi})) << a.seen();
    quit(a);
    // The name as typed, nothing of the terminal's answers before it.
    EXPECT_EQ(node.read("qzuser.fil").substr(0, 12), std::string("ALICE ARDEN") + '\0');
    EXPECT_EQ(a.seen().find("NON Graphics") != std::string::npos, GetParam().asks_ansi) << a.seen();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TelnetTerminals,
    ::testing::Values(
        TerminalAnswer{"ACursorReport", {{cursor_request, "\x1b[24;80R"}}, false},
        TerminalAnswer{"AReportInTwoWrites", {{cursor_request, "\x1b[24"}, {"", ";80R"}}, false},
        TerminalAnswer{"AnAnsiTerminalType",
                       {{do_terminal_type, will_terminal_type}, {send_terminal_type, terminal_type_is("XTERM")}},
                       false},
        TerminalAnswer{"ADumbTerminalType",
                       {{do_terminal_type, will_terminal_type}, {send_terminal_type, terminal_type_is("DUMB")}},
                       true},
        // A client in line mode holds its terminal's answer until Enter: the
        // server's offers put it in character mode, then give them back.
        TerminalAnswer{"ALineModeClient",
                       {{cursor_request, "\xff\xfd\x01\xff\xfd\x03\x1b[24;80R"},
                        {"\xff\xfc\x01\xff\xfc\x03", "\xff\xfe\x01\xff\xfe\x03"}},
                       false},
        TerminalAnswer{"NoAnswer", {}, true}),
    test_names::ByName());

// The rlogin name and the typed one are the same player, whatever the case.
TEST_F(ServerCalls, AnRloginNameInAnyCaseIsTheTypedNamesPlayer) {
    auto opts = options(1);
    opts.push_back("--rlogin=127.0.0.1:0");
    opts.push_back("--allow=127.0.0.0/8");
    Server s(opts);
    {
        CallerLine r = s.call(s.rlogin_port());
        r.type(rlogin_handshake("Case Test"));
        ASSERT_TRUE(r.to_menu()) << r.seen();
        quit(r);
    }
    ASSERT_TRUE(wait_until([&] { return s.doors().empty(); }, end_timeout_ms));
    CallerLine t = s.call(s.telnet_port());
    ASSERT_TRUE(t.to_menu({.player = door_program::Walk::Player::returning, .name = "case test", .asks_ansi = true}))
        << t.seen();
    quit(t);
    const std::string users = node.read("qzuser.fil");
    EXPECT_EQ(users.find("Case Test"), std::string::npos);
    const size_t first = users.find("CASE TEST");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(users.find("CASE TEST", first + 1), std::string::npos) << "two records";
    EXPECT_NE(log().find("kind=rlogin name=CASE TEST"), std::string::npos) << log();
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
    // Every one of those connections is in the log: its own line (turned
    // away, or a door that ends by itself once it finds its caller gone), or
    // counted in the line that says how many turned away were not shown.
    const auto telnet_lines = [&] {
        const std::string l = log();
        int n = 0;
        std::istringstream lines(l);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("kind=telnet") != std::string::npos && line.find(" ended=") != std::string::npos) ++n;
            // Turned away before a door started, and counted once the lines
            // like it were too many to show.
            for (const char* like : {" more lines like \"all nodes busy\"",
                                     " more lines like \"closed before the door started\""}) {
                const size_t more = line.find(like);
                if (more != std::string::npos) n += std::stoi(line.substr(line.rfind(' ', more - 1) + 1));
            }
        }
        return n;
    };
    // The twenty are gone before the next caller comes, who would otherwise
    // find their doors still winding down and the nodes busy.
    EXPECT_TRUE(wait_until([&] { return telnet_lines() == 20 && s.doors().empty(); }, end_timeout_ms)) << log();
    {
        // One who waits for the door, then hangs up at its name prompt.
        CallerLine t = s.call(s.telnet_port());
        ASSERT_TRUE(t.wait_for("Please enter first and last name")) << t.seen();
    }
    EXPECT_TRUE(wait_until([&] { return telnet_lines() == 21; }, end_timeout_ms)) << log();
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

// ---------------------------------------------------------------------
// Under systemd, and started as root.

// A socket listening on a free port of the loopback, as systemd would hold it.
int listening_socket(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd, 8), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// systemd's end of NOTIFY_SOCKET, in the abstract namespace.
class NotifySocket {
public:
    NotifySocket() : name_("@quorvath-notify-" + std::to_string(getpid())) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + 1, name_.data() + 1, name_.size() - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size())),
                  0);
    }
    ~NotifySocket() { close(fd_); }
    const std::string& name() const { return name_; }
    // The next message, or "" when none came in time.
    std::string next(int timeout_ms = answer_timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return "";
        char buf[256];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }

private:
    std::string name_;
    int fd_ = -1;
};

std::string proc_file(pid_t pid, const char* name) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string uid_line(pid_t pid) {
    std::istringstream status(proc_file(pid, "status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Uid:", 0) == 0) return line;
    return "";
}

class ServerUnderSystemd : public ServerCalls {
protected:
    std::vector<std::string> without_listen() {
        auto o = options(2);
        o.erase(o.begin());  // the ports come from systemd
        return o;
    }
};

TEST_F(ServerUnderSystemd, SocketsPassedServeTelnetAndRloginAndTheDoorsInheritNone) {
    int telnet_port = 0, rlogin_port = 0;
    const int telnet = listening_socket(telnet_port);
    const int rlogin = listening_socket(rlogin_port);
    NotifySocket notify;
    auto opts = without_listen();
    opts.push_back("--allow=127.0.0.1");
    // systemd names an unnamed socket after its unit: such a name is telnet.
    Server s(opts, {.sockets = {telnet, rlogin}, .names = "quorvath-serve.socket:rlogin",
                    .notify_socket = notify.name()});
    close(telnet);
    close(rlogin);
    ASSERT_EQ(s.telnet_port(), telnet_port) << s.err();
    ASSERT_EQ(s.rlogin_port(), rlogin_port) << s.err();
    EXPECT_EQ(notify.next(), "READY=1");
    CallerLine a = s.call(telnet_port);
    ASSERT_TRUE(a.wait_for("Please enter first and last name")) << a.seen() << s.err();
    CallerLine r = s.call(rlogin_port);
    r.type(rlogin_handshake("MIRA QUELL"));
    ASSERT_TRUE(r.wait_for(std::string(1, '\0'))) << r.seen();
    ASSERT_TRUE(r.wait_for("Press (Enter) to continue")) << r.seen();
    const auto doors = s.doors();
    ASSERT_EQ(doors.size(), 2u);
    for (pid_t d : doors) {
        const std::string environment = proc_file(d, "environ");
        for (const char* name : {"LISTEN_PID=", "LISTEN_FDS=", "LISTEN_FDNAMES=", "NOTIFY_SOCKET="})
            EXPECT_EQ(environment.find(name), std::string::npos) << name;
    }
    kill(s.pid(), SIGTERM);
    EXPECT_EQ(notify.next(), "STOPPING=1");
    EXPECT_EQ(s.exit_code(), 0) << s.err();
    EXPECT_NE(log().find("telnet callers on 127.0.0.1:" + std::to_string(telnet_port) + " (from systemd)"),
              std::string::npos)
        << log();
}

TEST_F(ServerUnderSystemd, APassedDescriptorThatIsNoListenerStopsTheStart) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Server s(without_listen(), {.sockets = {fds[0]}});
    EXPECT_EQ(s.exit_code(), 1);
    EXPECT_NE(s.err().find("descriptor 3 from systemd is not a listening stream socket"), std::string::npos)
        << s.err();
    close(fds[0]);
    close(fds[1]);
}

TEST_F(ServerCalls, StartedAsRootItRefusesWithoutAUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    Server s({"--listen=127.0.0.1:0", "--dir=" + node.path()});
    EXPECT_EQ(s.exit_code(), 1);
    EXPECT_NE(s.err().find("quorvath serve: refusing to run as root: give --user=NAME"), std::string::npos)
        << s.err();
    EXPECT_EQ(s.err().find("callers on"), std::string::npos) << "it took a port first: " << s.err();
}

TEST_F(ServerCalls, StartedAsRootWithAUserItAndItsDoorsRunAsThatUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const passwd* pw = getpwnam(harness::service_test_user);
    ASSERT_NE(pw, nullptr);
    const std::string uid = std::to_string(pw->pw_uid);
    const std::string expected = "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid;
    Server s(options(1));
    ASSERT_GT(s.telnet_port(), 0) << s.err();
    // The port is named before the server becomes the user.
    wait_until([&] { return uid_line(s.pid()) == expected; }, answer_timeout_ms);
    EXPECT_EQ(uid_line(s.pid()), expected);
    CallerLine a = s.call(s.telnet_port());
    ASSERT_TRUE(a.wait_for("Please enter first and last name")) << a.seen();
    const auto doors = s.doors();
    ASSERT_EQ(doors.size(), 1u);
    EXPECT_EQ(uid_line(doors[0]), expected);
    EXPECT_NE(log().find("serving as user " + std::string(harness::service_test_user) + " (uid " + uid),
              std::string::npos)
        << log();
}

}  // namespace
