// SPDX-License-Identifier: MIT
// The node directories and drop files the server writes for each call,
// and the caller's name cleaned for them.
#include "server/node_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(CallerName, ControlBytesGoAndTheNameIsCut) {
    char out[server::caller_name_chars + 1];
    EXPECT_EQ(server::clean_caller_name("Mira\r\n Quell\x1b[2J", out), 13u);
    EXPECT_STREQ(out, "Mira Quell[2J");
    EXPECT_EQ(server::clean_caller_name(std::string(10000, 'Z').c_str(), out), 25u);
    EXPECT_EQ(std::string(out), std::string(25, 'Z'));
    EXPECT_EQ(server::clean_caller_name("  \x01\x7f  ", out), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(server::clean_caller_name("  Bo  ", out), 2u);
    EXPECT_STREQ(out, "Bo");
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(NodeFiles, DropFilesAreWholeDosTextInTheNodeDirectory) {
    char dir[] = "/tmp/qz-node-files-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const int dir_fd = open(dir, O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(server::node_dir_make(dir_fd, 3));
    ASSERT_TRUE(server::node_dir_make(dir_fd, 3));  // an existing node directory is fine
    ASSERT_TRUE(server::write_generic_sys(dir_fd, 3, 45));
    EXPECT_EQ(slurp(std::string(dir) + "/NODE3/GENERIC.SYS"), "QUORVATH SERVE NODE 3\r\nCOM1:\r\n45\r\n");
    ASSERT_TRUE(server::write_door32_sys(dir_fd, 3, 3, 60, "Mira Quell", true));
    EXPECT_EQ(slurp(std::string(dir) + "/NODE3/DOOR32.SYS"),
              "2\r\n3\r\n115200\r\nQuorvath serve\r\n0\r\nMira Quell\r\nMira Quell\r\n10\r\n60\r\n1\r\n3\r\n");
    // A node "directory" that is a file is an error, not a write through it.
    const int f = openat(dir_fd, "NODE5", O_CREAT | O_WRONLY, 0600);
    close(f);
    EXPECT_FALSE(server::node_dir_make(dir_fd, 5));
    close(dir_fd);
    const std::string cleanup = std::string("rm -rf ") + dir;
    ASSERT_EQ(std::system(cleanup.c_str()), 0);
}

}  // namespace
