// SPDX-License-Identifier: MIT
#include "pc/core/cpu.h"

#include <string>
#include <vector>

#include "pc/core/machine_fixture.h"
#include "pc/chips/pic.h"

namespace pc {
namespace {

// Exercises the simulated CPU's interrupt flag, its vector table and int86(), on the fixture's
// small machine. Each test plugs plain functions into a vector, calls it and reads what they left
// in the registers or in the file-level `events` and `if_seen`. Those two outlive a test, so
// SetUp() resets them. Later tests bring in the 8259 for a hardware interrupt and the simulated
// clock for the cost of a call.
constexpr uint8_t test_vector = 0x60;  // a user vector nothing else uses
constexpr int test_irq = 3;            // COM2's line, unused in these tests
// A set bit masks its line: 0xF7 is 1111 0111, so bit 3 alone is open and timer ticks stay out.
constexpr uint8_t only_irq3_unmasked = 0xF7;

std::vector<std::string> events;
// Starts true so that a handler that never ran cannot pass for one entered with interrupts off.
bool if_seen = true;

void record_if(Regs& r) {
    if_seen = interrupts_enabled();
    r.ax = 0x1234;
}

class CpuTest : public test::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        events.clear();
        if_seen = true;
    }
};

TEST_F(CpuTest, Int86EntersWithInterruptsOffAndRestoresTheFlag) {
    set_vector(test_vector, record_if);
    for (bool enabled : {true, false}) {
        if (enabled) sti();
        else cli();
        Regs r;
        int86(test_vector, r);
        EXPECT_FALSE(if_seen) << "caller had IF " << enabled;
        EXPECT_EQ(interrupts_enabled(), enabled);
        EXPECT_EQ(r.ax, 0x1234) << "the handler's registers come back";
    }
}

// A handler that enables interrupts does not leave them on for its caller.
void enables_interrupts(Regs&) { sti(); }

TEST_F(CpuTest, FlagIsRestoredEvenWhenTheHandlerChangedIt) {
    set_vector(test_vector, enables_interrupts);
    // Starts with the flag clear, so that the handler's sti() is a change int86() has to undo.
    cli();
    Regs r;
    int86(test_vector, r);
    EXPECT_FALSE(interrupts_enabled());
}

TEST_F(CpuTest, UnsetVectorIsAnIret) {
    set_vector(test_vector, nullptr);
    // A null handler reads back as a callable one, so a hook can chain to whatever it saved
    // without a null check.
    ASSERT_NE(get_vector(test_vector), nullptr);
    Regs r;
    r.ax = 0xBEEF;
    r.dx = 0x0102;
    int86(test_vector, r);
    EXPECT_EQ(r.ax, 0xBEEF);
    EXPECT_EQ(r.dx, 0x0102);
}

// Each hook needs its own saved vector: with one shared between them, inner_hook would end up
// calling itself.
Handler saved_inner = nullptr;
Handler saved_outer = nullptr;

void base_handler(Regs& r) {
    events.push_back("base " + std::to_string(r.ah()));
    r.bx = 0x00BA;
}
void inner_hook(Regs& r) {
    events.push_back("inner " + std::to_string(r.ah()));
    if (r.ah() == 1) return;  // answered here, not passed on
    saved_inner(r);
}
void outer_hook(Regs& r) {
    events.push_back("outer " + std::to_string(r.ah()));
    saved_outer(r);
}

TEST_F(CpuTest, HooksChainToTheVectorTheySaved) {
    set_vector(test_vector, base_handler);
    saved_inner = get_vector(test_vector);
    set_vector(test_vector, inner_hook);
    // Saves inner_hook, since the vector already points there; calls therefore run outer, inner,
    // base.
    saved_outer = get_vector(test_vector);
    set_vector(test_vector, outer_hook);

    Regs r;
    r.set_ah(2);
    int86(test_vector, r);
    EXPECT_EQ(events, (std::vector<std::string>{"outer 2", "inner 2", "base 2"}));
    EXPECT_EQ(r.bx, 0x00BA);

    events.clear();
    r.set_ah(1);
    int86(test_vector, r);
    EXPECT_EQ(events, (std::vector<std::string>{"outer 1", "inner 1"}));

    // Unhooking in reverse order puts each saved vector back.
    set_vector(test_vector, saved_outer);
    set_vector(test_vector, saved_inner);
    events.clear();
    // AH is still 1, which inner_hook would have answered itself, so reaching the base handler
    // shows that both hooks are gone.
    int86(test_vector, r);
    EXPECT_EQ(events, (std::vector<std::string>{"base 1"}));
}

TEST_F(CpuTest, InterruptsOffGuardNestsAndRestores) {
    sti();
    {
        InterruptsOff outer;
        EXPECT_FALSE(interrupts_enabled());
        {
            InterruptsOff inner;
            EXPECT_FALSE(interrupts_enabled());
        }
        // A guard puts back the state it found instead of simply enabling, or the inner one would
        // open interrupts inside the outer one's scope.
        EXPECT_FALSE(interrupts_enabled()) << "the inner guard found IF clear";
    }
    EXPECT_TRUE(interrupts_enabled());
    cli();
    { InterruptsOff g; }
    EXPECT_FALSE(interrupts_enabled());
}

void irq3_handler(Regs&) {
    events.push_back(interrupts_enabled() ? "irq3 with IF" : "irq3");
    // Without the end-of-interrupt the 8259 counts IRQ 3 as still in service and holds back
    // further requests from it and from lower priorities.
    outb(pic_port::command, pic_eoi);
}
void software_handler(Regs&) { events.push_back("int60"); }

TEST_F(CpuTest, Int86DeliversAPendingInterruptFirst) {
    set_vector(irq_base_vector + test_irq, irq3_handler);
    set_vector(test_vector, software_handler);
    outb(pic_port::mask, only_irq3_unmasked);
    cli();
    // A short pulse: the rising edge is latched as a request, which stays pending though the line
    // is low again before interrupts are enabled.
    pic::set_line(test_irq, true);
    pic::set_line(test_irq, false);
    Regs r;
    int86(test_vector, r);
    EXPECT_EQ(events, (std::vector<std::string>{"int60"})) << "held while IF is clear";
    sti();
    int86(test_vector, r);
    EXPECT_EQ(events, (std::vector<std::string>{"int60", "irq3", "int60"}))
        << "delivered before the call, entered with IF clear";
    EXPECT_TRUE(interrupts_enabled());
}

TEST_F(CpuTest, EveryPlatformCallCostsSimulatedTime) {
    const uint64_t t0 = now_us();
    (void)inb(0x80);
    outb(0x80, 0);
    Regs r;
    int86(test_vector, r);
    // One inb, one outb and one int86 make three charges; the exact match also shows that now_us()
    // itself costs nothing.
    EXPECT_EQ(now_us() - t0, 3 * platform_call_cost_us);
}

// No device answers at 0x0300, and an undriven bus reads as all ones.
TEST_F(CpuTest, UnmappedPortReadsOpenBus) { EXPECT_EQ(inb(0x0300), 0xFF); }

}  // namespace
}  // namespace pc
