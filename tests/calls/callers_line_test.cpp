// Under inetd (or a board's standard I/O) standard error is the caller's
// line: the sysop's diagnostics go to the log and never reach the caller.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/harness.h"
#include "test_names.h"

namespace {

struct Row {
    std::string name;
    std::vector<std::string> args;  // "{dir}" is the node directory
    std::string logged;             // what the log holds instead
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// The door with one socket on descriptors 0, 1 and 2, as inetd starts it;
// returns every byte the caller's end received before the door ended.
std::string run_on_one_socket(const std::vector<std::string>& args, int& status) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        for (int fd = 0; fd <= 2; ++fd) dup2(sv[1], fd);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(sv[1]);
    std::string seen;
    char buf[4096];
    for (int turns = 0; turns < 200; ++turns) {
        pollfd p{sv[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            continue;
        }
        const ssize_t n = read(sv[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
    }
    close(sv[0]);
    waitpid(pid, &status, 0);
    return seen;
}

class CallersLine : public ::testing::TestWithParam<Row> {};

TEST_P(CallersLine, AStartUpFailureSaysNothingToTheCaller) {
    harness::NodeDir node;
    node.copy_demo();
    std::vector<std::string> args = {QUORVATH_BINARY};
    for (std::string a : GetParam().args) {
        for (size_t at = a.find("{dir}"); at != std::string::npos; at = a.find("{dir}")) a.replace(at, 5, node.path());
        args.push_back(a);
    }
    int status = 0;
    const std::string seen = run_on_one_socket(args, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(seen, "") << "the caller was sent the sysop's diagnostics";
    EXPECT_NE(node.read("quorvath.log").find(GetParam().logged), std::string::npos) << node.read("quorvath.log");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CallersLine,
    ::testing::Values(Row{"DropFileMissing",
                          {"--line=stdio", "--dir={dir}", "--log={dir}/quorvath.log", "/srv/nothere.sys"},
                          "start-up failed: ERROR: Unable to open: /SRV/NOTHERE.SYS"},
                      Row{"BadOption", {"--line=stdio", "--log={dir}/quorvath.log", "--bogus", "DOOR.SYS"},
                          "start-up failed: unknown option '--bogus'"},
                      Row{"LogUnopenable",
                          {"--line=stdio", "--dir={dir}", "--log=/nonexistent/quorvath.log", "nothere.sys"}, ""}),
    test_names::ByName());

}  // namespace
