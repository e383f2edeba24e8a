// SPDX-License-Identifier: MIT
#include "pc/bios/return_key.h"

#include <signal.h>

#include "pc/bios/keyboard.h"
#include "pc/core/device.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"

namespace pc::return_key {

namespace {

volatile sig_atomic_t requested = 0;

void return_key_reset() { requested = 0; }

const ResetEntry return_key_reset_entry{ResetRank::devices, return_key_reset};

void on_request(int) {
    requested = 1;
    wake_idle();
}

// Polled at every device step: the key goes into the BIOS buffer between
// two platform calls, as a key from the sysop's terminal does.
class ReturnKey : public Device {
public:
    void step(uint64_t) override {
        if (!requested) return;
        // A full buffer keeps the request for the next step.
        if (keyboard::push(key::f8)) requested = 0;
    }
    uint64_t next_event_us() override { return no_event; }
};

ReturnKey device;
bool handler_set = false;

}  // namespace

void install() {
    add_device(&device);
    if (!handler_set) {
        struct sigaction sa {};
        sa.sa_handler = on_request;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        handler_set = sigaction(SIGUSR1, &sa, nullptr) == 0;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace pc::return_key
