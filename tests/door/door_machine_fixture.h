// SPDX-License-Identifier: MIT
// The bare machine a door start-up test runs on: a simulated clock, the
// 8259, the timer, BIOS video and keyboard, DOS over a fresh temporary
// working directory, and no door vector hooked (door_init hooks them after
// com_open, door_exit puts them back after com_close). A test that needs a
// serial port attaches a UART on the simulated line.
#pragma once

#include <gtest/gtest.h>

#include "pc/core/machine_fixture.h"
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/port_select.h"
#include "comm/serial.h"
#include "screen/local_screen.h"
#include "console/status_line.h"
#include "door/dropfile_text.h"
#include "door/pcboard.h"
#include "door/startup.h"
#include "call/state.h"
#include "door/hooks.h"
#include "pc/core/state_reset.h"
#include "monitor/timer_tick.h"
#include "pc/bios/ansi.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/dos/crt.h"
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
#include "terminal/file_display.h"
#include "terminal/input.h"

namespace door_test {

// Friday 1994-07-15 at the given time.
inline pc::DateTime on_the_day(int hour, int minute) {
    pc::DateTime d;
    d.year = 1994;
    d.month = 7;
    d.day = 15;
    d.hour = hour;
    d.minute = minute;
    return d;
}

// Every screen row, for a death test's stderr: program_exit runs it last.
inline void print_local_screen() {
    for (int r = 0; r < pc::screen_rows; ++r) {
        std::string row;
        for (int c = 0; c < pc::screen_cols; ++c) row += static_cast<char>(pc::video::cell(r, c).ch);
        std::fprintf(stderr, "|%s|\n", row.c_str());
    }
}

// A child process opens the file the way the board or another door would.
inline bool other_process_can_open(const char* name, uint8_t mode) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int h = pc::crt_open(name, mode);
        _exit(h >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The sysop types: key words go into the BIOS keyboard as it has room.
class SysopTyping final : public pc::Device {
public:
    void type(const std::string& text) {
        for (char c : text) waiting_.push_back(c == '\r' ? pc::key::enter : static_cast<uint8_t>(c));
        step(0);
    }
    void clear() { waiting_.clear(); }
    void step(uint64_t) override {
        while (!waiting_.empty() && pc::keyboard::push(waiting_.front())) waiting_.erase(waiting_.begin());
    }

private:
    std::vector<uint16_t> waiting_;
};

class DoorMachine : public ::testing::Test {
protected:
    explicit DoorMachine(const pc::DateTime& start = on_the_day(9, 30)) : clock_(start) {}

    void SetUp() override {
        char tmpl[] = "/tmp/door_start_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        pc::test::bare_machine(clock_);
        pc::set_vector(pc::vec_dos, pc::dos::handler);
        ASSERT_TRUE(pc::dos::set_working_dir(dir_.c_str()));
        typing_.clear();
        pc::add_device(&typing_);
        door_hooks_connect();
        pc::sti();
    }

    void TearDown() override {
        if (drop_file_handle >= 0) pc::crt_close(drop_file_handle);
        drop_file_handle = -1;
        delete[] read_buffer;
        read_buffer = nullptr;
        pc::sti();
        pc::state_reset();  // the timer must not outlive this fixture's clock
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void put_file(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
    }
    std::string file(const std::string& name) const {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // A UART at COM1 on the simulated line at 2400 bps, its caller connected.
    static void attach_com1() {
        pc::sim_line::attach_uart(0x3F8, 4);  // paced, as a modem line is
        pc::sim_line::set_dcd(true);
    }

    static std::string local_row(int row) {
        std::string s;
        for (int c = 0; c < pc::screen_cols; ++c) s += static_cast<char>(pc::video::cell(row - 1, c).ch);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    static bool local_shows(const std::string& text) {
        for (int r = 1; r <= pc::screen_rows; ++r)
            if (local_row(r).find(text) != std::string::npos) return true;
        return false;
    }

    // Lets the machine run for a while of simulated time.
    static void run_for_ms(uint64_t ms) {
        const uint64_t end = pc::now_us() + ms * 1000;
        while (pc::now_us() < end) pc::idle();
    }

    pc::SimClock clock_;
    std::string dir_;
    SysopTyping typing_;
};

}  // namespace door_test
