// SPDX-License-Identifier: MIT
// The UART at register level, against the 8259: what a driver programs and
// what it must see back, on a simulated clock.
#include "pc/chips/uart.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/board/line_sim.h"
#include "pc/core/machine.h"
#include "pc/core/machine_internal.h"
#include "pc/chips/pic.h"
#include "pc/line/line_flow.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"

namespace pc {
namespace {

constexpr uint16_t com1 = 0x3F8;
constexpr int com1_irq = 4;
constexpr uint8_t com1_bit = 1u << com1_irq;
constexpr uint64_t char_2400_us = 4167;  // 10 bits at 2400 bps, rounded up

class UartTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_reset();
        set_clock(&clock_);
        pic::install();
        // Requests stay latched in IRR where the tests look for them.
        cli();
    }
    void TearDown() override {
        sti();
        set_clock(nullptr);
    }

    Uart& make(UartKind kind = UartKind::ns16550a, uint32_t bps = 0) {
        return sim_line::attach_uart(com1, com1_irq, kind, bps);
    }
    uint8_t in(uint16_t reg) { return inb(static_cast<uint16_t>(com1 + reg)); }
    void out(uint16_t reg, uint8_t v) { outb(static_cast<uint16_t>(com1 + reg), v); }

    // A rising edge reached the 8259 since the last look.
    bool edge() {
        if (!(pic::irr() & com1_bit)) return false;
        pic::acknowledge(com1_irq);
        outb(pic_port::command, pic_eoi);
        return true;
    }
    // Runs the machine microsecond by microsecond until the clock reads t.
    void run_until(uint64_t t) {
        while (now_us() < t) {
            clock_.advance_to(now_us() + 1);
            service();
        }
    }
    void run_for(uint64_t us) { run_until(now_us() + us); }

    SimClock clock_{DateTime{}};
};

TEST(UartTiming, FrameTimeFollowsDivisorAndLineControl) {
    struct Row {
        uint16_t divisor;
        uint8_t lcr;
        uint64_t us;
    };
    const Row rows[] = {
        {48, Lcr::eight_n_1, 4167},                        // 10 bits at 2400
        {1, Lcr::eight_n_1, 87},                           // 10 bits at 115200
        {12, Lcr::eight_n_1, 1042},                        // 9600
        {12, 0x02 | Lcr::parity_enable, 1042},             // 7E1: still 10 bits
        {12, Lcr::eight_n_1 | Lcr::two_stop_bits, 1146},   // 8N2: 11 bits
        {12, 0x00 | Lcr::two_stop_bits, 782},              // 5N1.5: 7.5 bits
        {0, Lcr::eight_n_1, 5688889},                      // divisor 0 counts as 65536
    };
    for (const Row& r : rows) EXPECT_EQ(char_time_us(r.divisor, r.lcr), r.us) << r.divisor << " " << int(r.lcr);
    EXPECT_EQ(divisor_for(2400), 48);
    EXPECT_EQ(divisor_for(115200), 1);
    EXPECT_EQ(divisor_for(4000000), 1);
    EXPECT_EQ(divisor_for(33600), 3);  // nearest: 38400
    EXPECT_EQ(divisor_for(1), 0xFFFF);
}

TEST_F(UartTest, ResetStateAndDivisorLatch) {
    Uart& u = make(UartKind::ns16550a, 2400);
    EXPECT_EQ(u.char_time(), char_2400_us);
    EXPECT_EQ(in(UartReg::ier), 0);
    EXPECT_EQ(in(UartReg::iir), Iir::no_interrupt);
    EXPECT_EQ(in(UartReg::lcr), Lcr::eight_n_1);
    EXPECT_EQ(in(UartReg::mcr), 0);
    EXPECT_EQ(in(UartReg::lsr), Lsr::thr_empty | Lsr::tx_empty);
    out(UartReg::lcr, Lcr::dlab | Lcr::eight_n_1);
    EXPECT_EQ(in(UartReg::dll), 48);
    EXPECT_EQ(in(UartReg::dlm), 0);
    out(UartReg::dll, 12);  // 9600: the pace follows the divisor
    out(UartReg::lcr, Lcr::eight_n_1);
    EXPECT_EQ(u.char_time(), 1042u);
}

// The machine's port table holds a function pair for each register: every
// port must reach its own register, as the chip's own port_read and
// port_write decode it, in both directions and on both sides of DLAB.
TEST_F(UartTest, EachPortOfThePortTableReachesItsOwnRegister) {
    struct Row {
        const char* name;
        uint8_t lcr;
        uint16_t reg;  // written, then read back at the same offset
        uint8_t value;
        uint8_t read_mask;
        uint8_t expected;
    };
    const Row rows[] = {
        {"ier", Lcr::eight_n_1, UartReg::ier, Ier::received_data | Ier::line_status, 0xFF,
         Ier::received_data | Ier::line_status},
        {"dll", Lcr::dlab | Lcr::eight_n_1, UartReg::dll, 0x12, 0xFF, 0x12},
        {"dlm", Lcr::dlab | Lcr::eight_n_1, UartReg::dlm, 0x34, 0xFF, 0x34},
        {"fcr shows in iir", Lcr::eight_n_1, UartReg::fcr, Fcr::enable, Iir::fifos_enabled, Iir::fifos_enabled},
        {"lcr", Lcr::eight_n_1, UartReg::lcr, Lcr::even_parity | Lcr::parity_enable | Lcr::eight_n_1, 0xFF,
         Lcr::even_parity | Lcr::parity_enable | Lcr::eight_n_1},
        {"mcr", Lcr::eight_n_1, UartReg::mcr, Mcr::dtr | Mcr::out1, 0xFF, Mcr::dtr | Mcr::out1},
        {"scr", Lcr::eight_n_1, UartReg::scr, 0xA5, 0xFF, 0xA5},
    };
    for (const Row& row : rows) {
        for (const bool table_writes : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (table_writes ? ", written through the table" : ", read through it"));
            Uart& u = make();
            const uint16_t port = static_cast<uint16_t>(com1 + row.reg);
            out(UartReg::lcr, row.lcr);
            if (table_writes) port_write(port, row.value);
            else u.port_write(port, row.value);
            const uint8_t read = table_writes ? u.port_read(port) : port_read(port);
            EXPECT_EQ(read & row.read_mask, row.expected);
        }
    }
}

// With every source pending at once, IIR reports them by priority, and each
// clears by its own action.
TEST_F(UartTest, IirReportsSourcesByPriority) {
    for (UartKind kind : {UartKind::ns8250, UartKind::ns16450, UartKind::ns16550a}) {
        SCOPED_TRACE(static_cast<int>(kind));
        SetUp();
        make(kind, 2400);
        sim_line::caller_send("AB");  // the second byte overruns a one-byte RBR
        run_for(2 * char_2400_us + 10);
        sim_line::set_cts(false);
        run_for(10);
        out(UartReg::ier, Ier::mask);  // enabling THRE with THR empty raises it

        EXPECT_EQ(in(UartReg::iir), Iir::line_status);
        const uint8_t lsr = in(UartReg::lsr);
        EXPECT_EQ(lsr & (Lsr::overrun | Lsr::data_ready), Lsr::overrun | Lsr::data_ready);
        EXPECT_EQ(in(UartReg::iir), Iir::received_data);
        EXPECT_EQ(in(UartReg::rbr), 'B');  // without FIFOs the new byte overwrote RBR
        EXPECT_EQ(in(UartReg::iir), Iir::thr_empty);
        EXPECT_EQ(in(UartReg::iir), Iir::modem_status);  // reading IIR cleared THRE
        EXPECT_EQ(in(UartReg::msr) & (Msr::delta_cts | Msr::cts), Msr::delta_cts);
        EXPECT_EQ(in(UartReg::iir), Iir::no_interrupt);
    }
}

// The registers' values as the 8250 and 16550A datasheets print them, in
// hex: a wrong constant in the model cannot move these with it.
namespace datasheet {
constexpr uint8_t out2 = 0x08;              // MCR bit 3
constexpr uint8_t dlab_8n1 = 0x83;          // LCR: DLAB and 8N1
constexpr uint8_t lcr_8n1 = 0x03;
constexpr uint8_t fifos_on = 0x07;          // FCR: enable, clear both FIFOs, trigger 1
constexpr uint8_t fifos_on_trigger_14 = 0xC7;
constexpr uint8_t long_fifos_on = 0x21;     // 16750 FCR: enable, 64 bytes (with DLAB)
}  // namespace datasheet

// IIR for each source, with and without FIFOs, and INTRPT beside it: the
// output is high exactly when IIR bit 0 says an interrupt is pending.
TEST_F(UartTest, IirValuesAsTheDatasheetsGiveThem) {
    struct Row {
        const char* what;
        UartKind kind;
        uint8_t fcr;
        bool fcr_with_dlab;
        uint8_t ier;
        const char* typed;  // by the caller at 2400 bps
        uint64_t wait_chars;
        bool cts_drop;
        uint8_t iir;
    };
    const Row rows[] = {
        {"8250 after reset", UartKind::ns8250, 0x00, false, 0x00, "", 0, false, 0x01},
        {"16550A after reset", UartKind::ns16550a, 0x00, false, 0x00, "", 0, false, 0x01},
        {"16550A FIFOs on, nothing pending", UartKind::ns16550a, datasheet::fifos_on, false, 0x00, "", 0, false, 0xC1},
        {"16750 64-byte FIFOs on", UartKind::ti16750, datasheet::long_fifos_on, true, 0x00, "", 0, false, 0xE1},
        {"16450 overrun: line status", UartKind::ns16450, 0x00, false, 0x05, "AB", 2, false, 0x06},
        {"16550A overrun: line status", UartKind::ns16550a, datasheet::fifos_on, false, 0x05,
         "0123456789abcdefg", 17, false, 0xC6},
        {"16450 received data", UartKind::ns16450, 0x00, false, 0x01, "A", 1, false, 0x04},
        {"16550A received data at trigger 1", UartKind::ns16550a, datasheet::fifos_on, false, 0x01, "A", 1, false,
         0xC4},
        {"16550A character time-out below trigger 14", UartKind::ns16550a, datasheet::fifos_on_trigger_14, false,
         0x01, "abc", 8, false, 0xCC},
        {"16450 THR empty", UartKind::ns16450, 0x00, false, 0x02, "", 0, false, 0x02},
        {"16550A THR empty", UartKind::ns16550a, datasheet::fifos_on, false, 0x02, "", 0, false, 0xC2},
        {"8250 modem status: CTS dropped", UartKind::ns8250, 0x00, false, 0x08, "", 1, true, 0x00},
        {"16550A modem status: CTS dropped", UartKind::ns16550a, datasheet::fifos_on, false, 0x08, "", 1, true,
         0xC0},
        {"received data pending but not enabled", UartKind::ns16450, 0x00, false, 0x0C, "A", 1, false, 0x01},
        {"overrun and data pending, only data enabled", UartKind::ns16450, 0x00, false, 0x01, "AB", 2, false, 0x04},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Uart& u = make(r.kind, 2400);
        if (r.fcr_with_dlab) out(UartReg::lcr, datasheet::dlab_8n1);
        out(UartReg::fcr, r.fcr);
        out(UartReg::lcr, datasheet::lcr_8n1);
        out(UartReg::mcr, datasheet::out2);
        sim_line::caller_send(r.typed);
        if (r.cts_drop) sim_line::set_cts(false);
        run_for(r.wait_chars * char_2400_us + 10);
        // With THR empty from reset, a THRE enable raises that source at once:
        // a row that wants another source enables THRE only beside it.
        out(UartReg::ier, r.ier);
        EXPECT_EQ(u.interrupt_output(), (r.iir & 0x01) == 0);
        EXPECT_EQ(in(UartReg::iir), r.iir);
    }
}

TEST_F(UartTest, LsrValuesAsTheDatasheetsGiveThem) {
    struct Row {
        const char* what;
        UartKind kind;
        const char* typed;  // by the caller at 2400 bps
        uint64_t wait_chars;
        const char* sent;  // written to THR at once
        uint8_t lsr;
        uint8_t lsr_again;  // the errors cleared by the first read
    };
    const Row rows[] = {
        {"after reset", UartKind::ns8250, "", 0, "", 0x60, 0x60},
        {"a byte received", UartKind::ns16450, "A", 1, "", 0x61, 0x61},
        {"overrun of a one-byte RBR", UartKind::ns16450, "AB", 2, "", 0x63, 0x61},
        {"overrun of the 16-byte FIFO", UartKind::ns16550a, "0123456789abcdefg", 17, "", 0x63, 0x61},
        {"one byte in the shift register", UartKind::ns16450, "", 0, "A", 0x20, 0x20},
        {"THR and shift register full", UartKind::ns16450, "", 0, "AB", 0x00, 0x00},
        {"receiving while sending", UartKind::ns16450, "A", 1, "AB", 0x01, 0x01},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        make(r.kind, 2400);
        if (r.kind == UartKind::ns16550a) out(UartReg::fcr, datasheet::fifos_on);
        sim_line::caller_send(r.typed);
        run_for(r.wait_chars * char_2400_us + 10);
        for (const char* c = r.sent; *c; ++c) out(UartReg::thr, static_cast<uint8_t>(*c));
        EXPECT_EQ(in(UartReg::lsr), r.lsr);
        EXPECT_EQ(in(UartReg::lsr), r.lsr_again);
    }
}

// The sim line starts with DCD, DSR and CTS high and RI low.
TEST_F(UartTest, MsrValuesAsTheDatasheetsGiveThem) {
    struct Row {
        const char* what;
        uint8_t mcr;
        bool dcd, dsr, cts, ri;
        bool ri_falls;  // RI raised, then dropped
        uint8_t msr;
        uint8_t msr_again;  // the deltas cleared by the first read
    };
    const Row rows[] = {
        {"a line from power-on", 0x00, true, true, true, false, false, 0xB0, 0xB0},
        {"DCD and DSR dropped", 0x00, false, false, true, false, false, 0x1A, 0x10},
        {"CTS dropped", 0x00, true, true, false, false, false, 0xA1, 0xA0},
        {"RI rising sets no delta", 0x00, true, true, true, true, false, 0xF0, 0xF0},
        {"RI's trailing edge", 0x00, true, true, true, false, true, 0xB4, 0xB0},
        {"loopback, every output on", 0x1F, true, true, true, false, false, 0xF0, 0xF0},
        {"loopback, every output off", 0x10, true, true, true, false, false, 0x0B, 0x00},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        make(UartKind::ns16550a, 2400);
        out(UartReg::mcr, r.mcr);
        sim_line::set_dcd(r.dcd);
        sim_line::set_dsr(r.dsr);
        sim_line::set_cts(r.cts);
        if (r.ri_falls) {
            sim_line::set_ri(true);
            run_for(5);
        }
        sim_line::set_ri(r.ri);
        run_for(5);
        EXPECT_EQ(in(UartReg::msr), r.msr);
        EXPECT_EQ(in(UartReg::msr), r.msr_again);
    }
}

// IER keeps bits 3-0 only; with DLAB set its address reads the divisor's
// high byte (300 bps: 0180h).
TEST_F(UartTest, IerValuesAsTheDatasheetsGiveThem) {
    struct Row {
        uint8_t written;
        uint8_t read;
    };
    const Row rows[] = {{0x00, 0x00}, {0x05, 0x05}, {0x0F, 0x0F}, {0xF0, 0x00}, {0xFF, 0x0F}};
    for (UartKind kind : {UartKind::ns8250, UartKind::ns16550a}) {
        SCOPED_TRACE(uart_model(kind).name);
        make(kind, 300);
        for (const Row& r : rows) {
            out(UartReg::ier, r.written);
            EXPECT_EQ(in(UartReg::ier), r.read) << std::hex << int(r.written);
        }
        out(UartReg::lcr, datasheet::dlab_8n1);
        EXPECT_EQ(in(UartReg::dll), 0x80);
        EXPECT_EQ(in(UartReg::dlm), 0x01);
        out(UartReg::lcr, datasheet::lcr_8n1);
        EXPECT_EQ(in(UartReg::ier), 0x0F);
    }
}

TEST_F(UartTest, ThreClearedByIirReadOrByWritingThr) {
    make();
    out(UartReg::mcr, Mcr::out2);
    out(UartReg::ier, Ier::thr_empty);
    EXPECT_TRUE(edge());
    EXPECT_EQ(in(UartReg::iir), Iir::thr_empty);
    EXPECT_EQ(in(UartReg::iir), Iir::no_interrupt);
    // Re-enabling raises it again; a byte written to THR clears it, and the
    // byte leaving THR raises it once more.
    out(UartReg::ier, 0);
    out(UartReg::ier, Ier::thr_empty);
    EXPECT_TRUE(edge());
    sim_line::caller_stop_reading(0);  // the line takes nothing: THR stays full
    out(UartReg::thr, 'x');            // into the shift register, where it waits
    out(UartReg::thr, 'y');
    EXPECT_EQ(in(UartReg::iir), Iir::no_interrupt);
    EXPECT_FALSE(in(UartReg::lsr) & Lsr::thr_empty);
    edge();
    sim_line::caller_resume_reading();
    run_for(10);
    EXPECT_TRUE(edge());
    EXPECT_EQ(in(UartReg::iir), Iir::thr_empty);
    EXPECT_EQ(sim_line::caller_received(), "xy");
}

TEST_F(UartTest, Out2GatesTheInterruptLine) {
    Uart& u = make();
    out(UartReg::ier, Ier::thr_empty);
    EXPECT_FALSE(u.interrupt_output());
    EXPECT_FALSE(edge());
    EXPECT_EQ(in(UartReg::iir), Iir::thr_empty);  // pending inside the chip all the same
    out(UartReg::ier, 0);
    out(UartReg::ier, Ier::thr_empty);
    out(UartReg::mcr, Mcr::dtr | Mcr::rts | Mcr::out2);
    EXPECT_TRUE(u.interrupt_output());
    EXPECT_TRUE(edge());
    out(UartReg::mcr, Mcr::dtr | Mcr::rts);
    EXPECT_FALSE(u.interrupt_output());
    out(UartReg::mcr, Mcr::dtr | Mcr::rts | Mcr::out2);
    EXPECT_TRUE(edge());
}

// The 8259 latches edges: a source that stays pending raises no second
// request, until the driver turns the enables off and on again.
TEST_F(UartTest, IerToggleGivesAFreshEdgeForAPendingSource) {
    make();
    out(UartReg::fcr, Fcr::enable | Fcr::trigger_1);
    out(UartReg::mcr, Mcr::out2);
    out(UartReg::ier, Ier::received_data);
    sim_line::caller_send("ab");
    run_for(2);
    EXPECT_TRUE(edge());
    EXPECT_EQ(in(UartReg::rbr), 'a');
    run_for(2);
    EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::received_data);  // 'b' keeps it pending
    EXPECT_FALSE(edge());
    out(UartReg::ier, 0);
    out(UartReg::ier, Ier::received_data);
    EXPECT_TRUE(edge());
    EXPECT_EQ(in(UartReg::rbr), 'b');
    EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::no_interrupt);
}

TEST_F(UartTest, FifoDetectionAndScratchRegisterByKind) {
    struct Row {
        UartKind kind;
        uint8_t iir_fifo_bits;
        uint8_t scratch_read;
    };
    const Row rows[] = {
        {UartKind::ns8250, 0x00, 0xFF},
        {UartKind::ns16450, 0x00, 0x5A},
        {UartKind::ns16550a, Iir::fifos_enabled, 0x5A},
        {UartKind::ti16750, Iir::fifos_enabled, 0x5A},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.kind));
        make(r.kind);
        out(UartReg::fcr, Fcr::enable | Fcr::trigger_14);
        EXPECT_EQ(in(UartReg::iir), r.iir_fifo_bits | Iir::no_interrupt);
        out(UartReg::scr, 0x5A);
        EXPECT_EQ(in(UartReg::scr), r.scratch_read);
        out(UartReg::fcr, 0);
        EXPECT_EQ(in(UartReg::iir), Iir::no_interrupt);
    }
}

// How many bytes the receive FIFO holds before the next one overruns, and
// what IIR says, after an FCR write with or without DLAB.
TEST_F(UartTest, FifoDepthByModelAndTheLongFifoUnderDlab) {
    struct Row {
        UartKind kind;
        uint8_t fcr;
        bool dlab;
        uint8_t iir_fifo_bits;
        size_t holds;
    };
    const Row rows[] = {
        {UartKind::ns16450, Fcr::enable | Fcr::long_fifo, true, 0x00, 1},
        {UartKind::ns16550a, Fcr::enable, false, Iir::fifos_enabled, 16},
        {UartKind::ns16550a, Fcr::enable | Fcr::long_fifo, true, Iir::fifos_enabled, 16},
        {UartKind::ti16750, Fcr::enable, false, Iir::fifos_enabled, 16},
        {UartKind::ti16750, Fcr::enable | Fcr::long_fifo, false, Iir::fifos_enabled, 16},  // bit 5 needs DLAB
        {UartKind::ti16750, Fcr::enable | Fcr::long_fifo, true, Iir::fifos_enabled | Iir::long_fifo, 64},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(uart_model(r.kind).name) + (r.dlab ? " with DLAB" : ""));
        make(r.kind, 0);
        if (r.dlab) out(UartReg::lcr, Lcr::dlab | Lcr::eight_n_1);
        out(UartReg::fcr, r.fcr);
        out(UartReg::lcr, Lcr::eight_n_1);
        EXPECT_EQ(in(UartReg::iir), r.iir_fifo_bits | Iir::no_interrupt);
        const std::string bytes(r.holds + 1, 'f');
        sim_line::caller_send(bytes.data(), r.holds);
        run_for(2);
        EXPECT_FALSE(in(UartReg::lsr) & Lsr::overrun);
        sim_line::caller_send("!");
        run_for(2);
        // An unpaced receiver waits for room rather than overrun; the byte
        // is still the line's.
        EXPECT_EQ(sim_line::caller_pending(), 1u);
        size_t got = 0;
        while (in(UartReg::lsr) & Lsr::data_ready) {
            in(UartReg::rbr);
            ++got;
            run_for(1);
        }
        EXPECT_EQ(got, r.holds + 1);
    }
}

// Only DLAB changes the 16750's depth back, and it keeps the trigger
// levels of the depth in force.
TEST_F(UartTest, LongFifoTriggerLevels) {
    struct Row {
        uint8_t trigger;
        size_t level;
    };
    for (const Row r : {Row{Fcr::trigger_1, 1}, Row{Fcr::trigger_4, 16}, Row{Fcr::trigger_8, 32},
                        Row{Fcr::trigger_14, 56}}) {
        SCOPED_TRACE(r.level);
        make(UartKind::ti16750, 0);
        out(UartReg::lcr, Lcr::dlab | Lcr::eight_n_1);
        out(UartReg::fcr, Fcr::enable | Fcr::long_fifo | r.trigger);
        out(UartReg::lcr, Lcr::eight_n_1);
        out(UartReg::ier, Ier::received_data);
        const std::string bytes(r.level, 'q');
        sim_line::caller_send(bytes.data(), r.level - 1);
        run_for(2);
        EXPECT_EQ(in(UartReg::iir) & Iir::source_mask, Iir::no_interrupt);
        sim_line::caller_send("q");
        run_for(2);
        EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::long_fifo | Iir::received_data);
        out(UartReg::fcr, Fcr::enable | r.trigger);  // without DLAB: still 64 bytes
        EXPECT_EQ(in(UartReg::iir) & Iir::long_fifo, Iir::long_fifo);
        out(UartReg::lcr, Lcr::dlab | Lcr::eight_n_1);
        out(UartReg::fcr, Fcr::enable | r.trigger);
        out(UartReg::lcr, Lcr::eight_n_1);
        EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::no_interrupt);
    }
}

TEST(UartModels, NamesReadInAnyCase) {
    for (const UartModel& m : uart_models) {
        EXPECT_EQ(uart_model_named(m.name), &m);
        EXPECT_EQ(&uart_model(m.kind), &m);
    }
    ASSERT_NE(uart_model_named("16550A"), nullptr);
    EXPECT_EQ(uart_model_named("16550A")->kind, UartKind::ns16550a);
    EXPECT_EQ(uart_model_named("16550"), nullptr);
    EXPECT_EQ(uart_model_named("16550ab"), nullptr);
    EXPECT_EQ(uart_model_named(""), nullptr);
}

TEST_F(UartTest, ReceivedDataInterruptWaitsForTheTriggerLevel) {
    struct Row {
        uint8_t fcr;
        int level;
    };
    const Row rows[] = {{Fcr::trigger_1, 1}, {Fcr::trigger_4, 4}, {Fcr::trigger_8, 8}, {Fcr::trigger_14, 14}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.level);
        make(UartKind::ns16550a, 0);
        out(UartReg::fcr, Fcr::enable | r.fcr);
        out(UartReg::ier, Ier::received_data);
        const std::string bytes(static_cast<size_t>(r.level), 'q');
        sim_line::caller_send(bytes.data(), bytes.size() - 1);
        in(UartReg::lsr);
        EXPECT_EQ(in(UartReg::iir) & Iir::source_mask, Iir::no_interrupt);
        sim_line::caller_send("q");
        in(UartReg::lsr);
        EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::received_data);
        in(UartReg::rbr);
        EXPECT_EQ(in(UartReg::iir) & Iir::source_mask, Iir::no_interrupt);
    }
}

TEST_F(UartTest, CharacterTimeoutAfterFourCharacterTimes) {
    make(UartKind::ns16550a, 2400);
    out(UartReg::fcr, Fcr::enable | Fcr::trigger_14);
    out(UartReg::ier, Ier::received_data);
    sim_line::caller_send("abc");
    service();
    const uint64_t last_in = now_us() + 3 * char_2400_us;
    run_until(last_in);
    EXPECT_EQ(sim_line::caller_pending(), 0u);
    const uint64_t timeout = last_in + 4 * char_2400_us;
    run_until(timeout - 2);
    EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::no_interrupt);
    run_until(timeout + 1);
    EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::char_timeout);
    EXPECT_EQ(in(UartReg::rbr), 'a');  // a read clears it and starts the wait again
    EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::no_interrupt);
    run_for(4 * char_2400_us + 2);
    EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::char_timeout);
    EXPECT_EQ(in(UartReg::rbr), 'b');
    EXPECT_EQ(in(UartReg::rbr), 'c');
    run_for(10 * char_2400_us);
    EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::no_interrupt);  // nothing left
}

// Unpaced, a character takes no time on the wire: the caller's last byte is
// reported a moment after it came, not four 115200 bps characters on.
TEST_F(UartTest, UnpacedTimeoutComesAMomentAfterTheLastByte) {
    make(UartKind::ns16550a, 0);
    out(UartReg::fcr, Fcr::enable | Fcr::trigger_14);
    out(UartReg::ier, Ier::received_data);
    sim_line::caller_send("ab");
    service();
    const uint64_t landed = now_us();
    run_until(landed + uart_unpaced_timeout_us - 2);
    EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::no_interrupt);
    run_until(landed + uart_unpaced_timeout_us + 1);
    EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::char_timeout);
    EXPECT_EQ(in(UartReg::rbr), 'a');
    run_for(uart_unpaced_timeout_us + 2);
    EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::char_timeout) << "the byte left is reported again";
    EXPECT_EQ(in(UartReg::rbr), 'b');
    run_for(10 * uart_unpaced_timeout_us);
    EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::no_interrupt);
}

// Behind the flow stage of an unpaced line a byte reaches only an empty
// receiver, so no other can join it: each is reported as it lands, not
// after a wait for more. A paste comes through whole and in order, a byte
// for each read of the one before.
Uart* flow_uart = nullptr;
bool flow_receiver_empty() { return flow_uart->receiver_count() == 0; }

TEST_F(UartTest, BehindTheFlowStageEachByteIsReportedAsItLands) {
    // Received at once: the step after the byte arrived, or after the read
    // of the one before, and the driver's next access.
    constexpr uint64_t report_us = 3;
    flow_uart = &make(UartKind::ns16550a, 0);
    FlowLine flow;
    flow.attach(&sim_line::line(), flow_receiver_empty);
    flow_uart->connect(&flow, true);
    out(UartReg::fcr, Fcr::enable | Fcr::trigger_14);
    out(UartReg::ier, Ier::received_data);
    out(UartReg::mcr, Mcr::out2);
    run_for(10 * uart_unpaced_timeout_us);
    edge();
    const std::string paste = "key";
    sim_line::caller_send(paste.c_str());
    uint64_t since = now_us();
    std::string got;
    while (got.size() < paste.size() && now_us() < since + 10 * uart_unpaced_timeout_us) {
        run_for(1);
        if (!edge()) continue;
        EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::char_timeout);
        EXPECT_LE(now_us() - since, report_us) << "byte " << got.size();
        got += static_cast<char>(in(UartReg::rbr));
        since = now_us();
    }
    EXPECT_EQ(got, paste);
    run_for(10 * uart_unpaced_timeout_us);
    EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::no_interrupt);
    flow_uart->connect(nullptr);
}

TEST_F(UartTest, FifoResetsAndOverrunKeepTheFifo) {
    make(UartKind::ns16550a, 2400);
    out(UartReg::fcr, Fcr::enable | Fcr::trigger_14);
    const std::string bytes = "0123456789abcdefg";  // 17: one more than the FIFO holds
    sim_line::caller_send(bytes.data(), bytes.size());
    run_for(bytes.size() * char_2400_us + 10);
    const uint8_t lsr = in(UartReg::lsr);
    EXPECT_TRUE(lsr & Lsr::overrun);
    EXPECT_FALSE(in(UartReg::lsr) & Lsr::overrun);  // reading LSR cleared it
    std::string got;
    while (in(UartReg::lsr) & Lsr::data_ready) got += static_cast<char>(in(UartReg::rbr));
    EXPECT_EQ(got, "0123456789abcdef");

    sim_line::caller_send("xyz");
    run_for(3 * char_2400_us + 10);
    out(UartReg::fcr, Fcr::enable | Fcr::rx_reset | Fcr::trigger_14);
    EXPECT_FALSE(in(UartReg::lsr) & Lsr::data_ready);

    sim_line::caller_stop_reading(0);
    for (char c : std::string("hold")) out(UartReg::thr, static_cast<uint8_t>(c));
    EXPECT_FALSE(in(UartReg::lsr) & Lsr::thr_empty);
    out(UartReg::fcr, Fcr::enable | Fcr::tx_reset | Fcr::trigger_14);
    EXPECT_EQ(in(UartReg::lsr) & (Lsr::thr_empty | Lsr::tx_empty), Lsr::thr_empty);  // 'h' still shifts out
    sim_line::caller_resume_reading();
    run_for(2 * char_2400_us);
    EXPECT_EQ(sim_line::caller_received(), "h");
}

TEST_F(UartTest, ModemStatusDeltasClearOnRead) {
    make();
    out(UartReg::mcr, Mcr::out2);
    out(UartReg::ier, Ier::modem_status);
    EXPECT_EQ(in(UartReg::msr), Msr::dcd | Msr::dsr | Msr::cts);
    sim_line::set_dcd(false);
    sim_line::set_dsr(false);
    run_for(5);
    EXPECT_TRUE(edge());
    EXPECT_EQ(in(UartReg::iir), Iir::modem_status);
    EXPECT_EQ(in(UartReg::msr), Msr::cts | Msr::delta_dcd | Msr::delta_dsr);
    EXPECT_EQ(in(UartReg::msr), Msr::cts);
    EXPECT_EQ(in(UartReg::iir), Iir::no_interrupt);
    // RI reports only its trailing edge.
    sim_line::set_ri(true);
    run_for(5);
    EXPECT_EQ(in(UartReg::msr), Msr::cts | Msr::ri);
    sim_line::set_ri(false);
    run_for(5);
    EXPECT_EQ(in(UartReg::msr), Msr::cts | Msr::trailing_ri);
}

TEST_F(UartTest, LoopbackFeedsOutputsBackInsideTheChip) {
    Uart& u = make();
    out(UartReg::mcr, Mcr::dtr | Mcr::rts);
    EXPECT_TRUE(sim_line::dtr());
    out(UartReg::mcr, Mcr::loopback | Mcr::dtr | Mcr::out2);
    EXPECT_FALSE(sim_line::dtr());  // the pins go inactive in loopback
    EXPECT_EQ(sim_line::dtr_drops(), 1u);
    EXPECT_EQ(in(UartReg::msr) & ~Msr::deltas, Msr::dsr | Msr::dcd);
    out(UartReg::mcr, Mcr::loopback | Mcr::rts | Mcr::out1 | Mcr::out2);
    EXPECT_EQ(in(UartReg::msr) & ~Msr::deltas, Msr::cts | Msr::ri | Msr::dcd);
    out(UartReg::ier, Ier::received_data);
    out(UartReg::thr, 'L');
    EXPECT_EQ(in(UartReg::lsr) & Lsr::data_ready, Lsr::data_ready);
    EXPECT_EQ(in(UartReg::iir), Iir::received_data);
    EXPECT_FALSE(u.interrupt_output());  // OUT2's pin is inactive in loopback too
    EXPECT_EQ(in(UartReg::rbr), 'L');
    EXPECT_EQ(sim_line::line_output(), "");
    sim_line::caller_send("z");
    run_for(10);
    EXPECT_FALSE(in(UartReg::lsr) & Lsr::data_ready);  // the line's input is cut off
    out(UartReg::mcr, Mcr::dtr);
    run_for(10);
    EXPECT_EQ(in(UartReg::rbr), 'z');
}

TEST_F(UartTest, PacedCharacterTakesTenBitTimesEachWay) {
    make(UartKind::ns16450, 2400);
    out(UartReg::thr, 'A');  // straight into the shift register
    const uint64_t t0 = now_us();
    out(UartReg::thr, 'B');  // waits in THR
    EXPECT_EQ(in(UartReg::lsr) & (Lsr::thr_empty | Lsr::tx_empty), 0);
    run_until(t0 + char_2400_us - 1);
    EXPECT_EQ(sim_line::line_output(), "");
    run_until(t0 + char_2400_us + 1);
    EXPECT_EQ(sim_line::line_output(), "A");
    EXPECT_EQ(in(UartReg::lsr) & (Lsr::thr_empty | Lsr::tx_empty), Lsr::thr_empty);
    run_until(t0 + 2 * char_2400_us - 1);
    EXPECT_EQ(sim_line::line_output(), "A");
    run_until(t0 + 2 * char_2400_us + 1);
    EXPECT_EQ(sim_line::line_output(), "AB");
    EXPECT_EQ(in(UartReg::lsr) & (Lsr::thr_empty | Lsr::tx_empty), Lsr::thr_empty | Lsr::tx_empty);

    sim_line::caller_send("xy");
    service();
    const uint64_t t1 = now_us();
    run_until(t1 + char_2400_us - 2);
    EXPECT_FALSE(in(UartReg::lsr) & Lsr::data_ready);
    run_until(t1 + char_2400_us);
    EXPECT_EQ(in(UartReg::rbr), 'x');
    run_until(t1 + 2 * char_2400_us - 2);
    EXPECT_FALSE(in(UartReg::lsr) & Lsr::data_ready);
    run_until(t1 + 2 * char_2400_us);
    EXPECT_EQ(in(UartReg::rbr), 'y');
}

// A host that wakes late finds the FIFO's bytes still on the wire's
// schedule: what fell due goes at once and the rest keeps its times, so the
// line's rate holds. Later than the FIFO could cover, the wire idled.
TEST_F(UartTest, APacedTransmitterKeepsItsScheduleThroughALateStep) {
    make(UartKind::ns16550a, 2400);
    out(UartReg::fcr, Fcr::enable | Fcr::trigger_1);
    const uint64_t t0 = now_us();
    for (char c : std::string("abcdefgh")) out(UartReg::thr, static_cast<uint8_t>(c));
    clock_.advance_to(t0 + 5 * char_2400_us + char_2400_us / 2);  // no step meanwhile
    service();
    EXPECT_EQ(sim_line::line_output(), "abcde");
    run_until(t0 + 6 * char_2400_us + 8);
    EXPECT_EQ(sim_line::line_output(), "abcdef") << "the sixth on its time, not a whole character after the step";

    const uint64_t t1 = now_us();
    out(UartReg::thr, 'x');
    out(UartReg::thr, 'y');
    clock_.advance_to(t1 + (uart_late_chars + 4) * char_2400_us);
    service();
    const std::string sent = sim_line::line_output();
    run_until(now_us() + char_2400_us - 2 * uart_late_chars);
    EXPECT_EQ(sim_line::line_output(), sent) << "too late to catch up: the next character starts at the step";
}

// Between the machine's steps of the chip (one each poll interval while
// nothing falls due), a byte sent or read takes the time of its own access:
// the character on the wire and the FIFO's time-out count from there.
TEST_F(UartTest, AnAccessBetweenStepsCountsFromItsOwnTime) {
    constexpr uint64_t since_step_us = 30;  // short of the next poll
    auto access_after_a_step = [&] {
        step_devices_soon();
        service();
        clock_.advance_to(now_us() + since_step_us);
    };
    make(UartKind::ns16550a, 2400);
    out(UartReg::fcr, Fcr::enable | Fcr::trigger_14);
    out(UartReg::ier, Ier::received_data);
    access_after_a_step();
    out(UartReg::thr, 'A');
    const uint64_t sent = now_us();
    run_until(sent + char_2400_us - 1);
    EXPECT_EQ(sim_line::line_output(), "");
    run_until(sent + char_2400_us + 1);
    EXPECT_EQ(sim_line::line_output(), "A");

    sim_line::caller_send("ab");
    run_for(3 * char_2400_us);
    access_after_a_step();
    EXPECT_EQ(in(UartReg::rbr), 'a');
    const uint64_t timeout = now_us() + 4 * char_2400_us;
    run_until(timeout - 2);  // the read of IIR takes a microsecond of its own
    EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::no_interrupt);
    run_until(timeout + 1);
    EXPECT_EQ(in(UartReg::iir), Iir::fifos_enabled | Iir::char_timeout);
}

// Idle jumps straight to the next character, so a paced stream runs at the
// line rate without busy waiting.
TEST_F(UartTest, IdleWakesForEachPacedCharacter) {
    make(UartKind::ns16550a, 2400);
    out(UartReg::fcr, Fcr::enable | Fcr::trigger_1);
    sim_line::caller_send("hello");
    const uint64_t t0 = now_us();
    std::string got;
    while (got.size() < 5) {
        if (in(UartReg::lsr) & Lsr::data_ready) got += static_cast<char>(in(UartReg::rbr));
        else idle();
    }
    EXPECT_EQ(got, "hello");
    EXPECT_GE(now_us() - t0, 5 * char_2400_us);
    EXPECT_LT(now_us() - t0, 5 * char_2400_us + 20);
}

TEST_F(UartTest, UnpacedHoldsBytesWhileTheLineRefuses) {
    make(UartKind::ns16450, 0);
    sim_line::caller_stop_reading(2);
    for (char c : std::string("abc")) out(UartReg::thr, static_cast<uint8_t>(c));
    // Two reached the caller's buffer; the third waits in the shift register.
    EXPECT_EQ(sim_line::caller_unread(), 2u);
    EXPECT_EQ(in(UartReg::lsr) & (Lsr::thr_empty | Lsr::tx_empty), Lsr::thr_empty);
    EXPECT_TRUE(in(UartReg::msr) & Msr::cts);  // a slow wire, not a CTS drop
    out(UartReg::thr, 'd');
    EXPECT_EQ(in(UartReg::lsr) & Lsr::thr_empty, 0);
    sim_line::caller_resume_reading();
    run_for(2);
    EXPECT_EQ(sim_line::caller_received(), "abcd");
    EXPECT_EQ(in(UartReg::lsr) & (Lsr::thr_empty | Lsr::tx_empty), Lsr::thr_empty | Lsr::tx_empty);
    EXPECT_TRUE(in(UartReg::msr) & Msr::cts);
}

TEST_F(UartTest, UnpacedReceiveNeverOverruns) {
    make(UartKind::ns8250, 0);
    std::string sent;
    for (int i = 0; i < 300; ++i) sent += static_cast<char>(i);
    sim_line::caller_send(sent.data(), sent.size());
    std::string got;
    for (int i = 0; i < 1000 && got.size() < sent.size(); ++i) {
        const uint8_t lsr = in(UartReg::lsr);
        EXPECT_FALSE(lsr & Lsr::overrun);
        if (lsr & Lsr::data_ready) got += static_cast<char>(in(UartReg::rbr));
    }
    EXPECT_EQ(got, sent);
}

TEST_F(UartTest, CarrierDropStillTakesModemCommands) {
    make(UartKind::ns16450, 0);
    out(UartReg::thr, 'a');
    sim_line::set_dcd(false);
    for (char c : std::string("ATH1\r")) {
        while (!(in(UartReg::lsr) & Lsr::thr_empty)) {
        }
        out(UartReg::thr, static_cast<uint8_t>(c));
    }
    run_for(2);
    EXPECT_EQ(sim_line::caller_received(), "a");
    EXPECT_EQ(sim_line::line_output(), "aATH1\r");
}

TEST(SharedIrqTest, TwoUartsOnOneIrqKeepTheLineHighWhileEitherIs) {
    SimClock clock{DateTime{}};
    state_reset();
    set_clock(&clock);
    pic::install();
    reset_shared_irqs();
    SharedIrq& irq4 = shared_irq(4);
    auto latched = [] {
        const bool l = pic::irr() & com1_bit;
        if (l) {
            pic::acknowledge(com1_irq);
            port_write(pic_port::command, pic_eoi);
        }
        return l;
    };
    irq4.set_level(true);
    EXPECT_TRUE(latched());
    irq4.set_level(true);  // the second UART: the line was already high
    EXPECT_FALSE(latched());
    irq4.set_level(false);
    irq4.set_level(true);
    EXPECT_FALSE(latched());  // never went low
    irq4.set_level(false);
    irq4.set_level(false);
    irq4.set_level(true);
    EXPECT_TRUE(latched());
    set_clock(nullptr);
}

}  // namespace
}  // namespace pc
