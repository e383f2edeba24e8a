// SPDX-License-Identifier: MIT
#include "pc/chips/uart.h"

#include "pc/core/machine.h"
#include "pc/core/state_reset.h"

namespace pc {

namespace {

constexpr int irq_lines = 8;
constexpr uint64_t us_per_s = 1000000;
constexpr uint32_t divisor_zero_counts_as = 65536;
constexpr uint16_t max_divisor = 0xFFFF;
constexpr int min_data_bits = 5;

SharedIrq irq_lines_table[irq_lines];
// No input of the 8259: it hears nothing of it.
SharedIrq unwired_line;

}  // namespace

const UartModel& uart_model(UartKind kind) {
    for (const UartModel& m : uart_models)
        if (m.kind == kind) return m;
    return uart_models[0];
}

const UartModel* uart_model_named(const char* name) {
    if (!name) return nullptr;
    for (const UartModel& m : uart_models) {
        size_t i = 0;
        for (; m.name[i] && name[i]; ++i) {
            const char c = (name[i] >= 'A' && name[i] <= 'Z') ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
            if (c != m.name[i]) break;
        }
        if (!m.name[i] && !name[i]) return &m;
    }
    return nullptr;
}

uint64_t char_time_us(uint16_t divisor, uint8_t lcr) {
    const uint64_t div = divisor ? divisor : divisor_zero_counts_as;
    const uint64_t data_bits = min_data_bits + (lcr & Lcr::word_length_mask);
    // Counted in half bits, for the 1.5 stop bits of a 5-bit word.
    uint64_t half_bits = 2 + 2 * data_bits;  // start bit and data
    if (lcr & Lcr::parity_enable) half_bits += 2;
    if (lcr & Lcr::two_stop_bits) half_bits += data_bits == min_data_bits ? 3 : 4;
    else half_bits += 2;
    const uint64_t numerator = half_bits * uart_clocks_per_bit * div * us_per_s;
    const uint64_t denominator = 2ull * uart_clock_hz;
    return (numerator + denominator - 1) / denominator;
}

uint16_t divisor_for(uint32_t bps) {
    if (bps == 0 || bps >= uart_max_bps) return 1;
    uint32_t d = (uart_max_bps + bps / 2) / bps;
    if (d > max_divisor) d = max_divisor;
    return static_cast<uint16_t>(d);
}

SharedIrq& shared_irq(int irq) {
    SharedIrq& s = irq_lines_table[irq >= 0 && irq < irq_lines ? irq : 0];
    s.set_irq(irq);
    return s;
}

SharedIrq& unwired_irq() { return unwired_line; }

void reset_shared_irqs() {
    for (auto& s : irq_lines_table) s.reset();
}

namespace {

// No IRQ line driven by any UART, as loaded; the board wires them at boot.
void uart_reset() {
    for (auto& s : irq_lines_table) reload(s);
    reload(unwired_line);
}

const ResetEntry uart_reset_entry{ResetRank::devices, uart_reset};

}  // namespace

void Cable::offer(Uart& uart) {
    if (uart_ || !line_) return;
    uart_ = &uart;
    uart.connect(line_);
}

void Uart::setup(UartKind kind, uint16_t base, SharedIrq* sink) {
    if (irq_out_) sink_->set_level(false);
    model_ = &uart_model(kind);
    base_ = base;
    sink_ = sink ? sink : &unwired_irq();
    cable_ = nullptr;
    line_ = nullptr;
    paced_ = false;
    ier_ = lcr_ = mcr_ = scr_ = dll_ = dlm_ = 0;
    out2_on_ = false;
    fifo_enabled_ = false;
    long_fifo_ = false;
    fcr_trigger_ = Fcr::trigger_1;
    update_rx_trigger();
    rx_.clear();
    rbr_last_ = 0;
    lsr_errors_ = 0;
    rx_busy_ = false;
    rx_activity_us_ = 0;
    timeout_pending_ = false;
    tx_.clear();
    tsr_full_ = false;
    thre_pending_ = false;
    msr_inputs_ = msr_deltas_ = 0;
    line_stale_ = true;
    irq_out_ = false;
    now_us_ = now_us();
    update_char_time();
}

void Uart::install() {
    // Most register accesses do all their work at once; the few that leave
    // the receiver or the timing work ask for a step of their own.
    map_port_functions(base_, UartReg::count, this, register_reads, register_writes);
    add_device(this);
    installed_ = true;
}

void Uart::uninstall() {
    if (!installed_) return;
    unmap_ports(base_, UartReg::count);
    remove_device(this);
    installed_ = false;
}

void Uart::program(uint32_t bps) {
    const uint16_t d = divisor_for(bps ? bps : uart_max_bps);
    dll_ = static_cast<uint8_t>(d & 0xFF);
    dlm_ = static_cast<uint8_t>(d >> 8);
    lcr_ = Lcr::eight_n_1;
    update_char_time();
}

void Uart::connect(Line* line, bool from_power_on) {
    line_ = line;
    if (line_) {
        line_->set_dtr(dtr_pin());
        line_->set_rts(rts_pin());
    }
    refresh_modem_inputs();
    if (from_power_on) msr_deltas_ = 0;
    update_interrupt();
}

int Uart::trigger_level() const {
    const int i = fcr_trigger_ >> Fcr::trigger_shift;
    return long_fifo_ ? model_->long_triggers[i] : model_->triggers[i];
}

void Uart::update_rx_trigger() { rx_trigger_ = fifo_enabled_ ? trigger_level() : 1; }

void Uart::update_char_time() { char_time_us_ = char_time_us(divisor(), lcr_); }

void Uart::note_line_call() {
    const uint32_t* changes = line_->modem_changes();
    if (!changes || *changes != seen_changes_) line_stale_ = true;
}

void Uart::refresh_modem_inputs() {
    line_stale_ = false;
    if (line_ && line_->modem_changes()) seen_changes_ = *line_->modem_changes();
    uint8_t in = 0;
    if (loopback()) {
        // The outputs feed the inputs inside the chip.
        if (mcr_ & Mcr::rts) in |= Msr::cts;
        if (mcr_ & Mcr::dtr) in |= Msr::dsr;
        if (mcr_ & Mcr::out1) in |= Msr::ri;
        if (mcr_ & Mcr::out2) in |= Msr::dcd;
    } else if (line_) {
        const ModemInputs m = line_->modem();
        in = static_cast<uint8_t>((m.cts ? Msr::cts : 0) | (m.dsr ? Msr::dsr : 0) | (m.ri ? Msr::ri : 0) |
                                  (m.dcd ? Msr::dcd : 0));
    }
    const uint8_t changed = in ^ msr_inputs_;
    if (!changed) return;
    msr_inputs_ = in;
    if (changed & Msr::cts) msr_deltas_ |= Msr::delta_cts;
    if (changed & Msr::dsr) msr_deltas_ |= Msr::delta_dsr;
    if (changed & Msr::dcd) msr_deltas_ |= Msr::delta_dcd;
    if ((changed & Msr::ri) && !(in & Msr::ri)) msr_deltas_ |= Msr::trailing_ri;
}

void Uart::drive_modem_outputs(uint8_t old_mcr) {
    const bool old_loop = old_mcr & Mcr::loopback;
    const bool dtr_was = (old_mcr & Mcr::dtr) && !old_loop;
    const bool rts_was = (old_mcr & Mcr::rts) && !old_loop;
    if (!line_) {
        if (cable_ && dtr_pin() && !dtr_was) cable_->offer(*this);
        return;
    }
    if (dtr_pin() != dtr_was) line_->set_dtr(dtr_pin());
    if (rts_pin() != rts_was) line_->set_rts(rts_pin());
}

void Uart::write_ier(uint8_t value) {
    const uint8_t old = ier_;
    ier_ = value & Ier::mask;
    // Enabling the transmit interrupt with the holding register empty
    // raises it at once.
    if ((ier_ & Ier::thr_empty) && !(old & Ier::thr_empty) && tx_.count == 0) thre_pending_ = true;
}

void Uart::write_fcr(uint8_t value, bool dlab) {
    value &= model_->fcr_bits;
    const bool thr_was_empty = tx_.count == 0;
    // The FIFO depth changes only with DLAB set; a new depth starts with
    // empty FIFOs.
    const bool long_fifo = dlab ? (value & Fcr::long_fifo) != 0 : long_fifo_;
    if (long_fifo != long_fifo_) {
        long_fifo_ = long_fifo;
        rx_.clear();
        tx_.clear();
        timeout_pending_ = false;
    }
    if (!(value & Fcr::enable)) {
        // The other bits take effect only with the enable bit.
        if (fifo_enabled_) {
            rx_.clear();
            tx_.clear();
            timeout_pending_ = false;
            fifo_enabled_ = false;
        }
    } else {
        if (!fifo_enabled_) {
            rx_.clear();
            tx_.clear();
            fifo_enabled_ = true;
        }
        if (value & Fcr::rx_reset) {
            rx_.clear();
            timeout_pending_ = false;
        }
        if (value & Fcr::tx_reset) tx_.clear();
        fcr_trigger_ = value & Fcr::trigger_mask;
    }
    update_rx_trigger();
    if (!thr_was_empty && tx_.count == 0) thre_pending_ = true;
}

uint8_t Uart::read_rbr(uint64_t now) {
    if (rx_.count) rbr_last_ = rx_.pop();
    rx_activity_us_ = now;
    timeout_pending_ = false;
    update_interrupt();
    return rbr_last_;
}

uint8_t Uart::read_iir() {
    const uint8_t source = iir_source(pending_sources());
    uint8_t fifo_bits = 0;
    if (fifo_enabled_) fifo_bits = static_cast<uint8_t>(model_->iir_fifo_bits | (long_fifo_ ? Iir::long_fifo : 0));
    if (source == Iir::thr_empty) {
        thre_pending_ = false;
        update_interrupt();
    }
    return static_cast<uint8_t>(source | fifo_bits);
}

uint8_t Uart::read_lsr() {
    uint8_t value = lsr_errors_;
    if (rx_.count) value |= Lsr::data_ready;
    if (tx_.count == 0) value |= Lsr::thr_empty;
    if (tx_.count == 0 && !tsr_full_) value |= Lsr::tx_empty;
    if (lsr_errors_) {
        lsr_errors_ = 0;
        update_interrupt();
    }
    return value;
}

void Uart::at_access() {
    if (service_time_us > now_us_) now_us_ = service_time_us;
}

uint8_t Uart::port_read(uint16_t port) {
    return read_register(static_cast<uint16_t>(port - base_));
}

void Uart::port_write(uint16_t port, uint8_t value) {
    write_offset(static_cast<uint16_t>(port - base_), value);
}

template <uint16_t offset>
uint8_t Uart::read_at(PortHandler* h, uint16_t) {
    Uart& u = *static_cast<Uart*>(h);
    return u.read_register(offset);
}

template <uint16_t offset>
void Uart::write_at(PortHandler* h, uint16_t, uint8_t value) {
    Uart& u = *static_cast<Uart*>(h);
    u.write_offset(offset, value);
}

const PortReadFn Uart::register_reads[UartReg::count] = {
    read_at<0>, read_at<1>, read_at<2>, read_at<3>, read_at<4>, read_at<5>, read_at<6>, read_at<7>,
};
const PortWriteFn Uart::register_writes[UartReg::count] = {
    write_at<0>, write_at<1>, write_at<2>, write_at<3>, write_at<4>, write_at<5>, write_at<6>, write_at<7>,
};

[[gnu::always_inline]] inline void Uart::write_offset(uint16_t offset, uint8_t value) {
    // The driver's busiest writes, with DLAB clear, before the general
    // path: THR, IER, re-armed for every byte queued, and MCR written again
    // as it is, which changes nothing (the interrupt output already agrees
    // with the registers after every access and step).
    if (!(lcr_ & Lcr::dlab)) {
        if (offset == UartReg::thr) {
            write_thr(value);
            update_interrupt();
            return;
        }
        if (offset == UartReg::ier) {
            write_ier(value);
            update_interrupt();
            return;
        }
        if (offset == UartReg::mcr && (value & Mcr::mask) == mcr_ && !line_stale_) return;
    }
    write_register(offset, value);
    update_interrupt();
}

[[gnu::always_inline]] inline uint8_t Uart::read_register(uint16_t offset) {
    const bool dlab = lcr_ & Lcr::dlab;
    switch (offset) {
    case UartReg::rbr:
        if (dlab) return dll_;
        // The FIFO has room again: the receiver takes the next byte.
        step_after_access(this);
        at_access();
        return read_rbr(now_us_);
    case UartReg::ier:
        return dlab ? dlm_ : ier_;
    case UartReg::iir:
        return read_iir();
    case UartReg::lcr:
        return lcr_;
    case UartReg::mcr:
        return mcr_;
    case UartReg::lsr:
        return read_lsr();
    case UartReg::msr: {
        const uint8_t value = msr_inputs_ | msr_deltas_;
        if (msr_deltas_) {
            msr_deltas_ = 0;
            update_interrupt();
        }
        return value;
    }
    case UartReg::scr:
        // The 8250 has no scratch register: the read floats on the bus.
        return model_->scratch ? scr_ : 0xFF;
    default:
        return 0xFF;
    }
}

[[gnu::noinline]] void Uart::write_register(uint16_t offset, uint8_t value) {
    const bool dlab = lcr_ & Lcr::dlab;
    switch (offset) {
    case UartReg::thr:
        if (dlab) {
            dll_ = value;
            update_char_time();
            step_after_access(this);
            return;
        }
        write_thr(value);
        return;
    case UartReg::ier:
        if (dlab) {
            dlm_ = value;
            update_char_time();
            step_after_access(this);
            return;
        }
        write_ier(value);
        return;
    case UartReg::fcr:
        if (model_->fifo_depth) {
            write_fcr(value, dlab);
            step_after_access(this);
        }
        return;
    case UartReg::lcr:
        lcr_ = value;
        update_char_time();
        step_after_access(this);
        return;
    case UartReg::mcr: {
        const uint8_t old = mcr_;
        mcr_ = value & Mcr::mask;
        out2_on_ = (mcr_ & Mcr::out2) && !(mcr_ & Mcr::loopback);
        if (mcr_ != old) drive_modem_outputs(old);
        // The driver writes the same value again and again; only a change
        // (the loop, a line hung up) can move the modem inputs, and only a
        // change gives the receiver work.
        const bool changed = mcr_ != old;
        if (changed || line_stale_) refresh_modem_inputs();
        if (changed) step_after_access(this);
        return;
    }
    case UartReg::scr:
        if (model_->scratch) scr_ = value;
        return;
    default:
        return;  // LSR and MSR writes are for factory testing
    }
}

void Uart::write_thr(uint8_t value) {
    at_access();
    if (!paced_ && !tsr_full_ && tx_.count == 0) {
        // Unpaced with an idle transmitter: the byte goes through the
        // shift register at once, as transmit would move it.
        send_at_once(value);
    } else {
        if (tx_.count < fifo_capacity()) tx_.push(value);
        else if (!fifo_enabled_) tx_.data[tx_.head] = value;  // a full THR is overwritten
        thre_pending_ = false;
        transmit(now_us_);
    }
    // A byte handed to the line may have filled it: CTS as it is now.
    if (line_stale_) refresh_modem_inputs();
}

bool Uart::receiver_has_input() { return !loopback() && line_ && line_->bytes_waiting() > 0; }

uint8_t Uart::take_input() { return line_->take_byte(); }

void Uart::land(uint8_t byte, uint64_t now) {
    if (rx_.count < fifo_capacity()) {
        rx_.push(byte);
    } else {
        lsr_errors_ |= Lsr::overrun;
        // Without FIFOs the new byte overwrites RBR; with them it is lost.
        if (!fifo_enabled_) rx_.data[rx_.head] = byte;
    }
    rx_activity_us_ = now;
    timeout_pending_ = false;
}

void Uart::receive(uint64_t now) {
    if (rx_busy_) {
        if (now < rx_done_us_) return;
        const uint64_t done = rx_done_us_;
        land(rx_shift_, done);
        rx_busy_ = false;
        if (!receiver_has_input()) return;
        // The next byte follows at once on the wire; after a late step it
        // starts now, so a slow host never lands a burst of bytes at once.
        rx_shift_ = take_input();
        rx_busy_ = true;
        rx_done_us_ = (now - done < char_time_us_ ? done : now) + char_time_us_;
        return;
    }
    if (!receiver_has_input()) return;
    if (!paced_) {
        while (rx_.count < fifo_capacity() && receiver_has_input()) land(take_input(), now);
        return;
    }
    rx_shift_ = take_input();
    rx_busy_ = true;
    rx_done_us_ = now + char_time_us_;
}

// Inline in the holding register's write: every byte the program sends
// goes through it.
[[gnu::always_inline]] inline bool Uart::wire_send(uint8_t byte) {
    if (loopback()) {
        if (!paced_ && rx_.count >= fifo_capacity()) return false;
        land(byte, now_us_);
        return true;
    }
    if (!line_) return true;  // no cable: the bits go nowhere
    if (!line_->offer_byte(byte)) return false;
    note_line_call();
    return true;
}

void Uart::load_shift_register(uint64_t start) {
    tsr_ = tx_.pop();
    tsr_full_ = true;
    tsr_done_us_ = start + (paced_ ? char_time_us_ : 0);
    if (tx_.count == 0) thre_pending_ = true;
}

void Uart::send_at_once(uint8_t byte) {
    thre_pending_ = true;
    if (wire_send(byte)) return;
    tsr_ = byte;
    tsr_full_ = true;
    tsr_done_us_ = now_us_;
}

void Uart::transmit(uint64_t now) {
    for (;;) {
        if (tsr_full_) {
            if (now < tsr_done_us_ || !wire_send(tsr_)) return;
            tsr_full_ = false;
            if (tx_.count == 0) return;
            const uint64_t done = tsr_done_us_;
            // A step the host was late for still finds the bytes that were
            // waiting in the FIFO: they keep the wire's schedule, so the
            // line's rate holds however late the host wakes.
            load_shift_register(paced_ && now - done < uart_late_chars * char_time_us_ ? done : now);
            continue;
        }
        if (tx_.count == 0) return;
        load_shift_register(now);
    }
}

void Uart::finish_sending() {
    if (tsr_full_ && wire_send(tsr_)) tsr_full_ = false;
}

uint64_t Uart::timeout_us() const {
    if (paced_) return uart_timeout_chars * char_time_us_;
    // In the loop the program's own bytes land, whatever the line says.
    if (line_ && !loopback() && !line_->input_may_follow()) return 0;
    return uart_unpaced_timeout_us;
}

void Uart::check_timeout(uint64_t now) {
    if (fifo_enabled_ && rx_.count > 0 && !timeout_pending_ &&
        now >= rx_activity_us_ + timeout_us())
        timeout_pending_ = true;
}

void Uart::step(uint64_t now) {
    now_us_ = now;
    // A UART without a cable and with nothing in flight has nothing that
    // time can change; most of the machine's UARTs are such.
    if (!line_ && !tsr_full_ && !rx_busy_ && tx_.count == 0 && rx_.count == 0) return;
    if (line_) {
        line_->poll(now);
        note_line_call();
    }
    if (line_stale_) refresh_modem_inputs();
    receive(now);
    transmit(now);
    check_timeout(now);
    update_interrupt();
}

uint64_t Uart::next_event_us() {
    const uint64_t now = now_us_;
    uint64_t next = no_event;
    if (line_) {
        next = line_->next_event_us();
        note_line_call();
    }
    auto consider = [&](uint64_t t) {
        if (t > now && t < next) next = t;
    };
    // A shift register whose time is up waits for the line, not for a moment.
    if (tsr_full_) consider(tsr_done_us_);
    if (rx_busy_) consider(rx_done_us_);
    if (fifo_enabled_ && rx_.count > 0 && !timeout_pending_)
        consider(rx_activity_us_ + timeout_us());
    return next;
}

int Uart::wait_fds(WaitFd* out, int max) { return line_ ? line_->wait_fds(out, max) : 0; }

}  // namespace pc
