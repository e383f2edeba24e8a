// The interrupt-driven serial driver: a 4096-byte transmit queue and a
// 64-byte receive queue between the main line and the UART's interrupt.
#pragma once

#include <cstdint>

#include "door/state.h"
#include "pc/cpu.h"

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

// Interrupt side (or interrupts disabled).
void com_isr(pc::Regs& r);
