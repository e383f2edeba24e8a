// SPDX-License-Identifier: MIT
#include "pc/chips/pit.h"

#include "pc/core/device.h"
#include "pc/chips/pic.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"

namespace pc::pit {

namespace {

constexpr int timer_irq = 0;
constexpr uint64_t us_per_s = 1000000;

uint32_t bios_tick_count = 0;

class Timer final : public Device {
public:
    void step(uint64_t now) override {
        // Ticks that fall due while IRQ0 is still latched merge into one, as
        // on the real machine.
        while (tick_time_us(next_tick_) <= now) {
            pic::set_line(timer_irq, true);
            pic::set_line(timer_irq, false);
            ++next_tick_;
        }
    }
    uint64_t next_event_us() override { return tick_time_us(next_tick_); }
    // An idle door need not wake for every tick: the handlers of the ticks
    // it slept through run in a burst when it wakes.
    bool catches_up() const override { return true; }
    void reset() { next_tick_ = 1; }

private:
    uint64_t next_tick_ = 1;
} timer;

void pit_reset() {
    bios_tick_count = 0;
    timer.reset();
}

const ResetEntry pit_reset_entry{ResetRank::devices, pit_reset};

}  // namespace

uint64_t tick_time_us(uint64_t n) {
    // Rounded up, so a tick never fires before its exact moment.
    return (n * counts_per_tick * us_per_s + input_hz - 1) / input_hz;
}

void install() { add_device(&timer); }

uint32_t bios_ticks() { return bios_tick_count; }

void bios_tick_handler(Regs&) {
    ++bios_tick_count;
    // Acknowledged first, so what hangs on 1Ch holds no other interrupt back.
    outb(pic_port::command, pic_eoi);
    Regs user;
    int86(vec_user_tick, user);
}

}  // namespace pc::pit
