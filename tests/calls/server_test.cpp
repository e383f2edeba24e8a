// The built door server with real sockets: telnet callers, a board's
// rlogin client, a full house, a refused source, SIGTERM and a killed door.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

namespace {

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

class Server {
public:
    explicit Server(const std::vector<std::string>& options) {
        int err[2];
        EXPECT_EQ(pipe(err), 0);
        std::vector<std::string> args = {QUORVATH_BINARY, "serve"};
        args.insert(args.end(), options.begin(), options.end());
        pid_ = fork();
        if (pid_ == 0) {
            close(err[0]);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err[1], 2);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(err[1]);
        err_fd_ = err[0];
        fcntl(err_fd_, F_SETFL, O_NONBLOCK);
        telnet_port_ = port_of("telnet callers on ");
        if (has_option(options, "--rlogin")) rlogin_port_ = port_of("rlogin callers on ");
    }
    ~Server() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // Doors outlive a killed server only until their callers are gone.
        for (pid_t d : doors_seen_) kill(d, SIGKILL);
        if (err_fd_ >= 0) close(err_fd_);
    }

    int telnet_port() const { return telnet_port_; }
    int rlogin_port() const { return rlogin_port_; }
    pid_t pid() const { return pid_; }

    // The door processes running now.
    std::vector<pid_t> doors() {
        std::vector<pid_t> out;
        std::ifstream f("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        pid_t p;
        while (f >> p) out.push_back(p);
        doors_seen_.insert(doors_seen_.end(), out.begin(), out.end());
        return out;
    }
    // The server's exit code, or -1 when it did not end in time.
    int exit_code(int timeout_ms = end_timeout_ms) {
        int status = 0;
        const bool ended = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms);
        if (!ended) return -1;
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& err() {
        char buf[4096];
        ssize_t n;
        while ((n = read(err_fd_, buf, sizeof buf)) > 0) err_.append(buf, static_cast<size_t>(n));
        return err_;
    }

private:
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

    pid_t pid_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
    int telnet_port_ = -1;
    int rlogin_port_ = -1;
    std::string err_;
    std::vector<pid_t> doors_seen_;
};

class TcpCaller {
public:
    explicit TcpCaller(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~TcpCaller() {
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return connected_; }

    bool wait_for(const std::string& text, int timeout_ms = answer_timeout_ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (seen_.find(text, mark_) == std::string::npos) {
            if (Clock::now() > end || closed_) return false;
            read_some(100);
        }
        mark_ = seen_.find(text, mark_) + text.size();
        return true;
    }
    // True when the server closed the line within the time.
    bool wait_for_close(int timeout_ms = answer_timeout_ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!closed_ && Clock::now() < end) read_some(100);
        return closed_;
    }
    void type(const std::string& s) {
        ASSERT_EQ(send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
    }
    void hang_up() {
        close(fd_);
        fd_ = -1;
    }
    const std::string& seen() const { return seen_; }

private:
    void read_some(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        char buf[4096];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) closed_ = true;
        else seen_.append(buf, static_cast<size_t>(n));
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string seen_;
    size_t mark_ = 0;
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
void play_a_test(TcpCaller& c, bool asked_for_ansi) {
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue")) << c.seen();
    c.type("\r");
    if (asked_for_ansi) {
        ASSERT_TRUE(c.wait_for("(C)=continue / any other key to Quit >> ")) << c.seen();
        c.type("C\r");
    }
    ASSERT_TRUE(c.wait_for("WELCOME To The Zelphar,")) << c.seen();
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue")) << c.seen();
    c.type("\r");
    ASSERT_TRUE(c.wait_for("Which Series of Questions")) << c.seen();
    c.type("Q\r");
    ASSERT_TRUE(c.wait_for("Your Choice ?? >>")) << c.seen();
    c.type("A\r");
    ASSERT_TRUE(c.wait_for("the Zelphar Gateway remembers.")) << c.seen();
    c.type("\r");
    ASSERT_TRUE(c.wait_for(q1)) << c.seen();
    c.type("CORVANTIS\r");
    ASSERT_TRUE(c.wait_for(q2)) << c.seen();
    c.type("VARN\r");
    ASSERT_TRUE(c.wait_for(q3)) << c.seen();
    c.type("ITHE\r");
    ASSERT_TRUE(c.wait_for("Please wait while I update the High Score Bulletin")) << c.seen();
    c.type("\r");
    ASSERT_TRUE(c.wait_for("Your Choice ?? >>")) << c.seen();
}

void quit(TcpCaller& c) {
    c.type("Q\r");
    ASSERT_TRUE(c.wait_for("THANK YOU")) << c.seen();
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue")) << c.seen();
    c.type("\r");
    EXPECT_TRUE(c.wait_for_close(end_timeout_ms)) << c.seen();
}

void give_name(TcpCaller& c, const std::string& name) {
    ASSERT_TRUE(c.wait_for("Please enter first and last name (MAX 25) -> ")) << c.seen();
    c.type(name + "\r");
}

// A telnet caller from the name prompt to the main menu, asked for ANSI
// on the way.
void telnet_caller_to_menu(TcpCaller& a, const std::string& name) {
    give_name(a, name);
    ASSERT_TRUE(a.wait_for("Press (Enter) to continue")) << a.seen();
    a.type("\r");
    ASSERT_TRUE(a.wait_for("(C)=continue / any other key to Quit >> ")) << a.seen();
    a.type("C\r");
    ASSERT_TRUE(a.wait_for("Press (Enter) to continue")) << a.seen();
    a.type("\r");
    ASSERT_TRUE(a.wait_for("Which Series of Questions")) << a.seen();
    a.type("Q\r");
    ASSERT_TRUE(a.wait_for("Your Choice ?? >>")) << a.seen();
}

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
