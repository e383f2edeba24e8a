// SPDX-License-Identifier: MIT
// Byte-stream lines over real descriptors: a socketpair, a pty handed over
// as fd:N, and pipes on standard input and output in a child process.
#include "pc/line/line_stream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pc/line/line_test_support.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "pc/board/boot.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/machine_internal.h"
#include "pc/chips/pic.h"
#include "pc/board/serial_boot.h"
#include "pc/core/state_reset.h"

namespace pc {
namespace {

using test::pump;
using test::put;
using test::take_all;

std::string read_some(int fd) {
    char buf[8192];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

class FdLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        flags_before_ = fcntl(fds_[0], F_GETFL);
        line_ = open_fd_line(fds_[0], message_, sizeof message_);
        ASSERT_NE(line_, nullptr) << message_;
    }
    void TearDown() override {
        if (line_) line_->restore();
        close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
    }
    int fds_[2] = {-1, -1};
    int flags_before_ = 0;
    Line* line_ = nullptr;
    char message_[256];
};

TEST_F(FdLineTest, BytesBothWaysAndCarrierWhileOpen) {
    EXPECT_FALSE(line_->uses_stdio());
    const ModemInputs m = line_->modem();
    EXPECT_TRUE(m.dcd && m.dsr && m.cts);
    EXPECT_FALSE(m.ri);
    put(*line_, "hello\xFF");
    pump(*line_);
    EXPECT_EQ(read_some(fds_[1]), "hello\xFF");
    ASSERT_EQ(send(fds_[1], "abc", 3, 0), 3);
    pump(*line_);
    EXPECT_EQ(take_all(*line_), "abc");
    // A socket's flags never change: it is read with MSG_DONTWAIT.
    EXPECT_EQ(fcntl(fds_[0], F_GETFL), flags_before_);
}

// While the machine is busy the line writes at most once an interval; the
// first output after a quiet spell (a door's first screen, an answer) goes at
// the next poll, and what follows it waits for the interval again.
TEST_F(FdLineTest, OutputAfterAQuietSpellGoesAtTheNextPoll) {
    constexpr uint64_t start = 1'000'000;  // after the start's own poll
    line_->poll(start);
    put(*line_, "first");
    line_->poll(start + 10);
    EXPECT_EQ(read_some(fds_[1]), "first");
    put(*line_, "second");
    line_->poll(start + 20);
    EXPECT_EQ(read_some(fds_[1]), "") << "output flows: the interval holds it";
    line_->poll(start + 10 + StreamLine::io_interval_us);
    EXPECT_EQ(read_some(fds_[1]), "second");
}

TEST_F(FdLineTest, EofDropsCarrierForGoodButNeverClosesTheBoardsDescriptor) {
    ASSERT_EQ(send(fds_[1], "bye", 3, 0), 3);
    close(fds_[1]);
    fds_[1] = -1;
    pump(*line_, 3);
    EXPECT_EQ(take_all(*line_), "bye");  // what came before the hang-up is kept
    EXPECT_FALSE(line_->modem().dcd);
    EXPECT_FALSE(line_->modem().dsr);
    EXPECT_TRUE(line_->can_take());  // a dead line swallows output
    put(*line_, "lost");
    WaitFd w[4];
    EXPECT_EQ(line_->wait_fds(w, 4), 0);  // nothing left to wait for
    line_->set_dtr(true);
    line_->set_dtr(false);
    line_->restore();
    line_ = nullptr;
    EXPECT_NE(fcntl(fds_[0], F_GETFD), -1);
    EXPECT_EQ(fcntl(fds_[0], F_GETFL), flags_before_);
}

TEST_F(FdLineTest, DtrDropDoesNotHangUpAHandedOverConnection) {
    line_->set_dtr(true);
    line_->set_dtr(false);
    EXPECT_TRUE(line_->modem().dcd);
    put(*line_, "still here");
    pump(*line_);
    EXPECT_EQ(read_some(fds_[1]), "still here");
}

TEST_F(FdLineTest, ResetOrClosedPeerOnWriteDropsCarrierWithoutSigpipe) {
    close(fds_[1]);
    fds_[1] = -1;
    put(*line_, "into the void");
    line_->next_event_us();  // the write fails with EPIPE
    EXPECT_FALSE(line_->modem().dcd);
}

// A kernel that refuses bytes makes a slow wire: the line takes nothing
// more until the reader reads, CTS stays high, and the machine waits for
// the socket to become writable.
TEST_F(FdLineTest, TheKernelRefusingBytesStopsTheLineButNotCts) {
    const int small = 4096;
    setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    size_t sent = 0;
    bool refused = false;
    for (int i = 0; i < 100000 && !refused; ++i) {
        while (line_->can_take()) {
            line_->put_byte('x');
            ++sent;
        }
        pump(*line_);
        refused = !line_->can_take();
    }
    ASSERT_TRUE(refused);
    EXPECT_TRUE(line_->modem().cts);
    EXPECT_TRUE(line_->modem().dcd);
    WaitFd w[4];
    ASSERT_EQ(line_->wait_fds(w, 4), 1);
    EXPECT_TRUE(w[0].write);
    size_t got = 0;
    for (int i = 0; i < 100000 && got < sent; ++i) {
        got += read_some(fds_[1]).size();
        pump(*line_);
    }
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(line_->can_take());
    ASSERT_EQ(line_->wait_fds(w, 4), 1);
    EXPECT_FALSE(w[0].write);
}

// At exit, what the line holds leaves while the transport takes it: a
// caller who reads only after more than a second still gets all of it.
TEST_F(FdLineTest, AtExitEverythingWaitingReachesAReaderWhoIsLate) {
    const int small = 4096;
    setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // Until the kernel too refuses: the buffer stays full however often
    // the line is pumped.
    std::string expected;
    int refused = 0;
    while (refused < 50) {
        if (!line_->can_take()) {
            pump(*line_);
            if (!line_->can_take()) {
                ++refused;
                usleep(100);
            }
            continue;
        }
        refused = 0;
        const char byte = static_cast<char>('a' + expected.size() % 26);
        line_->put_byte(static_cast<uint8_t>(byte));
        expected += byte;
    }
    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        for (int i = 0; i < 500 && got.size() < expected.size(); ++i) {
            got += read_some(fds_[1]);
            usleep(1000);
        }
    });
    line_->restore();
    reader.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(FdLineTest, FullInputBufferStopsAskingToRead) {
    const std::string big(StreamLine::buffer_bytes + 100, 'y');
    ASSERT_EQ(send(fds_[1], big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
    pump(*line_, 2);
    EXPECT_EQ(line_->bytes_waiting(), StreamLine::buffer_bytes);
    WaitFd w[4];
    EXPECT_EQ(line_->wait_fds(w, 4), 0);  // waking on readable input would spin
    line_->take_byte();
    ASSERT_EQ(line_->wait_fds(w, 4), 1);
    EXPECT_TRUE(w[0].read);
    std::string got;
    for (int i = 0; i < 10 && got.size() < big.size() - 1; ++i) {
        pump(*line_);
        got += take_all(*line_);
    }
    EXPECT_EQ(got.size(), big.size() - 1);
}

TEST(FdLine, HandedOverTerminalIsRawForTheCallAndPutBackAfter) {
    int master = -1, slave = -1;
    ASSERT_TRUE(test::open_pty(master, slave));
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    const int flags = fcntl(slave, F_GETFL);
    ASSERT_FALSE(flags & O_NONBLOCK);

    char message[256];
    Line* line = open_fd_line(slave, message, sizeof message);
    ASSERT_NE(line, nullptr) << message;
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
    EXPECT_EQ(cfgetospeed(&during), cfgetospeed(&before));
    EXPECT_TRUE(fcntl(slave, F_GETFL) & O_NONBLOCK);
    ASSERT_EQ(write(master, "k\r", 2), 2);
    std::string got;
    for (int i = 0; i < 200 && got.size() < 2; ++i) {
        pump(*line);
        got += take_all(*line);
        if (got.size() < 2) usleep(1000);
    }
    EXPECT_EQ(got, "k\r");  // no echo, no CR to LF

    line->restore();
    EXPECT_EQ(fcntl(slave, F_GETFL), flags);
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(slave);
    close(master);
}

TEST(FdLine, RefusesADescriptorThatIsNotOpenForBoth) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    char message[256];
    EXPECT_EQ(open_fd_line(p[0], message, sizeof message), nullptr);
    EXPECT_NE(std::string(message).find("not open for writing"), std::string::npos) << message;
    EXPECT_EQ(open_fd_line(p[1], message, sizeof message), nullptr);
    EXPECT_NE(std::string(message).find("not open for reading"), std::string::npos) << message;
    EXPECT_FALSE(fcntl(p[0], F_GETFL) & O_NONBLOCK);  // nothing was changed
    close(p[0]);
    close(p[1]);
}

// stdio on pipes, in a child so the test process keeps its own standard
// descriptors. The child echoes one line, then waits for the end of input;
// its exit code tells which check failed.
TEST(StdioLine, PipesOnStandardInputAndOutput) {
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(20);
        dup2(to_child[0], STDIN_FILENO);
        dup2(from_child[1], STDOUT_FILENO);
        close(to_child[0]);
        close(to_child[1]);
        close(from_child[0]);
        close(from_child[1]);
        const int in_flags = fcntl(STDIN_FILENO, F_GETFL);
        const int out_flags = fcntl(STDOUT_FILENO, F_GETFL);
        char message[256];
        Line* line = open_stdio_line(message, sizeof message);
        if (!line) _exit(10);
        if (!line->uses_stdio()) _exit(11);
        if (!(fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK)) _exit(12);
        std::string got;
        while (got.find('\n') == std::string::npos) {
            pump(*line);
            got += take_all(*line);
            if (!line->modem().dcd) _exit(13);
            usleep(1000);
        }
        put(*line, "got:" + got);
        while (line->modem().dcd) {
            pump(*line);
            usleep(1000);
        }
        line->restore();
        if (fcntl(STDIN_FILENO, F_GETFL) != in_flags) _exit(14);
        if (fcntl(STDOUT_FILENO, F_GETFL) != out_flags) _exit(15);
        _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    ASSERT_EQ(write(to_child[1], "ping\n", 5), 5);
    std::string reply;
    char buf[64];
    while (reply.size() < 9) {
        const ssize_t n = read(from_child[0], buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(reply, "got:ping\n");
    close(to_child[1]);  // the caller hangs up
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(from_child[0]);
}

// A caller who stops reading and closes: writing into a pipe with no reader
// ends the call, not the process.
TEST(StdioLine, WritingToAClosedPipeIsACarrierLossNotASignal) {
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(20);
        dup2(to_child[0], STDIN_FILENO);
        dup2(from_child[1], STDOUT_FILENO);
        close(to_child[0]);
        close(to_child[1]);
        close(from_child[0]);
        close(from_child[1]);
        char message[256];
        Line* line = open_stdio_line(message, sizeof message);
        if (!line) _exit(10);
        put(*line, "farewell");
        line->next_event_us();
        if (line->modem().dcd) _exit(11);
        line->restore();
        _exit(0);
    }
    close(to_child[0]);
    close(from_child[0]);
    close(from_child[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(to_child[1]);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The board's hang-up signal reaches the line as a flag: the next poll
// drops the carrier for good.
TEST_F(FdLineTest, TheBoardsHangupFlagDropsTheCarrierAtTheNextPoll) {
    volatile sig_atomic_t hangup = 0;
    line_->watch_hangup(&hangup);
    pump(*line_);
    EXPECT_TRUE(line_->modem().dcd);
    hangup = 1;
    pump(*line_);
    EXPECT_FALSE(line_->modem().dcd);
    state_reset();
}

// After a certain hang-up the machine no longer waits in real time: a
// minute's sleep is over at once, its clock a minute on, and a new
// machine waits in real time again.
TEST_F(FdLineTest, ACallerGoneForGoodStopsTheRealTimeWaits) {
    ASSERT_FALSE(clock().simulated());
    close(fds_[1]);
    fds_[1] = -1;
    pump(*line_);
    ASSERT_FALSE(line_->modem().dcd);
    EXPECT_TRUE(clock().simulated());
    constexpr uint32_t minute_ms = 60000;
    const auto real_start = std::chrono::steady_clock::now();
    const uint64_t machine_start = now_us();
    sleep_ms(minute_ms);
    EXPECT_GE(now_us() - machine_start, uint64_t{minute_ms} * 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::milliseconds(minute_ms));
    state_reset();
    EXPECT_FALSE(clock().simulated());
    EXPECT_GE(now_us(), machine_start + uint64_t{minute_ms} * 1000) << "time never runs back";
}

// SIGQUIT ends the door: the terminal the board handed over gets its
// settings back before the process dies of the signal.
TEST(FdLine, QuitSignalPutsTheBoardsTerminalBack) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(20);
        state_reset();
        pic::install();
        const std::string line_word = "fd:" + std::to_string(slave);
        MachineConfig c;
        c.line = line_word.c_str();
        char message[256];
        if (!serial_boot(c, message, sizeof message)) _exit(10);
        if (write(ready[1], "r", 1) != 1) _exit(11);
        for (;;) pause();
    }
    char r = 0;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & ICANON);
    kill(pid, SIGQUIT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    for (int fd : {ready[0], ready[1], slave, master}) close(fd);
}

}  // namespace
}  // namespace pc
