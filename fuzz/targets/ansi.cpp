// SPDX-License-Identifier: MIT
// The ANSI interpreter, as the caller's terminal (ScreenModel) and as the
// local console's driver over the BIOS video calls, fed the same bytes one
// at a time. After every byte both cursors are on the 80 x 25 screen, and
// without a form feed (which only a caller's terminal clears the screen
// for) the two screens hold the same characters.
#include <cstring>

#include "fuzz_support.h"
#include "pc/bios/ansi.h"
#include "pc/bios/video.h"
#include "pc/core/services.h"

namespace {

constexpr uint8_t form_feed = 0x0C;

bool on_screen(int row, int col) { return row >= 0 && row < pc::screen_rows && col >= 0 && col < pc::screen_cols; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzz::check;
    fuzz::boot_node();
    pc::video::reset();
    pc::console_ansi_reset();
    pc::ScreenModel model;
    for (size_t i = 0; i < size; ++i) {
        model.feed(data[i]);
        pc::console_ansi_put(data[i]);
        check(on_screen(model.cursor_row(), model.cursor_col()), "the caller's cursor stays on the screen");
        check(on_screen(pc::video::cursor_row(), pc::video::cursor_col()), "the local cursor stays on the screen");
    }
    if (size && std::memchr(data, form_feed, size)) return 0;
    for (int r = 0; r < pc::screen_rows; ++r)
        for (int c = 0; c < pc::screen_cols; ++c)
            check(model.char_at(r, c) == pc::video::cell(r, c).ch, "both screens hold the same characters");
    check(model.cursor_row() == pc::video::cursor_row() && model.cursor_col() == pc::video::cursor_col(),
          "both cursors are in the same place");
    return 0;
}
