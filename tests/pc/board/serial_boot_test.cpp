// SPDX-License-Identifier: MIT
// What boot puts on the cable: the UARTs at the standard bases and the PORT
// word's, the line the first one to raise DTR carries, and between the UART
// and the transport telnet where the caller's end speaks it, and nowhere it
// cannot.
#include "pc/board/serial_boot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "pc/chips/pic.h"
#include "pc/chips/uart.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/machine_internal.h"
#include "pc/core/state_reset.h"
#include "pc/board/line_sim.h"
#include "pc/line/line_test_support.h"

namespace pc {
namespace {

// Boots the serial ports under a simulated clock, drives the UARTs by port reads and writes, and
// looks at what reaches the caller's end. A typical test fills a MachineConfig, boots it, raises
// DTR so that the line is plugged into that UART, writes or sends bytes, and then steps the clock,
// because characters take simulated time to pass. The clock and the message buffer belong to the
// fixture and are shared by its helpers. The second fixture steps time more finely and reaches
// UARTs at other bases; a few tests use real sockets, terminals or child processes.
constexpr uint16_t com1 = 0x3F8;
constexpr uint64_t char_2400_us = 4167;  // 10 bits at 2400 bps, rounded up
const std::string offers = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03";  // WILL ECHO, WILL SGA, DO SGA

class SerialBootLines : public ::testing::Test {
protected:
    // Interrupts stay off after set-up, so a UART's request remains visible in the PIC's request
    // register instead of running a handler. Tests that boot several configurations in a loop call
    // this again by hand to start each one from a reset machine.
    void SetUp() override {
        state_reset();
        set_clock(&clock_);
        pic::install();
        cli();
    }
    // The clock is taken away last, because clock_ dies with the fixture and the boot before it
    // still runs on the test's machine.
    void TearDown() override {
        MachineConfig none;
        boot_serial(none);  // gives back the line of the test
        sti();
        set_clock(nullptr);
    }
    // Clearing the buffer first means that text found in it afterwards comes from this boot and
    // not from an earlier one in the same test.
    bool boot_serial(MachineConfig& c) {
        message_[0] = '\0';
        return serial_boot(c, message_, sizeof message_);
    }
    // Time moves in steps of 10 us with service() after each, so the end can be overshot: a span
    // of 1005 us stops no earlier than 1010.
    void run_for(uint64_t us) {
        const uint64_t end = now_us() + us;
        while (now_us() < end) {
            clock_.advance_to(now_us() + 10);
            service();
        }
    }
    SimClock clock_{DateTime{}};
    char message_[512];
};

TEST_F(SerialBootLines, TelnetIsRefusedWhereNoRawSocketCanBe) {
    for (const char* line : {"stdio", "tty:/dev/ttyS0"}) {
        MachineConfig c;
        c.line = line;
        c.telnet = true;
        EXPECT_FALSE(boot_serial(c)) << line;
        const std::string m = message_;
        EXPECT_NE(m.find("--telnet is for a raw telnet socket"), std::string::npos) << m;
        EXPECT_NE(m.find(std::string("not with --line=") + line), std::string::npos) << m;
        EXPECT_NE(m.find("--line=fd:0"), std::string::npos) << m;
    }
}

TEST_F(SerialBootLines, TelnetStandsBetweenTheUartAndTheLine) {
    MachineConfig c;
    c.line = "sim";
    c.telnet = true;
    // At 115200 bps a 10-bit character takes about 87 us and is well out within the 1000 us run
    // below. At 2400 bps it would need 4167 us and the run would end too soon.
    c.baud = 115200;
    ASSERT_TRUE(boot_serial(c)) << message_;
    // DTR has to come before the data: it is what plugs the line into this UART.
    outb(com1 + UartReg::mcr, Mcr::dtr | Mcr::rts);
    outb(com1 + UartReg::thr, 0xFF);
    // The x ends the hex escape because it is no hex digit, so this is three bytes: FF, F1 and
    // 'x'.
    sim_line::caller_send("\xFF\xF1x");  // NOP, then a key
    run_for(1000);
    // The offers go out ahead of the data. The one FF written to the UART arrives doubled, since a
    // single FF on a telnet wire would open a command.
    EXPECT_EQ(sim_line::caller_received(), offers + "\xFF\xFF");
    EXPECT_TRUE(inb(com1 + UartReg::lsr) & Lsr::data_ready);
    // The FF F1 command is taken out on the way in, so the key is the first byte the door reads,
    // and that read leaves the receiver empty.
    EXPECT_EQ(inb(com1 + UartReg::rbr), 'x');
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
    // The FIFO is on because two bytes go to the transmitter back to back; with a single holding
    // register the second could replace the first.
    outb(com1 + UartReg::fcr, Fcr::enable);
    // In code page 437 these are the box corner ╔ and the no-break space. As UTF-8 they become E2
    // 95 94 and C2 A0.
    for (uint8_t b : {uint8_t{0xC9}, uint8_t{0xFF}}) outb(com1 + UartReg::thr, b);
    sim_line::caller_send("\xFF\xF1\xC3\xA9");  // NOP, then é
    run_for(1000);
    // A no-break space is no 0xFF on a UTF-8 wire: nothing to double.
    EXPECT_EQ(sim_line::caller_received(), offers + "╔\u00A0");
    // C3 A9 is é, which code page 437 has at 0x82. Two bytes on the wire make one for the door, so
    // nothing is left waiting after this read.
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
    // A single FF, not doubled, and no offers in front of it.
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
    // The address was bound with port 0, so the system chose a free one. This call writes the
    // chosen port back into a, from which both the client and the line word take it.
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    // The probe must let go of the port before the boot can listen on it.
    close(probe);

    std::string greeting;
    std::thread client([&] {
        int fd = -1;
        // The client may start before the door is listening, so it tries up to 400 times with 5 ms
        // between, about two seconds in all. Each try uses a new socket, because the state of one
        // whose connect failed is not specified.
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
            // Waits at most five seconds for more bytes, so that a door that sends too little ends
            // in a failed comparison and not in a join that never returns.
            if (::poll(&p, 1, 5000) <= 0) break;
            char buf[64];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            greeting.append(buf, static_cast<size_t>(n));
        }
        close(fd);
    });
    // MachineConfig holds only a char pointer, so the text needs a named string that outlives the
    // boot.
    const std::string line_word = "listen:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    MachineConfig c;
    c.line = line_word.c_str();
    // The result is kept and not asserted on the spot: a failed ASSERT would return before the
    // join, and destroying a thread that is still joinable ends the whole process.
    const bool booted = boot_serial(c);
    if (booted) {
        outb(com1 + UartReg::mcr, Mcr::dtr | Mcr::rts);
        run_for(1000);
    }
    client.join();
    ASSERT_TRUE(booted) << message_;
    // The client thread wrote this string; reading it is in order only after the join above.
    EXPECT_EQ(greeting, offers);
}

// The UARTs boot places, at register level, timed to the microsecond.
class SerialBootTest : public SerialBootLines {
protected:
    void run_until(uint64_t t) {
        while (now_us() < t) {
            clock_.advance_to(now_us() + 1);
            service();
        }
    }
    // Hides the fixture's version with its 10 us steps, so tests built on this class get steps of
    // 1 us.
    void run_for(uint64_t us) { run_until(now_us() + us); }
    uint8_t in_at(uint16_t base, uint16_t reg) { return inb(static_cast<uint16_t>(base + reg)); }
    void out_at(uint16_t base, uint16_t reg, uint8_t v) { outb(static_cast<uint16_t>(base + reg), v); }
};

TEST_F(SerialBootTest, CablePlugsIntoTheFirstUartThatRaisesDtr) {
    MachineConfig c;
    c.line = "sim";
    ASSERT_TRUE(boot_serial(c)) << message_;
    EXPECT_FALSE(serial_line_uses_stdio());
    // Before DTR goes up the cable is in none of the UARTs, so no modem status line is on at any
    // standard base.
    for (const StandardPort& p : standard_ports) EXPECT_EQ(in_at(p.base, UartReg::msr), 0) << std::hex << p.base;
    out_at(0x2F8, UartReg::mcr, Mcr::dtr | Mcr::rts | Mcr::out2);
    EXPECT_TRUE(sim_line::dtr());
    // The delta bits record changes since the last read. Masking them off leaves the levels of the
    // lines to compare.
    EXPECT_EQ(in_at(0x2F8, UartReg::msr) & ~Msr::deltas, Msr::dcd | Msr::dsr | Msr::cts);
    out_at(0x3F8, UartReg::mcr, Mcr::dtr);
    // DTR on a second UART does not move the cable: 0x3F8 still sees no carrier.
    EXPECT_EQ(in_at(0x3F8, UartReg::msr), 0);
    out_at(0x2F8, UartReg::thr, 'k');
    // The byte waits in the other UART's transmitter; this one must stay empty.
    EXPECT_EQ(in_at(0x3F8, UartReg::lsr) & Lsr::tx_empty, Lsr::tx_empty);
    // Paced at the sim line's default rate.
    run_for(char_2400_us + 2);
    EXPECT_EQ(sim_line::caller_received(), "k");
}

TEST_F(SerialBootTest, UartKindAndPaceFromTheConfiguration) {
    MachineConfig c;
    c.line = "sim";
    c.uart = UartKind::ns8250;
    c.baud = 115200;
    ASSERT_TRUE(boot_serial(c)) << message_;
    // An 8250 has no FIFO, so asking for one must leave no FIFO bits in IIR. A 16550A would show
    // them set in its top two bits.
    out_at(com1, UartReg::fcr, Fcr::enable | Fcr::trigger_14);
    EXPECT_EQ(in_at(com1, UartReg::iir), Iir::no_interrupt);
    out_at(com1, UartReg::mcr, Mcr::dtr);
    out_at(com1, UartReg::thr, 'q');
    const uint64_t t0 = now_us();
    // Ten bits at 115200 bps take 86.8 us, so the byte must not be there after 86 us and must be
    // there after 88.
    run_until(t0 + 86);
    EXPECT_EQ(sim_line::caller_received(), "");
    run_until(t0 + 88);
    EXPECT_EQ(sim_line::caller_received(), "q");
}

TEST_F(SerialBootTest, PortWordPlacesAUart) {
    struct Row {
        uint16_t base;
        int irq;
    };
    // The first base is none of the usual COM addresses; the second is the usual COM2 address
    // moved from IRQ 3 to IRQ 5.
    for (const Row r : {Row{0x2A0, 5}, Row{0x2F8, 5}}) {
        SCOPED_TRACE(r.base);
        SetUp();
        MachineConfig c;
        c.line = "sim";
        c.port_base = r.base;
        c.port_irq = r.irq;
        ASSERT_TRUE(boot_serial(c)) << message_;
        // A value that reads back from the scratch register shows that a UART answers at this
        // base.
        out_at(r.base, UartReg::scr, 0x3C);
        EXPECT_EQ(in_at(r.base, UartReg::scr), 0x3C);
        out_at(r.base, UartReg::mcr, Mcr::dtr | Mcr::out2);
        // The transmitter is already empty, so enabling this interrupt raises it at once. OUT2 was
        // set before because on a PC it gates the UART's interrupt onto the bus. With IRQ 5 the
        // request register must read exactly 0x20.
        out_at(r.base, UartReg::ier, Ier::thr_empty);
        EXPECT_EQ(pic::irr(), 1u << r.irq);
        EXPECT_TRUE(sim_line::dtr());
    }
}

// A UART over the 8259 or past the last port would have the door program
// something else: the machine does not start.
TEST_F(SerialBootTest, PortWordThatCannotHoldAUartIsRefused) {
    struct Row {
        uint16_t base;
        const char* says;  // null: accepted
    };
    // A UART takes eight ports. From 001A it would reach 0021, the second port of the 8259, while
    // 0022 starts just behind it. From FFF9 the last register would be at 10000, past the end of
    // the 16-bit range; from FFF8 it is at FFFF and just fits.
    const Row rows[] = {
        {0x0020, "PORT:0020:5 puts the UART over the ports of another device"},
        {0x001A, "PORT:001A:5 puts the UART over the ports of another device"},
        {0x0022, nullptr},
        {0xFFF9, "PORT:FFF9:5 puts the UART's registers past the last I/O port"},
        {0xFFF8, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.base);
        SetUp();
        MachineConfig c;
        c.port_base = r.base;
        c.port_irq = 5;
        EXPECT_EQ(boot_serial(c), r.says == nullptr);
        if (r.says) {
            EXPECT_STREQ(message_, r.says);
        }
    }
}

TEST_F(SerialBootTest, NoLineMeansNoCarrier) {
    MachineConfig c;
    ASSERT_TRUE(boot_serial(c)) << message_;
    out_at(com1, UartReg::mcr, Mcr::dtr | Mcr::rts | Mcr::out2);
    EXPECT_EQ(in_at(com1, UartReg::msr), 0);
    out_at(com1, UartReg::thr, 'x');  // goes nowhere, but goes
    run_for(200);
    // 200 us is far less than a character needs at 2400 bps, so without a line the byte is not
    // held to that pace.
    EXPECT_EQ(in_at(com1, UartReg::lsr) & Lsr::tx_empty, Lsr::tx_empty);
}

// SIGHUP and SIGTERM from the board, SIGINT from a terminal: on every line
// the process lives on and the carrier is gone, so the door takes its
// carrier-loss path.
TEST_F(SerialBootTest, HangupSignalsDropTheCarrierOnEveryLine) {
    for (const int sig : {SIGHUP, SIGTERM, SIGINT}) {
        for (const bool on_stdio : {true, false}) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            // The signal goes to a whole process, so each case runs in a child of its own. The
            // exit code is the verdict: 0 carrier dropped, 10 boot refused, 11 no carrier to begin
            // with, 12 carrier still up after the signal.
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // If the child hangs, the alarm's default action kills it, so the parent's waitpid
                // still returns.
                alarm(20);
                if (on_stdio) {
                    dup2(sv[1], STDIN_FILENO);
                    dup2(sv[1], STDOUT_FILENO);
                }
                const std::string fd_line = "fd:" + std::to_string(sv[1]);
                MachineConfig c;
                c.line = on_stdio ? "stdio" : fd_line.c_str();
                if (!boot_serial(c)) _exit(10);
                out_at(com1, UartReg::mcr, Mcr::dtr | Mcr::rts);
                run_for(1000);
                if (!(in_at(com1, UartReg::msr) & Msr::dcd)) _exit(11);
                kill(getpid(), sig);
                run_for(1000);
                // _exit skips destructors, exit handlers and the flushing of output buffers copied
                // by fork, which belong to the parent.
                _exit(in_at(com1, UartReg::msr) & Msr::dcd ? 12 : 0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status)) << strsignal(sig) << (on_stdio ? " on stdio" : " on fd") << ": died of "
                                           << WTERMSIG(status);
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0) << strsignal(sig);
            }
            // Both ends stay open until the child has been reaped, so the loss of carrier it saw
            // did not come from a closed socket.
            close(sv[0]);
            close(sv[1]);
        }
    }
}

TEST_F(SerialBootTest, BadLinesAreRefusedWithAMessage) {
    struct Row {
        const char* line;
        const char* says;
    };
    // The expected texts are fragments, looked up anywhere in the message, so wording around them
    // may change without touching this table.
    const Row rows[] = {
        {"modem", "unknown line 'modem'"},
        {"fd:", "fd:N wants a descriptor number"},
        {"fd:x3", "fd:N wants a descriptor number"},
        {"fd:987", "descriptor 987"},
        {"tcp:127.0.0.1", "expected tcp:HOST:PORT"},
        {"tcp:127.0.0.1:0", "bad port '0'"},
        {"tcp:127.0.0.1:99999", "bad port '99999'"},
        {"listen::23", "expected listen:HOST:PORT"},
        {"tty:", "tty: wants a device path"},
        {"tty:/nonexistent/ttyS9", "cannot open /nonexistent/ttyS9"},
        {"tty:/dev/null", "/dev/null is not a terminal"},
    };
    // All rows share one set-up, so a refused line must leave the machine fit to judge the next
    // one.
    for (const Row& r : rows) {
        MachineConfig c;
        c.line = r.line;
        EXPECT_FALSE(boot_serial(c)) << r.line;
        EXPECT_NE(std::string(message_).find(r.says), std::string::npos) << r.line << ": " << message_;
    }
}

// A terminal the board handed over gets its settings and flags back, stays
// open, and the ending signals get their earlier actions.
TEST_F(SerialBootLines, TheResetGivesBackTheBoardsTerminalAndTheSignals) {
    int master = -1, slave = -1;
    ASSERT_TRUE(test::open_pty(master, slave));
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    const int flags = fcntl(slave, F_GETFL);
    struct sigaction term_before {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &term_before), 0);

    MachineConfig c;
    const std::string word = "fd:" + std::to_string(slave);
    c.line = word.c_str();
    ASSERT_TRUE(boot_serial(c)) << message_;
    struct sigaction term_during {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &term_during), 0);
    // The boot must have put its own handler in place; otherwise the comparison after the reset
    // would pass without showing anything.
    EXPECT_NE(term_during.sa_handler, term_before.sa_handler);
    EXPECT_TRUE(fcntl(slave, F_GETFL) & O_NONBLOCK);

    // The reset alone has to give the terminal back, with no second boot to help it.
    state_reset();
    EXPECT_FALSE(serial_line_attached());
    EXPECT_EQ(fcntl(slave, F_GETFL), flags) << "still open, blocking again";
    termios after{};
    // This call succeeding also shows that the reset did not close the descriptor.
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    struct sigaction term_after {};
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &term_after), 0);
    EXPECT_EQ(term_after.sa_handler, term_before.sa_handler);
    // The test opened both ends and still owns them after the reset.
    close(slave);
    close(master);
}

}  // namespace
}  // namespace pc
