// The built door server with real sockets: telnet callers, a board's
// rlogin client, a full house, a refused source, SIGTERM and a killed door.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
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

// Listening sockets handed over as systemd does (from descriptor 3, named
// in LISTEN_FDNAMES), and where the server is to say it is ready.
struct Activation {
    std::vector<int> sockets = {};
    std::string names = {};
    std::string notify_socket = {};
};

class Server {
public:
    explicit Server(const std::vector<std::string>& options, const Activation& activation = {}) {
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
            constexpr int first_passed = 3;
            const int count = static_cast<int>(activation.sockets.size());
            // Moved up out of the way first, so none is overwritten on the way to its place.
            constexpr int out_of_the_way = 100;
            std::vector<int> high;
            for (int fd : activation.sockets) high.push_back(fcntl(fd, F_DUPFD, out_of_the_way));
            for (int i = 0; i < count; ++i) dup2(high[static_cast<size_t>(i)], first_passed + i);
            if (count > 0) {
                setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
                setenv("LISTEN_FDS", std::to_string(count).c_str(), 1);
                if (!activation.names.empty()) setenv("LISTEN_FDNAMES", activation.names.c_str(), 1);
            }
            if (!activation.notify_socket.empty()) setenv("NOTIFY_SOCKET", activation.notify_socket.c_str(), 1);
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
        if (has_option(options, "--rlogin") || activation.names.find("rlogin") != std::string::npos)
            rlogin_port_ = port_of("rlogin callers on ");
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
        if (!wait_until([&] { return reap(); }, timeout_ms)) return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    const std::string& err() {
        char buf[4096];
        ssize_t n;
        while ((n = read(err_fd_, buf, sizeof buf)) > 0) err_.append(buf, static_cast<size_t>(n));
        return err_;
    }

private:
    bool reap() {
        if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
        return reaped_;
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
                if (at == std::string::npos) return reap();  // a server that could not start says so at once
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
    int status_ = 0;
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
    void SetUp() override { node.copy_demo(); }
    std::string log() { return node.read("serve.log"); }
    std::vector<std::string> options(int nodes) {
        std::vector<std::string> o = {"--listen=127.0.0.1:0", "--dir=" + node.path(), "--nodes=" + std::to_string(nodes),
                                      "--log=" + node.path() + "/serve.log"};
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
    EXPECT_NE(log().find("kind=rlogin name=MIRA QUELL ended=exit 0"), std::string::npos) << log();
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
    TcpCaller a(s.telnet_port()), b(s.telnet_port());
    EXPECT_TRUE(a.wait_for("Please enter first and last name")) << a.seen();
    EXPECT_TRUE(b.wait_for("Please enter first and last name")) << b.seen();
    TcpCaller r(s.rlogin_port());
    r.type(rlogin_handshake("Z\x01\x1b[2J" + std::string(40, 'Q')));
    EXPECT_TRUE(r.wait_for("All nodes are busy, call again later.")) << r.seen();
    EXPECT_NE(log().find("name=Z[2J" + std::string(21, 'Q') + " ended=all nodes busy"), std::string::npos) << log();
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
    TcpCaller a(telnet_port);
    ASSERT_TRUE(a.wait_for("Please enter first and last name")) << a.seen() << s.err();
    TcpCaller r(rlogin_port);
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
    TcpCaller a(s.telnet_port());
    ASSERT_TRUE(a.wait_for("Please enter first and last name")) << a.seen();
    const auto doors = s.doors();
    ASSERT_EQ(doors.size(), 1u);
    EXPECT_EQ(uid_line(doors[0]), expected);
    EXPECT_NE(log().find("serving as user " + std::string(harness::service_test_user) + " (uid " + uid),
              std::string::npos)
        << log();
}

}  // namespace
