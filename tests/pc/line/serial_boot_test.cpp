// What boot puts between the UART and the transport: telnet where the
// caller's end speaks it, and nowhere it cannot.
#include "pc/line/serial_boot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "pc/chips/pic.h"
#include "pc/chips/uart.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/machine_internal.h"
#include "pc/line/line_sim.h"
#include "pc/core/state_reset.h"

namespace pc {
namespace {

constexpr uint16_t com1 = 0x3F8;
// Nine bytes, none of them zero, so the string built from the literal holds them all.
const std::string offers = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03";  // WILL ECHO, WILL SGA, DO SGA

// Each test starts from reset state on a simulated clock that moves only in run_for. Interrupts
// stay off, so the tests look at the UART's registers themselves.
class SerialBootLines : public ::testing::Test {
protected:
    void SetUp() override {
        state_reset();
        set_clock(&clock_);
        pic::install();
        cli();
    }
    void TearDown() override {
        MachineConfig none;
        boot_serial(none);  // gives back the line of the test
        sti();
        // The clock is a member of the fixture, so it is unhooked before it is destroyed.
        set_clock(nullptr);
    }
    bool boot_serial(MachineConfig& c) {
        // Clears the text of an earlier boot, so a message found afterwards belongs to this one.
        message_[0] = '\0';
        return serial_boot(c, message_, sizeof message_);
    }
    void run_for(uint64_t us) {
        const uint64_t end = now_us() + us;
        while (now_us() < end) {
            // Steps of 10 us with service() after each let the devices keep up. run_for(1000)
            // makes 100 steps, about 11 characters of 10 bits at 115200 baud.
            clock_.advance_to(now_us() + 10);
            service();
        }
    }
    SimClock clock_{DateTime{}};
    char message_[512];
};

TEST_F(SerialBootLines, TelnetIsRefusedWhereNoRawSocketCanBe) {
    for (const char* spec : {"stdio", "tty:/dev/ttyS0"}) {
        MachineConfig c;
        c.line = spec;
        c.telnet = true;
        EXPECT_FALSE(boot_serial(c)) << spec;
        const std::string m = message_;
        EXPECT_NE(m.find("--telnet is for a raw telnet socket"), std::string::npos) << m;
        EXPECT_NE(m.find(std::string("not with --line=") + spec), std::string::npos) << m;
        EXPECT_NE(m.find("--line=fd:0"), std::string::npos) << m;
    }
}

TEST_F(SerialBootLines, TelnetStandsBetweenTheUartAndTheLine) {
    MachineConfig c;
    c.line = "sim";
    c.telnet = true;
    c.baud = 115200;
    ASSERT_TRUE(boot_serial(c)) << message_;
    outb(com1 + UartReg::mcr, Mcr::dtr | Mcr::rts);
    outb(com1 + UartReg::thr, 0xFF);
    sim_line::caller_send("\xFF\xF1x");  // NOP, then a key
    run_for(1000);
    // The nine bytes of offers come first, then the one 0xFF from the UART, doubled so that it is
    // not read as a telnet command.
    EXPECT_EQ(sim_line::caller_received(), offers + "\xFF\xFF");
    EXPECT_TRUE(inb(com1 + UartReg::lsr) & Lsr::data_ready);
    EXPECT_EQ(inb(com1 + UartReg::rbr), 'x');
    // One read empties the receiver: the two bytes of the NOP never reached the UART.
    EXPECT_FALSE(inb(com1 + UartReg::lsr) & Lsr::data_ready);
}

TEST_F(SerialBootLines, Utf8IsReadInsideTelnet) {
    MachineConfig c;
    c.line = "sim";
    c.telnet = true;
    c.charset = Charset::utf8;
    c.baud = 115200;
    ASSERT_TRUE(boot_serial(c)) << message_;
    outb(com1 + UartReg::mcr, Mcr::dtr | Mcr::rts);
    // Two bytes are written below before the clock moves. Without the FIFO the second would
    // overwrite the first.
    outb(com1 + UartReg::fcr, Fcr::enable);
    for (uint8_t b : {uint8_t{0xC9}, uint8_t{0xFF}}) outb(com1 + UartReg::thr, b);
    sim_line::caller_send("\xFF\xF1\xC3\xA9");  // NOP, then é
    run_for(1000);
    // A no-break space is no 0xFF on a UTF-8 wire: nothing to double.
    EXPECT_EQ(sim_line::caller_received(), offers + "╔\u00A0");
    // Telnet removes the NOP first, then C3 A9 becomes the single code page 437 byte 0x82.
    EXPECT_EQ(inb(com1 + UartReg::rbr), 0x82);
    EXPECT_FALSE(inb(com1 + UartReg::lsr) & Lsr::data_ready);
}

TEST_F(SerialBootLines, WithoutTelnetBytesPassAsTheyAre) {
    MachineConfig c;
    c.line = "sim";
    c.baud = 115200;
    ASSERT_TRUE(boot_serial(c)) << message_;
    outb(com1 + UartReg::mcr, Mcr::dtr | Mcr::rts);
    outb(com1 + UartReg::thr, 0xFF);
    run_for(1000);
    // The same byte as in the telnet test, but with no offers before it and not doubled.
    EXPECT_EQ(sim_line::caller_received(), "\xFF");
}

TEST_F(SerialBootLines, AListeningLineAlwaysSpeaksTelnet) {
    // A free port, for the door to listen on and the client to call.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    close(probe);

    std::string greeting;
    // The client has its own thread because boot and run_for occupy this one. It may start before
    // the door listens, so it retries for about 2 s, with a new socket each time since a failed
    // connect leaves the old one unusable.
    std::thread client([&] {
        int fd = -1;
        for (int i = 0; i < 400 && fd < 0; ++i) {
            fd = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                close(fd);
                fd = -1;
                usleep(5000);
            }
        }
        if (fd < 0) return;
        while (greeting.size() < offers.size()) {
            pollfd p{fd, POLLIN, 0};
            // The time limit lets the thread end, and the join return, even if the offers never
            // come.
            if (::poll(&p, 1, 5000) <= 0) break;
            char buf[64];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            greeting.append(buf, static_cast<size_t>(n));
        }
        close(fd);
    });
    const std::string spec = "listen:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    MachineConfig c;
    c.line = spec.c_str();
    // Kept in a variable and asserted only after the join: an ASSERT returning here would destroy
    // a running thread, which terminates the program.
    const bool booted = boot_serial(c);
    if (booted) {
        outb(com1 + UartReg::mcr, Mcr::dtr | Mcr::rts);
        run_for(1000);
    }
    // greeting has no lock, so it may be read only after this.
    client.join();
    ASSERT_TRUE(booted) << message_;
    // c.telnet was not set above, yet the offers must arrive.
    EXPECT_EQ(greeting, offers);
}

}  // namespace
}  // namespace pc
