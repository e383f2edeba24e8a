// SPDX-License-Identifier: MIT
// TCP lines on 127.0.0.1 with ephemeral ports: calling out, and listening
// for one caller (the telnet in front of it has tests of its own).
#include "pc/line/line_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pc/line/line_test_support.h"
#include "pc/core/state_reset.h"

#include <string>

namespace pc {
namespace {

using test::pump;
using test::put;
using test::take_all;

// Reads what arrives within a short while (the peer is in this process).
std::string read_for(int fd, size_t want, int ms = 2000) {
    // The time limit holds for each poll, not the whole read, and a timeout, a close or an error
    // ends it with what has come so far. One recv can bring more than `want`, so a caller
    // comparing with == also catches surplus bytes that came along.
    std::string s;
    while (s.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

// Only an orderly close gives a recv of 0. A byte still unread or a reset yields false, so read
// what was sent first.
bool peer_sees_eof(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
    char c;
    return recv(fd, &c, 1, 0) == 0;
}

// A listening socket on an ephemeral loopback port.
int listener(uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one and getsockname afterwards tells which. It goes
    // back in host order, ready for to_string or htons.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) return -1;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Gives -1 when the connection is refused, which tests also use to prove that nobody listens on a
// port. Otherwise the caller owns the descriptor.
int connect_to(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A TCP line called out to a listener of this process, and the peer that
// took the call; no line, with the message, when the call failed.
struct CallOut {
    // Nothing here closes itself: a test closes both descriptors and ends the line with restore()
    // or state_reset().
    int listening = -1;
    int peer = -1;
    Line* line = nullptr;
    char message[256] = "";
};

// One thread can play both ends because the kernel completes the connection in the listen backlog,
// before accept runs. Without a line accept is skipped, as it would block with no call to take.
CallOut call_out() {
    CallOut c;
    uint16_t port = 0;
    c.listening = listener(port);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    c.line = open_tcp_line(address.c_str(), c.message, sizeof c.message);
    if (c.line) c.peer = accept(c.listening, nullptr, nullptr);
    return c;
}

bool nodelay(int fd) {
    int v = 0;
    socklen_t len = sizeof v;
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len) == 0 && v;
}

TEST(SplitHostPort, Forms) {
    char host[64], port[8];
    ASSERT_TRUE(split_host_port("127.0.0.1:23", host, sizeof host, port, sizeof port));
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_STREQ(port, "23");
    ASSERT_TRUE(split_host_port("[::1]:2323", host, sizeof host, port, sizeof port));
    EXPECT_STREQ(host, "::1");
    EXPECT_STREQ(port, "2323");
    // In order: no colon, an empty host, an empty port, no colon after the bracket, an unclosed
    // bracket, and nine digits where port[8] has room for seven and the terminator.
    for (const char* bad : {"localhost", ":23", "host:", "[::1]23", "[::1", "h:123456789"})
        EXPECT_FALSE(split_host_port(bad, host, sizeof host, port, sizeof port)) << bad;
}

TEST(TcpLine, CallsOutWithNodelayAndHangsUpWhenDtrDrops) {
    const CallOut c = call_out();
    ASSERT_GE(c.listening, 0);
    ASSERT_NE(c.line, nullptr) << c.message;
    ASSERT_GE(c.peer, 0);
    Line* line = c.line;
    const int peer = c.peer;
    EXPECT_TRUE(nodelay(static_cast<StreamLine*>(line)->input_fd()));
    EXPECT_TRUE(line->modem().dcd);

    line->set_dtr(true);
    put(*line, "\xFF plain bytes");  // no telnet on an outgoing line
    pump(*line);
    // 13 is the 0xFF plus the 12 characters after it. A doubled 0xFF would shift the text and fail
    // the comparison.
    EXPECT_EQ(read_for(peer, 13), "\xFF plain bytes");
    ASSERT_EQ(send(peer, "in", 2, 0), 2);
    // Loopback delivery may lag behind send, so this pumps for about 100 ms at most before giving
    // up.
    for (int i = 0; i < 100 && !line->bytes_waiting(); ++i) {
        usleep(1000);
        pump(*line);
    }
    EXPECT_EQ(take_all(*line), "in");

    line->set_dtr(false);  // a modem hangs up
    // There is no pump since set_dtr, so the hang-up has to happen inside that call.
    EXPECT_FALSE(line->modem().dcd);
    EXPECT_TRUE(peer_sees_eof(peer));
    line->set_dtr(true);  // raising it again dials nobody
    EXPECT_FALSE(line->modem().dcd);
    line->restore();
    close(peer);
    close(c.listening);
}

TEST(TcpLine, PeerResetDropsCarrier) {
    const CallOut c = call_out();
    ASSERT_NE(c.line, nullptr) << c.message;
    Line* line = c.line;
    // It must be set before the close. The line then meets a connection error and not an end of
    // file, the other way to lose a caller than in CallerWhoLeavesDropsCarrier.
    linger l{1, 0};  // close with a reset
    setsockopt(c.peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(c.peer);
    for (int i = 0; i < 100 && line->modem().dcd; ++i) {
        usleep(1000);
        pump(*line);
    }
    EXPECT_FALSE(line->modem().dcd);
    line->restore();
    close(c.listening);
}

TEST(TcpLine, RefusedConnectionIsABootMessage) {
    uint16_t port = 0;
    // Opened only to learn a port number that was free a moment ago.
    const int lfd = listener(port);
    close(lfd);  // nobody listens there now
    char message[256];
    const std::string address = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(open_tcp_line(address.c_str(), message, sizeof message), nullptr);
    EXPECT_NE(std::string(message).find("cannot connect to " + address), std::string::npos) << message;
    // The .invalid domain is reserved and never resolves, so this fails at the name, before any
    // connection is tried.
    EXPECT_EQ(open_tcp_line("no-such-host.invalid:23", message, sizeof message), nullptr);
    EXPECT_NE(std::string(message).find("cannot resolve"), std::string::npos) << message;
}

class ListenLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 asks for a free port, so port() must report the one really bound, which the
        // clients then dial.
        line_ = open_listen_line("127.0.0.1:0", message_, sizeof message_);
        ASSERT_NE(line_, nullptr) << message_;
        ASSERT_NE(line_->port(), 0);
    }
    void TearDown() override {
        // TearDown runs even when an assertion in SetUp failed, hence the test for null.
        if (line_) line_->restore();
        if (client_ >= 0) close(client_);
    }
    // The connect succeeds from the backlog before the line knows of it, so the line is pumped
    // until it has taken the caller. A failed ASSERT leaves only this helper, not the test that
    // called it.
    void connect_client() {
        client_ = connect_to(line_->port());
        ASSERT_GE(client_, 0);
        for (int i = 0; i < 200 && !line_->connected(); ++i) {
            usleep(1000);
            pump(*line_);
        }
        ASSERT_TRUE(line_->connected());
    }
    ListenLine* line_ = nullptr;
    int client_ = -1;
    char message_[256];
};

TEST_F(ListenLineTest, NoCarrierUntilACallerConnects) {
    EXPECT_TRUE(line_->waiting_for_caller());
    EXPECT_FALSE(line_->modem().dcd);
    WaitFd w[4];
    ASSERT_EQ(line_->wait_fds(w, 4), 1);  // the listening socket wakes the machine
    EXPECT_TRUE(w[0].read);
    // A wait of 0 comes back at once with nobody there, so it has to stand before connect_client.
    EXPECT_FALSE(line_->wait_for_caller(0));
    connect_client();
    EXPECT_TRUE(line_->modem().dcd);
    EXPECT_FALSE(line_->waiting_for_caller());
    EXPECT_TRUE(nodelay(line_->input_fd()));
    // Were the listening socket still open, the backlog would let this connect succeed. The
    // refusal shows that it is closed once a caller is in.
    EXPECT_EQ(connect_to(line_->port()), -1);  // one caller only
}

TEST_F(ListenLineTest, WaitForCallerReturnsWhenOneConnects) {
    // The caller already waits in the backlog when wait_for_caller starts, so no second thread is
    // needed.
    client_ = connect_to(line_->port());
    ASSERT_GE(client_, 0);
    EXPECT_TRUE(line_->wait_for_caller(2000));
    EXPECT_TRUE(line_->connected());
}

TEST_F(ListenLineTest, BytesPassBothWaysAndDtrDropHangsUp) {
    connect_client();
    line_->set_dtr(true);
    put(*line_, "Q\xFFR");
    pump(*line_);
    // Three bytes, with the 0xFF single: this line by itself doubles nothing.
    EXPECT_EQ(read_for(client_, 3), "Q\xFFR");
    ASSERT_EQ(send(client_, "in", 2, 0), 2);
    std::string got;
    for (int i = 0; i < 200 && got.size() < 2; ++i) {
        pump(*line_);
        // The two bytes may arrive in separate reads, so they are gathered across the passes.
        got += take_all(*line_);
        if (got.size() < 2) usleep(1000);
    }
    EXPECT_EQ(got, "in");
    line_->set_dtr(false);
    EXPECT_FALSE(line_->modem().dcd);
    EXPECT_TRUE(peer_sees_eof(client_));
}

TEST_F(ListenLineTest, CallerWhoLeavesDropsCarrier) {
    connect_client();
    close(client_);
    // Keeps TearDown from closing the same number again, which by then could belong to another
    // descriptor.
    client_ = -1;
    for (int i = 0; i < 100 && line_->modem().dcd; ++i) {
        usleep(1000);
        pump(*line_);
    }
    EXPECT_FALSE(line_->modem().dcd);
}

TEST(ListenLine, PortInUseIsABootMessage) {
    uint16_t port = 0;
    // Held open until the end, so that the port is taken while the line tries to listen on it.
    const int lfd = listener(port);
    ASSERT_GE(lfd, 0);
    char message[256];
    const std::string address = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(open_listen_line(address.c_str(), message, sizeof message), nullptr);
    EXPECT_NE(std::string(message).find("cannot listen on " + address), std::string::npos) << message;
    close(lfd);
}

// The reset closes what the lines opened: the call out, and the port
// listened on.
TEST(TcpLine, TheResetClosesTheSocketsTheLinesOpened) {
    const CallOut c = call_out();
    ASSERT_NE(c.line, nullptr) << c.message;
    ASSERT_GE(c.peer, 0);
    char message[256];
    ListenLine* listening = open_listen_line("127.0.0.1:0", message, sizeof message);
    ASSERT_NE(listening, nullptr) << message;
    // Copied now because the line is not touched again after the reset.
    const uint16_t listened = listening->port();

    state_reset();
    EXPECT_TRUE(peer_sees_eof(c.peer));
    EXPECT_LT(connect_to(listened), 0) << "nobody listens any more";
    // These two are the test's own sockets; restore() is not called on either line, so the closing
    // seen above is the reset's work.
    close(c.peer);
    close(c.listening);
}

}  // namespace
}  // namespace pc
