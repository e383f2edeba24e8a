// The sysop's terminal goes away (an SSH session dropped): a local call
// ends at once by the carrier-lost path, a remote caller plays on. In
// simulation, and through the built program with the console on a pty
// whose master is closed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "calls/harness.h"

namespace {

using harness::keys;
using harness::Step;
using harness::terminal_gone;
using harness::when_caller;
using harness::when_local;

// Well short of the five-minute keyboard time-out: a run that gets here
// was waiting for a caller who had gone.
constexpr uint64_t before_time_out_ms = 120000;

class TerminalLoss : public ::testing::Test {
protected:
    void SetUp() override { node.copy_demo(); }
    harness::NodeDir node;
};

TEST_F(TerminalLoss, ALocalCallEndsByTheCarrierLostPath) {
    harness::Call c;
    c.start = harness::december_2026(22, 20);
    c.dir = node.path();
    c.args = {"DOOR.SYS"};  // the demo node's COM0: a local call
    c.sim_limit_ms = before_time_out_ms;
    c.script = {when_local("Press (Enter) to continue", keys("\r")), when_local("WELCOME To The Zelphar,", keys("\r")),
                when_local("Which Series of Questions", keys("Q\r")),
                terminal_gone(when_local("Your Choice ?? >>", {}))};
    const auto r = harness::run(c);
    EXPECT_FALSE(r.sim_limit_hit) << r.screen();
    EXPECT_EQ(r.exit_code, 1) << "found right after the menu's prompt";
    EXPECT_TRUE(r.shows("CARRIER LOST!!")) << r.screen();
    EXPECT_EQ(node.read("qzuser.fil").substr(0, 11), "TALIA VORNE");
}

TEST_F(TerminalLoss, ARemoteCallerPlaysOnAndQuits) {
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    harness::Call c;
    c.start = harness::december_2026(22, 20);
    c.dir = node.path();
    c.args = {"--line=sim", "DOOR.SYS"};
    c.sim_limit_ms = before_time_out_ms;
    c.script = {terminal_gone(when_caller("Press (Enter) to continue", "\r")), when_caller("WELCOME", "\r"),
                when_caller("Which Series of Questions", "Q\r"), when_caller("Your Choice ?? >>", "Q\r"),
                when_caller("THANK YOU", "\r")};
    const auto r = harness::run(c);
    EXPECT_FALSE(r.sim_limit_hit) << r.screen();
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_TRUE(r.caller_screen().contains("Returning to Quorvath Demo Board ....")) << r.caller_bytes;
    EXPECT_FALSE(r.shows("CARRIER LOST!!")) << r.screen();
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

constexpr int door_line_fd = 20;
// Bounds that only catch a door that hangs.
constexpr int screen_timeout_ms = 20000;
constexpr int exit_timeout_ms = 20000;

// The built program with its console on a pty, as a sysop's SSH session
// runs it; optionally a caller on a socketpair.
class ConsoleRun {
public:
    // controlling: the pty is the door's controlling terminal, so closing
    // the master sends it SIGHUP; otherwise it sees only EIO on its keys.
    ConsoleRun(const std::string& dir, bool controlling, bool remote_caller) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master_);
        unlockpt(master_);
        const std::string slave_name = ptsname(master_);
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 25;
        ioctl(master_, TIOCSWINSZ, &ws);
        int door_end = -1;
        std::vector<std::string> args = {QUORVATH_BINARY, "--console=on", "--dir=" + dir};
        if (remote_caller) {
            int sv[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
            caller_ = sv[0];
            door_end = sv[1];
            args.push_back("--line=fd:" + std::to_string(door_line_fd));
        }
        args.push_back("DOOR.SYS");
        pid_ = fork();
        if (pid_ == 0) {
            close(master_);
            if (caller_ >= 0) close(caller_);
            setsid();
            const int slave = open(slave_name.c_str(), O_RDWR | (controlling ? 0 : O_NOCTTY));
            if (controlling) ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
            if (door_end >= 0) dup2(door_end, door_line_fd);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (door_end >= 0) close(door_end);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~ConsoleRun() {
        if (master_ >= 0) close(master_);
        if (caller_ >= 0) close(caller_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Waits until the local screen or the caller's line shows text. The
    // local screen is painted with cursor moves over blanks, so its
    // escape sequences and blanks are left out on both sides.
    bool local_shows(const std::string& text) {
        std::string packed;
        for (char c : text)
            if (c != ' ') packed += c;
        return wait_for(master_, local_seen_, packed, true);
    }
    bool caller_shows(const std::string& text) { return wait_for(caller_, caller_seen_, text, false); }
    void sysop_types(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), ssize_t(s.size())); }
    void caller_types(const std::string& s) { ASSERT_EQ(write(caller_, s.data(), s.size()), ssize_t(s.size())); }
    void close_terminal() {
        close(master_);
        master_ = -1;
    }

    // How the door ended: its exit code, 128 + a signal, or -1 when it
    // did not end in time. Reads the caller's line meanwhile.
    int end(std::chrono::milliseconds& took) {
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::milliseconds(exit_timeout_ms)) {
            if (caller_ >= 0) drain(caller_, caller_seen_, false);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }
    const std::string& caller_seen() const { return caller_seen_; }
    const std::string& local_seen() const { return local_seen_; }

private:
    // Appends what fd has; for the local screen without its escape
    // sequences, so a row's text reads as one run.
    static bool drain(int fd, std::string& seen, bool strip) {
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (strip && in_escape_) {
                in_escape_ = !(c >= '@' && c <= '~' && c != '[');
                continue;
            }
            if (strip && c == '\x1b') {
                in_escape_ = true;
                continue;
            }
            if (strip && c == ' ') continue;
            seen += c;
        }
        return true;
    }
    bool wait_for(int fd, std::string& seen, const std::string& text, bool strip) {
        const auto end = Clock::now() + std::chrono::milliseconds(screen_timeout_ms);
        size_t& mark = strip ? local_mark_ : caller_mark_;
        while (seen.find(text, mark) == std::string::npos) {
            if (Clock::now() > end) return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && !drain(fd, seen, strip)) return false;
        }
        mark = seen.find(text, mark) + text.size();
        return true;
    }

    static inline bool in_escape_ = false;
    int master_ = -1;
    int caller_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string local_seen_, caller_seen_;
    size_t local_mark_ = 0, caller_mark_ = 0;
};

class TerminalLossBinary : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { node.copy_demo(); }
    harness::NodeDir node;
};

TEST_P(TerminalLossBinary, ALocalCallEndsAtOnceWhenThePtyCloses) {
    ConsoleRun run(node.path(), GetParam(), false);
    ASSERT_TRUE(run.local_shows("Press (Enter) to continue")) << run.local_seen();
    run.sysop_types("\r");
    ASSERT_TRUE(run.local_shows("WELCOME To The Zelphar,")) << run.local_seen();
    ASSERT_TRUE(run.local_shows("Press (Enter) to continue")) << run.local_seen();
    run.sysop_types("\r");
    ASSERT_TRUE(run.local_shows("Which Series of Questions")) << run.local_seen();
    run.sysop_types("Q\r");
    ASSERT_TRUE(run.local_shows("Your Choice ??")) << run.local_seen();
    run.close_terminal();
    std::chrono::milliseconds took{};
    EXPECT_EQ(run.end(took), 1) << "the carrier-lost path after the menu prompt, not a signal";
    std::printf("the door ended %lld ms after its terminal went\n", static_cast<long long>(took.count()));
    EXPECT_EQ(node.read("qzuser.fil").substr(0, 11), "TALIA VORNE");
}

TEST_P(TerminalLossBinary, ARemoteCallerPlaysOnWhenThePtyCloses) {
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    ConsoleRun run(node.path(), GetParam(), true);
    ASSERT_TRUE(run.caller_shows("Press (Enter) to continue")) << run.caller_seen();
    run.close_terminal();
    run.caller_types("\r");
    ASSERT_TRUE(run.caller_shows("WELCOME To The Zelphar,")) << run.caller_seen();
    ASSERT_TRUE(run.caller_shows("Press (Enter) to continue")) << run.caller_seen();
    run.caller_types("\r");
    ASSERT_TRUE(run.caller_shows("Which Series of Questions")) << run.caller_seen();
    run.caller_types("Q\r");
    ASSERT_TRUE(run.caller_shows("Your Choice ?? >>")) << run.caller_seen();
    run.caller_types("Q\r");
    ASSERT_TRUE(run.caller_shows("Press (Enter) to continue")) << run.caller_seen();
    run.caller_types("\r");
    std::chrono::milliseconds took{};
    EXPECT_EQ(run.end(took), 0);
    EXPECT_NE(run.caller_seen().find("Returning to Quorvath Demo Board ...."), std::string::npos)
        << run.caller_seen();
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalLossBinary, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "ControllingTerminalHangsUp" : "KeysEndWithEio";
                         });

}  // namespace
