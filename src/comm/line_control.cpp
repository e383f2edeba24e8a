// SPDX-License-Identifier: MIT
#include "comm/line_control.h"

#include "comm/port_select.h"
#include "comm/serial.h"
#include "call/state.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"

pc::Handler saved_com_vector = nullptr;
pc::Handler saved_break_vector = nullptr;

namespace {

// What com_open found and com_close puts back.
uint8_t saved_lcr = 0;
uint8_t saved_pic_mask = 0;

constexpr uint32_t drain_sleep_ms = 55;  // one timer tick
constexpr uint16_t drain_give_up_cycles = 5;
constexpr uint64_t drain_cycle_limit_us = 2'000'000;
constexpr uint16_t command_drain_ticks = 5;
constexpr uint32_t hangup_dtr_low_ms = 2000;
constexpr uint32_t hangup_settle_ms = 1000;
constexpr const char* hangup_command = "ATH1\r";
constexpr uint8_t video_page = 0;

// com_echo_direct runs inside the timer tick: a holding register that never
// empties must not keep it there.
constexpr uint64_t echo_thre_limit_us = 500'000;

uint16_t port(uint16_t offset) { return static_cast<uint16_t>(com_base + offset); }

bool thr_empty() { return (pc::inb(port(uart_lsr)) & lsr_thr_empty) != 0; }

// Waits for an empty holding register at most limit_us; true when it came.
bool wait_thr_empty(uint64_t limit_us) {
    const uint64_t start = pc::now_us();
    while (!thr_empty()) {
        if (pc::now_us() - start >= limit_us) return false;
        pc::idle();
    }
    return true;
}

// A cycle of the drain: one 55 ms tick for each byte that was pending, but
// no longer than drain_cycle_limit_us, so a caller who reads nothing is
// given up on after seconds, not minutes.
uint64_t drain_cycle_us() {
    const uint64_t ticks = drain_ticks ? drain_ticks : 1;
    const uint64_t cycle = ticks * drain_sleep_ms * 1000;
    return cycle < drain_cycle_limit_us ? cycle : drain_cycle_limit_us;
}

// The waits at exit go on while output moves (a byte handed to the UART)
// and give up after drain_give_up_cycles cycles in which none did. Each
// look comes right after the machine has served the line, and a look counts
// at most one cycle, so time in which a loaded host did not run the door
// never counts against a caller who is reading.
class StallWatch {
public:
    explicit StallWatch(uint64_t cycle_us) : cycle_us_(cycle_us), since_us_(pc::now_us()), sent_(tx_sent) {}
    // True when the wait must give up.
    bool stalled() {
        const uint64_t now = pc::now_us();
        if (tx_sent != sent_) {
            sent_ = tx_sent;
            since_us_ = now;
            cycles_ = 0;
            return false;
        }
        if (now - since_us_ < cycle_us_) return false;
        since_us_ = now;
        return ++cycles_ >= drain_give_up_cycles;
    }

private:
    uint64_t cycle_us_;
    uint64_t since_us_;
    uint32_t sent_;
    uint16_t cycles_ = 0;
};

// The caller's keys are not waited for at exit; taking them keeps the
// receive queue from asking the caller to stop.
void discard_caller_bytes() {
    while (com_rx_count() > 0) com_getc();
}

void write_thr(uint8_t byte) {
    pc::InterruptsOff guard;
    pc::outb(port(uart_thr), byte);
}

}  // namespace

void com_open(uint8_t port_number) {
    port_active = 0;
    if (!on(local_mode)) {
        com_select_port(port_number);
        if (on(port_active)) {
            pc::InterruptsOff guard;
            saved_com_vector = pc::get_vector(com_vector);
            pc::set_vector(com_vector, com_isr);
            saved_lcr = pc::inb(port(uart_lcr));
            saved_pic_mask = pc::inb(pc::pic_port::mask);
            com_uart_reset();
            pc::outb(pc::pic_port::mask, static_cast<uint8_t>(pc::inb(pc::pic_port::mask) & ~com_irq_mask));
            pc::outb(pc::pic_port::command, pc::pic_eoi);
        }
    }
    rx_xoff_sent = 0;
    tx_paused = 0;
    tx_overflow = 0;
    display_abort = 0;
    carrier_watch = 1;
}

void com_close() {
    if (!on(local_mode) && on(port_active)) {
        // The last burst may still be in the FIFO with nothing pending; the
        // FIFO is switched off below, which would throw it away. Output
        // already given up on (tx_stalled) is not waited for again.
        if (tx_queue.pending != 0 || (!on(tx_stalled) && !thr_empty())) {
            drain_ticks = tx_queue.pending != 0 ? tx_queue.pending : tx_burst;
            {
                pc::InterruptsOff guard;
                supervision_suspended = 0;
                carrier_watch = 1;
            }
            com_drain();
        }
        pc::InterruptsOff guard;
        pc::outb(port(uart_ier), ier_off);
        pc::inb(port(uart_rbr));
        pc::outb(port(uart_lcr), saved_lcr);
        // After a lost carrier RTS stays off: the modem takes no more data.
        pc::outb(port(uart_mcr), on(carrier_lost) ? mcr_rts_dropped : mcr_on_line);
        if (tx_burst == tx_burst_fifo) {
            pc::outb(port(uart_fcr), fcr_enable);
            pc::outb(port(uart_fcr), fcr_off);
        }
        const uint8_t mask = pc::inb(pc::pic_port::mask);
        pc::outb(pc::pic_port::mask,
                 static_cast<uint8_t>((mask & ~com_irq_mask) | (saved_pic_mask & com_irq_mask)));
        pc::set_vector(com_vector, saved_com_vector);
        // Closed: nothing may reach the UART any more.
        port_active = 0;
    }
}

void com_drain() {
    if (on(local_mode) || !on(port_active)) return;
    StallWatch watch(drain_cycle_us());
    for (;;) {
        if (on(carrier_watch) && on(carrier_lost)) {
            tx_stalled = 0;
            return;
        }
        discard_caller_bytes();
        if (tx_queue.pending == 0 && thr_empty()) {
            tx_stalled = 0;
            return;
        }
        com_read_msr();  // output held for CTS goes on once CTS is back
        if (watch.stalled()) {
            tx_stalled = 1;
            return;
        }
        pc::idle();
    }
}

uint16_t com_make_room(uint16_t bytes) {
    if (on(local_mode) || !on(port_active)) return 1;
    StallWatch watch(drain_cycle_limit_us);
    while (com_tx_room() < bytes) {
        if (on(carrier_lost)) return 0;
        discard_caller_bytes();
        com_read_msr();
        if (watch.stalled()) {
            tx_stalled = 1;
            return 0;
        }
        pc::idle();
    }
    return 1;
}

void com_dtr_off() {
    pc::outb(port(uart_mcr), static_cast<uint8_t>(pc::inb(port(uart_mcr)) & mcr_drop_mask));
    line_dtr = 0;
}

void com_dtr_on() {
    com_uart_reset();
    line_dtr = 1;
}

void com_uart_reset() {
    pc::outb(port(uart_ier), ier_off);
    // Reading each clears what it reports.
    pc::inb(port(uart_rbr));
    pc::inb(port(uart_msr));
    pc::inb(port(uart_lsr));
    com_detect_fifo();
    com_ier = ier_idle;
    pc::outb(port(uart_ier), ier_idle);
    pc::outb(port(uart_mcr), mcr_on_line);
}

void com_send_command(const char* command) {
    if (on(local_mode) || !on(port_active) || !command) return;
    com_tx_flush();
    carrier_watch = 0;
    drain_ticks = command_drain_ticks;
    const uint64_t byte_limit_us = drain_give_up_cycles * drain_cycle_us();
    for (const char* c = command; *c; ++c) {
        // The drain returns at once while the call is ending (as it is at a
        // hang-up), so each byte also waits here for the one before it to
        // leave; an 8250 would otherwise lose it.
        wait_thr_empty(byte_limit_us);
        write_thr(static_cast<uint8_t>(*c));
        com_drain();
    }
}

void com_hangup() {
    if (!on(port_active)) return;
    com_dtr_off();
    pc::sleep_ms(hangup_dtr_low_ms);
    com_dtr_on();
    pc::sleep_ms(hangup_settle_ms);
    com_send_command(hangup_command);
}

void com_echo_direct(uint8_t byte) {
    pc::Regs r;
    r.set_ah(pc::video_fn::teletype);
    r.set_al(byte);
    r.set_bh(video_page);
    pc::int86(pc::vec_video, r);

    if (on(local_mode) || !on(port_active) || on(tx_active)) return;
    if (!com_carrier() || on(inactivity_expired)) {
        exit_requested = 1;
        return;
    }
    const uint64_t start = pc::now_us();
    while (!thr_empty() && !on(inactivity_expired)) {
        if (pc::now_us() - start >= echo_thre_limit_us) return;  // the bell is skipped
        pc::idle();
    }
    write_thr(byte);
}

bool com_caller_echoes() {
    pc::Regs r;
    r.set_ah(pc::serial_fn::caller_echo);
    r.set_al(pc::caller_echo::door);
    pc::int86(pc::vec_serial, r);
    return r.al() == pc::caller_echo::caller;
}

void com_break_handler(pc::Regs&) {
    // The door ends the call itself; DOS must not end the program.
    exit_requested = 1;
}

namespace {

void line_control_reset() {
    saved_com_vector = nullptr;
    saved_break_vector = nullptr;
    saved_lcr = 0;
    saved_pic_mask = 0;
}

const pc::ResetEntry line_control_reset_entry{pc::ResetRank::door, line_control_reset};

}  // namespace
