// SPDX-License-Identifier: MIT
#include "pc/dos/dos_exec.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "pc/bios/ansi.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/dos/dos.h"
#include "pc/bios/keyboard.h"
#include "pc/host/keydecode.h"
#include "pc/core/machine.h"
#include "pc/core/machine_internal.h"
#include "pc/chips/pic.h"
#include "pc/chips/pit.h"
#include "pc/core/services.h"
#include "pc/bios/video.h"
#include "pc/core/machine_fixture.h"
#include "pc/core/state_reset.h"

namespace {

namespace fs = std::filesystem;
using namespace pc;

// What reached DOS on its way to the screen, seen by a hook on int 21h
// that chains to DOS as the door's hook does.
std::string stdout_bytes;
// Writes to any handle but 1. A program's output has to arrive through handle 1 alone, so this is
// expected to stay 0.
int other_writes = 0;
int breaks_seen = 0;
bool triggered = false;  // on_output has done its part
// Runs at each write to handle 1, with all output so far, before DOS
// answers it: what the sysop does while the program's output is on its way.
void (*on_output)() = nullptr;

// The bytes are recorded before on_output runs, so the callback can search for text that arrives
// with this very write. The call then goes on to DOS, which brings the output to the screen, so
// the tests can check both.
void recording_dos(Regs& r) {
    const bool to_stdout = r.ah() == dos_fn::write && r.bx == handle_stdout;
    if (r.ah() == dos_fn::write && !to_stdout) ++other_writes;
    if (to_stdout) stdout_bytes.append(static_cast<const char*>(r.ptr), r.cx);
    if (to_stdout && on_output) on_output();
    dos::handler(r);
}

void counting_break(Regs&) { ++breaks_seen; }

int open_fd_count() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n - 1;  // the directory's own descriptor
}

enum class ClockKind { simulated, real };

// A machine with BIOS, DOS behind the recording hook, a break counter on
// 23h, and a temporary working directory for the programs.
class ExecFixture : public ::testing::Test {
protected:
    explicit ExecFixture(ClockKind kind) : kind_(kind) {}

    void SetUp() override {
        char tmpl[] = "/tmp/dos_exec_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        state_reset();
        // SimClock and RealClock are different types, so one branch is cast to the base pointer to
        // give the conditional a common type.
        set_clock(kind_ == ClockKind::simulated ? static_cast<Clock*>(&sim_) : &real_);
        pic::install();
        pit::install();
        set_vector(vec_timer, pit::bios_tick_handler);
        set_vector(vec_video, video::handler);
        set_vector(vec_keyboard, keyboard::handler);
        set_vector(vec_dos, recording_dos);
        set_vector(vec_break, counting_break);
        set_vector(vec_user_tick, dos::break_tick);
        ASSERT_TRUE(dos::set_working_dir(dir_.c_str()));
        stdout_bytes.clear();
        other_writes = 0;
        breaks_seen = 0;
        on_output = nullptr;
        triggered = false;
        // Counted after the setup, so that a difference in TearDown comes from the test and the
        // programs it ran. Interrupts are enabled last, when all the vectors are in place.
        fds_before_ = open_fd_count();
        sti();
    }

    void TearDown() override {
        // Every program was reaped and its terminal closed.
        errno = 0;
        // With WNOHANG, waitpid returns a pid for a child that ended without being reaped and 0
        // for one still running. Only -1 with ECHILD means that no child is left at all.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        EXPECT_EQ(open_fd_count(), fds_before_);
        on_output = nullptr;
        sti();
        state_reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The stream is closed at the end of its statement, so the script is complete and no longer
    // open for writing when it is run. chmod sets the mode exactly, whatever the umask made of it,
    // and lets a failure case ask for a script that may not be executed.
    std::string script(const std::string& name, const std::string& body, mode_t mode = 0755) const {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), mode);
        return path;
    }

    // Fills the registers the way a DOS program does, with the function in ah, the mode in al and
    // the path in ptr, and returns them as DOS left them: carry tells of failure, and ax then
    // holds the error.
    static Regs exec(const char* path, uint8_t mode = exec_mode::load_and_run) {
        Regs r;
        r.set_ah(dos_fn::exec);
        r.set_al(mode);
        r.ptr = const_cast<char*>(path);
        int86(vec_dos, r);
        return r;
    }

    // Asking uses the code up: a second call gives 0, so call it once for each program. The high
    // byte tells how the program ended, and the low byte holds its exit code or the signal.
    static uint16_t return_code() {
        Regs r;
        r.set_ah(dos_fn::get_return_code);
        int86(vec_dos, r);
        EXPECT_FALSE(r.carry);
        return r.ax;
    }

    static std::string row_text(int row) {
        std::string s;
        for (int c = 0; c < screen_cols; ++c) s += static_cast<char>(video::cell(row, c).ch);
        // In a blank row nothing is found, npos + 1 wraps round to 0, and the result is an empty
        // string.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }

    ClockKind kind_;
    SimClock sim_{test::default_start()};
    RealClock real_;
    std::string dir_;
    int fds_before_ = 0;
};

// Each test of this class runs twice, once on each clock. The programs are real processes that
// take real time, so exec has to work whether the machine's clock is simulated or not.
class DosExec : public ExecFixture, public ::testing::WithParamInterface<ClockKind> {
protected:
    DosExec() : ExecFixture(GetParam()) {}
};

TEST_P(DosExec, OutputReachesTheScreenThroughHandleOne) {
    // "\303\251" is e acute in UTF-8, which the screen holds in code page
    // 437; "\304\304\304" is no UTF-8 and passes as the box line it is there.
    const std::string path = script("lines.sh", "printf 'line one\\nline two\\n\\303\\251\\n\\304\\304\\304\\n'\n");
    const Regs r = exec(path.c_str());
    ASSERT_FALSE(r.carry) << r.ax;
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(stdout_bytes, "line one\r\nline two\r\n\x82\r\n\xC4\xC4\xC4\r\n");
    EXPECT_EQ(other_writes, 0);
    EXPECT_EQ(row_text(0), "line one");
    EXPECT_EQ(row_text(1), "line two");
    EXPECT_EQ(row_text(2), "\x82");
    EXPECT_EQ(row_text(3), "\xC4\xC4\xC4");
    EXPECT_EQ(video::cursor_row(), 4);
    EXPECT_EQ(return_code(), 0);
}

// The program ends long before its output is on the screen: what is still
// in its terminal is shown all the same.
TEST_P(DosExec, OutputLeftBehindAtTheEndIsShown) {
    // printf pads the 0 to 20000 digits, which is 250 rows of 80 and scrolls the screen many times
    // over. The line end after end-mark leaves the cursor on the bottom row, so the text stands
    // one row above it.
    const std::string path = script("flood.sh", "printf '%020000d\\n' 0\necho end-mark\n");
    const Regs r = exec(path.c_str());
    ASSERT_FALSE(r.carry) << r.ax;
    const std::string expected = std::string(20000, '0') + "\r\nend-mark\r\n";
    EXPECT_EQ(stdout_bytes.size(), expected.size());
    // EXPECT_EQ would print all 20000 digits on a failure. This form shows only the last 40 bytes.
    EXPECT_TRUE(stdout_bytes == expected) << stdout_bytes.substr(stdout_bytes.size() > 40 ? stdout_bytes.size() - 40 : 0);
    EXPECT_EQ(row_text(screen_rows - 2), "end-mark");
}

TEST_P(DosExec, ProgramRunsOnAnAnsiTerminalOfTheScreensSizeInTheWorkingDirectory) {
    // No close-on-exec, and far above any fixed range a close loop might
    // stop at: the program must not get it.
    constexpr int stray_fd = 1500;
    rlimit lim {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    // fcntl cannot hand out a descriptor at or above the soft limit, so that limit is raised to
    // 1501 where the hard limit permits.
    if (lim.rlim_cur <= stray_fd && lim.rlim_max > stray_fd) {
        lim.rlim_cur = stray_fd + 1;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    const int null_fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(null_fd, 0);
    // F_DUPFD gives the lowest free descriptor from 1500 up and leaves close-on-exec off, so only
    // exec's own closing can keep it from the program.
    const int stray = fcntl(null_fd, F_DUPFD, stray_fd);
    close(null_fd);
    ASSERT_EQ(stray, stray_fd);
    const std::string path = script("env.sh",
                                    "echo \"term=$TERM\"\n"
                                    "echo \"size=$(stty size)\"\n"
                                    "echo \"dir=$(pwd -P)\"\n"
                                    "echo via-tty >/dev/tty\n"
                                    "if [ -e /proc/$$/fd/" + std::to_string(stray) + " ]; then echo leaked; fi\n");
    const Regs r = exec(path.c_str());
    // Closed before the assertions, since a failed one leaves the test at once and TearDown would
    // then count this descriptor as left open.
    close(stray);
    ASSERT_FALSE(r.carry) << r.ax;
    // pwd -P prints the path with symbolic links resolved, so the expected directory has to be
    // resolved too.
    const std::string real_dir = fs::canonical(dir_).string();
    EXPECT_NE(stdout_bytes.find("term=ansi\r\n"), std::string::npos) << stdout_bytes;
    EXPECT_NE(stdout_bytes.find("size=25 80\r\n"), std::string::npos) << stdout_bytes;
    EXPECT_NE(stdout_bytes.find("dir=" + real_dir + "\r\n"), std::string::npos) << stdout_bytes;
    // Opening /dev/tty works only for a process with a controlling terminal, so this line shows
    // that the program has one.
    EXPECT_NE(stdout_bytes.find("via-tty\r\n"), std::string::npos) << stdout_bytes;
    EXPECT_EQ(stdout_bytes.find("leaked"), std::string::npos);
}

TEST_P(DosExec, TheSysopsKeysReachTheProgramWithBackspaceErasing) {
    const std::string path = script("echo.sh", "read line\necho \"got:$line\"\n");
    // All the keys are queued before the program starts. The terminal's line editing lets the
    // backspace take away the x, so read gets "hello", and the empty queue at the end shows that
    // every key was passed on.
    for (const char* k = "hellx"; *k; ++k) ASSERT_TRUE(keyboard::push(keydecode::ascii_key_word(static_cast<uint8_t>(*k))));
    ASSERT_TRUE(keyboard::push(key::backspace));
    ASSERT_TRUE(keyboard::push(keydecode::ascii_key_word('o')));
    ASSERT_TRUE(keyboard::push(key::enter));
    const Regs r = exec(path.c_str());
    ASSERT_FALSE(r.carry) << r.ax;
    EXPECT_NE(stdout_bytes.find("got:hello\r\n"), std::string::npos) << stdout_bytes;
    EXPECT_EQ(keyboard::count(), 0);
}

// Extended and code page 437 keys, pushed once the program has its
// terminal raw, arrive as the bytes a terminal sends for them.
TEST_P(DosExec, ExtendedKeysArriveAsTerminalSequences) {
    const std::string path = script("raw.sh",
                                    "stty raw -echo\n"
                                    "echo ready\n"
                                    "head -c 16 | od -An -tx1\n");
    on_output = [] {
        // This runs at every write and sees all the output so far, so "ready" is found again each
        // time; the flag keeps the keys from being pushed twice. Before "ready" the terminal might
        // not be raw yet, and would hold the keys back for a whole line.
        if (stdout_bytes.find("ready") == std::string::npos || triggered) return;
        triggered = true;
        keyboard::push(key::up);
        keyboard::push(key::f5);
        keyboard::push(key::alt_x);
        keyboard::push(key::shift_tab);
        keyboard::push(0x0082);  // e acute, as the console decodes it
        keyboard::push(key::f10);
    };
    const Regs r = exec(path.c_str());
    ASSERT_FALSE(r.carry) << r.ax;
    // The six keys in order: up 3 bytes, F5 5, Alt-X 2, Shift-Tab 3 and the e acute 2 make 15.
    // head stops at 16, so only the escape that begins F10 is shown.
    EXPECT_NE(stdout_bytes.find(" 1b 5b 41 1b 5b 31 35 7e 1b 78 1b 5b 5a c3 a9 1b"), std::string::npos)
        << stdout_bytes;
}

TEST_P(DosExec, CtrlCGoesToTheProgramNotToTheBreakVector) {
    const std::string path = script("trap.sh",
                                    "trap 'echo interrupted; exit 3' INT\n"
                                    "echo ready\n"
                                    "i=0\n"
                                    "while [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\n"
                                    "exit 9\n");
    on_output = [] {
        if (stdout_bytes.find("ready") == std::string::npos || triggered) return;
        triggered = true;
        keyboard::signal_break();
    };
    const Regs r = exec(path.c_str());
    ASSERT_FALSE(r.carry) << r.ax;
    // The break must turn into an interrupt signal for the program, whose trap answers with exit
    // code 3. If it went missing, the loop would run out after about five seconds and end with 9,
    // so the test fails instead of hanging.
    EXPECT_EQ(breaks_seen, 0);
    EXPECT_NE(stdout_bytes.find("interrupted"), std::string::npos) << stdout_bytes;
    EXPECT_EQ(return_code(), 3);
}

TEST_P(DosExec, TheTimerTicksWhileTheProgramRuns) {
    const std::string path = script("sleep.sh", "sleep 0.3\n");
    const uint32_t before = pit::bios_ticks();
    const Regs r = exec(path.c_str());
    ASSERT_FALSE(r.carry) << r.ax;
    // The BIOS timer ticks about 18 times a second, so 0.3 seconds hold about five ticks. Asking
    // for just one leaves room for a slow or uneven host.
    EXPECT_GE(pit::bios_ticks(), before + 1);
    EXPECT_TRUE(interrupts_enabled());
}

TEST_P(DosExec, ReturnCodeTellsHowTheProgramEndedOnce) {
    struct Row {
        const char* body;
        uint16_t code;
    };
    const Row rows[] = {
        {"exit 5\n", 0x0005},
        {"kill -TERM $$\n", static_cast<uint16_t>((termination::by_break << 8) | SIGTERM)},
        {"exit 0\n", 0x0000},
    };
    for (const Row& row : rows) {
        script("end.sh", row.body);
        const Regs r = exec("end.sh");  // from the working directory
        ASSERT_FALSE(r.carry) << row.body;
        EXPECT_EQ(return_code(), row.code) << row.body;
        EXPECT_EQ(return_code(), 0) << row.body;
    }
}

TEST_P(DosExec, ProgramThatClosesItsOutputIsStillWaitedFor) {
    const std::string path = script("quiet.sh",
                                    "echo before\n"
                                    "exec >/dev/null 2>&1 </dev/null\n"
                                    "sleep 0.3\n"
                                    "echo done >finished\n"
                                    "exit 4\n");
    const Regs r = exec(path.c_str());
    ASSERT_FALSE(r.carry) << r.ax;
    // The program lets go of its terminal and only then sleeps and writes this file. If exec took
    // the closed terminal for the program's end, it would return before the file exists.
    EXPECT_TRUE(fs::exists(dir_ + "/finished"));
    EXPECT_NE(stdout_bytes.find("before"), std::string::npos);
    EXPECT_EQ(return_code(), 4);
}

// A background job that keeps the terminal open does not hold the door
// after the program itself has ended.
TEST_P(DosExec, EndsWithTheProgramNotWithItsBackgroundJobs) {
    const std::string path = script("bg.sh", "sleep 30 &\necho bye\n");
    const auto started = std::chrono::steady_clock::now();
    const Regs r = exec(path.c_str());
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r.carry) << r.ax;
    EXPECT_NE(stdout_bytes.find("bye"), std::string::npos);
    // The limit lies below the job's 30 seconds, so waiting for the job would fail here. It is
    // measured on the host's steady clock, because the machine's clock may be simulated.
    EXPECT_LT(took, std::chrono::seconds(20));
}

// The sysop's terminal goes while a shell waits for a line: the shell's
// own terminal hangs up, so it ends instead of waiting for ever.
TEST_P(DosExec, AProgramWaitingForKeysEndsWhenTheSysopsTerminalIsGone) {
    const std::string path = script("wait.sh", "echo ready\nread line\necho \"got:$line\"\nexit 6\n");
    on_output = [] {
        if (stdout_bytes.find("ready") == std::string::npos || triggered) return;
        triggered = true;
        keyboard::set_terminal_gone();
    };
    const auto started = std::chrono::steady_clock::now();
    const Regs r = exec(path.c_str());
    ASSERT_FALSE(r.carry) << r.ax;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // A plain end of input would let the script go on, print "got:" and exit with 6. Neither may
    // happen: the hangup signal has to end the shell while it is still reading.
    EXPECT_EQ(stdout_bytes.find("got:"), std::string::npos) << stdout_bytes;
    EXPECT_EQ(return_code(), static_cast<uint16_t>((termination::by_break << 8) | SIGHUP));
}

INSTANTIATE_TEST_SUITE_P(Clocks, DosExec, ::testing::Values(ClockKind::simulated, ClockKind::real),
                         [](const auto& info) {
                             return std::string(info.param == ClockKind::simulated ? "SimClock" : "RealClock");
                         });

// --- programs that cannot run ---

struct FailureRow {
    const char* name;
    const char* path;  // under the working directory; "-" for a null pointer
    uint8_t mode;
    uint16_t error;
};

class DosExecFailure : public ExecFixture, public ::testing::WithParamInterface<FailureRow> {
protected:
    DosExecFailure() : ExecFixture(ClockKind::simulated) {}
};

TEST_P(DosExecFailure, GivesCarryAndTheErrorWithoutWaiting) {
    script("plain.sh", "echo never\n", 0644);
    script("ok.sh", "echo never\n");
    std::ofstream(dir_ + "/noshebang", std::ios::binary) << "\x7f" "garbage that is no program\n";
    chmod((dir_ + "/noshebang").c_str(), 0755);
    fs::create_directory(dir_ + "/subdir");
    chmod((dir_ + "/subdir").c_str(), 0755);

    const FailureRow& row = GetParam();
    // The empty path stays empty. With the directory put in front it would name the directory
    // itself, which is a different failure.
    const std::string path = row.path[0] ? dir_ + "/" + row.path : "";
    const uint64_t before = now_us();
    const Regs r = exec(std::string(row.path) == "-" ? nullptr : path.c_str(), row.mode);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, row.error);
    EXPECT_LT(now_us() - before, 100u);  // nothing waited
    EXPECT_EQ(stdout_bytes, "");
}

// A missing directory on the way gives file_not_found, while a plain file used as a directory
// gives path_not_found. The host's own errors separate the two cases in the same way. In the last
// row the program could run, so only its mode can be the reason for the refusal.
const FailureRow failure_rows[] = {
    {"Missing", "missing.sh", exec_mode::load_and_run, dos_error::file_not_found},
    {"Empty", "", exec_mode::load_and_run, dos_error::file_not_found},
    {"NullPointer", "-", exec_mode::load_and_run, dos_error::file_not_found},
    {"MissingDirectory", "nodir/ok.sh", exec_mode::load_and_run, dos_error::file_not_found},
    {"ThroughAFile", "ok.sh/x", exec_mode::load_and_run, dos_error::path_not_found},
    {"NotExecutable", "plain.sh", exec_mode::load_and_run, dos_error::access_denied},
    {"Directory", "subdir", exec_mode::load_and_run, dos_error::access_denied},
    {"NoProgram", "noshebang", exec_mode::load_and_run, dos_error::invalid_format},
    {"LoadOnly", "ok.sh", 0x01, dos_error::invalid_function},
};

INSTANTIATE_TEST_SUITE_P(Cases, DosExecFailure, ::testing::ValuesIn(failure_rows),
                         [](const auto& info) { return std::string(info.param.name); });

// The variable is looked up anew at each call: once it is removed, the same name gives null. A
// null name gives null as well.
TEST(DosEnvironment, ReadsTheHostEnvironment) {
    ASSERT_EQ(setenv("QUORVATH_EXEC_TEST", "/bin/sh", 1), 0);
    ASSERT_NE(dos::environment("QUORVATH_EXEC_TEST"), nullptr);
    EXPECT_STREQ(dos::environment("QUORVATH_EXEC_TEST"), "/bin/sh");
    unsetenv("QUORVATH_EXEC_TEST");
    EXPECT_EQ(dos::environment("QUORVATH_EXEC_TEST"), nullptr);
    EXPECT_EQ(dos::environment(nullptr), nullptr);
}

}  // namespace
