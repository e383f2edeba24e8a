// SPDX-License-Identifier: MIT
// How an int 21h function hands back its result: carry clear and AX the
// value, or carry set and AX the DOS error code. Inside pc/dos/ only.
#pragma once

#include <cstdint>

#include "pc/core/cpu.h"

namespace pc::dos {

inline void succeed(Regs& r, uint16_t ax) {
    r.carry = false;
    r.ax = ax;
}

inline void fail(Regs& r, uint16_t error) {
    r.carry = true;
    r.ax = error;
}

}  // namespace pc::dos
