// SPDX-License-Identifier: MIT
// The master 8259 interrupt controller: edge-triggered inputs, fixed
// priority (IRQ0 highest), non-specific and specific EOI.
#pragma once

#include <cstdint>

#include "pc/core/machine_internal.h"

namespace pc::pic {

// Operation command words.
namespace ocw {
constexpr uint8_t icw1_flag = 0x10;     // on the command port: start of initialisation
constexpr uint8_t ocw3_flag = 0x08;     // on the command port: OCW3
constexpr uint8_t eoi = 0x20;           // OCW2: end of interrupt
constexpr uint8_t specific = 0x40;      // OCW2: with eoi, the IRQ in bits 0-2
constexpr uint8_t read_isr = 0x03;      // OCW3: reads of the command port give ISR
constexpr uint8_t read_irr = 0x02;      // OCW3: reads of the command port give IRR
constexpr uint8_t irq_bits = 0x07;
}  // namespace ocw

// The mask the BIOS leaves: timer, keyboard and cascade enabled.
constexpr uint8_t bios_mask = 0xB8;

// Puts the 8259 on its ports, on a machine state_reset() left bare.
void install();

constexpr int irq_count = 8;

// The controller's registers. Here so that set_line, which every change of
// a UART's output reaches, is inline in the device that drives the line.
struct State {
    uint8_t imr = bios_mask;
    uint8_t irr = 0;    // latched requests
    uint8_t isr = 0;    // in service
    uint8_t lines = 0;  // inputs as the devices hold them
    bool read_isr = false;
    int init_words_left = 0;  // ICW2..ICW4 still expected on the mask port
};
extern State pic;

// The inputs named by their bits (none for a line the 8259 lacks), driven
// low or high: the controller latches a rising edge into IRR; a level held
// high does not request again.
inline void set_inputs(uint8_t bits, bool high) {
    if (!high) {
        pic.lines = static_cast<uint8_t>(pic.lines & ~bits);
        return;
    }
    const uint8_t rising = static_cast<uint8_t>(bits & ~pic.lines);
    if (rising) {
        pic.irr |= rising;
        pic_attention = true;
    }
    pic.lines |= bits;
}
// A device's interrupt output, by its IRQ.
inline uint8_t input_bit(int irq) { return irq >= 0 && irq < irq_count ? static_cast<uint8_t>(1u << irq) : 0; }
inline void set_line(int irq, bool high) { set_inputs(input_bit(irq), high); }

// Highest-priority request that is unmasked and above everything in
// service, or -1.
int deliverable();
// Moves the IRQ from IRR to ISR and returns its vector.
uint8_t acknowledge(int irq);

uint8_t imr();
uint8_t irr();
uint8_t isr();
uint8_t lines();

}  // namespace pc::pic
