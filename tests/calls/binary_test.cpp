// The built program over real descriptors, as a board runs it: a caller on
// a socketpair (--line=fd:N) and on a pseudo-terminal (--line=stdio).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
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

using Clock = std::chrono::steady_clock;

constexpr int door_line_fd = 20;
// Generous bounds for a door that is working; they only catch a hang. A
// hang-up is noticed by the carrier test within about 5 s, and taking the
// modem off the hook takes 3 s more.
constexpr int answer_timeout_ms = 20000;
constexpr int exit_timeout_ms = 30000;

class Caller {
public:
    // Runs the door in `dir` with the caller's line: a socketpair, or the
    // slave of a pseudo-terminal as the door's standard input and output.
    Caller(const std::string& dir, bool on_pty) {
        std::vector<std::string> args = {QUORVATH_BINARY, "--console=off", "--dir=" + dir};
        int door_end = -1;
        if (on_pty) {
            fd_ = posix_openpt(O_RDWR | O_NOCTTY);
            grantpt(fd_);
            unlockpt(fd_);
            door_end = open(ptsname(fd_), O_RDWR | O_NOCTTY);
            termios t{};
            tcgetattr(door_end, &t);
            cfmakeraw(&t);
            tcsetattr(door_end, TCSANOW, &t);
            args.push_back("--line=stdio");
        } else {
            int sv[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
            fd_ = sv[0];
            door_end = sv[1];
            args.push_back("--line=fd:" + std::to_string(door_line_fd));
        }
        args.push_back("DOOR.SYS");
        pid_ = fork();
        if (pid_ == 0) {
            close(fd_);  // the caller's end is the caller's alone
            if (on_pty) {
                setsid();
                dup2(door_end, 0);
                dup2(door_end, 1);
            } else {
                dup2(door_end, door_line_fd);
                const int null = open("/dev/null", O_RDWR);
                dup2(null, 0);
                dup2(null, 1);
            }
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(door_end);
    }
    ~Caller() {
        if (fd_ >= 0) close(fd_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool wait_for(const std::string& text) {
        const auto end = Clock::now() + std::chrono::milliseconds(answer_timeout_ms);
        while (seen_.find(text, mark_) == std::string::npos) {
            if (Clock::now() > end) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return false;
            seen_.append(buf, static_cast<size_t>(n));
        }
        mark_ = seen_.find(text, mark_) + text.size();
        return true;
    }
    void type(const std::string& s) { ASSERT_EQ(write(fd_, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    void hang_up() {
        close(fd_);
        fd_ = -1;
    }
    // The exit code, or -1 when the door did not end in time.
    int exit_code() {
        const auto end = Clock::now() + std::chrono::milliseconds(exit_timeout_ms);
        while (Clock::now() < end) {
            if (fd_ >= 0) {
                // Keep reading, so output never blocks the door's exit.
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 20) > 0) {
                    char buf[4096];
                    const ssize_t n = read(fd_, buf, sizeof buf);
                    if (n > 0) seen_.append(buf, static_cast<size_t>(n));
                }
            } else {
                usleep(20000);
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }
    const std::string& seen() const { return seen_; }

private:
    int fd_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string seen_;
    size_t mark_ = 0;
};

class Binary : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        node.copy_demo();
        node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    }
    harness::NodeDir node;
};

TEST_P(Binary, ACallerPlaysToTheMenuAndQuits) {
    Caller c(node.path(), GetParam());
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue")) << c.seen();
    c.type("\r");
    ASSERT_TRUE(c.wait_for("WELCOME To The Zelphar,")) << c.seen();
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue")) << c.seen();
    c.type("\r");
    ASSERT_TRUE(c.wait_for("Which Series of Questions")) << c.seen();
    c.type("Q\r");
    ASSERT_TRUE(c.wait_for("Your Choice ?? >>")) << c.seen();
    c.type("Q\r");
    ASSERT_TRUE(c.wait_for("THANK YOU")) << c.seen();
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue")) << c.seen();
    c.type("\r");
    EXPECT_EQ(c.exit_code(), 0);
    EXPECT_NE(c.seen().find("Returning to Quorvath Demo Board ...."), std::string::npos) << c.seen();
    EXPECT_EQ(node.read("qzuser.fil").substr(0, 11), "TALIA VORNE");
}

TEST_P(Binary, ACallerWhoHangsUpMidScreenEndsTheCall) {
    Caller c(node.path(), GetParam());
    ASSERT_TRUE(c.wait_for("\x1b[2J")) << c.seen();  // the opening screen has begun
    c.hang_up();
    EXPECT_EQ(c.exit_code(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, Binary, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Pty" : "Socketpair"; });

}  // namespace

namespace {

// Runs the program with its standard error captured; returns the exit code.
int run_capturing_stderr(const std::vector<std::string>& extra, std::string& err) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(pipefd[1], 2);
        std::vector<std::string> args = {QUORVATH_BINARY, "--console=off"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    char buf[1024];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BinaryStart, WithoutALocalScreenTheReasonItCannotStartGoesToStandardError) {
    harness::NodeDir node;
    std::string err;
    EXPECT_EQ(run_capturing_stderr({"--dir=" + node.path(), "nothere.sys"}, err), 1);
    EXPECT_NE(err.find("ERROR: Unable to open: NOTHERE.SYS"), std::string::npos) << err;

    err.clear();
    EXPECT_EQ(run_capturing_stderr({"--bogus"}, err), 1);
    EXPECT_NE(err.find("usage: quorvath"), std::string::npos) << err;
}

}  // namespace
