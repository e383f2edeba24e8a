// SPDX-License-Identifier: MIT
// The machine's tables: a device or a port range past their room stops the
// program at once instead of being dropped. Its waiting: the timer ticks
// that a wait on a real clock slept through run one by one when it wakes,
// before anything else of the wake-up, and a descriptor that ended the wait
// is read before the wait returns. Its interrupt delivery: through
// whatever controller is plugged in. Its platform calls on a real clock:
// a device with work is stepped at the next call, and the clock is read
// every so many calls all the same.
#include "pc/core/machine.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

#include "pc/chips/uart.h"
#include "pc/core/device.h"
#include "pc/core/machine_fixture.h"
#include "pc/board/line_sim.h"

namespace pc {
namespace {

constexpr int table_room = 16;

struct Nothing final : Device, PortHandler {
    void step(uint64_t) override {}
    uint8_t port_read(uint16_t) override { return 0; }
    void port_write(uint16_t, uint8_t) override {}
};

class MachineTables : public test::MachineTest {
protected:
    // What the bare machine already holds: it must not count against the test.
    void SetUp() override {
        MachineTest::SetUp();
        state_reset();
        set_clock(&clock_);
    }
    Nothing parts[table_room + 1];
};

TEST_F(MachineTables, TheSeventeenthDeviceStopsTheProgram) {
    for (int i = 0; i < table_room; ++i) add_device(&parts[i]);
    add_device(&parts[0]);  // the same device again takes no room
    EXPECT_EXIT(add_device(&parts[table_room]), testing::ExitedWithCode(1), "room for 16 devices");
}

TEST_F(MachineTables, TheSeventeenthPortRangeStopsTheProgram) {
    constexpr uint16_t first = 0x100;
    constexpr uint16_t span = 8;
    for (int i = 0; i < table_room; ++i) map_ports(static_cast<uint16_t>(first + i * span), span, &parts[i]);
    map_ports(first, span, &parts[1]);  // remapping a range replaces it
    EXPECT_EQ(port_read(first), 0);
    EXPECT_EXIT(map_ports(static_cast<uint16_t>(first + table_room * span), span, &parts[table_room]),
                testing::ExitedWithCode(1), "room for 16 port ranges");
}

// A port handler that answers with its own number and keeps the last write.
struct Answering final : PortHandler {
    explicit Answering(uint8_t id) : id(id) {}
    uint8_t port_read(uint16_t port) override { return static_cast<uint8_t>(id + (port & 0x07)); }
    void port_write(uint16_t port, uint8_t value) override {
        last_port = port;
        last_value = value;
    }
    uint8_t id;
    uint16_t last_port = 0;
    uint8_t last_value = 0;
};

class PortDispatch : public test::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        state_reset();
        set_clock(&clock_);
    }
};

// The standard ports go through a table, the rest through the ranges: both
// reach the handler with the port as it was accessed, by either mapping.
TEST_F(PortDispatch, PortsBelowAndAboveTheTableReachTheirHandlers) {
    Answering low(0x10), high(0x20), straddling(0x30);
    map_ports(0x3E8, 8, &low);
    map_ports(0xD000, 8, &high);
    map_ports_of(0x3FC, 8, &straddling);  // half in the table, half above it
    EXPECT_EQ(port_read(0x3EA), 0x12);
    EXPECT_EQ(port_read(0xD005), 0x25);
    EXPECT_EQ(port_read(0x3FD), 0x35);
    EXPECT_EQ(port_read(0x402), 0x32);
    port_write(0x3EC, 0x0B);
    port_write(0xD007, 0x55);
    EXPECT_EQ(low.last_port, 0x3EC);
    EXPECT_EQ(low.last_value, 0x0B);
    EXPECT_EQ(high.last_port, 0xD007);
    EXPECT_EQ(high.last_value, 0x55);
    EXPECT_EQ(port_read(0x3E7), 0xFF) << "just below a range: open bus";
    EXPECT_EQ(port_read(0xD008), 0xFF) << "just above one";
}

// A PORT word's UART may overlap a standard one: the range mapped first
// answers, and unmapping it uncovers the other.
TEST_F(PortDispatch, TheFirstRangeMappedWinsAnOverlap) {
    Answering first(0x40), second(0x50);
    map_ports(0x2F0, 16, &first);
    map_ports(0x2F8, 8, &second);
    EXPECT_EQ(port_read(0x2F9), 0x41);
    unmap_ports(0x2F0, 16);
    EXPECT_EQ(port_read(0x2F9), 0x51);
    EXPECT_EQ(port_read(0x2F1), 0xFF);
}

constexpr uint16_t com1 = 0x3F8;
constexpr int com1_irq = 4;
constexpr uint64_t us_per_s = 1000000;

Handler saved_timer = nullptr;
std::vector<uint64_t> tick_times;  // machine time at each tick handler
std::vector<bool> tick_saw_byte;   // the UART held a received byte then
bool wait_in_handler = false;

void recording_timer(Regs& r) {
    tick_times.push_back(service_time_us);
    tick_saw_byte.push_back(inb(com1 + UartReg::lsr) & Lsr::data_ready);
    if (wait_in_handler && tick_times.size() == 1) sleep_ms(1);
    saved_timer(r);
}

class CatchUpTest : public test::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        tick_times.clear();
        tick_saw_byte.clear();
        wait_in_handler = false;
        sim_line::attach_uart(com1, com1_irq, UartKind::ns16550a, 0);
        saved_timer = get_vector(vec_timer);
        set_vector(vec_timer, recording_timer);
    }
};

// The machine slept a second, and a caller's byte ended the sleep.
TEST_F(CatchUpTest, TicksSleptThroughRunOneByOneAtTheirOwnTimesBeforeTheWakeUp) {
    clock_.advance_to(us_per_s);
    sim_line::caller_send("A");
    catch_up(now_us());
    ASSERT_EQ(tick_times.size(), 18u) << "each tick its own handler, none merged";
    for (size_t i = 0; i < tick_times.size(); ++i) {
        EXPECT_EQ(tick_times[i], pit::tick_time_us(i + 1)) << "tick " << i + 1;
        EXPECT_FALSE(tick_saw_byte[i]) << "tick " << i + 1 << " fell due before the byte arrived";
    }
    EXPECT_EQ(pit::bios_ticks(), 18u);
    service();
    EXPECT_TRUE(inb(com1 + UartReg::lsr) & Lsr::data_ready) << "the byte lands after the ticks";
    EXPECT_EQ(tick_times.size(), 18u) << "nothing was left for the next step";
}

TEST_F(CatchUpTest, WithInterruptsOffTheTicksMergeAsOnTheMachine) {
    clock_.advance_to(us_per_s);
    cli();
    catch_up(now_us());
    EXPECT_TRUE(tick_times.empty());
    sti();
    service();
    EXPECT_EQ(tick_times.size(), 1u);
}

// A handler that waits hands the machine back to its usual steps: what
// was still due arrives as one tick, as on a CPU a long handler holds.
TEST_F(CatchUpTest, AHandlerThatWaitsEndsTheCatchUp) {
    wait_in_handler = true;
    clock_.advance_to(us_per_s);
    catch_up(now_us());
    ASSERT_EQ(tick_times.size(), 2u);
    EXPECT_EQ(tick_times[0], pit::tick_time_us(1));
    EXPECT_EQ(pit::bios_ticks(), 2u);
}

TEST_F(CatchUpTest, NothingDueNothingRuns) {
    clock_.advance_to(pit::tick_time_us(1) - 1);
    catch_up(now_us());
    EXPECT_TRUE(tick_times.empty());
}

// A controller with one request: the machine must take it from here, not
// from the 8259 behind the fixture.
namespace one_request {
constexpr uint8_t vector = 0x60;
int pending = -1;
int acknowledged = -1;
int handled = 0;
int deliverable() { return pending; }
uint8_t acknowledge(int irq) {
    acknowledged = irq;
    pending = -1;
    return vector;
}
void handler(Regs&) { ++handled; }
constexpr InterruptController controller{deliverable, acknowledge};
}  // namespace one_request

TEST_F(MachineTables, InterruptsComeFromThePluggedInController) {
    one_request::pending = 5;
    one_request::acknowledged = -1;
    one_request::handled = 0;
    set_vector(one_request::vector, one_request::handler);
    set_interrupt_controller(&one_request::controller);
    pic_attention = true;
    service();
    const int handled = one_request::handled;
    const int acknowledged = one_request::acknowledged;
    pic::install();  // the 8259 again, for what runs after
    EXPECT_EQ(acknowledged, 5);
    EXPECT_EQ(handled, 1) << "once, through the vector the acknowledgement named";
}

void wake_from_alarm(int) { wake_idle(); }

// On a real clock an idle machine does not wake for each tick: a wait that
// something else ends finds the ticks it slept through, and runs them all.
TEST(RealClockIdle, TicksWaitForTheWakeUpAndAllRun) {
    RealClock real;
    test::bare_machine(real);
    sti();
    tick_times.clear();
    tick_saw_byte.clear();
    wait_in_handler = false;
    sim_line::attach_uart(com1, com1_irq, UartKind::ns16550a, 0);
    saved_timer = get_vector(vec_timer);
    set_vector(vec_timer, recording_timer);

    struct sigaction wake {}, before {};
    wake.sa_handler = wake_from_alarm;
    sigemptyset(&wake.sa_mask);
    sigaction(SIGALRM, &wake, &before);
    itimerval in_300ms{};
    in_300ms.it_value.tv_usec = 300000;
    setitimer(ITIMER_REAL, &in_300ms, nullptr);
    idle();
    const uint64_t woke = now_us();
    sigaction(SIGALRM, &before, nullptr);

    ASSERT_GE(woke, 300000u) << "no tick ended the wait";
    EXPECT_LT(woke, catch_up_window_us) << "the alarm did";
    ASSERT_GE(tick_times.size(), 5u);
    EXPECT_EQ(pit::bios_ticks(), tick_times.size()) << "none merged";
    for (size_t i = 0; i < tick_times.size(); ++i) EXPECT_EQ(tick_times[i], pit::tick_time_us(i + 1));
    state_reset();
}

// A real clock that stands still, so that no deadline falls due while the
// machine waits: what ends a wait is the descriptor alone.
class StoppedRealClock final : public Clock {
public:
    uint64_t now_us() override { return 0; }
    DateTime local_time() override { return test::default_start(); }
    bool simulated() const override { return false; }
    void advance_to(uint64_t) override {}
};

// A device on a pipe whose byte comes in right after its step before the
// wait, as a caller's key comes while the machine settles down to wait.
struct PipeDevice final : Device {
    int fds[2] = {-1, -1};
    bool written = false;
    bool taken = false;
    void step(uint64_t) override {
        char b;
        if (read(fds[0], &b, 1) == 1) taken = true;
        if (!written) written = write(fds[1], "k", 1) == 1;
    }
    int wait_fds(WaitFd* out, int max) override {
        if (max < 1) return 0;
        out[0] = {fds[0], true, false};
        return 1;
    }
};

// However short the wait that a descriptor ended, its device looks at it
// before idle() returns: the caller's key is not left for another round.
TEST(RealClockIdle, ADescriptorThatEndsAWaitIsReadBeforeIdleReturns) {
    StoppedRealClock stopped;
    test::bare_machine(stopped);
    PipeDevice pipe_device;
    ASSERT_EQ(pipe2(pipe_device.fds, O_NONBLOCK | O_CLOEXEC), 0);
    add_device(&pipe_device);
    idle();
    EXPECT_TRUE(pipe_device.written);
    EXPECT_TRUE(pipe_device.taken);
    state_reset();
    for (int fd : pipe_device.fds) close(fd);
}

// A real clock that stands still and counts its readings.
class CountingRealClock final : public Clock {
public:
    uint64_t now_us() override {
        ++readings;
        return 0;
    }
    DateTime local_time() override { return test::default_start(); }
    bool simulated() const override { return false; }
    void advance_to(uint64_t) override {}
    int readings = 0;
};

struct CountingDevice final : Device {
    void step(uint64_t) override { ++steps; }
    int steps = 0;
};

constexpr uint16_t open_bus_port = 0x300;
constexpr int calls_between_readings = 256;

// Before the call named, a device asks for a step: it gets it at that call
// and no other, and the clock is read at the first call and every 256th
// after it as if nothing had asked.
TEST(RealClockCalls, ADeviceWithWorkIsSteppedAtTheNextCallAndTheClockKeepsItsCadence) {
    const int asks_before_call[] = {2, 3, 100, 256, 257, 258, 400, 513};
    constexpr int calls = 600;
    for (const int ask : asks_before_call) {
        SCOPED_TRACE(ask);
        CountingRealClock counting;
        state_reset();
        set_clock(&counting);
        CountingDevice device;
        add_device(&device);
        std::vector<int> stepped_at, read_at;
        for (int call = 1; call <= calls; ++call) {
            if (call == ask) step_devices_soon();
            const int steps = device.steps, readings = counting.readings;
            inb(open_bus_port);
            if (device.steps != steps) stepped_at.push_back(call);
            if (counting.readings != readings) read_at.push_back(call);
        }
        EXPECT_EQ(stepped_at, (std::vector<int>{1, ask}));
        std::vector<int> cadence;
        for (int call = 1; call <= calls; call += calls_between_readings) cadence.push_back(call);
        EXPECT_EQ(read_at, cadence);
        state_reset();
    }
}

}  // namespace
}  // namespace pc
