// SPDX-License-Identifier: MIT
// The UART's registers in any order, with and without a line. The first
// byte chooses the chip, the pace and the cable (none, a line from power-on,
// or a cable that plugs in when DTR rises); then each pair of bytes is one
// action: a register read or write, time passing, the caller typing,
// changing the modem lines, or stopping and resuming reading. After every
// action the interrupt output the 8259 last heard is the one the registers
// give afresh, the shared IRQ line heard every change and only changes, the
// 8259's input is the output and a rising output latched a request, an IIR
// read with OUT2 on says "pending" exactly when the output was high, and
// the modem inputs the chip keeps are the line's as it answers now.
#include "fuzz_support.h"
#include "pc/chips/pic.h"
#include "pc/chips/uart.h"
#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/machine_internal.h"
#include "pc/core/state_reset.h"
#include "pc/board/line_sim.h"

namespace {

using fuzz::check;

constexpr uint16_t base = 0x3F8;
constexpr uint32_t paced_bps = 9600;
constexpr uint64_t us_per_step = 37;  // time moves in odd steps, so deadlines fall between them

enum class Cabling { none, power_on, on_dtr };
constexpr int cabling_count = 3;

// Config byte: bits 1-0 the chip, bit 2 paced, bits 4-3 the cabling.
constexpr uint8_t config_kind_mask = 0x03;
constexpr uint8_t config_paced = 0x04;
constexpr int config_cabling_shift = 3;

// Action byte: bits 7-5 what, bits 2-0 a register offset where one is used,
// bit 3 for a register access: through the machine's port table (the
// functions it holds for that one register) rather than the chip's own
// port_read and port_write.
enum Action : uint8_t { write_reg, read_reg, pass_time, type_byte, modem_lines, reading, actions };
constexpr int action_shift = 5;
constexpr uint8_t reg_mask = 0x07;
constexpr uint8_t through_bus = 0x08;

// Argument of modem_lines: bit 0 DCD, 1 CTS, 2 DSR, 3 RI.
constexpr uint8_t line_dcd = 0x01, line_cts = 0x02, line_dsr = 0x04, line_ri = 0x08;
constexpr size_t most_unread = 8;

constexpr int irq = 4;
constexpr uint8_t irq_bit = 1u << irq;

pc::SimClock sim_clock{pc::DateTime{}};
pc::Uart uart;
pc::Cable cable;
// The output as the last check saw it.
bool output_seen = false;

bool out2_reaches_the_bus() {
    const uint8_t mcr = uart.port_read(base + pc::UartReg::mcr);
    return (mcr & pc::Mcr::out2) && !(mcr & pc::Mcr::loopback);
}

// MSR bits 4-7 from the line, asked afresh.
uint8_t line_modem_bits(pc::Line& line) {
    const pc::ModemInputs m = line.modem();
    return static_cast<uint8_t>((m.cts ? pc::Msr::cts : 0) | (m.dsr ? pc::Msr::dsr : 0) | (m.ri ? pc::Msr::ri : 0) |
                                (m.dcd ? pc::Msr::dcd : 0));
}

// Every action moves the output at most once, so a rise since the last
// check is an edge the 8259 must have latched. The request is then taken
// and ended, so the next rise is seen afresh.
void check_output(const char* after) {
    const bool high = uart.interrupt_output();
    check(high == uart.computed_interrupt_output(), after);
    check(pc::shared_irq(irq).high_count() == (high ? 1 : 0), "the shared line hears only changes of the output");
    check(((pc::pic::lines() & irq_bit) != 0) == high, "the 8259's input is the output");
    if (!out2_reaches_the_bus()) check(!high, "OUT2 off or looped back holds the output low");
    if (high && !output_seen) check(pc::pic::irr() & irq_bit, "a rising output latches a request");
    if (pc::pic::irr() & irq_bit) {
        pc::pic::acknowledge(irq);
        pc::port_write(pc::pic_port::command, pc::pic_eoi);
    }
    output_seen = high;
    const bool loopback = uart.port_read(base + pc::UartReg::mcr) & pc::Mcr::loopback;
    if (uart.line() && !loopback)
        check(uart.modem_inputs() == line_modem_bits(*uart.line()), "the kept modem inputs are the line's");
}

void start(uint8_t config) {
    uart.uninstall();
    pc::state_reset();
    pc::set_clock(&sim_clock);
    pc::pic::install();
    pc::reset_shared_irqs();
    output_seen = false;
    const pc::UartKind kind = pc::uart_models[config & config_kind_mask].kind;
    uart.setup(kind, base, &pc::shared_irq(irq));
    const bool paced = config & config_paced;
    uart.program(paced ? paced_bps : 0);
    uart.set_paced(paced);
    switch (static_cast<Cabling>((config >> config_cabling_shift) % cabling_count)) {
    case Cabling::none:
        break;
    case Cabling::power_on:
        uart.connect(&pc::sim_line::line(), true);
        break;
    case Cabling::on_dtr:
        cable = pc::Cable(&pc::sim_line::line());
        uart.set_cable(&cable);
        break;
    }
    uart.install();
    check_output("power-on");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    start(data[0]);
    for (size_t i = 1; i + 1 < size; i += 2) {
        const uint8_t op = data[i], arg = data[i + 1];
        const uint16_t port = static_cast<uint16_t>(base + (op & reg_mask));
        const bool bus = op & through_bus;
        switch ((op >> action_shift) % actions) {
        case write_reg:
            if (bus) pc::port_write(port, arg);
            else uart.port_write(port, arg);
            check_output("a register write");
            break;
        case read_reg: {
            const bool high = uart.interrupt_output();
            const bool on_bus = out2_reaches_the_bus();
            const uint8_t value = bus ? pc::port_read(port) : uart.port_read(port);
            const bool iir = (op & reg_mask) == pc::UartReg::iir;
            if (iir && on_bus) check(((value & pc::Iir::no_interrupt) == 0) == high, "IIR agrees with the output");
            check_output("a register read");
            break;
        }
        case pass_time:
            sim_clock.advance_to(pc::now_us() + arg * us_per_step);
            pc::service();
            check_output("a step");
            break;
        case type_byte:
            pc::sim_line::caller_send(&arg, 1);
            pc::service();
            check_output("a byte typed");
            break;
        case modem_lines:
            pc::sim_line::set_dcd(arg & line_dcd);
            pc::sim_line::set_cts(arg & line_cts);
            pc::sim_line::set_dsr(arg & line_dsr);
            pc::sim_line::set_ri(arg & line_ri);
            pc::service();
            check_output("the modem lines changed");
            break;
        case reading:
            if (arg % 2) pc::sim_line::caller_resume_reading();
            else pc::sim_line::caller_stop_reading(arg % most_unread);
            pc::service();
            check_output("the caller's reading changed");
            break;
        }
    }
    return 0;
}
