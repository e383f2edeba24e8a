// SPDX-License-Identifier: MIT
#include "pc/chips/pic.h"

#include <string>
#include <vector>

#include "pc/core/machine_fixture.h"

namespace pc {
namespace {

// OCW3 commands as the door's code would write them.
constexpr uint8_t ocw3_read_irr = pic::ocw::ocw3_flag | pic::ocw::read_irr;
constexpr uint8_t ocw3_read_isr = pic::ocw::ocw3_flag | pic::ocw::read_isr;
// The level to end goes into the low three bits, as in specific_eoi | 5.
constexpr uint8_t specific_eoi = pic::ocw::eoi | pic::ocw::specific;

// Initialisation words: an AT (cascade, ICW4) and an XT (single, ICW4).
constexpr uint8_t icw1_at = 0x11;
// Differs from the AT's word in bit 1, which says there is a single chip. No ICW3 follows then, so
// the XT's list is one word shorter.
constexpr uint8_t icw1_xt = 0x13;
// The vector for IRQ 0; the others follow on, so IRQ 4 comes out at 0x0C.
constexpr uint8_t icw2_vector_base = 0x08;
constexpr uint8_t icw3_slave_on_irq2 = 0x04;
constexpr uint8_t icw4_8086 = 0x01;

constexpr uint8_t all_masked = 0xFF;

uint8_t bit(int irq) { return static_cast<uint8_t>(1u << irq); }

// The handlers can reach this only as a global. PicTest::SetUp empties it, so each test reads its
// own log.
std::vector<std::string> events;
// Per IRQ: whether its handler sends a non-specific EOI before returning,
// and what it does in between.
bool sends_eoi[8];
void (*during[8])();

// A handler is given nothing but the registers, so its IRQ number is built in as a template
// argument. The EOI comes last: whatever during[] raises finds this IRQ still in service.
template <int Irq>
void logging_handler(Regs&) {
    events.push_back("irq" + std::to_string(Irq));
    if (during[Irq]) during[Irq]();
    if (sends_eoi[Irq]) outb(pic_port::command, pic_eoi);
}

// Needs the numbers at compile time, hence the sequence: for 0 to 7 it points vector
// irq_base_vector + n at the handler built for n.
template <int... Irqs>
void install_handlers(std::integer_sequence<int, Irqs...>) {
    (set_vector(static_cast<uint8_t>(irq_base_vector + Irqs), logging_handler<Irqs>), ...);
}

// The rising edge latches the request and it stays latched when the line drops. Lowering the line
// again lets the next call make a new edge.
void pulse(int irq) {
    pic::set_line(irq, true);
    pic::set_line(irq, false);
}

class PicTest : public test::MachineTest {
protected:
    // The base set-up comes first because it prepares the machine whose vectors and mask are
    // changed here.
    void SetUp() override {
        MachineTest::SetUp();
        events.clear();
        for (int i = 0; i < 8; ++i) {
            sends_eoi[i] = true;
            during[i] = nullptr;
        }
        install_handlers(std::make_integer_sequence<int, 8>{});
        // The timer stays masked so that only the test's requests arrive.
        outb(pic_port::mask, all_masked);
    }
    // A set bit in the mask blocks its IRQ. For {2, 4, 7} the bits 04, 10 and 80 are cleared from
    // FF, which leaves 6B. The whole mask is replaced, so an IRQ opened earlier and not listed
    // again is closed.
    static void unmask(std::initializer_list<int> irqs) {
        uint8_t m = all_masked;
        for (int i : irqs) m = static_cast<uint8_t>(m & ~bit(i));
        outb(pic_port::mask, m);
    }
    using Log = std::vector<std::string>;
};

TEST_F(PicTest, FixedPriorityLowestNumberFirst) {
    unmask({2, 4, 7});
    // With interrupts off all three requests gather first, raised in the reverse of the order in
    // which they must be served.
    cli();
    pulse(7);
    pulse(4);
    pulse(2);
    EXPECT_EQ(pic::irr(), bit(2) | bit(4) | bit(7));
    sti();
    service();
    EXPECT_EQ(events, (Log{"irq2", "irq4", "irq7"}));
    EXPECT_EQ(pic::irr(), 0);
    EXPECT_EQ(pic::isr(), 0);
}

TEST_F(PicTest, MaskedRequestWaitsUntilUnmasked) {
    unmask({4});
    pulse(3);
    service();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(pic::irr() & bit(3), bit(3)) << "the request stays latched";
    unmask({3, 4});
    service();
    EXPECT_EQ(events, (Log{"irq3"}));
}

TEST_F(PicTest, HeldLineRequestsOnceEdgesRequestAgain) {
    unmask({3});
    pic::set_line(3, true);
    service();
    pic::set_line(3, true);  // still high: no new edge
    service();
    EXPECT_EQ(events, (Log{"irq3"}));
    pic::set_line(3, false);
    service();
    EXPECT_EQ(events.size(), 1u);
    pic::set_line(3, true);
    service();
    EXPECT_EQ(events, (Log{"irq3", "irq3"}));
}

TEST_F(PicTest, RequestsRaisedWithInterruptsOffWaitForSti) {
    unmask({5});
    cli();
    pulse(5);
    service();
    (void)inb(0x80);
    // Neither service() nor a port access may deliver while interrupts are off; after sti() the
    // same port read is enough to see the handler run.
    EXPECT_TRUE(events.empty());
    sti();
    (void)inb(0x80);
    EXPECT_EQ(events, (Log{"irq5"}));
}

TEST_F(PicTest, WithoutEoiTheLevelAndLowerOnesWaitHigherOnesPass) {
    unmask({2, 4, 6});
    sends_eoi[4] = false;
    pulse(4);
    service();
    EXPECT_EQ(pic::isr(), bit(4));
    pulse(4);
    pulse(6);
    service();
    EXPECT_EQ(events, (Log{"irq4"})) << "IRQ4 in service blocks 4 and 6";
    pulse(2);
    service();
    EXPECT_EQ(events, (Log{"irq4", "irq2"}));
    // Set back before the second IRQ 4 runs; otherwise that one would stay in service too and IRQ
    // 6 would never get its turn.
    sends_eoi[4] = true;
    // Pays the EOI that the first handler left out. IRQ 2 has already sent its own, so IRQ 4 is
    // the highest in service and is the one ended.
    outb(pic_port::command, pic_eoi);
    service();
    EXPECT_EQ(events, (Log{"irq4", "irq2", "irq4", "irq6"}));
    EXPECT_EQ(pic::isr(), 0);
}

// IRQ5's handler enables interrupts, then IRQ1 (higher) and IRQ6 (lower)
// arrive: IRQ1 nests inside it, IRQ6 waits for its EOI.
void irq5_reenables() {
    sti();
    pulse(1);
    pulse(6);
    (void)inb(0x80);
    events.push_back("irq5 done");
}

TEST_F(PicTest, HigherPriorityNestsInsideAHandlerThatRunsSti) {
    unmask({1, 5, 6});
    during[5] = irq5_reenables;
    pulse(5);
    service();
    // IRQ 6 was raised before "irq5 done" but logs after it, since IRQ 5 sends its EOI only once
    // during[] has returned.
    EXPECT_EQ(events, (Log{"irq5", "irq1", "irq5 done", "irq6"}));
    EXPECT_EQ(pic::isr(), 0);
    EXPECT_TRUE(interrupts_enabled());
}

// Without sti() in the handler nothing nests, whatever its priority.
void irq5_keeps_if_clear() {
    pulse(1);
    (void)inb(0x80);
    events.push_back("irq5 done");
}

TEST_F(PicTest, NothingNestsWhileTheHandlerKeepsInterruptsOff) {
    unmask({1, 5});
    during[5] = irq5_keeps_if_clear;
    pulse(5);
    service();
    // IRQ 1 outranks IRQ 5 and the PIC would let it through, but the processor's interrupt flag is
    // off until the handler returns.
    EXPECT_EQ(events, (Log{"irq5", "irq5 done", "irq1"}));
}

TEST_F(PicTest, NonSpecificEoiEndsTheHighestInService) {
    // Calling acknowledge directly puts levels in service without running a handler, so no EOI is
    // sent behind the test's back. IRQ 3 comes second, as a nested interrupt would, and is the
    // first one ended.
    pic::acknowledge(5);
    pic::acknowledge(3);
    ASSERT_EQ(pic::isr(), bit(3) | bit(5));
    outb(pic_port::command, pic_eoi);
    EXPECT_EQ(pic::isr(), bit(5));
    outb(pic_port::command, pic_eoi);
    EXPECT_EQ(pic::isr(), 0);
    outb(pic_port::command, pic_eoi);  // nothing in service: harmless
    EXPECT_EQ(pic::isr(), 0);
}

TEST_F(PicTest, SpecificEoiEndsTheNamedLevel) {
    pic::acknowledge(5);
    pic::acknowledge(3);
    // Ends 5 although 3 ranks higher; a non-specific EOI would have ended 3.
    outb(pic_port::command, specific_eoi | 5);
    EXPECT_EQ(pic::isr(), bit(3));
    outb(pic_port::command, specific_eoi | 7);  // not in service: no change
    EXPECT_EQ(pic::isr(), bit(3));
    outb(pic_port::command, specific_eoi | 3);
    EXPECT_EQ(pic::isr(), 0);
}

TEST_F(PicTest, AcknowledgeGivesVectorIrqPlus8) {
    pulse(4);
    EXPECT_EQ(pic::acknowledge(4), 0x0C);
    EXPECT_EQ(pic::irr(), 0);
    EXPECT_EQ(pic::isr(), bit(4));
}

TEST_F(PicTest, PortsReadMaskIrrAndIsr) {
    outb(pic_port::mask, 0x5A);
    EXPECT_EQ(inb(pic_port::mask), 0x5A);
    pulse(6);
    pulse(2);
    // Moves IRQ 2 from requested to in service while 6 stays requested, so the two registers
    // differ and a read of the wrong one shows.
    pic::acknowledge(2);
    outb(pic_port::command, ocw3_read_irr);
    EXPECT_EQ(inb(pic_port::command), bit(6));
    outb(pic_port::command, ocw3_read_isr);
    EXPECT_EQ(inb(pic_port::command), bit(2));
    EXPECT_EQ(inb(pic_port::command), bit(2)) << "the choice stays until the next OCW3";
}

TEST_F(PicTest, ResetLeavesTheBiosMask) {
    // The fixture has already written its own mask, so a new reset is needed to see the one the
    // machine starts with.
    state_reset();
    set_clock(&clock_);
    pic::install();
    EXPECT_EQ(pic::imr(), pic::bios_mask);
    EXPECT_EQ(inb(pic_port::mask), pic::bios_mask);
    EXPECT_EQ(pic::irr(), 0);
    EXPECT_EQ(pic::isr(), 0);
}

TEST_F(PicTest, OutOfRangeLinesAreIgnored) {
    pic::set_line(-1, true);
    pic::set_line(8, true);
    EXPECT_EQ(pic::irr(), 0);
}

struct InitCase {
    const char* name;
    std::vector<uint8_t> words;  // ICW2 onwards, on the mask port
};

// After initialisation the next write to the mask port is the mask, however
// many words the ICW1 announced.
TEST_F(PicTest, InitialisationThenMask) {
    for (const InitCase& c : {InitCase{"at", {icw2_vector_base, icw3_slave_on_irq2, icw4_8086}},
                              InitCase{"xt", {icw2_vector_base, icw4_8086}}}) {
        // Puts a level in service so that the check below has something for ICW1 to clear.
        pic::acknowledge(3);
        // Three words mean that an ICW3 is among them, so the count alone picks the matching ICW1.
        outb(pic_port::command, c.words.size() == 3 ? icw1_at : icw1_xt);
        EXPECT_EQ(pic::imr(), 0) << c.name << ": ICW1 clears the mask";
        EXPECT_EQ(pic::isr(), 0) << c.name;
        for (uint8_t w : c.words) outb(pic_port::mask, w);
        // If the chip expected one word too many it would swallow this write, and the mask would
        // not read FC.
        outb(pic_port::mask, 0xFC);
        EXPECT_EQ(pic::imr(), 0xFC) << c.name;
    }
}

}  // namespace
}  // namespace pc
