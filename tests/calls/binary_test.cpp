// The built program over real descriptors, as a board runs it: a caller on
// a socketpair (--line=fd:N) and on a pseudo-terminal (--line=stdio).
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
    // With `door32`, the socketpair's descriptor is named by DOOR32.SYS
    // alone, as a board hands it over, and the parent keeps its copy of the
    // door's end (`board_end`) as a board does.
    Caller(const std::string& dir, bool on_pty, bool door32 = false) {
        std::vector<std::string> args = {QUORVATH_BINARY, "--console=off", "--dir=" + dir};
        int door_end = -1;
        if (door32) {
            int sv[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
            fd_ = sv[0];
            door_end = sv[1];
        } else if (on_pty) {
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
        args.push_back(door32 ? "DOOR32.SYS" : "DOOR.SYS");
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
        if (door32) board_end_ = door_end;
        else close(door_end);
    }
    ~Caller() {
        if (fd_ >= 0) close(fd_);
        if (board_end_ >= 0) close(board_end_);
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
    int caller_end() const { return fd_; }
    int board_end() const { return board_end_; }

private:
    int fd_ = -1;
    int board_end_ = -1;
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

// DOOR32.SYS: comm type 2 and the socket's descriptor, no --line.
std::string door32_sys(int handle) {
    return "2\r\n" + std::to_string(handle) + "\r\n38400\r\nVethrin BBS\r\n7\r\nTalia Vorne\r\nTALIA VORNE\r\n"
           "100\r\n60\r\n1\r\n1\r\n";
}

TEST(BinaryDoor32, TheBoardsSocketCarriesTheCallAndIsTheBoardsAgainAfterwards) {
    harness::NodeDir node;
    node.copy_demo();
    node.write("DOOR32.SYS", door32_sys(door_line_fd));
    Caller c(node.path(), false, true);
    const int flags_before = fcntl(c.board_end(), F_GETFL);
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue")) << c.seen();
    c.type("\r");
    ASSERT_TRUE(c.wait_for("WELCOME To The Zelphar,")) << c.seen();
    c.type("\r");
    ASSERT_TRUE(c.wait_for("Which Series of Questions")) << c.seen();
    c.type("Q\r");
    ASSERT_TRUE(c.wait_for("Your Choice ?? >>")) << c.seen();
    c.type("Q\r");
    ASSERT_TRUE(c.wait_for("THANK YOU")) << c.seen();
    c.type("\r");
    EXPECT_EQ(c.exit_code(), 0);
    // Neither shut down nor changed: the board goes on with its caller.
    EXPECT_EQ(fcntl(c.board_end(), F_GETFL), flags_before);
    ASSERT_EQ(write(c.board_end(), "back", 4), 4);
    std::string back;
    pollfd p{c.caller_end(), POLLIN, 0};
    while (back.size() < 4 && poll(&p, 1, answer_timeout_ms) > 0) {
        char buf[64];
        const ssize_t n = read(c.caller_end(), buf, sizeof buf);
        if (n <= 0) break;
        back.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(back.substr(back.size() >= 4 ? back.size() - 4 : 0), "back");
}

}  // namespace

namespace {

// Runs the program with exactly `args` (no terminal anywhere), its
// standard error and, when asked, its standard output captured; returns the
// exit code. Run from `cwd` when one is given.
int run_program(const std::vector<std::string>& args, std::string& err, std::string* out = nullptr,
                const std::string& cwd = "") {
    int err_pipe[2], out_pipe[2];
    if (pipe(err_pipe) != 0 || pipe(out_pipe) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(err_pipe[0]);
        close(out_pipe[0]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out ? out_pipe[1] : null, 1);
        dup2(err_pipe[1], 2);
        std::vector<std::string> all = {QUORVATH_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(err_pipe[1]);
    close(out_pipe[1]);
    std::string discarded;
    std::string& out_text = out ? *out : discarded;
    bool err_open = true, out_open = true;
    while (err_open || out_open) {
        pollfd p[2] = {{err_open ? err_pipe[0] : -1, POLLIN, 0}, {out_open ? out_pipe[0] : -1, POLLIN, 0}};
        if (poll(p, 2, -1) <= 0) continue;
        char buf[1024];
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0) (i == 0 ? err : out_text).append(buf, static_cast<size_t>(n));
            else (i == 0 ? err_open : out_open) = false;
        }
    }
    close(err_pipe[0]);
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_capturing_stderr(const std::vector<std::string>& extra, std::string& err) {
    std::vector<std::string> args = {"--console=off"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(args, err);
}

TEST(BinaryStart, WithoutALocalScreenTheReasonItCannotStartGoesToStandardError) {
    harness::NodeDir node;
    std::string err;
    EXPECT_EQ(run_capturing_stderr({"--dir=" + node.path(), "nothere.sys"}, err), 1);
    EXPECT_EQ(err, "quorvath: cannot open nothere.sys: No such file or directory\n");

    err.clear();
    EXPECT_EQ(run_capturing_stderr({"--bogus"}, err), 1);
    EXPECT_NE(err.find("usage: quorvath"), std::string::npos) << err;
}

// The program with the sysop's console on a pseudo-terminal of 80 x 25, and
// standard error on that terminal too or on a pipe of its own.
struct ConsoleRun {
    int status = -1;
    std::string terminal;  // everything the console's terminal received
    std::string err;       // standard error, when it was not the terminal
};

ConsoleRun run_with_console(const std::string& dir, const std::string& drop_file, bool stderr_on_terminal) {
    ConsoleRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return run;
    grantpt(master);
    unlockpt(master);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ioctl(slave, TIOCSWINSZ, &ws);
    int pipefd[2];
    if (pipe(pipefd) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(stderr_on_terminal ? slave : pipefd[1], 2);
        close(master);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<std::string> args = {QUORVATH_BINARY, "--console=on", "--dir=" + dir, drop_file};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    close(pipefd[1]);
    const auto end = Clock::now() + std::chrono::milliseconds(exit_timeout_ms);
    bool err_open = true, exited = false;
    int status = 0;
    while (Clock::now() < end && !(exited && !err_open)) {
        pollfd p[2] = {{master, POLLIN, 0}, {err_open ? pipefd[0] : -1, POLLIN, 0}};
        if (poll(p, 2, 50) > 0) {
            char buf[4096];
            if (p[0].revents & POLLIN) {
                const ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) run.terminal.append(buf, static_cast<size_t>(n));
            }
            if (p[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = read(pipefd[0], buf, sizeof buf);
                if (n <= 0) err_open = false;
                else run.err.append(buf, static_cast<size_t>(n));
            }
        }
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    }
    // What the terminal still holds after the exit.
    for (pollfd p{master, POLLIN, 0}; poll(&p, 1, 100) > 0;) {
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        run.terminal.append(buf, static_cast<size_t>(n));
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    close(pipefd[0]);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Standard error to a board's log while the console is on the terminal:
// the reason reaches the log too.
TEST(BinaryStart, WithAConsoleTheReasonStillReachesAStandardErrorElsewhere) {
    harness::NodeDir node;
    node.copy_demo();
    node.write("DOOR32.SYS", door32_sys(0));
    const ConsoleRun r = run_with_console(node.path(), "DOOR32.SYS", false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("DOOR32.SYS handle 0 is not an open descriptor"), std::string::npos) << r.err;
}

// Standard error on the console's own terminal: a word for the sysop waits
// until the console has left the screen, so it neither tears the local
// screen nor vanishes with it.
TEST(BinaryStart, AReportOnTheConsolesTerminalComesAfterTheConsoleHasLeft) {
    harness::NodeDir node;
    node.copy_demo();
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    const ConsoleRun r = run_with_console(node.path(), "DOOR.SYS", true);
    EXPECT_EQ(r.status, 0);
    const size_t left = r.terminal.rfind("\x1b[?1049l");
    const size_t said = r.terminal.find("quorvath: COM1 has no line attached");
    ASSERT_NE(left, std::string::npos);
    ASSERT_NE(said, std::string::npos);
    EXPECT_GT(said, left);
}

TEST(BinaryStart, ADoor32HandleThatIsNoDescriptorEndsAtOnceAndSaysWhy) {
    harness::NodeDir node;
    node.copy_demo();
    for (const int handle : {0, -1, 57}) {  // 57 is not open in the child
        SCOPED_TRACE(handle);
        node.write("DOOR32.SYS", door32_sys(handle));
        std::string err;
        EXPECT_EQ(run_capturing_stderr({"--dir=" + node.path(), "DOOR32.SYS"}, err), 1);
        EXPECT_NE(err.find("DOOR32.SYS handle " + std::to_string(handle) +
                           " is not an open descriptor: give --line=..."),
                  std::string::npos)
            << err;
    }
}

}  // namespace
