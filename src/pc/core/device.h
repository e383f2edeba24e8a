// SPDX-License-Identifier: MIT
// Inside the machine: how devices hook into time, ports and waiting.
// Not for the door: it sees devices only through ports and interrupts.
#pragma once

#include <cstdint>

namespace pc {

constexpr uint64_t no_event = UINT64_MAX;

// On a real clock an idle machine wakes at least this often.
constexpr uint64_t catch_up_window_us = 1'000'000;

// A descriptor that idle() waits on for a real clock.
struct WaitFd {
    int fd = -1;
    bool read = false;
    bool write = false;
};

class Device {
public:
    virtual ~Device() = default;
    // Acts on everything that is due up to now (machine time).
    virtual void step(uint64_t now_us) = 0;
    // The next moment the device needs a step without outside input.
    virtual uint64_t next_event_us() { return no_event; }
    // True for a device whose events need not wake a machine asleep on a
    // real clock (the timer): they wait for the next wake-up, at most
    // catch_up_window_us, and then run one by one, in their order, each
    // with its interrupt delivered, before anything else of the wake-up.
    virtual bool catches_up() const { return false; }
    // Descriptors whose readiness is an event; returns how many it wrote.
    virtual int wait_fds(WaitFd* out, int max) {
        (void)out;
        (void)max;
        return 0;
    }
};

class PortHandler {
public:
    virtual ~PortHandler() = default;
    virtual uint8_t port_read(uint16_t port) = 0;
    virtual void port_write(uint16_t port, uint8_t value) = 0;
};

// Devices are stepped in the order they were added. The machine holds 16
// devices and 16 port ranges: one more ends the program with code 1 and a
// message on standard error.
void add_device(Device* d);
void remove_device(Device* d);

// Unmapped ports read 0xFF (open ISA bus); writes to them go nowhere.
// A device behind the ports is stepped after every access to them, unless
// it asks for its own steps with step_after_access (only after the
// accesses that leave it work).
void map_ports(uint16_t first, uint16_t count, PortHandler* h, bool step_every_access = true);

// The same, with the handler's own functions called straight from the port
// dispatch (no virtual call on every access): for a final handler class.
using PortReadFn = uint8_t (*)(PortHandler*, uint16_t);
using PortWriteFn = void (*)(PortHandler*, uint16_t, uint8_t);
void map_ports(uint16_t first, uint16_t count, PortHandler* h, bool step_every_access, PortReadFn read,
               PortWriteFn write);
// The same with a function pair for each port of the range (reads[i] and
// writes[i] answer first + i), so a register's access needs no decoding of
// its port: for a final handler class that steps itself.
void map_port_functions(uint16_t first, uint16_t count, PortHandler* h, const PortReadFn* reads,
                        const PortWriteFn* writes);
template <class T>
void map_ports_of(uint16_t first, uint16_t count, T* h, bool step_every_access = true) {
    map_ports(
        first, count, h, step_every_access,
        [](PortHandler* p, uint16_t port) -> uint8_t { return static_cast<T*>(p)->T::port_read(port); },
        [](PortHandler* p, uint16_t port, uint8_t v) { static_cast<T*>(p)->T::port_write(port, v); });
}
// True when a device already answers at one of the ports.
bool ports_in_use(uint16_t first, uint16_t count);
void step_after_access(Device* d);
// Something outside the machine changed what a device sees (a simulated
// caller typed, a test moved a modem line): every device gets its step at
// the next service point.
void step_devices_soon();

// The interrupt controller as the machine asks it at a service point with
// IF set: the highest request it may deliver now (-1 for none), and the
// acknowledgement that puts that request in service and names its vector.
// The 8259 plugs itself in when it is reset; until then no IRQ is delivered.
struct InterruptController {
    int (*deliverable)();
    uint8_t (*acknowledge)(int irq);
};
void set_interrupt_controller(const InterruptController* controller);

// Machine time of the current service point. Every port access runs right
// after one, so a port handler reads the time of its access here.
extern uint64_t service_time_us;
void unmap_ports(uint16_t first, uint16_t count);

// Wakes a real-clock idle() early, from a device that learned of an event
// outside its descriptors (a signal handler, for instance). Async-signal-safe.
void wake_idle();

}  // namespace pc
