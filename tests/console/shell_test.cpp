// SPDX-License-Identifier: MIT
#include "console/shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "console/sysop_keys.h"
#include "terminal/door_fixture.h"
#include "terminal/output.h"

namespace {

using door_test::DoorTest;

// Every write to the UART's FIFO control register, on its way to the UART.
class FcrSpy final : public pc::PortHandler {
public:
    void attach(pc::Uart& uart, uint16_t base) {
        uart_ = &uart;
        base_ = base;
        writes.clear();
        pc::unmap_ports(base, pc::UartReg::count);
        pc::map_ports(base, pc::UartReg::count, this);
    }
    uint8_t port_read(uint16_t port) override { return uart_->port_read(port); }
    void port_write(uint16_t port, uint8_t value) override {
        if (port == base_ + pc::UartReg::fcr) writes.push_back(value);
        uart_->port_write(port, value);
    }
    std::vector<uint8_t> writes;

private:
    pc::Uart* uart_ = nullptr;
    uint16_t base_ = 0;
};

// The program COMSPEC names, as DOS function 4Bh would run it: the test
// says what it does while it runs. Everything else goes on to DOS.
struct Program {
    int runs = 0;
    bool fails = false;  // DOS cannot run it
    std::string path;
    std::function<void()> body;
};
Program program;

void exec_or_dos(pc::Regs& r) {
    if (r.ah() != pc::dos_fn::exec) {
        pc::dos::handler(r);
        return;
    }
    ++program.runs;
    program.path = r.ptr ? static_cast<const char*>(r.ptr) : "";
    // DOS runs the program with interrupts enabled.
    const bool was_enabled = pc::interrupts_enabled();
    pc::sti();
    if (program.body) program.body();
    if (!was_enabled) pc::cli();
    r.carry = program.fails;
    if (program.fails) r.ax = pc::dos_error::file_not_found;
}

// The program's screen output through DOS function 40h, as a shell writes it.
void program_writes(const std::string& text) {
    pc::Regs r;
    r.ax = static_cast<uint16_t>(pc::dos_fn::write << 8);
    r.bx = pc::handle_stdout;
    r.cx = static_cast<uint16_t>(text.size());
    r.ptr = const_cast<char*>(text.data());
    pc::int86(pc::vec_dos, r);
}

const std::string exit_message = "\r\nSysop has exited to DOS, please standby ...\r\n";
const std::string return_message = "\r\nSysop has returned. Thanks for waiting, JOHN.\r\n";

// A call on COM1 with a 16550A whose FIFO control register the test
// watches, opened by com_open as door start-up opens it.
class ShellTest : public DoorTest {
protected:
    ShellTest() { install_door_hooks_ = false; }

    void SetUp() override {
        DoorTest::SetUp();
        pc::Uart& uart = pc::sim_line::attach_uart(com1_base, com1_irq, pc::UartKind::ns16550a, 0);
        fcr.attach(uart, com1_base);
        com_open(com1);
        door_vectors_hook();
        ASSERT_TRUE(on(port_active));
        ASSERT_EQ(tx_burst, tx_burst_fifo);
        saved_dos_vector = exec_or_dos;

        program = Program{};
        unsetenv("COMSPEC");
        std::strcpy(caller.node, "1");
        std::strcpy(caller.connect_speed, "2400");
        caller.error_corrected = 1;
        std::strcpy(caller.full_name, "JOHN DOE");
        std::strcpy(caller.first_name, "JOHN");
        std::strcpy(caller.logon_time, "09:25");
        caller.drop_kind = DropKind::pcboard;
        status_clear();
        status_refresh();
    }
    void TearDown() override {
        unsetenv("COMSPEC");
        const Flag was = exit_requested;
        exit_requested = 0;
        com_close();
        door_vectors_unhook();
        exit_requested = was;
        DoorTest::TearDown();
    }

    static void shell_by_key() {
        pc::keyboard::push(pc::key::f5);
        EXPECT_EQ(local_key_read(), local_key_none);
        pc::sleep_ms(50);
    }
    static std::string received() { return pc::sim_line::caller_received(); }

    FcrSpy fcr;
    static constexpr uint16_t com1_base = 0x3F8;
    static constexpr int com1_irq = 4;
    static constexpr uint8_t com1 = 1;
};

TEST_F(ShellTest, WithoutComspecBothMessagesShowWithNothingBetween) {
    local_goto(5, 1);
    shell_by_key();
    EXPECT_EQ(program.runs, 0);
    EXPECT_EQ(received(), exit_message + return_message);
    // The exit message on row 6; the window scrolled twice after the return.
    EXPECT_EQ(local_row_text(4), "Sysop has exited to DOS, please standby ...");
    for (int r = 5; r <= 21; ++r) EXPECT_EQ(local_row_text(r), "") << r;
    EXPECT_EQ(local_row_text(22), "Sysop has returned. Thanks for waiting, JOHN.");
    EXPECT_EQ(local_row_text(23), "");
    EXPECT_EQ(local_row_text(24).substr(0, 18), "1 (2400E) JOHN DOE");
    EXPECT_TRUE(on(screen_disturbed));
    EXPECT_FALSE(on(supervision_suspended));
    EXPECT_EQ(window_bottom, window_bottom_protected);
}

TEST_F(ShellTest, ComspecRunsInTheReleasedWindowWithSupervisionSuspended) {
    setenv("COMSPEC", "C:\\DOS\\COMMAND.COM", 1);
    struct Seen {
        bool suspended = false, disturbed = false;
        uint8_t bottom = 0;
        int row = 0, column = 0;
    } seen;
    program.body = [&seen] {
        seen.suspended = on(supervision_suspended);
        seen.disturbed = on(screen_disturbed);
        seen.bottom = window_bottom;
        seen.row = cursor_row();
        seen.column = cursor_column();
        // The program colours its text, scrolls the whole screen, leaves
        // the cursor on row 25 and turns the FIFO off.
        pc::Regs a;
        a.ax = static_cast<uint16_t>((pc::video_fn::write_char_attr << 8) | ' ');
        a.bx = 0x1F;
        a.cx = 1;
        pc::int86(pc::vec_video, a);
        program_writes("A>dir\r\n");
        for (int i = 1; i <= 3; ++i) program_writes("\r\nline " + std::to_string(i));
        program_writes("\r\nA>exit");
        pc::outb(com1_base + pc::UartReg::fcr, 0);
    };
    local_attribute = 0x0E;
    shell_by_key();

    EXPECT_EQ(program.runs, 1);
    EXPECT_EQ(program.path, "C:\\DOS\\COMMAND.COM");
    EXPECT_TRUE(seen.suspended);
    EXPECT_TRUE(seen.disturbed);
    EXPECT_EQ(seen.bottom, window_bottom_released);
    EXPECT_EQ(seen.row, 23);
    EXPECT_EQ(seen.column, 1);

    // The program's lines ran over rows 24 and 25 and scrolled the whole
    // screen, the old status rows with them. Coming back, the status line
    // is drawn over its rows again, the window scrolls to take the cursor
    // off row 25, and the return message follows.
    EXPECT_EQ(local_row_text(17), "A>dir");
    EXPECT_EQ(local_row_text(18).substr(0, 18), "1 (2400E) JOHN DOE");
    EXPECT_EQ(local_row_text(19).substr(0, 8), "line 194");  // over the old row 25
    EXPECT_EQ(local_row_text(20), "line 2");
    EXPECT_EQ(local_row_text(21), "");
    EXPECT_EQ(local_row_text(22), "Sysop has returned. Thanks for waiting, JOHN.");
    EXPECT_EQ(local_row_text(23), "");
    EXPECT_EQ(local_row_text(24).substr(0, 18), "1 (2400E) JOHN DOE");
    EXPECT_EQ(local_row_text(25).substr(45, 10), "ALT-H=Help");
    EXPECT_EQ(local_attr(24, 3), 0x70);

    EXPECT_EQ(local_attribute, 0x0E);
    EXPECT_FALSE(on(supervision_suspended));
    EXPECT_EQ(window_bottom, window_bottom_protected);
    // The caller saw only the two messages.
    EXPECT_EQ(received(), exit_message + return_message);
    ASSERT_FALSE(fcr.writes.empty());
    EXPECT_EQ(fcr.writes.back(), fcr_enable);
}

TEST_F(ShellTest, AProgramThatCannotRunIsNamedToTheSysopOnly) {
    setenv("COMSPEC", "C:\\NO\\SUCH.COM", 1);
    program.fails = true;
    local_goto(5, 1);
    shell_by_key();
    EXPECT_EQ(program.runs, 1);
    EXPECT_EQ(local_row_text(21), "Unable to run COMSPEC: C:\\NO\\SUCH.COM");
    EXPECT_EQ(local_row_text(22), "Sysop has returned. Thanks for waiting, JOHN.");
    EXPECT_EQ(received(), exit_message + return_message);
    EXPECT_FALSE(on(supervision_suspended));
}

TEST_F(ShellTest, WithoutAFifoTheControlRegisterIsLeftAlone) {
    tx_burst = tx_burst_single;
    fcr.writes.clear();
    shell_by_key();
    EXPECT_TRUE(fcr.writes.empty());
}

TEST_F(ShellTest, TheCallersKeysGatherAndTheDriverSendsXoffAt48) {
    setenv("COMSPEC", "C:\\COMMAND.COM", 1);
    program.body = [] {
        pc::sim_line::caller_send(std::string(60, 'k').c_str());
        pc::sleep_ms(3000);
        EXPECT_EQ(com_rx_count(), 48);  // while the program still runs
    };
    shell_by_key();
    EXPECT_EQ(com_rx_count(), 48);
    EXPECT_TRUE(rx_xoff_sent);
    EXPECT_NE(pc::sim_line::line_output().find('\x13'), std::string::npos);
}

TEST_F(ShellTest, TheCarrierIsNotWatchedDuringTheShellButIsAfterIt) {
    setenv("COMSPEC", "C:\\COMMAND.COM", 1);
    program.body = [] {
        pc::sim_line::set_dcd(false);
        pc::sleep_ms(10000);  // twenty carrier tests' worth
        EXPECT_FALSE(on(carrier_lost));
        EXPECT_EQ(carrier_misses, 0);
    };
    shell_by_key();
    EXPECT_FALSE(on(exit_requested));
    pc::sleep_ms(6000);
    EXPECT_TRUE(on(carrier_lost));
    EXPECT_TRUE(on(exit_requested));
}

// In local mode there is no line: only the caller's idle time is watched.
class LocalShellTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        saved_dos_vector = exec_or_dos;
        program = Program{};
        local_mode = 1;
        port_active = 0;
        std::strcpy(caller.first_name, "JOHN");
        setenv("COMSPEC", "C:\\COMMAND.COM", 1);
    }
    void TearDown() override {
        unsetenv("COMSPEC");
        DoorTest::TearDown();
    }
};

TEST_F(LocalShellTest, TheInactivityTimeoutWorksAgainAfterTheShell) {
    program.body = [] {
        pc::sleep_ms(6 * 60 * 1000);
        EXPECT_FALSE(on(inactivity_expired));
        EXPECT_EQ(idle_minutes, 0);
    };
    pc::keyboard::push(pc::key::f5);
    local_key_read();
    EXPECT_EQ(program.runs, 1);
    EXPECT_FALSE(on(exit_requested));

    const uint64_t back = pc::now_us();
    while (!on(exit_requested)) pc::idle();
    EXPECT_TRUE(on(inactivity_expired));
    const uint64_t idle_ms = (pc::now_us() - back) / 1000;
    EXPECT_GT(idle_ms, 5u * 60 * 1000);
    EXPECT_LT(idle_ms, 5u * 62 * 1000 + 1000);
}

}  // namespace
