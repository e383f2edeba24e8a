// SPDX-License-Identifier: MIT
#include "pc/dos/node_lock.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pc/core/state_reset.h"
#include "pc/dos/dos.h"

namespace {

namespace fs = std::filesystem;

class NodeLock : public ::testing::Test {
protected:
    void SetUp() override {
        pc::state_reset();
        dir_ = fs::temp_directory_path() / ("node_lock_" + std::to_string(getpid()));
        fs::create_directories(dir_ / "NODE1");
        ASSERT_TRUE(pc::dos::set_working_dir(dir_.c_str()));
        node_fd_ = open((dir_ / "NODE1").c_str(), O_RDONLY | O_DIRECTORY);
    }
    void TearDown() override {
        pc::state_reset();
        close(node_fd_);
        fs::remove_all(dir_);
    }
    fs::path dir_;
    int node_fd_ = -1;
};

// Two servers on one directory: the second's claim fails while the first's
// stands, and succeeds once it is closed.
TEST_F(NodeLock, OneClaimAtATimeUntilItsHolderCloses) {
    const int first = pc::node_lock_open(node_fd_);
    const int second = pc::node_lock_open(node_fd_);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(pc::node_lock_try(first, pc::node_lock_claim_byte));
    EXPECT_FALSE(pc::node_lock_try(second, pc::node_lock_claim_byte));
    EXPECT_TRUE(pc::node_lock_free(second, pc::node_lock_call_byte));
    close(first);
    EXPECT_TRUE(pc::node_lock_try(second, pc::node_lock_claim_byte));
    close(second);
}

// The door's hold, found by the drop file's DOS name in any case, is seen
// by a server in another process, and goes with the door.
TEST_F(NodeLock, TheDoorsHoldIsSeenElsewhereAndEndsWithTheDoor) {
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t door = fork();
    if (door == 0) {
        const bool held = pc::node_lock_hold("node1\\generic.sys");
        const char b = held ? 'y' : 'n';
        (void)!write(ready[1], &b, 1);
        char wait_byte;
        (void)!read(done[0], &wait_byte, 1);
        _exit(0);
    }
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    EXPECT_EQ(b, 'y');
    const int server = pc::node_lock_open(node_fd_);
    ASSERT_GE(server, 0);
    EXPECT_FALSE(pc::node_lock_free(server, pc::node_lock_call_byte));
    EXPECT_TRUE(pc::node_lock_try(server, pc::node_lock_claim_byte));
    EXPECT_FALSE(pc::node_lock_hold("NODE1/GENERIC.SYS")) << "a second door on the node";
    (void)!write(done[1], "x", 1);
    waitpid(door, nullptr, 0);
    EXPECT_TRUE(pc::node_lock_free(server, pc::node_lock_call_byte));
    close(server);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

// The note is the caller's name: a shorter one keeps nothing of the last.
TEST_F(NodeLock, ANoteReplacesTheLastOneWhole) {
    ASSERT_TRUE(pc::node_lock_hold("NODE1/GENERIC.SYS"));
    const int reader = pc::node_lock_open(node_fd_);
    ASSERT_GE(reader, 0);
    char text[64];
    for (const char* note : {"TALIA VORNE", "VEX", "VEX", "ORRIN DESHALLOW"}) {
        pc::node_lock_note(note);
        EXPECT_EQ(pc::node_lock_read_note(reader, text, sizeof text), std::string(note).size());
        EXPECT_STREQ(text, note);
    }
    close(reader);
}

}  // namespace
