// SPDX-License-Identifier: MIT
// Time sources of the machine: the real steady clock with local time, or a
// simulated clock that only the machine moves.
#pragma once

#include <cstdint>

namespace pc {

struct DateTime {
    int year = 1994, month = 1, day = 1;  // month 1-12, day 1-31
    int hour = 0, minute = 0, second = 0, hundredths = 0;
    int weekday = 0;                      // 0 = Sunday
};

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic microseconds since the clock was made.
    virtual uint64_t now_us() = 0;
    // Wall-clock date and time now.
    virtual DateTime local_time() = 0;
    // A simulated clock moves only when the machine says so; a real clock
    // ignores both calls (time passes by itself).
    virtual bool simulated() const = 0;
    virtual void advance_to(uint64_t us) = 0;
    // The caller is gone for good: a real clock stops waiting for the world
    // and from then on moves as a simulated one does, only as the machine
    // says, ahead of the real time that still passes beneath it. A simulated
    // clock is so already.
    virtual void step_from_now() {}
    // Real time again, keeping the lead it took (time never runs back).
    virtual void resume_real_time() {}
};

class RealClock final : public Clock {
public:
    RealClock();
    uint64_t now_us() override;
    DateTime local_time() override;
    bool simulated() const override { return stepping_; }
    void advance_to(uint64_t us) override;
    void step_from_now() override { stepping_ = true; }
    void resume_real_time() override { stepping_ = false; }

private:
    uint64_t origin_ns_;
    bool stepping_ = false;
    uint64_t lead_us_ = 0;  // how far the machine stepped ahead of real time
};

class SimClock final : public Clock {
public:
    explicit SimClock(const DateTime& start);
    uint64_t now_us() override { return now_; }
    DateTime local_time() override;
    bool simulated() const override { return true; }
    void advance_to(uint64_t us) override {
        if (us > now_) now_ = us;
    }

private:
    int64_t start_epoch_s_;  // start as seconds since 1970, calendar arithmetic only
    int start_hundredths_;
    uint64_t now_ = 0;
};

// The machine's clock. Set before boot; a RealClock when none was set.
void set_clock(Clock* c);
Clock& clock();

// Cost of one ISA port access or BIOS/DOS call, so busy loops move a
// SimClock forward as they would move a real one.
constexpr uint64_t platform_call_cost_us = 1;

}  // namespace pc
