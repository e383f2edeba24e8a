// SPDX-License-Identifier: MIT
#include "comm/serial.h"

#include "call/state.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"

uint16_t com_base = 0;
uint8_t com_vector = 0;
uint8_t com_irq_mask = 0;
uint16_t tx_burst = tx_burst_single;

Flag port_active = 0;
uint8_t com_ier = ier_idle;
Flag tx_active = 0;
uint8_t tx_paused = 0;
uint8_t rx_xoff_sent = 0;
uint16_t tx_overflow = 0;
Flag carrier_watch = 0;
Flag line_dsr = 0;
Flag line_dcd = 0;
Flag line_dtr = 0;
uint16_t drain_ticks = 0;
uint32_t tx_sent = 0;

TxQueue tx_queue;
RxQueue rx_queue;
SerialHooks serial_hooks;

namespace {

constexpr uint16_t tx_index_mask = tx_queue_size - 1;
constexpr uint16_t rx_index_mask = rx_queue_size - 1;
constexpr uint16_t tx_pending_limit = tx_queue_size - 1;  // 4095: the most ever queued
constexpr uint16_t rx_count_limit = rx_queue_size - 1;    // 63
constexpr uint16_t rx_xoff_level = 48;  // the driver asks the caller to stop
constexpr uint16_t rx_xon_level = 32;   // and to go on

constexpr uint16_t modem_hold_output = 0x01;
constexpr uint16_t modem_carrier_lost = 0x03;  // includes hold output

// The overflow wait of com_puts: one step of sleep, and the steps it allows
// when nothing is pending.
constexpr uint32_t overflow_sleep_ms = 200;
constexpr uint16_t overflow_steps_when_idle = 200;

// The holding-register wait of com_send_priority runs with interrupts off;
// a transmitter that never empties (a line that takes nothing) ends it.
constexpr uint64_t thre_wait_limit_us = 500'000;

uint16_t port(uint16_t offset) { return static_cast<uint16_t>(com_base + offset); }

bool serial_off() { return on(local_mode) || !on(port_active); }

void set_ier_idle() {
    com_ier = ier_idle;
    pc::outb(port(uart_ier), ier_idle);
}

// Waits with interrupts as they are until LSR shows THRE, for at most the
// limit; true when it came.
bool wait_thre(uint64_t limit_us) {
    const uint64_t start = pc::now_us();
    while (!(pc::inb(port(uart_lsr)) & lsr_thr_empty)) {
        if (pc::now_us() - start >= limit_us) return false;
        pc::idle();
    }
    return true;
}

// Sending: IER through 0 to 0x0B, so an empty holding register raises a
// transmit-empty interrupt at once.
void arm_transmitter() {
    com_ier = ier_sending;
    pc::outb(port(uart_ier), ier_off);
    pc::outb(port(uart_ier), ier_sending);
}

// The transmitter was stopped with output pending and no XOFF holding it:
// only CTS can have stopped it.
bool output_held_for_cts() {
    return on(port_active) && !on(tx_active) && com_ier == ier_idle && !tx_paused && tx_queue.pending != 0;
}

// Feeds the transmitter when the holding register is empty and the driver
// is sending with CTS high; every way ends by taking a received byte.
void transmit_step(uint8_t lsr) {
    if ((lsr & lsr_thr_empty) && com_ier == ier_sending) {
        if (!(com_read_msr() & msr_cts)) {
            set_ier_idle();
        } else {
            com_transmit();
            if (tx_paused) set_ier_idle();
        }
    }
    com_receive(lsr);
}

bool display_aborted() { return on(display_active) && on(display_abort); }

// One step of the overflow wait: up to its 200 ms, but no longer than the
// queue takes to empty, so a fast line is never kept waiting for the step.
void overflow_sleep() {
    const uint64_t end = pc::now_us() + uint64_t{overflow_sleep_ms} * 1000;
    while (tx_queue.pending != 0 && !tx_paused && !on(exit_requested) && !display_aborted() && pc::now_us() < end)
        pc::idle();
}

// com_puts' wait while the transmit queue is full. False when the string
// must be abandoned.
bool overflow_wait() {
    uint16_t steps = tx_queue.pending;
    if (steps == 0) steps = overflow_steps_when_idle;
    bool ran_out = true;
    for (uint16_t i = 0; i < steps; ++i) {
        if (on(exit_requested)) return false;
        if (tx_queue.pending == 0 || display_aborted()) {
            ran_out = false;
            break;
        }
        if (tx_paused) {
            // Held by the caller's XOFF: nothing to count, but the clock
            // check runs and the machine gets a turn, so the retry does not
            // spin.
            if (serial_hooks.time_check) serial_hooks.time_check();
            if (on(exit_requested)) return false;
            pc::idle();
            ran_out = false;
            break;
        }
        com_read_msr();  // output held for CTS goes on once CTS is back
        overflow_sleep();
        // Sysop keys act; a caller's key taken here is lost.
        if (serial_hooks.poll_keys) serial_hooks.poll_keys();
    }
    if (ran_out && com_modem_status() == modem_carrier_lost) {
        tx_stalled = 1;
        exit_requested = 1;
        carrier_lost = 1;
        return false;
    }
    tx_overflow = 0;
    tx_stalled = 0;
    if (display_aborted()) return false;
    // Let the transmitter run until it stops on its own.
    while (on(tx_active) && !on(display_abort)) {
        if (on(inactivity_expired) || on(exit_requested)) return false;
        if (com_modem_status() == modem_carrier_lost) {
            exit_requested = 1;
            carrier_lost = 1;
            return false;
        }
        pc::idle();
    }
    return true;
}

}  // namespace

void com_reset_state() {
    pc::InterruptsOff guard;
    com_base = 0;
    com_vector = 0;
    com_irq_mask = 0;
    tx_burst = tx_burst_single;
    port_active = 0;
    com_ier = ier_idle;
    tx_active = 0;
    tx_paused = 0;
    rx_xoff_sent = 0;
    tx_overflow = 0;
    carrier_watch = 0;
    line_dsr = 0;
    line_dcd = 0;
    line_dtr = 0;
    drain_ticks = 0;
    tx_sent = 0;
    tx_queue = TxQueue{};
    rx_queue = RxQueue{};
    serial_hooks = SerialHooks{};
}

// Interrupt side.

void com_isr(pc::Regs&) {
    uint8_t iir = pc::inb(port(uart_iir));
    if (!(iir & iir_no_interrupt)) {
        uint8_t lsr = pc::inb(port(uart_lsr));
        do {
            switch (iir & iir_source_mask) {
            case iir_received_data:
                com_receive(lsr);
                break;
            case iir_thr_empty:
                transmit_step(lsr);
                break;
            case iir_line_status: {
                // Errors are not reported; a byte that came with them waits
                // for the next receive.
                const uint8_t errors = pc::inb(port(uart_lsr));
                if (errors & lsr_errors) com_read_msr();
                break;
            }
            case iir_modem_status:
                // This branch re-arms on CTS itself.
                if (pc::inb(port(uart_msr)) & msr_cts) {
                    arm_transmitter();
                    transmit_step(lsr);
                } else {
                    set_ier_idle();
                    com_receive(lsr);
                }
                break;
            }
            lsr = pc::inb(port(uart_lsr));
            iir = pc::inb(port(uart_iir));
        } while (!(iir & iir_no_interrupt));
    }
    pc::cli();
    pc::outb(pc::pic_port::command, pc::pic_eoi);
    // Enables off and on again: a condition still pending raises a fresh
    // edge, which the edge-triggered 8259 would otherwise never see.
    pc::outb(port(uart_ier), ier_off);
    pc::outb(port(uart_ier), com_ier);
}

void com_receive(uint8_t lsr) {
    if (!(lsr & lsr_data_ready)) return;
    const uint8_t byte = pc::inb(port(uart_rbr));
    idle_seconds = 0;
    idle_minutes = 0;
    switch (byte) {
    case byte_ctrl_k:  // Ctrl-K: abort the text display
        display_abort = 1;
        if (on(display_active)) {
            set_ier_idle();
            com_tx_flush();
        }
        return;
    case byte_xoff:  // XOFF: hold output
        tx_paused = 1;
        return;
    default:
        break;
    }
    if (tx_paused) {
        // Any byte after XOFF (XON or another) restarts output and is
        // consumed. The transmitter stopped while held, so it is re-armed
        // here: the rest of a screen must not wait for the door's next send.
        tx_paused = 0;
        if (tx_queue.pending != 0) arm_transmitter();
        return;
    }
    if (rx_xoff_sent) return;
    RxQueue& q = rx_queue;
    if (q.count >= rx_count_limit) {
        q.read_index = static_cast<uint16_t>((q.read_index + 1) & rx_index_mask);
        --q.count;
    }
    q.buffer[q.write_index] = byte;
    q.write_index = static_cast<uint16_t>((q.write_index + 1) & rx_index_mask);
    ++q.count;
    if (q.count >= rx_xoff_level) {
        rx_xoff_sent = 1;
        com_send_priority(byte_xoff);
    }
}

void com_transmit() {
    TxQueue& q = tx_queue;
    if (tx_paused || q.pending == 0) {
        set_ier_idle();
        tx_active = 0;
        return;
    }
    uint16_t sent = 0;
    while (sent < tx_burst && q.pending > 0) {
        if (com_modem_status() & modem_hold_output) break;
        pc::outb(port(uart_thr), q.buffer[q.read_index]);
        q.read_index = static_cast<uint16_t>((q.read_index + 1) & tx_index_mask);
        --q.pending;
        ++sent;
        ++tx_sent;
    }
    tx_active = 1;
    if (sent == tx_burst) return;  // the next transmit-empty interrupt goes on
    set_ier_idle();
    tx_active = 0;
}

void com_send_priority(uint8_t byte) {
    TxQueue& q = tx_queue;
    q.read_index = static_cast<uint16_t>((q.read_index - 1) & tx_index_mask);
    q.buffer[q.read_index] = byte;
    ++q.pending;
    if (on(tx_active)) return;  // the running interrupt cycle sends it next
    tx_active = 1;
    com_transmit();
    wait_thre(thre_wait_limit_us);
    tx_active = 0;
}

bool com_enqueue(uint8_t byte) {
    TxQueue& q = tx_queue;
    // The priority byte of flow control may fill the last slot, so the
    // count is compared with >=, never ==.
    if (q.pending >= tx_pending_limit) {
        ++tx_overflow;
        return false;
    }
    q.buffer[q.write_index] = byte;
    q.write_index = static_cast<uint16_t>((q.write_index + 1) & tx_index_mask);
    pc::InterruptsOff guard;
    ++q.pending;
    if (!on(line_dtr) && (pc::inb(port(uart_ier)) & ier_thr_empty)) return true;
    arm_transmitter();
    return true;
}

// Main line.

void com_putc(uint8_t byte) {
    if (serial_off()) return;
    if (com_tx_room() == 0) return;
    com_enqueue(byte);
}

void com_puts(const char* s) {
    if (!serial_off() && s) {
        bool go_on = true;
        if (com_tx_room() == 0) go_on = overflow_wait();
        while (go_on && *s) {
            if (display_aborted()) break;
            if (com_enqueue(static_cast<uint8_t>(*s))) {
                ++s;
            } else {
                go_on = overflow_wait();  // then the same byte again
            }
        }
    }
    // The abort request outlives the string only while a display honours it.
    display_abort = static_cast<Flag>(display_abort & display_active);
}

uint8_t com_getc() {
    if (serial_off()) return 0;
    RxQueue& q = rx_queue;
    uint8_t byte;
    uint16_t count;
    {
        pc::InterruptsOff guard;
        if (q.count == 0) return 0;
        byte = q.buffer[q.read_index];
        q.read_index = static_cast<uint16_t>((q.read_index + 1) & rx_index_mask);
        count = --q.count;
    }
    if (rx_xoff_sent && count <= rx_xon_level) {
        pc::InterruptsOff guard;
        rx_xoff_sent = 0;
        com_send_priority(byte_xon);
    }
    return byte;
}

uint16_t com_rx_count() {
    if (serial_off()) return 0;
    pc::InterruptsOff guard;
    return rx_queue.count;
}

uint16_t com_tx_count() {
    if (serial_off()) return 0;
    return tx_queue.pending;
}

uint16_t com_tx_room() {
    if (serial_off()) return 0;
    const uint16_t pending = tx_queue.pending;
    return pending >= tx_pending_limit ? 0 : static_cast<uint16_t>(tx_pending_limit - pending);
}

void com_tx_flush() {
    pc::InterruptsOff guard;
    tx_queue.pending = 0;
    tx_queue.write_index = 0;
    tx_queue.read_index = 0;
    tx_active = 0;
}

uint16_t com_modem_status() {
    if (!on(port_active)) return 0;
    pc::outb(port(uart_mcr), mcr_on_line);
    line_dtr = 1;
    const uint8_t msr = com_read_msr();
    line_dsr = (msr & msr_dsr) ? 1 : 0;
    line_dcd = (msr & msr_dcd) ? 1 : 0;
    if (msr & msr_cts) {
        tx_stalled = 0;
        if (on(line_dcd)) return 0;
        return on(carrier_watch) ? modem_carrier_lost : 0;
    }
    tx_stalled = 1;
    return on(line_dcd) ? modem_hold_output : modem_carrier_lost;
}

uint16_t com_carrier() {
    // Also the port selection's test, before port_active is decided.
    const uint8_t msr = com_read_msr();
    return (msr & msr_dcd) ? msr : 0;
}

uint8_t com_read_msr() {
    const uint8_t msr = pc::inb(port(uart_msr));
    // A watched carrier that is gone holds output as well (com_modem_status):
    // re-arming then would only spin the transmitter interrupt.
    const bool carrier_holds = on(carrier_watch) && !(msr & msr_dcd);
    if ((msr & msr_cts) && !carrier_holds && output_held_for_cts()) {
        pc::InterruptsOff guard;
        if (output_held_for_cts()) arm_transmitter();
    }
    return msr;
}

namespace {

const pc::ResetEntry serial_reset_entry{pc::ResetRank::door, com_reset_state};

}  // namespace
