// SPDX-License-Identifier: MIT
// The tty line on a pty: raw for the call with its speed untouched, bytes
// both ways, the settings put back, and the hang-up of the far end. A pty
// has no modem lines, so it runs as a stream.
#include "pc/line/line_tty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pc/line/line_test_support.h"

#include <string>

namespace pc {
namespace {

using test::pump;

class TtyLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        path_ = ptsname(master_);
        // Keeps the slave's settings alive between the line's open and close.
        keeper_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(keeper_, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(keeper_, &t), 0);
        cfsetospeed(&t, B2400);
        cfsetispeed(&t, B2400);
        ASSERT_EQ(tcsetattr(keeper_, TCSANOW, &t), 0);
        ASSERT_EQ(tcgetattr(keeper_, &before_), 0);
    }
    void TearDown() override {
        if (line_) line_->restore();
        if (keeper_ >= 0) close(keeper_);
        if (master_ >= 0) close(master_);
    }
    std::string receive(size_t want) {
        std::string got;
        for (int i = 0; i < 200 && got.size() < want; ++i) {
            pump(*line_);
            while (line_->bytes_waiting()) got += static_cast<char>(line_->take_byte());
            if (got.size() < want) usleep(1000);
        }
        return got;
    }
    int master_ = -1, keeper_ = -1;
    std::string path_;
    termios before_{};
    Line* line_ = nullptr;
    char message_[256];
};

TEST_F(TtyLineTest, RawWithItsSpeedAndPutBackAtExit) {
    line_ = open_tty_line(path_.c_str(), message_, sizeof message_);
    ASSERT_NE(line_, nullptr) << message_;
    EXPECT_FALSE(static_cast<TtyLine*>(line_)->has_modem_lines());
    termios during{};
    ASSERT_EQ(tcgetattr(keeper_, &during), 0);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(during.c_iflag & (ICRNL | IXON));
    EXPECT_FALSE(during.c_oflag & OPOST);
    EXPECT_TRUE(during.c_cflag & CLOCAL);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B2400));
    EXPECT_EQ(cfgetispeed(&during), static_cast<speed_t>(B2400));

    line_->restore();
    line_ = nullptr;
    termios after{};
    ASSERT_EQ(tcgetattr(keeper_, &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_EQ(after.c_oflag, before_.c_oflag);
    EXPECT_EQ(after.c_cflag, before_.c_cflag);
}

TEST_F(TtyLineTest, BytesBothWaysAndCarrierWhileTheFarEndIsThere) {
    line_ = open_tty_line(path_.c_str(), message_, sizeof message_);
    ASSERT_NE(line_, nullptr) << message_;
    EXPECT_TRUE(line_->modem().dcd);
    EXPECT_TRUE(line_->modem().cts);
    line_->set_dtr(true);  // no modem lines on a pty: nothing to set, nothing breaks
    line_->set_dtr(false);
    EXPECT_TRUE(line_->modem().dcd);
    ASSERT_EQ(write(master_, "hi\r\x13", 4), 4);
    EXPECT_EQ(receive(4), "hi\r\x13");  // XOFF reaches the door: no IXON
    for (char c : std::string("yo\n")) line_->put_byte(static_cast<uint8_t>(c));
    pump(*line_);
    char buf[16];
    ssize_t n = -1;
    for (int i = 0; i < 200 && n <= 0; ++i) {
        n = read(master_, buf, sizeof buf);
        if (n <= 0) usleep(1000);
    }
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::string(buf, 3), "yo\n");  // no LF to CR LF
}

TEST_F(TtyLineTest, FarEndClosingDropsCarrier) {
    line_ = open_tty_line(path_.c_str(), message_, sizeof message_);
    ASSERT_NE(line_, nullptr) << message_;
    close(master_);
    master_ = -1;
    for (int i = 0; i < 100 && line_->modem().dcd; ++i) {
        pump(*line_);
        usleep(1000);
    }
    EXPECT_FALSE(line_->modem().dcd);
}

}  // namespace
}  // namespace pc
