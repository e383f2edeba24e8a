// SPDX-License-Identifier: MIT
#include "pc/dos/fresh_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// What stands at the name before the file is made.
enum class Before { nothing, plain_file, fifo, symlink, hard_link, directory };

// One case: what is put at the name beforehand, and whether the call should then give a
// descriptor.
struct Row {
    const char* name;
    Before before;
    bool made;  // false: refused, the thing left as it was
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class FreshFile : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        // The process id keeps two runs of the test program on one machine out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("fresh_file_" + std::to_string(getpid()));
        fs::create_directories(dir_ / "node");
        // The symlink and hard link cases lead to this file. It lies outside the directory being
        // written, so a change in its text shows that a write went through the link.
        std::ofstream(dir_ / "outside") << "untouched";
        dir_fd_ = open((dir_ / "node").c_str(), O_RDONLY | O_DIRECTORY);
    }
    void TearDown() override {
        close(dir_fd_);
        fs::remove_all(dir_);
    }
    // A file that cannot be opened reads as an empty string, so a missing file fails the
    // comparison with its expected text.
    std::string read(const fs::path& p) {
        std::ifstream f(p);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    fs::path dir_;
    int dir_fd_ = -1;
};

TEST_P(FreshFile, WhateverStandsAtTheNameIsReplacedNeverWrittenThrough) {
    const fs::path at = dir_ / "node" / "index.tmp";
    switch (GetParam().before) {
    case Before::nothing:
        break;
    case Before::plain_file:
        std::ofstream(at) << "old";
        break;
    case Before::fifo:
        // Nobody reads this FIFO, so a plain open for writing would block here for ever instead of
        // failing.
        ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
        break;
    case Before::symlink:
        fs::create_symlink(dir_ / "outside", at);
        break;
    case Before::hard_link:
        fs::create_hard_link(dir_ / "outside", at);
        break;
    case Before::directory:
        fs::create_directory(at);
        break;
    }
    const int fd = pc::create_fresh_at(dir_fd_, "index.tmp", 0600, false);
    if (!GetParam().made) {
        // errno is looked at straight after the refused call, before anything else can set it.
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, EISDIR);
        EXPECT_TRUE(fs::is_directory(at));
        return;
    }
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "left non-blocking";
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_EQ(write(fd, "new", 3), 3);
    close(fd);
    // symlink_status does not follow links, so a symlink still standing at the name fails here
    // even though its target is a plain file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
    // In the hard link case the old file had two names. Truncating it in place would leave the
    // count at 2; a new file has 1.
    EXPECT_EQ(fs::hard_link_count(at), 1u);
    EXPECT_EQ(read(at), "new");
    EXPECT_EQ(read(dir_ / "outside"), "untouched");
}

INSTANTIATE_TEST_SUITE_P(Names, FreshFile,
                         ::testing::Values(Row{"Nothing", Before::nothing, true},
                                           Row{"PlainFile", Before::plain_file, true},
                                           Row{"Fifo", Before::fifo, true}, Row{"Symlink", Before::symlink, true},
                                           Row{"HardLink", Before::hard_link, true},
                                           Row{"Directory", Before::directory, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file kept across calls is opened, not replaced; but only a plain one.
TEST(OpenRegular, OpensAPlainFileAndRefusesAFifoOrALink) {
    const fs::path dir = fs::temp_directory_path() / ("open_regular_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "target", dir / "link");
    // The flags hold no O_CREAT and the name does not exist yet, so a good descriptor here means
    // the call itself makes a missing file.
    const int made = pc::open_regular_at(dir_fd, "new.lck", O_RDWR, 0600);
    EXPECT_GE(made, 0);
    // On Linux an O_RDWR open of a FIFO succeeds at once, so the refusal has to come from looking
    // at the file's type.
    EXPECT_EQ(pc::open_regular_at(dir_fd, "fifo", O_RDWR, 0600), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(pc::open_regular_at(dir_fd, "link", O_RDWR, 0600), -1);
    // The link dangles: a creating open that followed it would have made the target.
    EXPECT_FALSE(fs::exists(dir / "target"));
    close(made);
    close(dir_fd);
    fs::remove_all(dir);
}

}  // namespace
