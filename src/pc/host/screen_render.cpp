// SPDX-License-Identifier: MIT
#include "pc/host/screen_render.h"

#include <cstdio>
#include <cstring>

#include "pc/bios/cp437.h"

namespace pc::screen_render {

namespace {

// Text attribute bits of a cell.
constexpr uint8_t attr_foreground_mask = 0x07;
constexpr uint8_t attr_bright = 0x08;
constexpr int attr_background_shift = 4;
constexpr uint8_t attr_background_mask = 0x07;
constexpr uint8_t attr_blink = 0x80;

// SGR numbers.
constexpr int sgr_blink = 5;
constexpr int sgr_foreground = 30;
constexpr int sgr_bright_foreground = 90;
constexpr int sgr_background = 40;

// The PC numbers its colours blue-green-red, ANSI red-green-blue.
constexpr int cga_to_ansi[8] = {
    0,  // black
    4,  // blue
    2,  // green
    6,  // cyan
    1,  // red
    5,  // magenta
    3,  // brown: ANSI yellow, which most palettes draw dark
    7,  // grey
};

constexpr const char* reset_and_clear = "\x1b[0m\x1b[H\x1b[2J";
constexpr const char* hide_cursor = "\x1b[?25l";
constexpr const char* show_cursor = "\x1b[?25h";

class Writer {
public:
    Writer(char* out, size_t cap) : out_(out), cap_(cap) {}
    void text(const char* s) { bytes(s, std::strlen(s)); }
    void bytes(const char* s, size_t n) {
        if (n > cap_ - len_) return;  // only a cap below max_output_bytes gets here
        std::memcpy(out_ + len_, s, n);
        len_ += n;
    }
    void format(const char* fmt, int a, int b, int c = 0, int d = 0) {
        char buf[32];
        const int n = std::snprintf(buf, sizeof buf, fmt, a, b, c, d);
        if (n > 0) bytes(buf, static_cast<size_t>(n));
    }
    size_t length() const { return len_; }

private:
    char* out_;
    size_t cap_;
    size_t len_ = 0;
};

void move_to(Writer& w, int row, int col) { w.format("\x1b[%d;%dH", row + 1, col + 1); }

void set_attribute(Writer& w, uint8_t attr) {
    const int fg = cga_to_ansi[attr & attr_foreground_mask] +
                   ((attr & attr_bright) ? sgr_bright_foreground : sgr_foreground);
    const int bg = cga_to_ansi[(attr >> attr_background_shift) & attr_background_mask] + sgr_background;
    if (attr & attr_blink) {
        w.format("\x1b[0;%d;%d;%dm", sgr_blink, fg, bg);
    } else {
        w.format("\x1b[0;%d;%dm", fg, bg);
    }
}

bool same(const video::Cell& a, const video::Cell& b) { return a.ch == b.ch && a.attr == b.attr; }

int clamp(int v, int limit) { return v < 0 ? 0 : (v >= limit ? limit - 1 : v); }

}  // namespace

size_t render(const Frame* shown, const Frame& next, char* out, size_t cap) {
    Writer w(out, cap);
    const int rows = next.rows < 1 ? 1 : (next.rows > screen_rows ? screen_rows : next.rows);
    const int cursor_row = clamp(next.cursor_row, rows);
    const int cursor_col = clamp(next.cursor_col, screen_cols);
    bool cells_changed = shown == nullptr;
    if (shown) {
        for (int r = 0; r < rows && !cells_changed; ++r)
            for (int c = 0; c < screen_cols && !cells_changed; ++c)
                if (!same(shown->cells[r][c], next.cells[r][c])) cells_changed = true;
        if (!cells_changed && clamp(shown->cursor_row, rows) == cursor_row &&
            clamp(shown->cursor_col, screen_cols) == cursor_col) {
            return 0;
        }
    }
    if (cells_changed) {
        // Hidden while it runs about the screen, so it does not flicker.
        w.text(hide_cursor);
        if (!shown) w.text(reset_and_clear);
        int at_row = -1, at_col = -1;  // where the terminal's cursor is; -1 unknown
        int attr = -1;                 // the terminal's colours; -1 unknown
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < screen_cols; ++c) {
                const video::Cell& cell = next.cells[r][c];
                if (shown && same(shown->cells[r][c], cell)) continue;
                if (at_row != r || at_col != c) move_to(w, r, c);
                if (attr != cell.attr) {
                    set_attribute(w, cell.attr);
                    attr = cell.attr;
                }
                char glyph[cp437::max_utf8_bytes];
                w.bytes(glyph, cp437::to_utf8(cell.ch, glyph));
                at_row = r;
                // After the last column the terminal's cursor is not where
                // a simple count would say: move it explicitly next time.
                at_col = c + 1 < screen_cols ? c + 1 : -1;
            }
        }
    }
    move_to(w, cursor_row, cursor_col);
    if (cells_changed) w.text(show_cursor);
    return w.length();
}

}  // namespace pc::screen_render
