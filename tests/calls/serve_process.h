// The built door server as a child process with its standard error read
// back, and a caller on a loopback socket: for tests of whole calls
// through `quorvath serve`.
#pragma once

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
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace serve_process {

using Clock = std::chrono::steady_clock;

// Bounds that only catch a hang: a working door answers in well under a
// second, and notices a caller who hung up within about 8 s.
constexpr int answer_timeout_ms = 20000;
constexpr int end_timeout_ms = 40000;

inline bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        usleep(20000);
    }
    return true;
}

class Server {
public:
    // `in_child` runs in the server's process before it starts (a limit
    // to set, a descriptor to leave open).
    explicit Server(const std::vector<std::string>& options, const std::function<void()>& in_child = {}) {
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
            if (in_child) in_child();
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
        // Close-on-exec: a server the test starts later must not hold this
        // caller's line open after the caller hangs up.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

inline std::string rlogin_handshake(const std::string& name, const std::string& terminal = "ansi/38400") {
    std::string h(1, '\0');
    h += "boarduser";
    h += '\0';
    h += name;
    h += '\0';
    h += terminal;
    h += '\0';
    return h;
}

inline const char* const q1 = "What starship does Captain Sundholm command?";
inline const char* const q2 = "Name the larger of Quorvath's two moons.";
inline const char* const q3 = "Name the smaller of Quorvath's two moons.";

// From the opening screen to the menu as a new player, a test with every
// answer right at the first try, then the menu once more. A telnet caller's
// GENERIC.SYS says nothing of ANSI, so the door asks for it.
inline void play_a_test(TcpCaller& c, bool asked_for_ansi) {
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

inline void quit(TcpCaller& c) {
    c.type("Q\r");
    ASSERT_TRUE(c.wait_for("THANK YOU")) << c.seen();
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue")) << c.seen();
    c.type("\r");
    EXPECT_TRUE(c.wait_for_close(end_timeout_ms)) << c.seen();
}

inline void give_name(TcpCaller& c, const std::string& name) {
    ASSERT_TRUE(c.wait_for("Please enter first and last name (MAX 25) -> ")) << c.seen();
    c.type(name + "\r");
}

// A telnet caller from the name prompt to the main menu, asked for ANSI
// on the way.
inline void telnet_caller_to_menu(TcpCaller& a, const std::string& name) {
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

}  // namespace serve_process
