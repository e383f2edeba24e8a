// SPDX-License-Identifier: MIT
// A machine for register-level tests of the serial driver: a simulated
// clock, the 8259, the timer, BIOS video and keyboard, DOS, and a UART of
// the chosen kind at COM1 (0x3F8, IRQ4) with the sim line's caller on the
// far end, paced at 2400 bps. The door's state starts afresh; the test
// opens the line itself.
#pragma once

#include <gtest/gtest.h>

#include "pc/core/machine_fixture.h"

#include <functional>
#include <string>

#include "comm/line_control.h"
#include "comm/port_select.h"
#include "comm/serial.h"
#include "screen/local_screen.h"
#include "call/state.h"
#include "door/hooks.h"
#include "pc/core/state_reset.h"
#include "monitor/clock_text.h"
#include "monitor/timer_tick.h"
#include "pc/bios/ansi.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/device.h"
#include "pc/dos/dos.h"
#include "pc/bios/keyboard.h"
#include "pc/board/line_sim.h"
#include "pc/core/machine.h"
#include "pc/core/machine_internal.h"
#include "pc/chips/pic.h"
#include "pc/chips/pit.h"
#include "pc/chips/uart.h"
#include "pc/core/services.h"
#include "pc/bios/video.h"
#include "terminal/input.h"

namespace comm_test {

constexpr uint16_t com1_base = 0x3F8;
constexpr int com1_irq = 4;
constexpr uint8_t com1_vector = 0x0C;
constexpr uint8_t com1_mask_bit = 0x10;
constexpr uint8_t com1_port_number = 1;

// The vector 23h that DOS had before the door: counts its calls.
inline int dos_break_calls = 0;
inline void dos_break(pc::Regs&) { ++dos_break_calls; }

// The chip's name, for test names: "uart_16550a".
inline std::string uart_name(pc::UartKind kind) { return std::string("uart_") + pc::uart_model(kind).name; }

inline uint8_t reg(uint16_t offset) { return pc::inb(static_cast<uint16_t>(com1_base + offset)); }
inline void set_reg(uint16_t offset, uint8_t value) { pc::outb(static_cast<uint16_t>(com1_base + offset), value); }

// Runs an action at a moment of machine time, in the middle of whatever
// the door is doing then (a burst, a drain, an overflow wait).
class Scheduled final : public pc::Device {
public:
    void at(uint64_t when_us, std::function<void()> action) {
        when_ = when_us;
        action_ = std::move(action);
    }
    void step(uint64_t now) override {
        if (action_ && now >= when_) {
            auto action = std::move(action_);
            action_ = nullptr;
            action();
        }
    }
    uint64_t next_event_us() override { return action_ ? when_ : pc::no_event; }

private:
    uint64_t when_ = 0;
    std::function<void()> action_;
};

class SerialTest : public ::testing::Test {
protected:
    explicit SerialTest(pc::UartKind kind = pc::UartKind::ns16550a, uint32_t bps = pc::sim_line::default_baud)
        : clock_(start()), kind_(kind), bps_(bps) {}

    static pc::DateTime start() {
        pc::DateTime d;
        d.year = 1994;
        d.month = 7;
        d.day = 15;
        d.hour = 21;
        return d;
    }

    void SetUp() override { restart(); }

    // Every global as loaded, then the machine with COM1 on the sim line
    // and the door with ANSI and the local screen on.
    void restart() {
        pc::test::bare_machine(clock_);
        pc::set_vector(pc::vec_dos, pc::dos::handler);
        pc::set_vector(pc::vec_break, dos_break);
        dos_break_calls = 0;
        pc::sim_line::attach_uart(com1_base, com1_irq, kind_, bps_);
        pc::add_device(&scheduled_);
        door_hooks_connect();
        local_display = 1;
        ansi_enabled = 1;
        // An hour left from now, as door start-up stamps it: the clock
        // check of a wait held by XOFF ends nothing.
        caller.minutes_left = 60;
        clock_time_text(door_start_time);
        pc::sti();
    }

    void TearDown() override {
        pc::sti();
        pc::state_reset();  // the timer must not outlive this fixture's clock
    }

    // Runs the machine for ms of simulated time.
    static void run_ms(uint32_t ms) { pc::sleep_ms(ms); }

    // Runs the machine until done() or limit_ms have passed; true when done.
    static bool run_until(const std::function<bool()>& done, uint32_t limit_ms) {
        const uint64_t end = pc::now_us() + uint64_t{limit_ms} * 1000;
        while (!done()) {
            if (pc::now_us() >= end) return false;
            pc::idle();
        }
        return true;
    }

    static const std::string& received() { return pc::sim_line::caller_received(); }
    static const std::string& line_output() { return pc::sim_line::line_output(); }

    // Every byte the door took from the receive queue, in order.
    static std::string read_all() {
        std::string s;
        while (com_rx_count() > 0) s += static_cast<char>(com_getc());
        return s;
    }

    static std::string text_of(size_t n, char first = 'a') {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
        return s;
    }

    // Runs action after ms of machine time from now.
    void later(uint32_t ms, std::function<void()> action) {
        scheduled_.at(pc::now_us() + uint64_t{ms} * 1000, std::move(action));
    }

    pc::SimClock clock_;
    Scheduled scheduled_;
    pc::UartKind kind_;
    uint32_t bps_;
};

}  // namespace comm_test
