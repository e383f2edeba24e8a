// SPDX-License-Identifier: MIT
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
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calls/harness.h"
#include "support/door_program.h"
#include "game/file_checks.h"
#include "test_names.h"

namespace {

// Generous bounds that only catch a door that hangs.
constexpr int answer_timeout_ms = 20000;
// This is real time, since the door runs here as a separate program and not on the simulated
// clock.
constexpr int exit_timeout_ms = 30000;
// The number is used twice, in the `--line=fd:` argument and as the descriptor the child is given;
// the two must agree. It is clear of the standard descriptors 0 to 2.
constexpr int door_line_fd = 20;
// Offset of the points within a player record.
constexpr size_t points_at = 40;

const char* const q1 = "What starship does Captain Sundholm command?";
const char* const q2 = "Name the larger of Quorvath's two moons.";
// Written into the drop file and then looked for in the player file, the index and the log, so one
// constant keeps them in step.
const std::string caller_name = "TALIA VORNE";

enum class LineKind { stdio, fd, tcp, tty };
// The first two are sent to the door's process; the last acts only on the caller's end of the
// line.
enum class Ending { sighup, sigterm, line_gone };

// A listening socket on the loopback for a `tcp:` door to call, and its port.
door_program::Fd loopback_listener(int& port) {
    // Close-on-exec keeps the listening socket out of the door program. Any failure below returns
    // an invalid Fd.
    door_program::Fd l(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in `a` is still 0, so bind() lets the kernel pick a free one and getsockname()
    // reads back which. Listening starts before the door is launched, so its connection can queue
    // until it is accepted.
    if (bind(l.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l.get(), 1) != 0 ||
        getsockname(l.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return door_program::Fd();
    port = ntohs(a.sin_port);
    return l;
}

// The built program on a node with its caller at the other end of `kind`.
std::unique_ptr<door_program::DoorProgram> line_door(const std::string& dir, LineKind kind) {
    // The caller's end of the line is prepared before the launch, because the arguments name it.
    // Only a tcp caller is attached afterwards, once the door has connected.
    door_program::Launch launch{.args = {door_program::program_path(), "--console=off", "--dir=" + dir,
                                         "--log=" + dir + "/door.log"}};
    door_program::CallerLine caller;
    door_program::Ends pair;
    door_program::Fd listener;
    if (kind == LineKind::tcp) {
        int port = 0;
        listener = loopback_listener(port);
        launch.args.push_back("--line=tcp:127.0.0.1:" + std::to_string(port));
    } else if (kind == LineKind::tty) {
        // O_NOCTTY keeps the pty from becoming the test's own controlling terminal. The slave can
        // be opened by name only after grantpt() and unlockpt().
        door_program::Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        char name[64];
        if (!master.valid() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
            ptsname_r(master.get(), name, sizeof name) != 0)
            return nullptr;
        launch.args.push_back(std::string("--line=tty:") + name);
        caller = door_program::CallerLine(std::move(master));
    } else {
        pair = door_program::socket_pair();
        if (kind == LineKind::stdio) {
            launch.args.push_back("--line=stdio");
            // One socket end serves as both standard input and standard output.
            launch.fds = {{0, pair.door.get()}, {1, pair.door.get()}};
        } else {
            launch.args.push_back("--line=fd:" + std::to_string(door_line_fd));
            launch.fds = {{door_line_fd, pair.door.get()}};
        }
        caller = door_program::CallerLine(std::move(pair.caller));
    }
    launch.args.push_back("DOOR.SYS");
    auto door = std::make_unique<door_program::DoorProgram>(launch, std::move(caller));
    // The parent must let go of its copy of the door's end. While that copy is open, the caller's
    // side would see no end of file when the door exits.
    pair.door.reset();
    if (listener.valid()) {
        // Waiting with poll() bounds the accept: if the door does not connect in time, it is
        // returned without a caller instead of blocking the test.
        pollfd p{listener.get(), POLLIN, 0};
        if (poll(&p, 1, answer_timeout_ms) == 1)
            door->set_caller(
                door_program::CallerLine(door_program::Fd(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC))));
    }
    return door;
}

void end_by(door_program::DoorProgram& d, Ending how) {
    if (how == Ending::sighup) kill(d.pid(), SIGHUP);
    if (how == Ending::sigterm) kill(d.pid(), SIGTERM);
    if (how == Ending::line_gone) d.caller().hang_up();
}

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
    // This replaces the drop file that copy_demo() has just placed, so it must come after it.
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}, {10, caller_name}}));
    const auto d = line_door(node.path(), r.kind);
    ASSERT_TRUE(d);
    door_program::CallerLine& c = d->caller();
    ASSERT_TRUE(c.to_menu()) << c.missed() << "\n" << d->errors();
    // The first entry has nothing to wait for, as to_menu() has already brought the caller to the
    // menu. The last waits for the second question and types nothing, so the first answer has been
    // scored when the call ends.
    const std::pair<const char*, const char*> steps[] = {
        {nullptr, "A\r"}, {"the Zelphar Gateway remembers.", "\r"}, {q1, "CORVANTIS\r"}, {q2, ""}};
    for (const auto& [wait, type] : steps) {
        if (wait) {
            ASSERT_TRUE(c.wait_for(wait)) << "waiting for " << wait << "\n" << d->errors();
        }
        c.type(type);
    }
    end_by(*d, r.how);
    // A lost caller is an ordinary end with exit code 0. Waiting for the exit also means the files
    // below are read after the door has finished with them.
    EXPECT_EQ(d->exit_code(exit_timeout_ms), 0) << d->errors();

    const std::string users = node.read("qzuser.fil");
    EXPECT_EQ(file_checks::player_file_problems(users), "");
    ASSERT_EQ(users.size(), file_checks::record_size);
    EXPECT_EQ(users.substr(0, caller_name.size()), caller_name);
    // The explicit length of 5 takes in the NUL, so a longer number such as "30000" would not
    // pass.
    EXPECT_EQ(users.substr(points_at, 5), std::string("3000\0", 5)) << "the first answer's points are kept";
    const std::vector<std::string> listed = file_checks::list_names(node.read("index.hs"));
    EXPECT_NE(std::find(listed.begin(), listed.end(), caller_name), listed.end()) << node.read("index.hs");
    const std::string log = node.read("door.log");
    const size_t start = log.find("start: " + caller_name);
    const size_t end = log.find("end: carrier lost");
    ASSERT_NE(start, std::string::npos) << log;
    ASSERT_NE(end, std::string::npos) << log;
    // Finding both lines is not enough; the end must come after the start.
    EXPECT_LT(start, end);
}

// SIGHUP and a lost line are tried on all four kinds of line, SIGTERM on tcp and fd.
const Row rows[] = {
    {"SighupOnStdio", LineKind::stdio, Ending::sighup},   {"SighupOnFd", LineKind::fd, Ending::sighup},
    {"SighupOnTcp", LineKind::tcp, Ending::sighup},       {"SighupOnTty", LineKind::tty, Ending::sighup},
    {"SigtermOnTcp", LineKind::tcp, Ending::sigterm},     {"SigtermOnFd", LineKind::fd, Ending::sigterm},
    {"EndOfFileOnStdio", LineKind::stdio, Ending::line_gone}, {"EndOfFileOnFd", LineKind::fd, Ending::line_gone},
    {"EndOfFileOnTcp", LineKind::tcp, Ending::line_gone}, {"PtyHangupOnTty", LineKind::tty, Ending::line_gone},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Lines, CallerGoneMidTest, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
