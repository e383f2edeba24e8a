// SPDX-License-Identifier: MIT
// Between the machine's own parts: the cost of a call, port dispatch and
// vector entry. Not for the door.
#pragma once

#include <array>
#include <cstdint>

#include "pc/core/cpu.h"
#include "pc/core/device.h"

namespace pc {

// The processor's interrupt flag (cpu.cpp), read by the machine at every
// service point.
extern bool interrupt_flag;

// Set by the 8259 on every change that may make an IRQ deliverable (a new
// request, a mask or in-service change); the machine looks for an IRQ to
// deliver only while it is set, and clears it when it found none.
extern bool pic_attention;

// A platform call services the machine (reads a real clock, steps the
// devices that are due, delivers interrupts) only every few calls, when a
// device has work at once (it was touched or asked for a step), or when an
// IRQ may be deliverable with IF set. Otherwise a call costs a decrement
// and two tests: a device with work ends the count at once, keeping the
// calls it had left before the next reading of a real clock.
extern int calls_before_service;
extern int calls_kept;
inline void device_wants_service() {
    if (calls_before_service <= 0) return;
    calls_kept = calls_before_service;
    calls_before_service = 0;
}

// The clock was changed with set_clock: the machine asks again whether it
// is simulated.
void clock_changed();

// Moves a simulated clock by one call's cost, then services the machine.
void charged_service();
// True when the call must service the machine; the count is taken either way.
inline bool platform_call_services() {
    return --calls_before_service <= 0 || (interrupt_flag && pic_attention);
}
inline void charge_platform_call() {
    if (platform_call_services()) charged_service();
}

// The ISA bus's first 1 KiB of ports, where every standard device sits:
// each port's handler and functions, straight from the table (an open bus
// port reads 0xFF; a device stepped after every access has functions that
// note it first). Ports above it are looked for among the ranges.
struct PortEntry {
    PortHandler* handler;
    PortReadFn read;
    PortWriteFn write;
};
constexpr uint16_t table_ports = 0x400;
extern std::array<PortEntry, table_ports> port_entries;
uint8_t port_read_above_table(uint16_t port);
void port_write_above_table(uint16_t port, uint8_t value);

inline uint8_t port_read(uint16_t port) {
    if (port >= table_ports) return port_read_above_table(port);
    const PortEntry& e = port_entries[port];
    return e.read(e.handler, port);
}

inline void port_write(uint16_t port, uint8_t value) {
    if (port >= table_ports) return port_write_above_table(port, value);
    const PortEntry& e = port_entries[port];
    e.write(e.handler, port, value);
}

// Runs vector n as an interrupt entry: IF clear inside, restored after.
void call_vector(uint8_t n, Regs& r);

// After a wait on a real clock: the due events of the devices that catch up
// run one by one, oldest first, each stepped at its own time and its
// interrupt delivered, while no other device is stepped.
void catch_up(uint64_t now);

}  // namespace pc
