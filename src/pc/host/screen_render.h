// SPDX-License-Identifier: MIT
// Turns the PC's 80 x 25 text screen into what a UTF-8 terminal needs to
// show it: cursor moves, SGR colours and the code page 437 glyph of every
// cell. Pure: given the frame the terminal shows and the one it should show,
// it writes the bytes that take it from one to the other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/core/services.h"
#include "pc/bios/video.h"

namespace pc::screen_render {

struct Frame {
    video::Cell cells[screen_rows][screen_cols];
    int cursor_row = 0;  // the BIOS cursor, counted from 0
    int cursor_col = 0;
    // The rows the terminal shows, from the top: all of them, or one fewer
    // on a terminal of 24 rows, which then lacks the status line's second.
    int rows = screen_rows;
};

// Enough for a full repaint: every cell behind its own cursor move and
// colour change, plus the clear before and the cursor after.
constexpr size_t max_output_bytes = screen_rows * screen_cols * 24 + 64;

// Writes to `out` the bytes that turn a terminal showing `shown` into one
// showing `next`; `shown` null means the terminal shows nothing we know of
// (a full repaint). Writes nothing when nothing changed. Only ESC and
// printable bytes are written. Returns the number of bytes, at most `cap`
// (cap below max_output_bytes may cut a repaint short).
size_t render(const Frame* shown, const Frame& next, char* out, size_t cap);

}  // namespace pc::screen_render
