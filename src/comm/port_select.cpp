// SPDX-License-Identifier: MIT
#include "comm/port_select.h"

#include "comm/line_control.h"
#include "comm/serial.h"
#include "screen/local_screen.h"
#include "call/state.h"
#include "pc/core/cpu.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"

// Decides which UART the door drives and leaves its base address, interrupt vector and PIC mask in
// the shared com_ variables. A PORT word is parsed first and, if valid, fixes those three;
// com_select_port then keeps them, or looks them up from the port number. It goes on to raise DTR
// and test the carrier, which settles port_active.
Flag port_option_given = 0;

namespace {

struct StandardPort {
    uint16_t base;
    uint8_t irq;
};

// COM1 to COM4 as a PC has them.
constexpr StandardPort standard_ports[] = {
    {0x3F8, 4},
    {0x2F8, 3},
    {0x3E8, 4},
    {0x2E8, 3},
};
constexpr uint8_t first_port_number = 1;
constexpr uint8_t last_port_number = 4;

constexpr int option_work_size = 16;  // 15 characters and a terminator
constexpr int option_text_length = option_work_size - 1;
constexpr char option_word[] = "PORT";
constexpr int option_word_length = 4;
constexpr int option_base_start = 5;  // just after "PORT:"
constexpr int option_colons = 2;
constexpr int option_base_digits = 4;
constexpr int option_irq_digits = 2;
constexpr uint8_t highest_irq = 7;  // the master 8259 only
constexpr const char* port_usage_text = "Error in \"PORT\" usage: PORT:03F8:4\n";

// The line's bit in the 8259 mask register: IRQ 4 gives 0x10.
uint8_t irq_mask_of(uint8_t irq) { return static_cast<uint8_t>(1u << irq); }
uint8_t vector_of(uint8_t irq) { return static_cast<uint8_t>(pc::irq_base_vector + irq); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Finds the word at any position, so that "XPORT:3F8:4" is reported as malformed and not passed
// over as some other argument.
bool contains_option_word(const char* text, int length) {
    for (int i = 0; i + option_word_length <= length; ++i) {
        bool match = true;
        for (int k = 0; k < option_word_length && match; ++k) match = text[i + k] == option_word[k];
        if (match) return true;
    }
    return false;
}

// Local mode goes on as well, so a later com_open leaves the UART alone.
uint16_t usage_error() {
    local_mode = 1;
    local_puts(port_usage_text);
    return 0;
}

}  // namespace

PortWordKind com_read_port_word(const char* argument, PortWord& out) {
    if (!argument) return PortWordKind::absent;
    char work[option_work_size] = {};
    int length = 0;
    // Characters past the fifteenth are dropped; the zero-filled last byte stays as terminator.
    while (length < option_text_length && argument[length]) {
        work[length] = upper(argument[length]);
        ++length;
    }
    if (!contains_option_word(work, length)) return PortWordKind::absent;

    // The option must start the word: "PORT:" then the base.
    for (int k = 0; k < option_word_length; ++k)
        if (work[k] != option_word[k]) return PortWordKind::malformed;
    if (work[option_word_length] != ':') return PortWordKind::malformed;

    int colons = 0;
    int second_colon = -1;
    // Each colon becomes a terminator, which cuts the base and the IRQ into separate strings. A
    // second colon at index 14 still leaves irq_text on the final terminator, inside the buffer.
    for (int i = 0; i < option_text_length; ++i) {
        if (work[i] != ':') continue;
        work[i] = '\0';
        if (++colons == option_colons) second_colon = i;
    }
    if (colons != option_colons) return PortWordKind::malformed;

    // The base: 1 to 4 hexadecimal digits; further characters are ignored.
    const char* base_text = work + option_base_start;
    if (base_text[0] == '\0') return PortWordKind::malformed;
    uint16_t base = 0;
    // Four bits per digit: "3F8" goes through 0x3, 0x3F and 0x3F8.
    for (int i = 0; i < option_base_digits && base_text[i]; ++i) {
        const int digit = hex_digit(base_text[i]);
        if (digit < 0) return PortWordKind::malformed;
        base = static_cast<uint16_t>((base << 4) | digit);
    }

    // The IRQ: 1 or 2 decimal digits, 0 to 7; further characters are ignored.
    const char* irq_text = work + second_colon + 1;
    if (irq_text[0] == '\0') return PortWordKind::malformed;
    int irq = 0;
    for (int i = 0; i < option_irq_digits && irq_text[i]; ++i) {
        if (irq_text[i] < '0' || irq_text[i] > '9') return PortWordKind::malformed;
        irq = irq * 10 + (irq_text[i] - '0');
    }
    if (irq > highest_irq) return PortWordKind::malformed;

    out.base = base;
    out.irq = static_cast<uint8_t>(irq);
    return PortWordKind::valid;
}

uint16_t com_parse_port_option(const char* argument) {
    PortWord word{};
    switch (com_read_port_word(argument, word)) {
    case PortWordKind::absent:
        return 1;
    case PortWordKind::malformed:
        return usage_error();
    case PortWordKind::valid:
        break;
    }
    com_base = word.base;
    com_vector = vector_of(word.irq);
    com_irq_mask = irq_mask_of(word.irq);
    port_option_given = 1;
    // Without this, a local mode set earlier would keep com_open from selecting the port.
    local_mode = 0;
    return 1;
}

void com_select_port(uint8_t port_number) {
    // With a PORT option the number is not even range-checked. Otherwise a number outside 1 to 4
    // leaves the port inactive without requesting an exit.
    if (!on(port_option_given)) {
        if (port_number < first_port_number || port_number > last_port_number) {
            port_active = 0;
            return;
        }
        const StandardPort& p = standard_ports[port_number - first_port_number];
        com_base = p.base;
        com_vector = vector_of(p.irq);
        com_irq_mask = irq_mask_of(p.irq);
    }
    // Needs com_base already set, since it resets the UART there and detects the FIFO before the
    // carrier is read.
    com_dtr_on();
    if (com_carrier()) {
        port_active = 1;
    } else {
        // No carrier at the start counts as a lost call: the door is asked to exit and DTR drops
        // again.
        exit_requested = 1;
        carrier_lost = 1;
        port_active = 0;
        com_dtr_off();
    }
}

void com_detect_fifo() {
    // The FIFO must be switched on before IIR is read, because its presence bits show only then.
    // The result sets how many bytes com_transmit may write per interrupt.
    pc::outb(static_cast<uint16_t>(com_base + uart_fcr), fcr_enable_trigger_14);
    const uint8_t iir = pc::inb(static_cast<uint16_t>(com_base + uart_iir));
    tx_burst = (iir & iir_fifo_present) ? tx_burst_fifo : tx_burst_single;
}

namespace {

// The com_ variables are cleared by the serial driver's own reset.
void port_select_reset() { port_option_given = 0; }

const pc::ResetEntry port_select_reset_entry{pc::ResetRank::door, port_select_reset};

}  // namespace
