// SPDX-License-Identifier: MIT
// The door's terminal layer on a bare machine, in the test process: a
// simulated clock, BIOS video and keyboard, DOS on a temporary working
// directory, the local screen on and no serial line. Everything the door
// sends through DOS console output (all term_ansi text, the file display's
// batches among it) is kept in a transcript, and a small script pushes
// sysop keys or raises flags when a trigger is met.
#pragma once

#include <gtest/gtest.h>

#include "pc/core/machine_fixture.h"
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "screen/local_screen.h"
#include "door/startup.h"
#include "call/state.h"
#include "door/hooks.h"
#include "pc/core/state_reset.h"
#include "monitor/clock_text.h"
#include "pc/bios/ansi.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/device.h"
#include "pc/dos/dos.h"
#include "pc/bios/keyboard.h"
#include "pc/core/machine.h"
#include "pc/core/machine_internal.h"
#include "pc/chips/pic.h"
#include "pc/chips/pit.h"
#include "pc/core/services.h"
#include "pc/bios/video.h"
#include "terminal/file_display.h"
#include "terminal/input.h"

namespace display_test {

// Ends any wait that the script never answers, so a test fails instead
// of hanging.
constexpr uint64_t sim_limit_us = 30ull * 60 * 1000 * 1000;
constexpr uint64_t script_poll_us = 1000;

inline std::string transcript;
inline pc::Handler dos_below = nullptr;

// DOS function 02h is the local ANSI output: every byte term_ansi writes.
inline void recording_dos(pc::Regs& r) {
    if (r.ah() == pc::dos_fn::display_output) transcript += static_cast<char>(r.dl());
    dos_below(r);
}

struct Step {
    std::function<bool()> trigger;
    std::vector<uint16_t> keys;
    std::function<void()> action;  // runs when the step fires, after the keys are pushed
    std::string transcript_then;   // the transcript when it fired
    bool fired = false;
};

class Script final : public pc::Device {
public:
    std::vector<Step> steps;
    size_t next = 0;

    void step(uint64_t now) override {
        if (now >= sim_limit_us) exit_requested = 1;
        while (next < steps.size() && steps[next].trigger()) {
            Step& s = steps[next++];
            for (uint16_t k : s.keys) pc::keyboard::push(k);
            s.transcript_then = transcript;
            s.fired = true;
            if (s.action) s.action();
        }
    }
    uint64_t next_event_us() override { return pc::now_us() + script_poll_us; }
};

// Local screen rows (1-based) with trailing blanks removed.
inline std::string screen_row(int row) {
    std::string s;
    for (int c = 0; c < pc::screen_cols; ++c) s += static_cast<char>(pc::video::cell(row - 1, c).ch);
    const size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

inline bool screen_shows(const std::string& text) {
    for (int r = 1; r <= pc::screen_rows; ++r)
        if (screen_row(r).find(text) != std::string::npos) return true;
    return false;
}

inline size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

// Key words as the BIOS gives them: '\r' is Enter.
inline std::vector<uint16_t> typed(const std::string& text) {
    std::vector<uint16_t> k;
    for (unsigned char c : text) k.push_back(c == '\r' ? pc::key::enter : c);
    return k;
}

constexpr uint16_t key_word_ctrl_k = 0x250B;  // scan code of K, character 11

class DisplayTest : public ::testing::Test {
protected:
    static pc::DateTime start_time() {
        pc::DateTime d;
        d.year = 1994;
        d.month = 7;
        d.day = 15;
        d.hour = 21;
        d.minute = 5;
        return d;
    }

    DisplayTest() : clock_(start_time()) {}

    void SetUp() override {
        char tmpl[] = "/tmp/door_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;

        pc::test::bare_machine(clock_);
        dos_below = pc::dos::handler;
        pc::set_vector(pc::vec_dos, recording_dos);
        ASSERT_TRUE(pc::dos::set_working_dir(dir_.c_str()));
        pc::sti();

        transcript.clear();
        // The door as loaded, then a local call with ANSI, an hour left and
        // no line typed yet.
        door_hooks_connect();
        ansi_enabled = 1;
        local_display = 1;
        local_mode = 1;
        read_buffer = buffer_;
        caller.minutes_left = 60;
        clock_time_text(door_start_time);
        clock_time_text(current_time);
        input_buffer[0] = '\0';
        pc::add_device(&script_);
    }

    void TearDown() override {
        pc::state_reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void put_file(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
    }

    // Words already waiting in the line buffer, as a stacked line leaves them.
    static void stack_words(const char* line) { std::strcpy(input_buffer, line); }

    // Adds a step; returns its number for step().
    size_t when(std::function<bool()> trigger, std::vector<uint16_t> keys = {}, std::function<void()> action = {}) {
        Step s;
        s.trigger = std::move(trigger);
        s.keys = std::move(keys);
        s.action = std::move(action);
        script_.steps.push_back(std::move(s));
        return script_.steps.size() - 1;
    }
    const Step& step(size_t i) const { return script_.steps.at(i); }

    pc::SimClock clock_;
    std::string dir_;
    Script script_;
    uint8_t buffer_[read_buffer_size] = {};
};

}  // namespace display_test
