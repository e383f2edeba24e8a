// SPDX-License-Identifier: MIT
// The 8250-family UART (8250, 16450, 16550A, 16750) as the door's driver
// programs it: RBR/THR, IER, IIR/FCR with the FIFOs, LCR and the divisor
// latch, MCR, LSR, MSR and SCR at base..base+7. One function decides the
// interrupt output; the 8259 hears its changes only through OUT2. What the
// models differ in is a row of uart_models.
#pragma once

#include <cstdint>

#include "pc/chips/pic.h"
#include "pc/core/device.h"
#include "pc/line/line.h"

namespace pc {

enum class UartKind { ns8250, ns16450, ns16550a, ti16750 };

// Register offsets from the base address.
struct UartReg {
    static constexpr uint16_t rbr = 0;  // read, DLAB 0: received byte
    static constexpr uint16_t thr = 0;  // write, DLAB 0: byte to send
    static constexpr uint16_t dll = 0;  // DLAB 1: divisor latch, low byte
    static constexpr uint16_t ier = 1;  // DLAB 0: interrupt enable
    static constexpr uint16_t dlm = 1;  // DLAB 1: divisor latch, high byte
    static constexpr uint16_t iir = 2;  // read: interrupt identification
    static constexpr uint16_t fcr = 2;  // write: FIFO control (16550A)
    static constexpr uint16_t lcr = 3;  // line control
    static constexpr uint16_t mcr = 4;  // modem control
    static constexpr uint16_t lsr = 5;  // line status
    static constexpr uint16_t msr = 6;  // modem status
    static constexpr uint16_t scr = 7;  // scratch (not on the 8250)
    static constexpr uint16_t count = 8;
};

struct Ier {
    static constexpr uint8_t received_data = 0x01;
    static constexpr uint8_t thr_empty = 0x02;
    static constexpr uint8_t line_status = 0x04;
    static constexpr uint8_t modem_status = 0x08;
    static constexpr uint8_t mask = 0x0F;
};

struct Iir {
    static constexpr uint8_t no_interrupt = 0x01;
    static constexpr uint8_t modem_status = 0x00;
    static constexpr uint8_t thr_empty = 0x02;
    static constexpr uint8_t received_data = 0x04;
    static constexpr uint8_t line_status = 0x06;
    static constexpr uint8_t char_timeout = 0x0C;  // FIFO mode
    static constexpr uint8_t source_mask = 0x0F;
    static constexpr uint8_t long_fifo = 0x20;       // 16750: the 64-byte FIFOs are on
    static constexpr uint8_t fifos_enabled = 0xC0;  // FIFO mode
};

struct Fcr {
    static constexpr uint8_t enable = 0x01;
    static constexpr uint8_t rx_reset = 0x02;
    static constexpr uint8_t tx_reset = 0x04;
    static constexpr uint8_t dma_mode = 0x08;
    static constexpr uint8_t long_fifo = 0x20;  // 16750: 64-byte FIFOs, written only with DLAB set
    static constexpr uint8_t trigger_mask = 0xC0;
    static constexpr int trigger_shift = 6;
    static constexpr uint8_t trigger_1 = 0x00;
    static constexpr uint8_t trigger_4 = 0x40;
    static constexpr uint8_t trigger_8 = 0x80;
    static constexpr uint8_t trigger_14 = 0xC0;
};

struct Lcr {
    static constexpr uint8_t word_length_mask = 0x03;  // 5 + value data bits
    static constexpr uint8_t two_stop_bits = 0x04;     // 1.5 with 5 data bits
    static constexpr uint8_t parity_enable = 0x08;
    static constexpr uint8_t even_parity = 0x10;
    static constexpr uint8_t stick_parity = 0x20;
    static constexpr uint8_t set_break = 0x40;
    static constexpr uint8_t dlab = 0x80;
    static constexpr uint8_t eight_n_1 = 0x03;  // 8 data bits, no parity, 1 stop bit
};

struct Mcr {
    static constexpr uint8_t dtr = 0x01;
    static constexpr uint8_t rts = 0x02;
    static constexpr uint8_t out1 = 0x04;
    static constexpr uint8_t out2 = 0x08;  // on a PC: connects INTRPT to the IRQ line
    static constexpr uint8_t loopback = 0x10;
    static constexpr uint8_t mask = 0x1F;
};

struct Lsr {
    static constexpr uint8_t data_ready = 0x01;
    static constexpr uint8_t overrun = 0x02;
    static constexpr uint8_t parity_error = 0x04;
    static constexpr uint8_t framing_error = 0x08;
    static constexpr uint8_t break_interrupt = 0x10;
    static constexpr uint8_t thr_empty = 0x20;
    static constexpr uint8_t tx_empty = 0x40;    // THR (or FIFO) and shift register empty
    static constexpr uint8_t fifo_error = 0x80;  // 16550A FIFO mode: an error byte in the FIFO
    static constexpr uint8_t errors = overrun | parity_error | framing_error | break_interrupt;
};

struct Msr {
    static constexpr uint8_t delta_cts = 0x01;
    static constexpr uint8_t delta_dsr = 0x02;
    static constexpr uint8_t trailing_ri = 0x04;  // RI went from on to off
    static constexpr uint8_t delta_dcd = 0x08;
    static constexpr uint8_t cts = 0x10;
    static constexpr uint8_t dsr = 0x20;
    static constexpr uint8_t ri = 0x40;
    static constexpr uint8_t dcd = 0x80;
    static constexpr uint8_t deltas = 0x0F;
};

// Timing: the baud-rate generator divides the 1.8432 MHz crystal by 16 and
// by the divisor latch.
constexpr uint32_t uart_clock_hz = 1843200;
constexpr uint32_t uart_clocks_per_bit = 16;
constexpr uint32_t uart_max_bps = uart_clock_hz / uart_clocks_per_bit;  // 115200, divisor 1
// A FIFO UART reports a character time-out after 4 character times without
// a byte in or out of a FIFO that holds less than the trigger level.
constexpr uint64_t uart_timeout_chars = 4;
// A paced transmitter whose step comes this many character times late or
// less sends what was waiting as if it had come on time.
constexpr uint64_t uart_late_chars = 16;
// Unpaced, the moment a byte waits for another before the time-out reports
// it, on a line where another may follow: long enough for a burst that the
// transport hands over in pieces.
constexpr uint64_t uart_unpaced_timeout_us = 40;

// What sets one model apart from the others. A chip without FIFOs holds
// one byte in THR and one in RBR and has no FCR.
constexpr int uart_trigger_count = 4;  // FCR bits 7-6
struct UartModel {
    UartKind kind;
    const char* name;      // as --uart names it
    bool scratch;          // SCR keeps what is written (the 8250 has none)
    uint8_t fifo_depth;    // each FIFO's bytes; 0: no FIFOs, no FCR
    uint8_t fcr_bits;      // the FCR bits the chip acts on
    uint8_t iir_fifo_bits; // IIR bits 7-6 while the FIFOs are on
    uint8_t triggers[uart_trigger_count];  // receive trigger levels by FCR bits 7-6
    // A FIFO depth chosen by FCR bit 5 with DLAB set (16750), shown in IIR
    // bit 5, with its own trigger levels; 0: none.
    uint8_t long_fifo_depth;
    uint8_t long_triggers[uart_trigger_count];
};

inline constexpr UartModel uart_models[] = {
    {UartKind::ns8250, "8250", false, 0, 0, 0, {}, 0, {}},
    {UartKind::ns16450, "16450", true, 0, 0, 0, {}, 0, {}},
    {UartKind::ns16550a, "16550a", true, 16,
     Fcr::enable | Fcr::rx_reset | Fcr::tx_reset | Fcr::dma_mode | Fcr::trigger_mask, Iir::fifos_enabled,
     {1, 4, 8, 14}, 0, {}},
    {UartKind::ti16750, "16750", true, 16,
     Fcr::enable | Fcr::rx_reset | Fcr::tx_reset | Fcr::dma_mode | Fcr::long_fifo | Fcr::trigger_mask,
     Iir::fifos_enabled, {1, 4, 8, 14}, 64, {1, 16, 32, 56}},
};
constexpr int uart_model_count = sizeof uart_models / sizeof uart_models[0];
constexpr int uart_max_fifo_depth = 64;

const UartModel& uart_model(UartKind kind);
// The model --uart names, in any case; null for none.
const UartModel* uart_model_named(const char* name);

// Length of one character frame (start bit, data bits, parity, stop bits as
// LCR sets them) at the divisor's rate, in microseconds, rounded up. A
// divisor of 0 counts as 65536.
uint64_t char_time_us(uint16_t divisor, uint8_t lcr);
// The divisor nearest to a bit rate; rates above 115200 get divisor 1.
uint16_t divisor_for(uint32_t bps);

// Where a UART's interrupt output goes: an IRQ line of the 8259 that
// several UARTs may drive (COM1 and COM3 share IRQ4). The input is high
// while any output is, and the 8259 hears only changes. Inline, with the
// 8259's own input, in every change of the output: the driver moves it
// twice for every byte it queues.
class SharedIrq final {
public:
    void set_irq(int irq) { input_ = pic::input_bit(irq); }
    void set_level(bool high) {
        if (high) {
            if (high_count_++ == 0) pic::set_inputs(input_, true);
        } else if (high_count_ > 0 && --high_count_ == 0) {
            pic::set_inputs(input_, false);
        }
    }
    void reset() { high_count_ = 0; }
    // Outputs held high on the line now.
    int high_count() const { return high_count_; }

private:
    uint8_t input_ = 0;  // the 8259's input as a bit of its registers; none: no IRQ
    int high_count_ = 0;
};
SharedIrq& shared_irq(int irq);  // irq 0-7
void reset_shared_irqs();
// Where the output of a UART wired to no IRQ goes: nowhere.
SharedIrq& unwired_irq();

class Uart;

// The one cable of the machine: it plugs into the first UART that raises
// DTR (the port the door opened); the others have none.
class Cable {
public:
    explicit Cable(Line* line = nullptr) : line_(line) {}
    Line* line() const { return line_; }
    Uart* plugged() const { return uart_; }
    void offer(Uart& uart);

private:
    Line* line_;
    Uart* uart_ = nullptr;
};

// The standard PC ports.
struct StandardPort {
    uint16_t base;
    int irq;
};
constexpr StandardPort standard_ports[] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};
constexpr int standard_port_count = 4;

// PortHandler first: register accesses, far more frequent than steps, need
// no adjustment of `this`.
class Uart final : public PortHandler, public Device {
public:
    Uart() = default;
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    // Powers the chip up at base with its interrupt output on sink: every
    // register as after a master reset, no line.
    void setup(UartKind kind, uint16_t base, SharedIrq* sink);
    // Maps its ports and adds it to the machine's devices.
    void install();
    void uninstall();

    // As a board leaves the UART: the divisor for bps (115200 when 0) and 8N1.
    void program(uint32_t bps);
    // At program exit: the character in the shift register finishes on the
    // wire, as it would on the chip after the program is gone.
    void finish_sending();
    // Paced: each character takes its frame time on the wire in each
    // direction. Unpaced: bytes move as fast as the line takes and gives them.
    void set_paced(bool paced) { paced_ = paced; }
    bool paced() const { return paced_; }

    // The cable; a UART with a cable plugs its line in when it raises DTR.
    void set_cable(Cable* cable) { cable_ = cable; }
    // Connects a line: the cable when it plugs in (its modem inputs then
    // change, with MSR deltas), or a line present from power-on (none).
    void connect(Line* line, bool from_power_on = false);
    Line* line() const { return line_; }

    UartKind kind() const { return model_->kind; }
    const UartModel& model() const { return *model_; }
    uint16_t base() const { return base_; }
    // INTRPT as the 8259 last heard it, and as the registers give it now
    // (an enabled source pending, OUT2 on): the two never differ after an
    // access or a step (fuzz/targets/uart_registers checks it).
    bool interrupt_output() const { return irq_out_; }
    bool computed_interrupt_output() const;
    bool dtr_pin() const { return (mcr_ & Mcr::dtr) && !(mcr_ & Mcr::loopback); }
    bool rts_pin() const { return (mcr_ & Mcr::rts) && !(mcr_ & Mcr::loopback); }
    uint64_t char_time() const { return char_time_us_; }
    // MSR bits 4-7 as the chip holds them: what the line's modem() gave at
    // the last refresh, which its count of changes may let stand.
    uint8_t modem_inputs() const { return msr_inputs_; }
    // Bytes the receiver holds that the program has not read (RBR or the FIFO).
    int receiver_count() const { return rx_.count; }

    // Device
    void step(uint64_t now_us) override;
    uint64_t next_event_us() override;
    int wait_fds(WaitFd* out, int max) override;

    // PortHandler
    uint8_t port_read(uint16_t port) override;
    void port_write(uint16_t port, uint8_t value) override;

private:
    struct Fifo {
        static_assert((uart_max_fifo_depth & (uart_max_fifo_depth - 1)) == 0, "indexes wrap by a mask");
        static constexpr int index_mask = uart_max_fifo_depth - 1;
        uint8_t data[uart_max_fifo_depth];
        int head = 0;
        int count = 0;
        void clear() { head = count = 0; }
        void push(uint8_t b) { data[(head + count++) & index_mask] = b; }
        uint8_t pop() {
            const uint8_t b = data[head];
            head = (head + 1) & index_mask;
            --count;
            return b;
        }
    };

    bool fifo_mode() const { return fifo_enabled_; }
    int fifo_capacity() const {
        if (!fifo_enabled_) return 1;
        return long_fifo_ ? model_->long_fifo_depth : model_->fifo_depth;
    }
    bool loopback() const { return mcr_ & Mcr::loopback; }
    bool out2_pin() const { return out2_on_; }
    uint16_t divisor() const { return static_cast<uint16_t>(dll_ | (dlm_ << 8)); }
    int trigger_level() const;
    uint8_t pending_sources() const;
    uint8_t iir_source(uint8_t pending) const;
    // Brings the cached output and the sink up to date with a fresh
    // computation. Every write and every step ends in it; of the reads,
    // only the four that clear a source (RBR, IIR's THRE, LSR's errors,
    // MSR's deltas) change anything, and each calls it when it did. The
    // other reads, the driver's busiest accesses, cost nothing more.
    void update_interrupt();
    uint8_t read_register(uint16_t offset);
    // A register write: the driver's busiest ones straight, the rest
    // through write_register.
    void write_offset(uint16_t offset, uint8_t value);
    void write_register(uint16_t offset, uint8_t value);
    void write_thr(uint8_t value);
    // Each register's own functions in the machine's port table, so the
    // access goes straight to its register.
    template <uint16_t offset>
    static uint8_t read_at(PortHandler* h, uint16_t port);
    template <uint16_t offset>
    static void write_at(PortHandler* h, uint16_t port, uint8_t value);
    static const PortReadFn register_reads[UartReg::count];
    static const PortWriteFn register_writes[UartReg::count];
    void update_char_time();
    void update_rx_trigger();
    void refresh_modem_inputs();
    // After a call into the line: its inputs are stale unless the line
    // keeps a count of their changes and the count stands.
    void note_line_call();
    void drive_modem_outputs(uint8_t old_mcr);
    void write_fcr(uint8_t value, bool dlab);
    void write_ier(uint8_t value);
    uint8_t read_rbr(uint64_t now);
    uint8_t read_iir();
    uint8_t read_lsr();
    // The accesses that use the time (a byte read from the receiver, a byte
    // to send) take the machine time of their service point, the others
    // need none: whatever asks the chip for its next event steps it first.
    void at_access();

    // The receiver: a byte on its way in from the line (or the loop).
    void receive(uint64_t now);
    void land(uint8_t byte, uint64_t now);
    bool receiver_has_input();
    uint8_t take_input();
    // The transmitter: THR or FIFO, then the shift register, then the wire.
    void transmit(uint64_t now);
    // The shift register's byte onto the wire, when the wire takes it now.
    bool wire_send(uint8_t byte);
    void load_shift_register(uint64_t start);
    void send_at_once(uint8_t byte);
    void check_timeout(uint64_t now);
    // The FIFO's character time-out. Unpaced, a character takes no time on
    // the wire: the caller's last byte is reported once no other has come
    // for a moment, not four 115200 bps characters on, and at once when
    // the line says that none can join it.
    uint64_t timeout_us() const;

    const UartModel* model_ = &uart_model(UartKind::ns16550a);
    uint16_t base_ = 0;
    SharedIrq* sink_ = &unwired_irq();
    Cable* cable_ = nullptr;
    Line* line_ = nullptr;
    bool paced_ = false;

    uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, dll_ = 0, dlm_ = 0;
    // OUT2 on the bus (set, and not looped back), as MCR last gave it: the
    // gate of every computation of the interrupt output.
    bool out2_on_ = false;
    bool fifo_enabled_ = false;
    bool long_fifo_ = false;
    uint8_t fcr_trigger_ = Fcr::trigger_1;
    // Bytes in the receiver that raise received data: the trigger level
    // with the FIFOs on, one byte without.
    int rx_trigger_ = 1;
    uint64_t char_time_us_ = 0;

    Fifo rx_;
    uint8_t rbr_last_ = 0;
    uint8_t lsr_errors_ = 0;
    bool rx_busy_ = false;         // a byte is on the wire towards the receiver
    uint8_t rx_shift_ = 0;
    uint64_t rx_done_us_ = 0;
    uint64_t rx_activity_us_ = 0;  // last byte in or read, for the time-out
    bool timeout_pending_ = false;

    Fifo tx_;
    bool tsr_full_ = false;
    uint8_t tsr_ = 0;
    uint64_t tsr_done_us_ = 0;
    bool thre_pending_ = false;

    uint8_t msr_inputs_ = 0;  // bits 4-7
    uint8_t msr_deltas_ = 0;  // bits 0-3
    // A call into the line since the inputs were last refreshed may have
    // changed them (a write that filled it, a flush before a wait). A line
    // that changes on its own gets a step first, which refreshes them.
    bool line_stale_ = true;
    uint32_t seen_changes_ = 0;  // the line's count of changes at the last refresh
    bool irq_out_ = false;
    bool installed_ = false;
    // Machine time of the last step or of the last access that used the
    // time. Every port access services the machine first, so the registers
    // need no clock reading of their own.
    uint64_t now_us_ = 0;
};

// Inline: every register access ends in one of these.

// The pending sources the driver enabled, as IER bits: the one mask both
// IIR and the interrupt output come from. Received data stands for the
// trigger level and for the FIFO's time-out, which is only ever pending
// with the FIFOs on.
inline uint8_t Uart::pending_sources() const {
    uint8_t pending = 0;
    if (thre_pending_) pending |= Ier::thr_empty;
    if (rx_.count >= rx_trigger_ || timeout_pending_) pending |= Ier::received_data;
    if (lsr_errors_) pending |= Ier::line_status;
    if (msr_deltas_) pending |= Ier::modem_status;
    return pending & ier_;
}

// IIR's source by priority: line status, received data (the trigger level
// before the time-out), transmit holding register empty, modem status.
inline uint8_t Uart::iir_source(uint8_t pending) const {
    if (pending & Ier::line_status) return Iir::line_status;
    if (pending & Ier::received_data) return rx_.count >= rx_trigger_ ? Iir::received_data : Iir::char_timeout;
    if (pending & Ier::thr_empty) return Iir::thr_empty;
    if (pending & Ier::modem_status) return Iir::modem_status;
    return Iir::no_interrupt;
}

// The mask's transmitter bit first, the driver's busiest source: when it
// is set the rest of the mask need not be computed; nor when the driver
// disabled every source, as it does around each re-arming.
inline bool Uart::computed_interrupt_output() const {
    if (!out2_pin() || !ier_) return false;
    if ((ier_ & Ier::thr_empty) && thre_pending_) return true;
    return pending_sources() != 0;
}

inline void Uart::update_interrupt() {
    const bool level = computed_interrupt_output();
    if (level == irq_out_) return;
    irq_out_ = level;
    sink_->set_level(level);
}

}  // namespace pc
