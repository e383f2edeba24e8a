// SPDX-License-Identifier: MIT
#include "pc/core/machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "pc/core/clock.h"
#include "pc/core/device.h"
#include "pc/core/machine_internal.h"
#include "pc/core/state_reset.h"

namespace pc {

namespace {

uint8_t open_bus_read(PortHandler*, uint16_t) { return 0xFF; }
void open_bus_write(PortHandler*, uint16_t, uint8_t) {}

constexpr std::array<PortEntry, table_ports> every_port_open() {
    std::array<PortEntry, table_ports> t{};
    for (auto& e : t) e = {nullptr, open_bus_read, open_bus_write};
    return t;
}

}  // namespace

std::array<PortEntry, table_ports> port_entries = every_port_open();
bool pic_attention = true;
uint64_t service_time_us = 0;
int calls_before_service = 0;
int calls_kept = 0;

namespace {

constexpr int max_devices = 16;
constexpr int max_port_ranges = 16;
constexpr int max_exit_hooks = 8;
constexpr int max_wait_fds = 16;
// A PC has 8 priority levels; delivery cannot nest deeper than that.
constexpr int max_interrupt_nesting = 8;

Device* devices[max_devices];
int device_count = 0;

struct PortRange {
    uint16_t first;
    uint16_t count;
    PortHandler* handler;
    PortReadFn read;
    PortWriteFn write;
    // A function pair for each port (null: read and write for all of them).
    const PortReadFn* reads;
    const PortWriteFn* writes;
    Device* device;  // the device behind the ports, stepped after an access
    bool step_every_access;  // false: the device asks for its steps itself
    PortReadFn read_at(uint16_t port) const { return reads ? reads[port - first] : read; }
    PortWriteFn write_at(uint16_t port) const { return writes ? writes[port - first] : write; }
};
PortRange port_ranges[max_port_ranges];
int port_range_count = 0;

// The range at each port of the table (null: open bus).
const PortRange* port_table[table_ports];

uint8_t touched_read(PortHandler* h, uint16_t port);
void touched_write(PortHandler* h, uint16_t port, uint8_t value);

// The first range mapped wins a port that two ranges share.
void rebuild_port_table() {
    for (auto& t : port_table) t = nullptr;
    for (int i = 0; i < port_range_count; ++i) {
        const PortRange& r = port_ranges[i];
        for (uint32_t p = r.first; p < uint32_t{r.first} + r.count && p < table_ports; ++p)
            if (!port_table[p]) port_table[p] = &r;
    }
    for (uint16_t p = 0; p < table_ports; ++p) {
        const PortRange* r = port_table[p];
        if (!r) port_entries[p] = {nullptr, open_bus_read, open_bus_write};
        else if (r->step_every_access) port_entries[p] = {r->handler, touched_read, touched_write};
        else port_entries[p] = {r->handler, r->read_at(p), r->write_at(p)};
    }
}

// What an access through map_ports without functions of its own calls.
uint8_t virtual_read(PortHandler* h, uint16_t port) { return h->port_read(port); }
void virtual_write(PortHandler* h, uint16_t port, uint8_t value) { h->port_write(port, value); }

void (*exit_hooks[max_exit_hooks])();
int exit_hook_count = 0;

bool stepping = false;
int nesting = 0;
// Replaying the events a real-clock wait slept through: no device but the
// one replayed is stepped meanwhile, so nothing of the wake-up overtakes them.
bool catching_up = false;

// The devices are stepped when one of them is due, after a port access
// (the device touched may have work at once), and otherwise every
// poll_interval_us while the machine is busy, when the lines' descriptors
// are looked at. Between those a platform call only delivers interrupts,
// and on a real clock reads the clock only every few calls.
constexpr uint64_t poll_interval_us = 50;
constexpr int real_clock_read_calls = 256;
uint64_t next_due_us = 0;
bool step_soon = true;
uint64_t last_real_now_us = 0;
// Devices whose ports were touched since their last step.
Device* touched[max_devices];
int touched_count = 0;
Clock* clock_seen = nullptr;
bool clock_is_simulated = false;

// Out of line, as the slow paths below: the port and platform-call paths
// that reach them stay small.
[[gnu::noinline]] void touch(Device* d) {
    device_wants_service();
    if (!d) {
        step_soon = true;
        return;
    }
    for (int i = 0; i < touched_count; ++i)
        if (touched[i] == d) return;
    if (touched_count < max_devices) touched[touched_count++] = d;
    else step_soon = true;
}

void step_touched(uint64_t now) {
    if (stepping) return;
    stepping = true;
    // A device's step may touch ports of its own; what it touches waits
    // for the next call.
    Device* list[max_devices];
    const int n = touched_count;
    for (int i = 0; i < n; ++i) list[i] = touched[i];
    touched_count = 0;
    for (int i = 0; i < n; ++i) list[i]->step(now);
    // A simulated clock meets to the microsecond a deadline that the access
    // brought forward (a read that restarts a time-out).
    if (clock_is_simulated) {
        for (int i = 0; i < n; ++i) {
            const uint64_t t = list[i]->next_event_us();
            if (t < next_due_us) next_due_us = t;
        }
    }
    stepping = false;
}
// Interrupts delivered so far: an idle() whose first service delivered one
// returns at once, so the main line sees what the handler did.
uint64_t delivered = 0;
// The count when the last idle() returned. One delivered since then came
// at a call of the main line's own, maybe after its last look at what the
// handler fills (a key taken between the door's look and its idle): that
// idle() returns at once too, and the main line looks again.
uint64_t delivered_at_idle_end = 0;
// The 8259, once boot or a fixture plugs it in after the reset.
const InterruptController* controller = nullptr;

// Self-pipe that wakes a blocked idle() from a signal handler.
int wake_pipe[2] = {-1, -1};

void open_wake_pipe() {
    if (wake_pipe[0] >= 0) return;
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
    }
}

void drain_wake_pipe() {
    char buf[64];
    while (wake_pipe[0] >= 0 && read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

uint64_t next_device_event();

// On a real clock the devices' own deadlines are asked for only right
// before a wait (the lines push out what they hold then); while busy, a
// deadline is met at the next poll, which the devices' timing allows for.
// A simulated clock meets every deadline to the microsecond, so a run is
// the same every time.
void step_devices(uint64_t now) {
    if (stepping) return;
    stepping = true;
    step_soon = false;
    touched_count = 0;
    for (int i = 0; i < device_count; ++i) devices[i]->step(now);
    next_due_us = now + poll_interval_us;
    if (clock_is_simulated) {
        const uint64_t next = next_device_event();
        if (next < next_due_us) next_due_us = next;
    }
    stepping = false;
}

void deliver_interrupts() {
    while (interrupt_flag && pic_attention && nesting < max_interrupt_nesting) {
        const int irq = controller ? controller->deliverable() : -1;
        if (irq < 0) {
            pic_attention = false;
            return;
        }
        const uint8_t vector = controller->acknowledge(irq);
        Regs r;
        ++delivered;
        ++nesting;
        call_vector(vector, r);
        --nesting;
    }
}

uint64_t next_device_event() {
    uint64_t next = no_event;
    for (int i = 0; i < device_count; ++i) {
        const uint64_t t = devices[i]->next_event_us();
        if (t < next) next = t;
    }
    return next;
}

// When a wait on a real clock must end: at the first event of a device that
// does not catch up, and no later than a window after now while a device
// that catches up has one.
uint64_t real_wait_deadline(uint64_t now) {
    uint64_t exact = no_event;
    uint64_t deferred = no_event;
    for (int i = 0; i < device_count; ++i) {
        const uint64_t t = devices[i]->next_event_us();
        uint64_t& slot = devices[i]->catches_up() ? deferred : exact;
        if (t < slot) slot = t;
    }
    if (deferred == no_event) return exact;
    const uint64_t window_end = now + catch_up_window_us;
    const uint64_t late = deferred > window_end ? deferred : window_end;
    return late < exact ? late : exact;
}

// The earliest due event of the devices that catch up, and its device.
Device* first_catch_up(uint64_t now, uint64_t& at) {
    Device* first = nullptr;
    at = no_event;
    for (int i = 0; i < device_count; ++i) {
        if (!devices[i]->catches_up()) continue;
        const uint64_t t = devices[i]->next_event_us();
        if (t <= now && t < at) {
            at = t;
            first = devices[i];
        }
    }
    return first;
}

// A wait on a real clock ends at its deadline, not at the kernel's
// convenience: the default slack of 50 us would outlast the waits for a
// UART's timing events. A kernel that refuses keeps its default.
constexpr unsigned long wait_slack_ns = 1000;
bool slack_set = false;

void wait_real(uint64_t deadline) {
    open_wake_pipe();
    if (!slack_set) {
        prctl(PR_SET_TIMERSLACK, wait_slack_ns);
        slack_set = true;
    }
    pollfd fds[max_wait_fds + 1];
    int n = 0;
    if (wake_pipe[0] >= 0) fds[n++] = {wake_pipe[0], POLLIN, 0};
    for (int i = 0; i < device_count && n < max_wait_fds; ++i) {
        WaitFd w[4];
        const int k = devices[i]->wait_fds(w, 4);
        for (int j = 0; j < k && n < max_wait_fds; ++j) {
            short ev = 0;
            if (w[j].read) ev |= POLLIN;
            if (w[j].write) ev |= POLLOUT;
            fds[n++] = {w[j].fd, ev, 0};
        }
    }
    timespec ts{};
    timespec* tp = nullptr;
    if (deadline != no_event) {
        const uint64_t now = clock().now_us();
        const uint64_t wait = deadline > now ? deadline - now : 0;
        ts.tv_sec = static_cast<time_t>(wait / 1000000);
        ts.tv_nsec = static_cast<long>((wait % 1000000) * 1000);
        tp = &ts;
    }
    // The wake pipe is read only when a signal wrote to it: a caller's key
    // goes on to its receiver without a system call in the way.
    if (ppoll(fds, static_cast<nfds_t>(n), tp, nullptr) > 0 && wake_pipe[0] >= 0 && (fds[0].revents & POLLIN))
        drain_wake_pipe();
    last_real_now_us = clock().now_us();
}

void wait_for_event(uint64_t limit) {
    const uint64_t before = delivered;
    // Every device gets its step, at the time now, before the machine
    // decides to wait.
    step_soon = true;
    last_real_now_us = clock().now_us();
    service();
    if (delivered != before) return;
    const uint64_t now = clock().now_us();
    const bool simulated = clock().simulated();
    uint64_t next = simulated ? next_device_event() : real_wait_deadline(now);
    if (limit < next) next = limit;
    if (next <= now) return;
    if (simulated) {
        clock().advance_to(next);
    } else {
        wait_real(next);
        catch_up(clock().now_us());
        // What ended the wait (a descriptor, a device's deadline) is the
        // devices' to see now, however short the wait was.
        step_soon = true;
    }
    service();
}

void idle_until(uint64_t limit) {
    // A handler that waits during a catch-up ends it: the machine runs on,
    // and what is left falls due at the next step as usual.
    catching_up = false;
    if (delivered == delivered_at_idle_end) wait_for_event(limit);
    delivered_at_idle_end = delivered;
}

}  // namespace

void catch_up(uint64_t now) {
    catching_up = true;
    uint64_t at = 0;
    while (catching_up) {
        Device* d = first_catch_up(now, at);
        if (!d) break;
        service_time_us = at;
        d->step(at);
        if (interrupt_flag && pic_attention) deliver_interrupts();
    }
    catching_up = false;
}

namespace {

// The tables are sized for the machine that boot builds: one that outgrows
// them is a fault of the build, and the program must not run with a device
// missing.
[[noreturn]] void table_full(const char* what, int room) {
    std::fprintf(stderr, "quorvath: the machine has room for %d %s, and one more was added\n", room, what);
    program_exit(1);
}

}  // namespace

void add_device(Device* d) {
    step_soon = true;
    device_wants_service();
    for (int i = 0; i < device_count; ++i)
        if (devices[i] == d) return;
    if (device_count == max_devices) table_full("devices", max_devices);
    devices[device_count++] = d;
}

void remove_device(Device* d) {
    for (int i = 0; i < touched_count; ++i) {
        if (touched[i] == d) {
            touched[i] = touched[--touched_count];
            break;
        }
    }
    for (int i = 0; i < device_count; ++i) {
        if (devices[i] == d) {
            for (int j = i + 1; j < device_count; ++j) devices[j - 1] = devices[j];
            --device_count;
            return;
        }
    }
}

void map_ports(uint16_t first, uint16_t count, PortHandler* h, bool step_every_access, PortReadFn read,
               PortWriteFn write) {
    unmap_ports(first, count);
    Device* device = step_every_access ? dynamic_cast<Device*>(h) : nullptr;
    if (port_range_count == max_port_ranges) table_full("port ranges", max_port_ranges);
    port_ranges[port_range_count++] = {first, count, h, read, write, nullptr, nullptr, device, step_every_access};
    rebuild_port_table();
}

void map_port_functions(uint16_t first, uint16_t count, PortHandler* h, const PortReadFn* reads,
                        const PortWriteFn* writes) {
    unmap_ports(first, count);
    if (port_range_count == max_port_ranges) table_full("port ranges", max_port_ranges);
    port_ranges[port_range_count++] = {first, count, h, nullptr, nullptr, reads, writes, nullptr, false};
    rebuild_port_table();
}

void map_ports(uint16_t first, uint16_t count, PortHandler* h, bool step_every_access) {
    map_ports(first, count, h, step_every_access, virtual_read, virtual_write);
}

bool ports_in_use(uint16_t first, uint16_t count) {
    for (int i = 0; i < port_range_count; ++i) {
        const PortRange& r = port_ranges[i];
        if (first < r.first + r.count && r.first < first + count) return true;
    }
    return false;
}

void step_after_access(Device* d) { touch(d); }

void step_devices_soon() {
    step_soon = true;
    device_wants_service();
}

void unmap_ports(uint16_t first, uint16_t count) {
    for (int i = 0; i < port_range_count; ++i) {
        if (port_ranges[i].first == first && port_ranges[i].count == count) {
            for (int j = i + 1; j < port_range_count; ++j) port_ranges[j - 1] = port_ranges[j];
            --port_range_count;
            rebuild_port_table();
            return;
        }
    }
}

namespace {

// A device stepped after every access: its touch, then its handler.
uint8_t touched_read(PortHandler* h, uint16_t port) {
    const PortRange& r = *port_table[port];
    touch(r.device);
    return r.read_at(port)(h, port);
}

void touched_write(PortHandler* h, uint16_t port, uint8_t value) {
    const PortRange& r = *port_table[port];
    touch(r.device);
    r.write_at(port)(h, port, value);
}

const PortRange* range_above_table(uint16_t port) {
    for (int i = 0; i < port_range_count; ++i) {
        const PortRange& r = port_ranges[i];
        if (port >= r.first && port - r.first < r.count) return &r;
    }
    return nullptr;
}

}  // namespace

uint8_t port_read_above_table(uint16_t port) {
    const PortRange* r = range_above_table(port);
    if (!r) return 0xFF;
    if (r->step_every_access) touch(r->device);
    return r->read_at(port)(r->handler, port);
}

void port_write_above_table(uint16_t port, uint8_t value) {
    const PortRange* r = range_above_table(port);
    if (!r) return;
    if (r->step_every_access) touch(r->device);
    r->write_at(port)(r->handler, port, value);
}

void wake_idle() {
    if (wake_pipe[1] >= 0) {
        const char b = 1;
        const ssize_t n = write(wake_pipe[1], &b, 1);
        (void)n;
    }
}

void set_interrupt_controller(const InterruptController* c) { controller = c; }

void stop_real_time() {
    clock().step_from_now();
    clock_changed();
}

void clock_changed() { clock_seen = nullptr; }

// The machine's clock, and whether it is simulated, asked of a clock only
// when it was set.
static Clock& machine_clock() {
    if (!clock_seen) {
        clock_seen = &clock();
        clock_is_simulated = clock_seen->simulated();
    }
    return *clock_seen;
}

// Services the machine at the current time: a real clock is read once
// its calls are used up (a step in between uses the last reading, a few
// microseconds old at most).
static void service_at(Clock& c) {
    uint64_t now;
    calls_before_service += calls_kept;
    calls_kept = 0;
    if (clock_is_simulated) {
        now = c.now_us();
        calls_before_service = 1;
    } else {
        if (calls_before_service <= 0) {
            calls_before_service = real_clock_read_calls;
            last_real_now_us = c.now_us();
        }
        now = last_real_now_us;
    }
    service_time_us = now;
    // A catch-up delivers only the replayed events' interrupts.
    if (!catching_up) {
        if (step_soon || now >= next_due_us) step_devices(now);
        else if (touched_count) step_touched(now);
    }
    if (interrupt_flag && pic_attention) deliver_interrupts();
    if (step_soon || touched_count > 0) device_wants_service();
}

[[gnu::noinline]] void charged_service() {
    Clock& c = machine_clock();
    if (clock_is_simulated) c.advance_to(c.now_us() + platform_call_cost_us);
    service_at(c);
}

void service() { service_at(machine_clock()); }

void idle() { idle_until(no_event); }

void sleep_ms(uint32_t ms) {
    const uint64_t deadline = clock().now_us() + static_cast<uint64_t>(ms) * 1000;
    service();
    while (clock().now_us() < deadline) idle_until(deadline);
}

uint64_t now_us() { return clock().now_us(); }

void at_program_exit(void (*fn)()) {
    if (exit_hook_count < max_exit_hooks) exit_hooks[exit_hook_count++] = fn;
}

namespace {
int ending_code = 0;
}  // namespace

int exit_code() { return ending_code; }

void program_exit(int code) {
    ending_code = code;
    while (exit_hook_count > 0) {
        void (*fn)() = exit_hooks[--exit_hook_count];
        fn();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

namespace {

// Forgets every device and port mapping (boot starts from nothing). The
// exit hooks stay: the program registers them once, some before boot.
void machine_reset() {
    for (auto& d : devices) d = nullptr;
    device_count = 0;
    for (auto& r : port_ranges) r = PortRange{};
    port_range_count = 0;
    rebuild_port_table();
    stepping = false;
    step_soon = true;
    next_due_us = 0;
    last_real_now_us = 0;
    for (auto& d : touched) d = nullptr;
    touched_count = 0;
    clock_seen = nullptr;
    clock_is_simulated = false;
    controller = nullptr;
    nesting = 0;
    catching_up = false;
    delivered = 0;
    delivered_at_idle_end = 0;
    pic_attention = true;
    calls_before_service = 0;
    calls_kept = 0;
    service_time_us = 0;
    ending_code = 0;
    open_wake_pipe();
}

const ResetEntry machine_reset_entry{ResetRank::core, machine_reset};

}  // namespace

}  // namespace pc
