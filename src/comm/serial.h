// SPDX-License-Identifier: MIT
// The interrupt-driven serial driver: a 4096-byte transmit queue and a
// 64-byte receive queue between the main line and the UART's interrupt.
#pragma once

#include <cstdint>

#include "call/state.h"
#include "pc/core/cpu.h"

// The port in use, set by the port selection.
extern uint16_t com_base;
extern uint8_t com_vector;
extern uint8_t com_irq_mask;
extern uint16_t tx_burst;  // 15 with a working FIFO, else 1

// Driver state shared with the interrupt routine.
extern Flag port_active;
extern uint8_t com_ier;
extern Flag tx_active;
extern uint8_t tx_paused;
extern uint8_t rx_xoff_sent;
extern uint16_t tx_overflow;
extern Flag carrier_watch;
extern Flag line_dsr;
extern Flag line_dcd;
extern Flag line_dtr;
extern uint16_t drain_ticks;
// Bytes written to THR from the queue since start-up (wrapping): the waits
// at exit judge the line's progress by it.
extern uint32_t tx_sent;

// UART registers, at com_base plus the offset.
constexpr uint16_t uart_rbr = 0;  // read: received byte
constexpr uint16_t uart_thr = 0;  // write: byte to send
constexpr uint16_t uart_ier = 1;  // interrupt enable
constexpr uint16_t uart_iir = 2;  // read: interrupt identification
constexpr uint16_t uart_fcr = 2;  // write: FIFO control (16550A)
constexpr uint16_t uart_lcr = 3;  // line control
constexpr uint16_t uart_mcr = 4;  // modem control
constexpr uint16_t uart_lsr = 5;  // line status
constexpr uint16_t uart_msr = 6;  // modem status

// IER bits and the two values the driver runs with.
constexpr uint8_t ier_received_data = 0x01;
constexpr uint8_t ier_thr_empty = 0x02;
constexpr uint8_t ier_line_status = 0x04;
constexpr uint8_t ier_modem_status = 0x08;
constexpr uint8_t ier_off = 0x00;
constexpr uint8_t ier_idle = ier_received_data | ier_line_status | ier_modem_status;  // 0x0D
constexpr uint8_t ier_sending = ier_received_data | ier_thr_empty | ier_modem_status;  // 0x0B

// IIR: bit 0 set when nothing is pending, bits 2-1 the source, bit 7 a FIFO.
constexpr uint8_t iir_no_interrupt = 0x01;
constexpr uint8_t iir_source_mask = 0x06;
constexpr uint8_t iir_modem_status = 0x00;
constexpr uint8_t iir_thr_empty = 0x02;
constexpr uint8_t iir_received_data = 0x04;
constexpr uint8_t iir_line_status = 0x06;
constexpr uint8_t iir_fifo_present = 0x80;

// FCR values: FIFOs on with the receive trigger at 14 bytes, FIFOs on
// alone (trigger 1), and off.
constexpr uint8_t fcr_enable = 0x01;
constexpr uint8_t fcr_trigger_14 = 0xC0;
constexpr uint8_t fcr_enable_trigger_14 = fcr_enable | fcr_trigger_14;  // 0xC1
constexpr uint8_t fcr_off = 0x00;

// MCR bits.
constexpr uint8_t mcr_dtr = 0x01;
constexpr uint8_t mcr_rts = 0x02;
constexpr uint8_t mcr_out1 = 0x04;
constexpr uint8_t mcr_out2 = 0x08;  // connects the UART's interrupt to the IRQ line
constexpr uint8_t mcr_on_line = mcr_dtr | mcr_rts | mcr_out2;  // 0x0B
constexpr uint8_t mcr_rts_dropped = mcr_dtr | mcr_out2;        // 0x09
// Clears DTR, RTS and OUT2; keeps OUT1, loopback and the upper bits.
constexpr uint8_t mcr_drop_mask = 0xF4;

// LSR bits.
constexpr uint8_t lsr_data_ready = 0x01;
constexpr uint8_t lsr_overrun = 0x02;
constexpr uint8_t lsr_parity_error = 0x04;
constexpr uint8_t lsr_framing_error = 0x08;
constexpr uint8_t lsr_break = 0x10;
constexpr uint8_t lsr_errors = lsr_overrun | lsr_parity_error | lsr_framing_error | lsr_break;
constexpr uint8_t lsr_thr_empty = 0x20;

// MSR bits.
constexpr uint8_t msr_cts = 0x10;
constexpr uint8_t msr_dsr = 0x20;
constexpr uint8_t msr_dcd = 0x80;

// Bytes the driver acts on.
constexpr uint8_t byte_xon = 0x11;
constexpr uint8_t byte_xoff = 0x13;
constexpr uint8_t byte_ctrl_k = 0x0B;  // the caller aborts a text display

constexpr uint16_t tx_burst_fifo = 15;  // one less than the 16550A's FIFO
constexpr uint16_t tx_burst_single = 1;

constexpr uint16_t tx_queue_size = 4096;
constexpr uint16_t rx_queue_size = 64;

struct TxQueue {
    uint8_t buffer[tx_queue_size];
    uint16_t write_index;
    uint16_t read_index;
    uint16_t pending;
};

struct RxQueue {
    uint8_t buffer[rx_queue_size];
    uint16_t write_index;
    uint16_t read_index;
    uint16_t count;
};

extern TxQueue tx_queue;
extern RxQueue rx_queue;

// Main line.
void com_putc(uint8_t byte);
void com_puts(const char* s);
uint8_t com_getc();
uint16_t com_rx_count();
uint16_t com_tx_count();
uint16_t com_tx_room();
void com_tx_flush();
uint16_t com_modem_status();  // bit 0 hold output, bit 1 carrier lost
uint16_t com_carrier();       // the MSR value when DCD is high, else 0
// Reads MSR. Output held for a low CTS waits for the modem-status interrupt,
// and any read of MSR clears the delta that raises it: so every read by the
// driver (and by the timer tick's carrier test) that finds CTS high sends
// held output on itself.
uint8_t com_read_msr();

// Interrupt side (or interrupts disabled).
void com_isr(pc::Regs& r);
void com_receive(uint8_t lsr);  // lsr: the line status as last read
void com_transmit();
void com_send_priority(uint8_t byte);
bool com_enqueue(uint8_t byte);  // false: refused, the queue is full

// Every driver variable and both queues back to their load-time values.
void com_reset_state();

// What the driver's waits run from the rooms above it, registered at
// start-up: the key poll, so the sysop's keys act while the caller's
// queue is full, and the clock check, so a caller's XOFF holds no one
// past the time limit.
struct SerialHooks {
    uint16_t (*poll_keys)();
    void (*time_check)();
};
extern SerialHooks serial_hooks;
