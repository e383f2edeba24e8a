// SPDX-License-Identifier: MIT
#include "pc/chips/pic.h"

#include <cstring>

#include "pc/core/device.h"
#include "pc/core/machine_internal.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"

namespace pc::pic {

State pic;

namespace {

// ICW1 bits that say which initialisation words follow on the mask port.
constexpr uint8_t icw1_needs_icw4 = 0x01;
constexpr uint8_t icw1_single = 0x02;  // no ICW3: no slave controllers

void end_of_interrupt(uint8_t command) {
    if (command & ocw::specific) {
        pic.isr = static_cast<uint8_t>(pic.isr & ~(1u << (command & ocw::irq_bits)));
        return;
    }
    for (int i = 0; i < irq_count; ++i) {
        if (pic.isr & (1u << i)) {
            pic.isr = static_cast<uint8_t>(pic.isr & ~(1u << i));
            return;
        }
    }
}

class Ports final : public PortHandler {
public:
    uint8_t port_read(uint16_t port) override {
        if (port == pic_port::mask) return pic.imr;
        return pic.read_isr ? pic.isr : pic.irr;
    }
    void port_write(uint16_t port, uint8_t v) override {
        pic_attention = true;
        if (port == pic_port::mask) {
            if (pic.init_words_left > 0) {
                --pic.init_words_left;  // vector base and cascade: fixed on this PC
                return;
            }
            pic.imr = v;
            return;
        }
        if (v & ocw::icw1_flag) {
            pic.imr = 0;
            pic.isr = 0;
            pic.irr = 0;
            pic.read_isr = false;
            // ICW2 always; ICW3 in cascade mode; ICW4 when asked for.
            pic.init_words_left = 1 + ((v & icw1_single) ? 0 : 1) + ((v & icw1_needs_icw4) ? 1 : 0);
            return;
        }
        if (v & ocw::ocw3_flag) {
            if ((v & ocw::read_isr) == ocw::read_isr) pic.read_isr = true;
            else if ((v & ocw::read_isr) == ocw::read_irr) pic.read_isr = false;
            return;
        }
        if (v & ocw::eoi) end_of_interrupt(v);
    }
} ports;

// Copied whole, so the padding reads as loaded too.
void pic_reset() {
    static const State at_load{};
    std::memcpy(&pic, &at_load, sizeof pic);
}

const ResetEntry pic_reset_entry{ResetRank::devices, pic_reset};

}  // namespace

constexpr InterruptController controller{deliverable, acknowledge};

void install() {
    map_ports_of(pic_port::command, 2, &ports);
    set_interrupt_controller(&controller);
}

int deliverable() {
    for (int i = 0; i < irq_count; ++i) {
        const uint8_t bit = static_cast<uint8_t>(1u << i);
        if (pic.isr & bit) return -1;  // fixed priority: this level and below wait
        if ((pic.irr & ~pic.imr) & bit) return i;
    }
    return -1;
}

uint8_t acknowledge(int irq) {
    const uint8_t bit = static_cast<uint8_t>(1u << irq);
    pic.irr = static_cast<uint8_t>(pic.irr & ~bit);
    pic.isr |= bit;
    return static_cast<uint8_t>(irq_base_vector + irq);
}

uint8_t imr() { return pic.imr; }
uint8_t irr() { return pic.irr; }
uint8_t isr() { return pic.isr; }
uint8_t lines() { return pic.lines; }

}  // namespace pc::pic
