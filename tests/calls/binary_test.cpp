// SPDX-License-Identifier: MIT
// The built program over real descriptors, as a board runs it: a caller on
// a socketpair (--line=fd:N) and on a pseudo-terminal (--line=stdio).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/harness.h"
#include "pc/bios/ansi.h"
#include "support/door_program.h"

namespace {

using door_program::door_line_fd;
using door_program::DoorProgram;

// The caller's terminal, fed as the bytes arrive.
struct CallerScreen : door_program::ScreenFeed {
    pc::ScreenModel model;
    void feed(const char* bytes, size_t n) override { model.feed(bytes, n); }
};

class Binary : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        node.copy_demo();
        node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    }
    // The caller on a socketpair, or on a pty as the door's standard I/O.
    door_program::Call call() const {
        door_program::Call c;
        c.dir = node.path();
        c.line = GetParam() ? door_program::Call::Line::stdio_pty : door_program::Call::Line::socket;
        return c;
    }
    harness::NodeDir node;
};

TEST_P(Binary, ACallerPlaysToTheMenuAndQuits) {
    DoorProgram door(call());
    CallerScreen screen;
    door_program::CallerLine& c = door.caller();
    c.show_on(&screen);
    ASSERT_TRUE(c.to_menu()) << c.seen();
    EXPECT_TRUE(screen.model.contains("Your Choice ?? >>")) << screen.model.text();
    ASSERT_TRUE(c.quit()) << c.seen();
    EXPECT_EQ(door.exit_code(), 0);
    EXPECT_NE(c.seen().find("Returning to Quorvath Demo Board ...."), std::string::npos) << c.seen();
    EXPECT_EQ(node.read("qzuser.fil").substr(0, 11), "TALIA VORNE");
}

TEST_P(Binary, ACallerWhoHangsUpMidScreenEndsTheCall) {
    DoorProgram door(call());
    ASSERT_TRUE(door.caller().wait_for("\x1b[2J")) << door.caller().seen();  // the opening screen has begun
    door.caller().hang_up();
    EXPECT_EQ(door.exit_code(), 0);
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
    // The socketpair's descriptor is named by DOOR32.SYS alone, as a board
    // hands it over, and the board keeps its copy of the door's end.
    door_program::Ends line = door_program::socket_pair();
    DoorProgram door({.args = {door_program::program_path(), "--console=off", "--dir=" + node.path(), "DOOR32.SYS"},
                      .fds = {{door_line_fd, line.door.get()}}},
                     door_program::CallerLine(std::move(line.caller)));
    const int board_end = line.door.get();
    const int flags_before = fcntl(board_end, F_GETFL);
    door_program::CallerLine& c = door.caller();
    ASSERT_TRUE(c.to_menu()) << c.seen();
    ASSERT_TRUE(c.quit()) << c.seen();
    EXPECT_EQ(door.exit_code(), 0);
    // Neither shut down nor changed: the board goes on with its caller.
    EXPECT_EQ(fcntl(board_end, F_GETFL), flags_before);
    ASSERT_EQ(write(board_end, "back", 4), 4);
    EXPECT_TRUE(c.wait_for("back")) << c.seen();
    EXPECT_TRUE(c.seen().ends_with("back"));
}

}  // namespace

namespace {

// Runs the program with exactly `args` (no terminal anywhere), its
// standard error captured; returns the exit code.
int run_capturing_stderr(const std::vector<std::string>& extra, std::string& err) {
    std::vector<std::string> args = {door_program::program_path(), "--console=off"};
    args.insert(args.end(), extra.begin(), extra.end());
    DoorProgram program({.args = args});
    const int code = program.exit_code();
    err = program.errors();
    return code;
}

TEST(BinaryStart, WithoutALocalScreenTheReasonItCannotStartGoesToStandardError) {
    harness::NodeDir node;
    std::string err;
    EXPECT_EQ(run_capturing_stderr({"--dir=" + node.path(), "nothere.sys"}, err), 1);
    EXPECT_EQ(err, "quorvath: cannot open nothere.sys: No such file or directory\n");

    err.clear();
    EXPECT_EQ(run_capturing_stderr({"--bogus"}, err), 2);
    EXPECT_NE(err.find("usage: quorvath"), std::string::npos) << err;
}

// The program with the sysop's console on a pseudo-terminal of 80 x 25, and
// standard error on that terminal too or on a pipe of its own.
struct ConsoleRun {
    int status = -1;
    std::string terminal;  // everything the console's terminal received
    std::string err;       // standard error, when it was not the terminal
};

ConsoleRun run_with_console(const std::string& dir, const std::string& drop_file, bool stderr_on_terminal,
                            unsigned short cols = door_program::console_cols,
                            unsigned short rows = door_program::console_rows) {
    door_program::Ends console = door_program::pseudo_terminal(false, cols, rows);
    door_program::Launch launch = {
        .args = {door_program::program_path(), "--console=on", "--dir=" + dir, drop_file},
        .fds = {{STDIN_FILENO, console.door.get()}, {STDOUT_FILENO, console.door.get()}}};
    if (stderr_on_terminal) launch.fds.push_back({STDERR_FILENO, console.door.get()});
    DoorProgram program(launch, {}, std::move(console.caller));
    console.door.reset();
    ConsoleRun run;
    run.status = program.exit_code();
    run.terminal = program.local_seen();
    run.err = program.errors();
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

// Below 80 x 24 a local call, which has no other side, ends at once and
// says what it needs; a call on the line runs without the local screen.
TEST(BinaryStart, ATerminalTooSmallEndsALocalCallAndNotARemoteOne) {
    harness::NodeDir node;
    node.copy_demo();
    const ConsoleRun local = run_with_console(node.path(), "DOOR.SYS", false, 70, 20);
    EXPECT_EQ(local.status, 1);
    EXPECT_NE(local.err.find("the terminal is 70 x 20 and the local screen needs at least 80 x 24"),
              std::string::npos)
        << local.err;
    EXPECT_NE(local.err.find("A local call needs a terminal of at least 80 x 24"), std::string::npos) << local.err;
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    const ConsoleRun remote = run_with_console(node.path(), "DOOR.SYS", false, 79, 30);
    EXPECT_EQ(remote.status, 0) << remote.err;
    EXPECT_NE(remote.err.find("a call on the line runs without it"), std::string::npos) << remote.err;
    EXPECT_EQ(remote.err.find("A local call needs"), std::string::npos) << remote.err;
}

// On 80 x 24 the local screen shows the caller's rows and the status line's
// first row, whose pages Alt-H still turns; nothing is drawn on a 25th row.
TEST(BinaryStart, ALocalCallPlaysOnAnEightyByTwentyFourTerminal) {
    harness::NodeDir node;
    node.copy_demo();
    door_program::Ends console = door_program::pseudo_terminal(false, 80, 24);
    const door_program::Launch launch = {
        .args = {door_program::program_path(), "--console=on", "--dir=" + node.path(), "DOOR.SYS"},
        .fds = {{STDIN_FILENO, console.door.get()}, {STDOUT_FILENO, console.door.get()}}};
    DoorProgram program(launch, {}, std::move(console.caller));
    console.door.reset();
    ASSERT_TRUE(program.local_shows("Press (Enter) to continue")) << program.local_seen() << program.errors();
    program.sysop_type("\r");
    ASSERT_TRUE(program.local_shows("Press (Enter) to continue")) << program.local_seen();
    program.sysop_type("\r");
    ASSERT_TRUE(program.local_shows("Which Series of Questions")) << program.local_seen();
    program.sysop_type("Q\r");
    ASSERT_TRUE(program.local_shows("Your Choice ?? >>")) << program.local_seen();
    EXPECT_NE(program.local_seen().find("\x1b[24;1H"), std::string::npos) << "the status line's first row";
    program.sysop_type("\x1bh");  // Alt-H
    EXPECT_TRUE(program.local_shows("N=Next X=DOS H=Com port status")) << program.local_seen();
    program.sysop_type("Q\r");
    ASSERT_TRUE(program.local_shows("THANK YOU")) << program.local_seen();
    program.sysop_type("\r");
    EXPECT_EQ(program.exit_code(), 0) << program.errors();
    EXPECT_EQ(program.local_seen().find("\x1b[25;"), std::string::npos) << "a 25th row drawn";
    EXPECT_EQ(program.errors().find("local screen off"), std::string::npos) << program.errors();
}

}  // namespace

namespace {

// What callers type on today's terminals, through the built program on a
// socketpair: Backspace as DEL, cursor keys as escape sequences, accents
// in code page 437 or in UTF-8.
struct TypedCase {
    std::string name;
    std::string charset;
    std::string typed;   // the name at GENERIC.SYS's prompt
    std::string stored;  // what qzuser.fil holds, in code page 437
    std::string guess;   // typed at the question
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class BinaryTyping : public ::testing::TestWithParam<TypedCase> {
protected:
    void SetUp() override {
        node.copy_demo();
        node.write("GENERIC.SYS", "Quorvath\r\nCOM1:\r\n60\r\n");
        // The question file as a sysop makes it: qzquest build from a UTF-8 list.
        node.write("cafe.txt", "What does the Zelphar Gateway cafe serve? | Café Oren\n");
        DoorProgram tool({.args = {QZQUEST_BINARY, "build", "cafe.txt", "BRANX.DAT"}, .cwd = node.path()});
        ASSERT_EQ(tool.exit_code(), 0) << tool.errors();
    }
    harness::NodeDir node;
};

TEST_P(BinaryTyping, TheNameIsStoredCleanAndTheAccentedAnswerIsRight) {
    const TypedCase& t = GetParam();
    door_program::Call call;
    call.dir = node.path();
    call.words = {"GENERIC.SYS"};
    call.machine = {"--charset=" + t.charset};
    DoorProgram door(call);
    door_program::CallerLine& c = door.caller();
    ASSERT_TRUE(c.to_menu({.name = t.typed, .asks_ansi = true})) << c.seen();
    ASSERT_TRUE(c.play({{"", "T\r"}, {"Make it count.", "\r"}, {"cafe serve?", t.guess + "\r"},
                        {"CONGRATULATIONS! That's Right", "\r"}, {"Your Choice ?? >>", ""}}))
        << c.missed() << "\n" << c.seen();
    ASSERT_TRUE(c.quit()) << c.seen();
    EXPECT_EQ(door.exit_code(), 0);
    const std::string players = node.read("qzuser.fil");
    EXPECT_EQ(std::string(players.c_str()), t.stored) << players;
    EXPECT_EQ(players.find('\x7f'), std::string::npos);
    EXPECT_EQ(players.find('\x1b'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BinaryTyping,
    ::testing::Values(
        TypedCase{"Cp437", "cp437", "Jon Smyte\x7f\x7f" "th\x1b[D", "JON SMYTH", "caf\x82 oren"},
        TypedCase{"Utf8", "utf8", "Zo\xC3\xAB \xC3\x85rsa\x7f" "tad\x1bOA", "ZO\x89 \x8FRSTAD",
                  "caf\xC3\xA9 oren"}),
    [](const ::testing::TestParamInfo<TypedCase>& i) { return i.param.name; });

}  // namespace
