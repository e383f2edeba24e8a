// SPDX-License-Identifier: MIT
#include "pc/dos/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "pc/core/services.h"

namespace {

using pc::dos::files::wait_for_region;
using Clock = std::chrono::steady_clock;

// The empty braces zero l_pid, which the F_OFD_ commands require to be 0. SEEK_SET makes l_start
// an absolute offset, so the descriptor's current position plays no part.
struct flock write_lock_on_byte(off_t at) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return fl;
}

// F_OFD_SETLK fails at once on a conflict instead of waiting. The lock belongs to the open file
// description and not to the process, so two opens within one process can block each other.
bool lock_byte(int fd, off_t at) {
    struct flock fl = write_lock_on_byte(at);
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// F_OFD_GETLK overwrites fl with a conflicting lock, or sets l_type to F_UNLCK if there is none.
// Locks of fd's own description do not conflict, so pass a descriptor from a separate open.
bool held_by_another_open(int fd, off_t at) {
    struct flock fl = write_lock_on_byte(at);
    return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

long ms_since(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class RegionWait : public ::testing::Test {
protected:
    void SetUp() override {
        char dir_template[] = "/tmp/quorvath-region-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
        path = dir + "/index.lck";
        waiter = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(waiter, 0);
    }
    void TearDown() override {
        ::close(waiter);
        ::unlink(path.c_str());
        ::rmdir(dir.c_str());
    }

    std::string dir, path;
    int waiter = -1;
};

TEST_F(RegionWait, TheRegionIsTakenTheMomentAnotherProcessLetsGo) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        const char held = lock_byte(fd, 0) ? 'y' : 'n';
        if (write(ready[1], &held, 1) != 1) _exit(1);
        usleep(200000);
        _exit(0);  // the lock goes with the process
    }
    char held = 0;
    // Blocks until the child has reported its lock, so the wait below starts while the byte is
    // taken.
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    const auto before = Clock::now();
    EXPECT_EQ(wait_for_region(waiter, 0, 1, 5000), 0);
    EXPECT_LT(ms_since(before), 5000);  // ended by the holder, not by the bound
    // A fresh open sees the waiter's lock as foreign, which shows that the wait left the byte
    // locked.
    const int other = ::open(path.c_str(), O_RDWR);
    EXPECT_TRUE(held_by_another_open(other, 0));
    ::close(other);
    int status = 0;
    waitpid(holder, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(RegionWait, AWaitEndsAtItsBoundAndLeavesTheAlarmAsItWas) {
    const int holder = ::open(path.c_str(), O_RDWR);
    ASSERT_TRUE(lock_byte(holder, 0));
    const auto before = Clock::now();
    EXPECT_EQ(wait_for_region(waiter, 0, 1, 100), pc::dos_error::lock_violation);
    EXPECT_GE(ms_since(before), 100);
    // A zero it_value means that the timer is disarmed. Together with the default SIGALRM action
    // below, it shows that the bounded wait left nothing behind.
    itimerval timer{};
    ASSERT_EQ(getitimer(ITIMER_REAL, &timer), 0);
    EXPECT_EQ(timer.it_value.tv_sec, 0);
    EXPECT_EQ(timer.it_value.tv_usec, 0);
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGALRM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    // Other bytes are not waited for.
    EXPECT_EQ(wait_for_region(waiter, 1, 1, 100), 0);
    ::close(holder);
}

}  // namespace
