// SPDX-License-Identifier: MIT
// A booted machine on a simulated clock in a scratch node directory, for
// game code that runs without a whole call.
#pragma once

#include <gtest/gtest.h>

#include "calls/harness.h"
#include "door/hooks.h"
#include "monitor/clock_text.h"
#include "pc/board/boot.h"
#include "pc/core/clock.h"

class GameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = new pc::SimClock(harness::december_2026(22, 14));
        pc::MachineConfig cfg;
        cfg.clock = clock_;
        cfg.dir = node.path().c_str();
        cfg.console = pc::host::ConsoleMode::off;
        char message[256];
        ASSERT_TRUE(pc::boot(cfg, message, sizeof message)) << message;
        door_hooks_connect();
        clock_date_text(start_date);
    }
    void TearDown() override {
        pc::set_clock(nullptr);
        delete clock_;
    }

    harness::NodeDir node;
    pc::SimClock* clock_ = nullptr;
};
