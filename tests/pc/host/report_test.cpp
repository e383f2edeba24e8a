// SPDX-License-Identifier: MIT
// The sysop's log: one stamped line per entry, appended, with no control
// byte that could start a line of its own, and code page 437 as UTF-8.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/core/clock.h"
#include "pc/core/state_reset.h"
#include "pc/host/report.h"

namespace pc {
namespace {

// Runs the log against a temporary file and compares the whole content byte for byte. The fixture
// holds the clock at one moment, so the stamp is predictable; text() reads the file back and
// stamp() builds the expected prefix. The clock is installed before the log opens, and teardown
// closes the log before it removes and deletes the clock.
class Log : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quorvath_log_XXXXXX";
        const int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        // Only the name is needed, since the log opens the path itself; mkstemp has already
        // created the file and filled in the X's.
        close(fd);
        path_ = tmpl;
        DateTime t;
        t.year = 2026;
        t.month = 12;
        t.day = 22;
        t.hour = 21;
        t.minute = 7;
        t.second = 5;
        clock_ = new SimClock(t);
        set_clock(clock_);
        log_open(path_.c_str());
    }
    void TearDown() override {
        log_open(nullptr);
        set_clock(nullptr);
        delete clock_;
        std::remove(path_.c_str());
    }
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string stamp() const { return "2026-12-22 21:07:05 quorvath[" + std::to_string(getpid()) + "]: "; }
    std::string path_;
    SimClock* clock_ = nullptr;
};

TEST_F(Log, EachLineIsStampedAndAppended) {
    log_line("node 1 start: ORIN KELD");
    log_line("node 1 end: normal");
    EXPECT_EQ(text(), stamp() + "node 1 start: ORIN KELD\n" + stamp() + "node 1 end: normal\n");
}

// The reset closes the log: a line after it goes nowhere.
TEST_F(Log, TheResetClosesTheLog) {
    log_line("before");
    state_reset();
    // Put back so that both lines run under the same clock and only the closed log explains the
    // missing second one.
    set_clock(clock_);
    log_line("after");
    EXPECT_EQ(text(), stamp() + "before\n");
}

TEST_F(Log, AControlByteCannotStartALineAndCp437BecomesUtf8) {
    log_line("node 1 start: ORIN\nKELD\r\x1B[2J\x7F Caf\x82");
    // Line feed, carriage return, escape and 0x7F each become one '?', and 0x82 becomes the two
    // bytes C3 A9.
    EXPECT_EQ(text(), stamp() + "node 1 start: ORIN?KELD??[2J? Caf\xC3\xA9\n");
}

TEST_F(Log, AStartFailureKeepsTheFirstLineWithoutTheProgramsName) {
    log_start_failure("quorvath: unknown option '--x'\nusage: quorvath ...");
    EXPECT_EQ(text(), stamp() + "start-up failed: unknown option '--x'\n");
}

TEST_F(Log, ALogThatCannotBeOpenedIsSaidOnceOnStandardError) {
    testing::internal::CaptureStderr();
    log_open("/nonexistent-dir/quorvath.log");
    log_line("lost");
    report("a report");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "quorvath: cannot open the log /nonexistent-dir/quorvath.log: No such file or directory\n"
                   "quorvath: a report\n");
}

}  // namespace
}  // namespace pc
