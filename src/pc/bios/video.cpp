// SPDX-License-Identifier: MIT
#include "pc/bios/video.h"

#include <algorithm>
#include <cstring>

#include "pc/core/services.h"
#include "pc/core/state_reset.h"

namespace pc::video {

namespace {

constexpr int last_row = screen_rows - 1;
constexpr int last_col = screen_cols - 1;

// The CGA's normal underline cursor: scan lines 6 to 7.
constexpr uint16_t normal_cursor_shape = 0x0607;

// Teletype control bytes; every other byte shows its glyph.
constexpr uint8_t bel = 0x07;
constexpr uint8_t bs = 0x08;
constexpr uint8_t lf = 0x0A;
constexpr uint8_t cr = 0x0D;

Cell screen[screen_rows][screen_cols];
int row = 0;
int col = 0;
uint64_t changes = 0;
uint32_t bells = 0;
const Cell blank_cell{};

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void store(int r, int c, Cell v) {
    Cell& cell = screen[r][c];
    if (cell.ch == v.ch && cell.attr == v.attr) return;
    cell = v;
    ++changes;
}

void move_cursor(int r, int c) {
    r = clamp(r, 0, last_row);
    c = clamp(c, 0, last_col);
    if (r == row && c == col) return;
    row = r;
    col = c;
    ++changes;
}

// Scrolls the window top..bottom x left..right up by lines; 0 or a count of
// at least the window's height blanks it. The new lines get attr. Kept out
// of the handler, whose every call would otherwise pay for its registers.
[[gnu::noinline]] void scroll_window(int top, int left, int bottom, int right, int lines, uint8_t attr) {
    top = clamp(top, 0, last_row);
    bottom = clamp(bottom, 0, last_row);
    left = clamp(left, 0, last_col);
    right = clamp(right, 0, last_col);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) lines = height;
    // Row by row: a scroll moves whole rows, and most of a text screen's
    // rows differ from the row below them.
    const size_t width = static_cast<size_t>(right - left + 1);
    const Cell fill{' ', attr};
    bool changed = false;
    for (int r = top; r <= bottom; ++r) {
        const int from = r + lines;
        Cell* to = &screen[r][left];
        if (from <= bottom) {
            const Cell* source = &screen[from][left];
            if (!changed && std::memcmp(to, source, width * sizeof(Cell)) == 0) continue;
            // Once one row has changed the count moves anyway: the rows
            // left to move go without a look, whole rows (which lie end to
            // end) as one block.
            changed = true;
            const int rows = width == screen_cols ? bottom - from + 1 : 1;
            std::memmove(to, source, static_cast<size_t>(rows) * width * sizeof(Cell));
            r += rows - 1;
            continue;
        }
        // Once a row has moved the count goes up anyway: the new lines are
        // filled without a look.
        if (changed) {
            std::fill(to, to + width, fill);
            continue;
        }
        for (size_t c = 0; c < width; ++c) {
            if (to[c].ch == fill.ch && to[c].attr == fill.attr) continue;
            to[c] = fill;
            changed = true;
        }
    }
    if (changed) ++changes;
}

// A line feed on the last row scrolls the whole screen; the BIOS fills the
// new line with the attribute under the cursor.
void line_feed() {
    if (row < last_row) {
        move_cursor(row + 1, col);
        return;
    }
    scroll_window(0, 0, last_row, last_col, 1, screen[row][col].attr);
}

void teletype(uint8_t ch) {
    switch (ch) {
    case bel:  // BEL: the speaker, not the screen
        ++bells;
        return;
    case bs:  // BS: left, but not past the line start
        if (col > 0) move_cursor(row, col - 1);
        return;
    case cr:  // CR
        move_cursor(row, 0);
        return;
    case lf:  // LF
        line_feed();
        return;
    default:
        break;
    }
    store(row, col, Cell{ch, screen[row][col].attr});
    if (col < last_col) {
        move_cursor(row, col + 1);
        return;
    }
    move_cursor(row, 0);
    line_feed();
}

// A run of cells from the cursor on, row after row, no further than the
// screen's last cell.
[[gnu::noinline]] void write_run(uint8_t ch, uint8_t attr, int count) {
    int r = row;
    int c = col;
    for (int i = 0; i < count && r <= last_row; ++i) {
        store(r, c, Cell{ch, attr});
        if (++c > last_col) {
            c = 0;
            ++r;
        }
    }
}

void write_repeated(uint8_t ch, uint8_t attr, int count) {
    // Nearly every write is of one cell, at the cursor.
    if (count == 1) {
        store(row, col, Cell{ch, attr});
        return;
    }
    write_run(ch, attr, count);
}

// Every function but the three that each character of the console's
// driver makes, out of line: those three pay for no one else's registers.
[[gnu::noinline]] void other_function(Regs& r) {
    switch (r.ah()) {
    case video_fn::scroll_up:
        scroll_window(r.ch(), r.cl(), r.dh(), r.dl(), r.al(), r.bh());
        break;
    case video_fn::read_char_attr:
        r.set_al(screen[row][col].ch);
        r.set_ah(screen[row][col].attr);
        break;
    case video_fn::teletype:
        teletype(r.al());
        break;
    default:
        break;
    }
}

}  // namespace

void reset() {
    for (auto& line : screen)
        for (auto& cell : line) cell = Cell{};
    row = 0;
    col = 0;
    bells = 0;
    ++changes;
}

const Cell& cell(int r, int c) {
    if (r < 0 || r > last_row || c < 0 || c > last_col) return blank_cell;
    return screen[r][c];
}

int cursor_row() { return row; }
int cursor_col() { return col; }
uint64_t generation() { return changes; }
uint32_t bell_count() { return bells; }

// Only page 0 exists; the page number in BH is not looked at.
void handler(Regs& r) {
    const uint8_t fn = r.ah();
    if (fn == video_fn::read_cursor) {
        r.dx = static_cast<uint16_t>((row << 8) | col);  // DH row, DL column
        r.cx = normal_cursor_shape;
        return;
    }
    if (fn == video_fn::write_char_attr) {
        write_repeated(r.al(), r.bl(), r.cx);
        return;
    }
    if (fn == video_fn::set_cursor) {
        move_cursor(r.dh(), r.dl());
        return;
    }
    other_function(r);
}

namespace {

const ResetEntry video_reset_entry{ResetRank::devices, reset};

}  // namespace

}  // namespace pc::video
