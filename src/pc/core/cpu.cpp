// SPDX-License-Identifier: MIT
#include "pc/core/cpu.h"

#include <array>

#include "pc/core/machine_internal.h"
#include "pc/core/state_reset.h"

namespace pc {

bool interrupt_flag = true;

namespace {

// What an unset vector holds: an IRET.
void no_handler(Regs&) {}

constexpr int vector_count = 256;

// Every vector holds a handler, so an entry needs no test.
constexpr std::array<Handler, vector_count> every_vector_an_iret() {
    std::array<Handler, vector_count> v{};
    for (auto& h : v) h = no_handler;
    return v;
}
std::array<Handler, vector_count> vectors = every_vector_an_iret();

Handler vector_at(uint8_t n) { return vectors[n]; }

void cpu_reset() {
    interrupt_flag = true;
    for (auto& v : vectors) v = no_handler;
}

const ResetEntry cpu_reset_entry{ResetRank::core, cpu_reset};

}  // namespace

void cli() { interrupt_flag = false; }
void sti() { interrupt_flag = true; }
bool interrupts_enabled() { return interrupt_flag; }

InterruptsOff::InterruptsOff() : was_enabled_(interrupt_flag) { interrupt_flag = false; }
InterruptsOff::~InterruptsOff() { interrupt_flag = was_enabled_; }

Handler get_vector(uint8_t n) { return vector_at(n); }
void set_vector(uint8_t n, Handler h) { vectors[n] = h ? h : no_handler; }

void call_vector(uint8_t n, Regs& r) {
    const bool was = interrupt_flag;
    interrupt_flag = false;
    vector_at(n)(r);
    interrupt_flag = was;
}

void int86(uint8_t n, Regs& r) {
    charge_platform_call();
    call_vector(n, r);
}

namespace {

// The service kept out of the port accesses, so the common access that
// needs none saves no registers and goes straight on to the device.
[[gnu::noinline]] uint8_t serviced_inb(uint16_t port) {
    charged_service();
    return port_read(port);
}

[[gnu::noinline]] void serviced_outb(uint16_t port, uint8_t value) {
    charged_service();
    port_write(port, value);
}

}  // namespace

uint8_t inb(uint16_t port) {
    if (platform_call_services()) return serviced_inb(port);
    return port_read(port);
}

void outb(uint16_t port, uint8_t value) {
    if (platform_call_services()) return serviced_outb(port, value);
    port_write(port, value);
}

}  // namespace pc
