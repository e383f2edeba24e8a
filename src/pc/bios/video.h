// SPDX-License-Identifier: MIT
// BIOS video: page 0 of an 80 x 25 colour text screen of (CP437 byte,
// attribute) cells with a cursor, served through int 10h.
#pragma once

#include <cstdint>

#include "pc/core/cpu.h"

namespace pc::video {

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
};

constexpr uint8_t default_attribute = 0x07;  // grey on black

void reset();  // blank screen in grey on black, cursor home

// Rows and columns count from 0, as the BIOS counts them.
const Cell& cell(int row, int col);
int cursor_row();
int cursor_col();

// Goes up with every change of a cell or the cursor, so the host console
// repaints only when something changed.
uint64_t generation();

// Bells rung through the teletype (the PC speaker).
uint32_t bell_count();

// int 10h.
void handler(Regs& r);

}  // namespace pc::video
