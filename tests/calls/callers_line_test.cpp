// SPDX-License-Identifier: MIT
// Under inetd (or a board's standard I/O) standard error is the caller's
// line: the sysop's diagnostics go to the log and never reach the caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/harness.h"
#include "support/door_program.h"
#include "test_names.h"

namespace {

struct Row {
    std::string name;
    std::vector<std::string> args;  // "{dir}" is the node directory
    std::string logged;             // what the log holds instead
    int exit_code = 1;              // 2 for a command line the door does not understand
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// The door with one socket on descriptors 0, 1 and 2, as inetd starts it;
// every byte the caller's end received before the door ended, and its exit code.
std::string run_on_one_socket(const std::vector<std::string>& args, int& code) {
    door_program::Ends pair = door_program::socket_pair();
    door_program::DoorProgram door(
        {.args = args, .fds = {{0, pair.door.get()}, {1, pair.door.get()}, {2, pair.door.get()}}},
        door_program::CallerLine(std::move(pair.caller)));
    pair.door.reset();
    code = door.exit_code(door_program::exit_timeout_ms);
    return door.caller().seen();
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
    int code = -1;
    const std::string seen = run_on_one_socket(args, code);
    EXPECT_EQ(code, GetParam().exit_code);
    EXPECT_EQ(seen, "") << "the caller was sent the sysop's diagnostics";
    EXPECT_NE(node.read("quorvath.log").find(GetParam().logged), std::string::npos) << node.read("quorvath.log");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CallersLine,
    ::testing::Values(Row{"DropFileMissing",
                          {"--line=stdio", "--dir={dir}", "--log={dir}/quorvath.log", "/srv/nothere.sys"},
                          "start-up failed: ERROR: Unable to open: /SRV/NOTHERE.SYS"},
                      Row{"BadOption", {"--line=stdio", "--log={dir}/quorvath.log", "--bogus", "DOOR.SYS"},
                          "start-up failed: unknown option '--bogus'", 2},
                      Row{"LogUnopenable",
                          {"--line=stdio", "--dir={dir}", "--log=/nonexistent/quorvath.log", "nothere.sys"}, ""}),
    test_names::ByName());

}  // namespace
