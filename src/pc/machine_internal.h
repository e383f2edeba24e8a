// Between the machine's own parts: the cost of a call, port dispatch and
// vector entry. Not for the door.
#pragma once

#include <cstdint>

#include "pc/cpu.h"

namespace pc {

// Moves a simulated clock by one call's cost, then services the machine.
void charge_platform_call();

uint8_t port_read(uint16_t port);
void port_write(uint16_t port, uint8_t value);

// Runs vector n as an interrupt entry: IF clear inside, restored after.
void call_vector(uint8_t n, Regs& r);
void reset_vectors();

// Forgets every device and port mapping (boot starts from nothing).
void reset_machine();

}  // namespace pc
