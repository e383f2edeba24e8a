// SPDX-License-Identifier: MIT
// A paste on an unpaced line (no --baud): the caller's whole write reaches
// the driver's receive queue in order, though the driver sends XOFF at 48
// queued bytes and discards what comes after it. The door's driver runs
// over the machine boot builds, on a real clock, with the caller at the
// other end of a socketpair, with and without telnet, in code page 437 and
// in UTF-8.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "comm/line_control.h"
#include "comm/serial.h"
#include "call/state.h"
#include "door/hooks.h"
#include "pc/core/state_reset.h"
#include "pc/board/serial_boot.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/machine_fixture.h"
#include "test_names.h"

namespace comm_test {
namespace {

constexpr uint8_t com1_port_number = 1;
constexpr int paste_timeout_s = 20;
// Long enough for the driver's queue to reach its XOFF level while the
// door reads nothing.
constexpr uint32_t not_reading_ms = 200;

struct PasteCase {
    size_t bytes;
    bool utf8;
    bool telnet;
};

std::string case_name(const ::testing::TestParamInfo<PasteCase>& i) {
    return std::to_string(i.param.bytes) + (i.param.utf8 ? "BytesUtf8" : "BytesCp437") +
           (i.param.telnet ? "Telnet" : "Raw");
}

// Words of code page 437 letters (ë 89h, Å 8Fh, é 82h) and ASCII, to
// `bytes` of the door's bytes, the last a carriage return.
std::string door_bytes(size_t bytes) {
    const std::string words = "Zo\x89 \x8Frstad caf\x82 corvantis; ";
    std::string s;
    while (s.size() < bytes - 1) s += words[s.size() % words.size()];
    return s + "\r";
}

std::string as_utf8(const std::string& cp437) {
    std::string out;
    for (const unsigned char c : cp437) {
        if (c == 0x89) out += "\u00EB";
        else if (c == 0x8F) out += "\u00C5";
        else if (c == 0x82) out += "\u00E9";
        else out += static_cast<char>(c);
    }
    return out;
}

class UnpacedPaste : public ::testing::TestWithParam<PasteCase> {
protected:
    void SetUp() override {
        pc::test::bare_machine(clock_);
        door_hooks_connect();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_), 0);
        line_ = "fd:" + std::to_string(sv_[1]);
        pc::MachineConfig c;
        c.line = line_.c_str();
        c.telnet = GetParam().telnet;
        c.charset = GetParam().utf8 ? pc::Charset::utf8 : pc::Charset::cp437;
        char message[256];
        ASSERT_TRUE(pc::serial_boot(c, message, sizeof message)) << message;
        pc::sti();
        com_open(com1_port_number);
        ASSERT_TRUE(on(port_active));
    }
    void TearDown() override {
        pc::MachineConfig none;
        char message[256];
        pc::serial_boot(none, message, sizeof message);
        pc::state_reset();
        pc::set_clock(nullptr);
        for (int fd : sv_) close(fd);
    }
    pc::RealClock clock_;
    int sv_[2] = {-1, -1};
    std::string line_;
};

TEST_P(UnpacedPaste, EveryByteArrivesInOrder) {
    const PasteCase& p = GetParam();
    const std::string expected = door_bytes(p.bytes);
    const std::string wire = p.utf8 ? as_utf8(expected) : expected;
    ASSERT_EQ(send(sv_[0], wire.data(), wire.size(), 0), static_cast<ssize_t>(wire.size()));
    pc::sleep_ms(not_reading_ms);
    EXPECT_TRUE(on(rx_xoff_sent)) << "the queue reached its XOFF level";
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(paste_timeout_s);
    while (got.size() < expected.size() && std::chrono::steady_clock::now() < end) {
        while (com_rx_count() > 0) got += static_cast<char>(com_getc());
        pc::idle();
        // What the door sends (its XOFF and XON, telnet's offers) is the
        // caller's to read.
        char buf[256];
        while (recv(sv_[0], buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Pastes, UnpacedPaste,
                         ::testing::Values(PasteCase{64, false, false}, PasteCase{200, false, false},
                                           PasteCase{4000, false, false}, PasteCase{64, true, false},
                                           PasteCase{200, true, true}, PasteCase{4000, true, false},
                                           PasteCase{200, false, true}, PasteCase{4000, true, true}),
                         case_name);

}  // namespace
}  // namespace comm_test
