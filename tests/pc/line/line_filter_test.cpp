// SPDX-License-Identifier: MIT
// A line seen through a filter: it starts with the carrier, keeps what the
// transport cannot take yet whole and in order, and works over a real
// socket that a board hands over.
#include "pc/line/line_filter.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "pc/line/line_stream.h"
#include "pc/line/line_test_support.h"
#include "pc/line/telnet.h"

namespace pc {
namespace {

using test::pump;
using test::put;
using test::take_all;
using test::Wire;

const std::string iac = "\xFF";
const std::string will = "\xFB", wont = "\xFC", do_ = "\xFD";
const std::string echo = "\x01", sga = "\x03", ttype = "\x18";
const std::string offers = iac + will + echo + iac + will + sga + iac + do_ + sga;

class FilteredWire : public ::testing::Test {
protected:
    void SetUp() override { line_.attach(&wire_, &telnet_); }
    Wire wire_;
    TelnetFilter telnet_;
    FilteredLine line_;
};

TEST_F(FilteredWire, TheFilterStartsWhenTheCarrierComes) {
    Wire waiting;
    waiting.carrier = false;
    FilteredLine line;
    line.attach(&waiting, &telnet_);
    pump(line);
    EXPECT_EQ(waiting.sent, "");
    waiting.carrier = true;
    pump(line);
    EXPECT_EQ(waiting.sent, offers);
    pump(line);
    EXPECT_EQ(waiting.sent, offers);  // once per connection
}

TEST_F(FilteredWire, AnAnswerIsNeverCutWhenTheWireIsNearlyFull) {
    EXPECT_EQ(wire_.sent, offers);
    wire_.sent.clear();
    // One byte of room left, and the client asks for an option.
    wire_.room = 1;
    wire_.typed = iac + do_ + ttype;
    pump(line_);
    EXPECT_EQ(wire_.sent, iac);
    // The rest of the answer waits; no data byte may come between.
    EXPECT_FALSE(line_.can_take());
    wire_.room = 1;
    EXPECT_FALSE(line_.can_take());
    EXPECT_EQ(wire_.sent, iac + wont);
    wire_.room = 100;
    ASSERT_TRUE(line_.can_take());
    put(line_, "Q\xFFR");
    EXPECT_EQ(wire_.sent, iac + wont + ttype + "Q\xFF\xFFR");
}

TEST_F(FilteredWire, DataWaitsWholeWhileTheWireRefuses) {
    wire_.sent.clear();
    wire_.room = 1;
    ASSERT_TRUE(line_.can_take());
    line_.put_byte(0xFF);  // two bytes on the wire, room for one
    EXPECT_EQ(wire_.sent, iac);
    EXPECT_FALSE(line_.can_take());
    wire_.room = 10;
    line_.next_event_us();  // before the machine waits, what waits goes out
    EXPECT_EQ(wire_.sent, iac + iac);
    EXPECT_TRUE(line_.can_take());
}

TEST_F(FilteredWire, TypingReachesTheUartWithoutTheNegotiation) {
    wire_.typed = "A" + iac + do_ + echo + "B" + iac + iac + "C\r" + std::string(1, '\0');
    pump(line_);
    EXPECT_EQ(take_all(line_), "AB\xFF" "C\r");
    EXPECT_EQ(line_.bytes_waiting(), 0u);
}

// A wire that takes everything once the program ends, as a socket whose
// reader comes back does.
class WireThatDrainsAtExit final : public Line {
public:
    void poll(uint64_t) override {}
    bool can_take() override { return room > 0; }
    void put_byte(uint8_t byte) override {
        --room;
        sent += static_cast<char>(byte);
    }
    size_t bytes_waiting() override { return 0; }
    uint8_t take_byte() override { return 0; }
    ModemInputs modem() override { return {true, true, true, false}; }
    void set_dtr(bool) override {}
    void set_rts(bool) override {}
    void flush_at_exit() override { room = 1 << 20; }

    size_t room = 0;
    std::string sent;
};

TEST(FilteredLineAtExit, HalfASequenceWaitingHereStillLeaves) {
    WireThatDrainsAtExit wire;
    TelnetFilter telnet;
    FilteredLine line;
    line.attach(&wire, &telnet);
    wire.room = offers.size() + 1;
    pump(line);
    ASSERT_TRUE(line.can_take());
    line.put_byte(0xFF);  // two bytes on the wire, room for one
    ASSERT_FALSE(line.can_take());
    line.restore();
    EXPECT_EQ(wire.sent, offers + iac + iac);
}

// The whole path a board's raw telnet socket takes (--line=fd:N --telnet).
TEST(FilteredSocket, TelnetOnAHandedOverSocket) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    char message[256];
    Line* fd_line = open_fd_line(sv[1], message, sizeof message);
    ASSERT_NE(fd_line, nullptr) << message;
    TelnetFilter telnet;
    FilteredLine line;
    line.attach(fd_line, &telnet);
    auto client_reads = [&](size_t want) {
        std::string got;
        for (int i = 0; i < 200 && got.size() < want; ++i) {
            pump(line);
            pollfd p{sv[0], POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            char buf[256];
            const ssize_t n = recv(sv[0], buf, sizeof buf, 0);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
        return got;
    };
    EXPECT_EQ(client_reads(offers.size()), offers);

    const std::string typed = "A" + iac + do_ + ttype + "B" + iac + iac;
    ASSERT_EQ(send(sv[0], typed.data(), typed.size(), 0), static_cast<ssize_t>(typed.size()));
    std::string got;
    for (int i = 0; i < 200 && got.size() < 3; ++i) {
        pump(line);
        got += take_all(line);
        if (got.size() < 3) usleep(1000);
    }
    EXPECT_EQ(got, "AB\xFF");
    put(line, "Q\xFFR");
    EXPECT_EQ(client_reads(7), iac + wont + ttype + "Q\xFF\xFFR");
    line.restore();
    close(sv[0]);
    close(sv[1]);
}

}  // namespace
}  // namespace pc
