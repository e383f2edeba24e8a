// SPDX-License-Identifier: MIT
// The processor as the door sees it: an interrupt flag, 256 vectors and
// software interrupts. Handlers chain by calling the vector they saved.
#pragma once

#include <cstdint>

namespace pc {

// The register file handed to an interrupt handler. `ptr` stands in for a
// far pointer (DS:DX, ES:BX) to a buffer or a name, `ptr2` for the second
// of a call that takes two (ES:DI, a rename's new name); `vec` for a
// handler passed to or returned by the DOS vector functions.
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
    bool carry = false;
    bool zero = false;
    void* ptr = nullptr;
    void* ptr2 = nullptr;
    void (*vec)(Regs&) = nullptr;

    uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
    uint8_t al() const { return static_cast<uint8_t>(ax); }
    uint8_t bh() const { return static_cast<uint8_t>(bx >> 8); }
    uint8_t bl() const { return static_cast<uint8_t>(bx); }
    uint8_t ch() const { return static_cast<uint8_t>(cx >> 8); }
    uint8_t cl() const { return static_cast<uint8_t>(cx); }
    uint8_t dh() const { return static_cast<uint8_t>(dx >> 8); }
    uint8_t dl() const { return static_cast<uint8_t>(dx); }
    void set_ah(uint8_t v) { ax = static_cast<uint16_t>((ax & 0x00FF) | (v << 8)); }
    void set_al(uint8_t v) { ax = static_cast<uint16_t>((ax & 0xFF00) | v); }
    void set_bh(uint8_t v) { bx = static_cast<uint16_t>((bx & 0x00FF) | (v << 8)); }
    void set_bl(uint8_t v) { bx = static_cast<uint16_t>((bx & 0xFF00) | v); }
    void set_ch(uint8_t v) { cx = static_cast<uint16_t>((cx & 0x00FF) | (v << 8)); }
    void set_cl(uint8_t v) { cx = static_cast<uint16_t>((cx & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = static_cast<uint16_t>((dx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = static_cast<uint16_t>((dx & 0xFF00) | v); }
};

using Handler = void (*)(Regs&);

// Interrupt flag. Hardware interrupts are delivered only while it is set.
void cli();
void sti();
bool interrupts_enabled();

// Clears IF for its lifetime and puts back what it was.
class InterruptsOff {
public:
    InterruptsOff();
    ~InterruptsOff();
    InterruptsOff(const InterruptsOff&) = delete;
    InterruptsOff& operator=(const InterruptsOff&) = delete;

private:
    bool was_enabled_;
};

Handler get_vector(uint8_t n);
void set_vector(uint8_t n, Handler h);

// Software interrupt: services the machine first, then runs vector n with
// IF clear, and restores IF when the handler returns.
void int86(uint8_t n, Regs& r);

// I/O ports. Every access services the machine first and costs about 1 us.
uint8_t inb(uint16_t port);
void outb(uint16_t port, uint8_t value);

}  // namespace pc
