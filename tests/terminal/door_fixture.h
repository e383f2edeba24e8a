// SPDX-License-Identifier: MIT
// The machine a door layer test runs on: a simulated clock, the 8259, the
// timer, BIOS video and keyboard, DOS, and the door's hooks installed on
// 08h, 10h and 21h as start-up installs them. The caller's side is what
// com_puts queued in the transmit queue; the caller types into the
// receive queue.
#pragma once

#include <gtest/gtest.h>

#include "pc/core/machine_fixture.h"

#include <cstring>
#include <string>
#include <vector>

#include "comm/line_control.h"
#include "comm/port_select.h"
#include "comm/serial.h"
#include "screen/local_screen.h"
#include "console/status_line.h"
#include "door/pcboard.h"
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
#include "pc/core/services.h"
#include "pc/bios/video.h"
#include "terminal/input.h"

namespace door_test {

inline pc::DateTime at(int hour, int minute, int second = 0) {
    pc::DateTime d;
    d.year = 1994;
    d.month = 7;
    d.day = 15;
    d.hour = hour;
    d.minute = minute;
    d.second = second;
    return d;
}

// Scripted input that arrives as the machine runs: caller bytes into the
// receive queue (as the serial interrupt would put them) and sysop key
// words into the BIOS keyboard, each released at its moment and topped up
// as the door takes them, so a line longer than either queue gets through.
class InputFeed final : public pc::Device {
public:
    struct Item {
        uint64_t at_us;
        bool from_caller;
        std::string bytes;      // from_caller
        std::vector<uint16_t> keys;  // !from_caller
    };

    void clear() {
        items_.clear();
        caller_.clear();
        keys_.clear();
    }
    void add(Item item) { items_.push_back(std::move(item)); }
    bool idle() const { return items_.empty() && caller_.empty() && keys_.empty(); }

    void step(uint64_t now) override {
        for (auto it = items_.begin(); it != items_.end();) {
            if (it->at_us > now) {
                ++it;
                continue;
            }
            caller_ += it->bytes;
            keys_.insert(keys_.end(), it->keys.begin(), it->keys.end());
            it = items_.erase(it);
        }
        while (!caller_.empty() && rx_queue.count < rx_room) {
            rx_queue.buffer[rx_queue.write_index] = static_cast<uint8_t>(caller_.front());
            rx_queue.write_index = static_cast<uint16_t>((rx_queue.write_index + 1) & (rx_queue_size - 1));
            ++rx_queue.count;
            caller_.erase(caller_.begin());
        }
        while (!keys_.empty() && pc::keyboard::push(keys_.front())) keys_.erase(keys_.begin());
    }
    uint64_t next_event_us() override {
        uint64_t next = pc::no_event;
        for (const Item& i : items_)
            if (i.at_us < next) next = i.at_us;
        return next;
    }

private:
    static constexpr uint16_t rx_room = 48;
    std::vector<Item> items_;
    std::string caller_;
    std::vector<uint16_t> keys_;
};

inline std::vector<uint16_t> key_words(const std::string& text) {
    std::vector<uint16_t> out;
    for (char c : text) {
        const uint8_t b = static_cast<uint8_t>(c);
        uint16_t word = b;
        if (b == '\r') word = pc::key::enter;
        if (b == '\b') word = pc::key::backspace;
        out.push_back(word);
    }
    return out;
}

class DoorTest : public ::testing::Test {
protected:
    explicit DoorTest(const pc::DateTime& start = at(9, 30)) : clock_(start) {}

    void SetUp() override {
        pc::test::bare_machine(clock_);
        pc::set_vector(pc::vec_dos, pc::dos::handler);
        feed_.clear();
        pc::add_device(&feed_);

        call_under_way();
        if (install_door_hooks_) install_hooks();
        pc::sti();
    }

    void TearDown() override {
        pc::sti();
        pc::state_reset();  // the timer must not outlive this fixture's clock
    }

    // The door as loaded, then a call under way: an hour left, ANSI and the
    // local screen on, COM1 taken, the clock texts stamped.
    static void call_under_way() {
        door_hooks_connect();
        caller.minutes_left = 60;
        ansi_enabled = 1;
        local_display = 1;
        port_active = 1;
        com_base = 0x3F8;
        clock_date_text(start_date);
        clock_time_text(current_time);
        clock_time_text(door_start_time);
    }

    static void install_hooks() {
        saved_timer_vector = pc::get_vector(pc::vec_timer);
        saved_video_vector = pc::get_vector(pc::vec_video);
        saved_dos_vector = pc::get_vector(pc::vec_dos);
        pc::set_vector(pc::vec_timer, timer_tick);
        pc::set_vector(pc::vec_video, video_hook);
        pc::set_vector(pc::vec_dos, dos_hook);
    }

    // Everything com_puts and com_putc queued for the caller so far.
    static std::string sent() {
        std::string out;
        uint16_t i = tx_queue.read_index;
        for (uint16_t n = 0; n < tx_queue.pending; ++n) {
            out += static_cast<char>(tx_queue.buffer[i]);
            i = static_cast<uint16_t>((i + 1) & (tx_queue_size - 1));
        }
        return out;
    }
    static void forget_sent() { std::memset(&tx_queue, 0, sizeof tx_queue); }

    // Bytes the caller typed, as the serial interrupt would queue them.
    static void caller_types(const std::string& bytes) {
        for (char c : bytes) {
            rx_queue.buffer[rx_queue.write_index] = static_cast<uint8_t>(c);
            rx_queue.write_index = static_cast<uint16_t>((rx_queue.write_index + 1) & (rx_queue_size - 1));
            ++rx_queue.count;
        }
    }

    // Keys on the sysop's keyboard: characters as their key words, with
    // '\r' as Enter and '\b' as Backspace.
    static void sysop_types(const std::string& text) {
        for (uint16_t w : key_words(text)) pc::keyboard::push(w);
    }

    // Input that arrives `after_ms` of simulated time from now.
    void caller_types_later(uint32_t after_ms, const std::string& bytes) {
        feed_.add({pc::now_us() + after_ms * 1000ull, true, bytes, {}});
    }
    void sysop_keys_later(uint32_t after_ms, std::vector<uint16_t> keys) {
        feed_.add({pc::now_us() + after_ms * 1000ull, false, {}, std::move(keys)});
    }

    // Screen row (1-based) of the local screen, trailing blanks removed.
    static std::string local_row_text(int row) {
        std::string s;
        for (int c = 0; c < pc::screen_cols; ++c) s += static_cast<char>(pc::video::cell(row - 1, c).ch);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    static uint8_t local_attr(int row, int column) { return pc::video::cell(row - 1, column - 1).attr; }
    static int cursor_row() { return pc::video::cursor_row() + 1; }
    static int cursor_column() { return pc::video::cursor_col() + 1; }

    // Runs the machine until timer tick n (counted from the fixture's start).
    static void run_to_tick(uint64_t n) {
        const uint64_t t = pc::pit::tick_time_us(n);
        while (pc::now_us() < t) pc::idle();
    }

    pc::SimClock clock_;
    InputFeed feed_;
    // False where the line is opened and hooked as start-up does it.
    bool install_door_hooks_ = true;
};

// A call on a real line: a 16550A at COM1 with the sim line's caller on
// the far end, opened and hooked as door start-up does it, so the serial
// driver, its interrupt and every hook are the door's own.
class DoorLineTest : public DoorTest {
protected:
    explicit DoorLineTest(const pc::DateTime& start = at(9, 30)) : DoorTest(start) { install_door_hooks_ = false; }

    void SetUp() override {
        DoorTest::SetUp();
        pc::sim_line::attach_uart(com1_base, com1_irq, pc::UartKind::ns16550a, 0);
        com_open(com1);
        door_vectors_hook();
        ASSERT_TRUE(on(port_active));
    }
    void TearDown() override {
        const Flag was = exit_requested;
        exit_requested = 0;
        com_close();
        door_vectors_unhook();
        exit_requested = was;
        DoorTest::TearDown();
    }

    // Lets the interrupt routine hand the queued bytes to the caller.
    static void let_the_line_run(uint32_t ms = 50) { pc::sleep_ms(ms); }
    static const std::string& caller_received() { return pc::sim_line::caller_received(); }
    static pc::ScreenModel& caller_screen() { return pc::sim_line::caller_screen(); }

    static constexpr uint16_t com1_base = 0x3F8;
    static constexpr int com1_irq = 4;
    static constexpr uint8_t com1 = 1;
};

}  // namespace door_test
