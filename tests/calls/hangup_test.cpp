// The caller gone in the middle of a test, through the built program on
// each kind of line: the board's signal (SIGHUP, SIGTERM) or a hang-up the
// line sees for itself (the socket's end of file, the pty's hang-up). The
// test so far is saved, the index lists it and the log has the end line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "calls/harness.h"
#include "game/file_checks.h"
#include "test_names.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous bounds that only catch a door that hangs.
constexpr int answer_timeout_ms = 20000;
constexpr int exit_timeout_ms = 30000;
constexpr int door_line_fd = 20;
constexpr size_t points_at = 40;

const char* const q1 = "What starship does Captain Sundholm command?";
const char* const q2 = "Name the larger of Quorvath's two moons.";
const std::string caller_name = "TALIA VORNE";

enum class LineKind { stdio, fd, tcp, tty };
enum class Ending { sighup, sigterm, line_gone };

// The built program on a node with its caller at the other end of `kind`.
class LineDoor {
public:
    LineDoor(const std::string& dir, LineKind kind) {
        std::string line;
        int door_end = -1;
        int listener = -1;
        if (kind == LineKind::tcp) {
            listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
                getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
                return;
            line = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        } else if (kind == LineKind::tty) {
            caller_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            char name[64];
            if (caller_ < 0 || grantpt(caller_) != 0 || unlockpt(caller_) != 0 ||
                ptsname_r(caller_, name, sizeof name) != 0)
                return;
            line = std::string("tty:") + name;
        } else {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
            caller_ = sv[0];
            door_end = sv[1];
            line = kind == LineKind::stdio ? "stdio" : "fd:" + std::to_string(door_line_fd);
        }
        std::vector<std::string> args = {QUORVATH_BINARY, "--console=off", "--dir=" + dir,
                                         "--log=" + dir + "/door.log", "--line=" + line, "DOOR.SYS"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string err_path = dir + "/stderr.txt";
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err, 2);
            if (kind == LineKind::stdio) {
                dup2(door_end, 0);
                dup2(door_end, 1);
            } else if (kind == LineKind::fd) {
                dup2(door_end, door_line_fd);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (door_end >= 0) close(door_end);
        if (listener >= 0) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, answer_timeout_ms) == 1) caller_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            close(listener);
        }
    }
    ~LineDoor() {
        if (caller_ >= 0) close(caller_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    LineDoor(const LineDoor&) = delete;
    LineDoor& operator=(const LineDoor&) = delete;

    bool wait_for(const std::string& text) {
        const auto end = Clock::now() + std::chrono::milliseconds(answer_timeout_ms);
        while (seen_.find(text, mark_) == std::string::npos) {
            if (caller_ < 0 || Clock::now() > end) return false;
            pollfd p{caller_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(caller_, buf, sizeof buf);
            if (n <= 0) return false;
            seen_.append(buf, static_cast<size_t>(n));
        }
        mark_ = seen_.find(text, mark_) + text.size();
        return true;
    }
    bool type(const std::string& s) {
        return caller_ >= 0 && write(caller_, s.data(), s.size()) == static_cast<ssize_t>(s.size());
    }
    void end_by(Ending how) {
        if (how == Ending::sighup) kill(pid_, SIGHUP);
        if (how == Ending::sigterm) kill(pid_, SIGTERM);
        if (how == Ending::line_gone) {
            close(caller_);
            caller_ = -1;
        }
    }
    // The exit code, 128 + the signal that ended it, or -1 when it did not end.
    int exit_code() {
        const auto end = Clock::now() + std::chrono::milliseconds(exit_timeout_ms);
        int status = 0;
        while (Clock::now() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // The caller's end is read on, so no output of the ending can hold the door.
            if (caller_ >= 0) {
                char buf[4096];
                pollfd p{caller_, POLLIN, 0};
                if (poll(&p, 1, 20) > 0 && read(caller_, buf, sizeof buf) <= 0) {
                    close(caller_);
                    caller_ = -1;
                }
            } else {
                usleep(20000);
            }
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int caller_ = -1;
    std::string seen_;
    size_t mark_ = 0;
};

struct Row {
    const char* name;
    LineKind kind;
    Ending how;
};

class CallerGoneMidTest : public ::testing::TestWithParam<Row> {};

TEST_P(CallerGoneMidTest, SavesTheTestSoFarAndLogsTheEnd) {
    const Row& r = GetParam();
    harness::NodeDir node;
    node.copy_demo();
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}, {10, caller_name}}));
    LineDoor d(node.path(), r.kind);
    const std::pair<const char*, const char*> steps[] = {
        {"Press (Enter) to continue", "\r"},    {"WELCOME To The Zelphar,", ""},
        {"Press (Enter) to continue", "\r"},    {"Which Series of Questions", "Q\r"},
        {"Your Choice ?? >>", "A\r"},           {"the Zelphar Gateway remembers.", "\r"},
        {q1, "CORVANTIS\r"},                    {q2, ""},
    };
    for (const auto& [wait, type] : steps) {
        ASSERT_TRUE(d.wait_for(wait)) << "waiting for " << wait << "\n" << node.read("stderr.txt");
        d.type(type);
    }
    d.end_by(r.how);
    EXPECT_EQ(d.exit_code(), 0) << node.read("stderr.txt");

    const std::string users = node.read("qzuser.fil");
    EXPECT_EQ(file_checks::player_file_problems(users), "");
    ASSERT_EQ(users.size(), file_checks::record_size);
    EXPECT_EQ(users.substr(0, caller_name.size()), caller_name);
    EXPECT_EQ(users.substr(points_at, 5), std::string("3000\0", 5)) << "the first answer's points are kept";
    const std::vector<std::string> listed = file_checks::list_names(node.read("index.hs"));
    EXPECT_NE(std::find(listed.begin(), listed.end(), caller_name), listed.end()) << node.read("index.hs");
    const std::string log = node.read("door.log");
    const size_t start = log.find("start: " + caller_name);
    const size_t end = log.find("end: carrier lost");
    ASSERT_NE(start, std::string::npos) << log;
    ASSERT_NE(end, std::string::npos) << log;
    EXPECT_LT(start, end);
}

const Row rows[] = {
    {"SighupOnStdio", LineKind::stdio, Ending::sighup},   {"SighupOnFd", LineKind::fd, Ending::sighup},
    {"SighupOnTcp", LineKind::tcp, Ending::sighup},       {"SighupOnTty", LineKind::tty, Ending::sighup},
    {"SigtermOnTcp", LineKind::tcp, Ending::sigterm},     {"SigtermOnFd", LineKind::fd, Ending::sigterm},
    {"EndOfFileOnStdio", LineKind::stdio, Ending::line_gone}, {"EndOfFileOnFd", LineKind::fd, Ending::line_gone},
    {"EndOfFileOnTcp", LineKind::tcp, Ending::line_gone}, {"PtyHangupOnTty", LineKind::tty, Ending::line_gone},
};

INSTANTIATE_TEST_SUITE_P(Lines, CallerGoneMidTest, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
