// SPDX-License-Identifier: MIT
#include "screen/local_screen.h"

#include "call/state.h"
#include "pc/core/cpu.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"

uint8_t window_bottom = window_bottom_protected;
uint8_t local_attribute = local_attribute_at_load;
uint16_t status_busy = 0;
pc::Handler saved_video_vector = nullptr;
pc::Handler saved_dos_vector = nullptr;

namespace {

constexpr uint8_t display_page = 0;
constexpr uint8_t scroll_fill_attribute = 0x07;  // grey on black
constexpr uint8_t last_row = pc::screen_rows - 1;     // 0-based, as the BIOS counts
constexpr uint8_t last_column = pc::screen_cols - 1;
constexpr uint8_t status_second_row = 24;             // 0-based row of screen row 25
constexpr uint8_t lines_clear = 0;                    // scroll count 0 blanks the area
constexpr uint8_t one_line = 1;

constexpr uint8_t byte_cr = 13;
constexpr uint8_t byte_lf = 10;
constexpr uint8_t first_printable = 32;

uint16_t hi_lo(uint8_t hi, uint8_t lo) { return static_cast<uint16_t>((hi << 8) | lo); }

void bios_video(pc::Regs& r) { pc::int86(pc::vec_video, r); }

void teletype(uint8_t byte) {
    pc::Regs r;
    r.ax = hi_lo(pc::video_fn::teletype, byte);
    r.bx = hi_lo(display_page, 0);
    bios_video(r);
}

void set_cursor(uint8_t row, uint8_t column) {
    pc::Regs r;
    r.ax = hi_lo(pc::video_fn::set_cursor, 0);
    r.bx = hi_lo(display_page, 0);
    r.dx = hi_lo(row, column);
    bios_video(r);
}

// Cursor as the BIOS reports it, 0-based, through `video`: the current
// int 10h vector from the main line, the BIOS below the hook from inside it.
void read_cursor(pc::Handler video, uint8_t& row, uint8_t& column) {
    pc::Regs r;
    r.ax = hi_lo(pc::video_fn::read_cursor, 0);
    r.bx = hi_lo(display_page, 0);
    video(r);
    row = r.dh();
    column = r.dl();
}

void current_video(pc::Regs& r) { bios_video(r); }

// Scrolls rows 0 to window_bottom up by one line, the new line grey on black.
// Out of line, as is every rare step of the hooks that needs registers of
// its own: a call a hook only passes on pays for none of them.
[[gnu::noinline]] void scroll_window(pc::Handler video) {
    pc::Regs r;
    r.ax = hi_lo(pc::video_fn::scroll_up, one_line);
    r.bx = hi_lo(scroll_fill_attribute, 0);
    r.cx = hi_lo(0, 0);
    r.dx = hi_lo(window_bottom, last_column);
    video(r);
}

// A line feed with the cursor on the window's last row (or below it)
// scrolls the window and goes no further: true when it did.
[[gnu::noinline]] bool line_feed_scrolled(pc::Handler video) {
    uint8_t row = 0, column = 0;
    read_cursor(video, row, column);
    if (row < window_bottom) return false;
    scroll_window(video);
    return true;
}

// A line feed of the BIOS teletype: the window scrolls on its last row,
// else the BIOS moves the cursor down.
[[gnu::noinline]] void teletype_line_feed(pc::Regs& r, pc::Handler bios) {
    if (line_feed_scrolled(bios)) {
        r.carry = false;
        return;
    }
    bios(r);
}

// A cursor set below the window scrolls it and lands on its last row.
[[gnu::noinline]] void cursor_below_window(pc::Regs& r, pc::Handler bios) {
    scroll_window(bios);
    r.set_dh(window_bottom);
    bios(r);
}

void pass_to_dos(pc::Regs& r) {
    if (saved_dos_vector) saved_dos_vector(r);
}

// A write to a screen handle: each byte through DOS display output, in order.
[[gnu::noinline]] void screen_handle_write(pc::Regs& r) {
    const uint8_t* bytes = static_cast<const uint8_t*>(r.ptr);
    const uint16_t count = bytes ? r.cx : 0;
    for (uint16_t i = 0; i < count; ++i) {
        pc::Regs out;
        out.ax = hi_lo(pc::dos_fn::display_output, 0);
        out.dx = bytes[i];
        pc::int86(pc::vec_dos, out);
    }
    r.ax = count;
    r.carry = false;
}

// A line feed of display output: the window scrolls on its last row, else
// DOS shows it.
[[gnu::noinline]] void display_line_feed(pc::Regs& r) {
    if (line_feed_scrolled(current_video)) {
        r.carry = false;
        return;
    }
    pass_to_dos(r);
}

void set_window_bottom(uint8_t row) {
    pc::InterruptsOff guard;
    window_bottom = row;
}

}  // namespace

void local_putc(uint8_t byte) {
    if (byte < first_printable) {
        teletype(byte);
        return;
    }
    pc::Regs r;
    r.ax = hi_lo(pc::video_fn::write_char_attr, byte);
    r.bx = hi_lo(display_page, local_attribute);
    r.cx = 1;
    bios_video(r);

    uint8_t row = 0, column = 0;
    read_cursor(current_video, row, column);
    if (column + 1 <= last_column) {
        set_cursor(row, static_cast<uint8_t>(column + 1));
    } else if (!on(status_busy)) {
        // The line feed scrolls the window when the cursor is on its last row.
        local_newline();
    } else {
        // The status line runs on from row 24 into row 25 without scrolling.
        set_cursor(status_second_row, 0);
    }
}

void local_puts(const char* s) {
    if (!s) return;
    for (; *s; ++s) local_putc(static_cast<uint8_t>(*s));
}

void local_ansi_puts(const char* s) {
    if (!s) return;
    for (; *s; ++s) {
        pc::Regs r;
        r.ax = hi_lo(pc::dos_fn::display_output, 0);
        r.dx = static_cast<uint8_t>(*s);
        pc::int86(pc::vec_dos, r);
    }
}

void local_newline() {
    teletype(byte_cr);
    teletype(byte_lf);
}

// Out-of-range positions are held to the screen: a row past the window
// still scrolls it, as any cursor move there does.
void local_goto(int row, int column) {
    if (row < 1) row = 1;
    if (row > pc::screen_rows) row = pc::screen_rows;
    if (column < 1) column = 1;
    if (column > pc::screen_cols) column = pc::screen_cols;
    set_cursor(static_cast<uint8_t>(row - 1), static_cast<uint8_t>(column - 1));
}

uint16_t local_row() {
    uint8_t row = 0, column = 0;
    read_cursor(current_video, row, column);
    return static_cast<uint16_t>(row + 1);
}

uint16_t local_column() {
    uint8_t row = 0, column = 0;
    read_cursor(current_video, row, column);
    return static_cast<uint16_t>(column + 1);
}

uint16_t local_set_attribute(uint16_t attribute) {
    local_attribute = static_cast<uint8_t>(attribute);
    return attribute;
}

uint16_t local_get_attribute() { return local_attribute; }

void window_release() {
    set_window_bottom(window_bottom_released);
    local_goto(window_bottom_protected + 1, 1);
}

// The status drawing ends with the cursor on row 24 or 25; it goes back to
// row 23 in its column, and the window ends at row 23 again.
void window_protect() {
    uint8_t row = 0, column = 0;
    read_cursor(current_video, row, column);
    if (row > window_bottom_protected) set_cursor(window_bottom_protected, column);
    set_window_bottom(window_bottom_protected);
}

void local_clear_all() {
    window_release();
    local_goto(1, 1);
    pc::Regs r;
    r.ax = hi_lo(pc::video_fn::scroll_up, lines_clear);
    r.bx = hi_lo(scroll_fill_attribute, 0);
    r.cx = hi_lo(0, 0);
    r.dx = hi_lo(last_row, last_column);
    bios_video(r);
    minute_tick = 1;
}

void local_file_error(int kind, const char* name) {
    if (!name) name = "";
    local_puts("\a\r\n");
    switch (kind) {
    case file_error_memory:
        local_puts("Unable to allocate memory\n");
        break;
    case file_error_open:
        local_puts("ERROR: Unable to open: ");
        local_puts(name);
        break;
    case file_error_read:
        local_puts("Error reading: ");
        local_puts(name);
        break;
    default:
        break;
    }
}

// Interrupt 10h: keeps line feeds, scrolls and cursor moves of every
// program inside the window, so rows 24 and 25 never scroll away. Every
// step that calls more than the BIOS is out of line, so the calls a hook
// only passes on run without a frame.
void video_hook(pc::Regs& r) {
    // Installed only by start-up, which saves the BIOS vector first.
    const pc::Handler bios = saved_video_vector;
    if (!bios) return;
    switch (r.ah()) {
    case pc::video_fn::teletype:
        if (r.al() == byte_lf) {
            teletype_line_feed(r, bios);
            return;
        }
        break;
    case pc::video_fn::scroll_up:
        // A program clearing the whole screen clears only the window.
        if (r.dh() >= window_bottom) r.set_dh(window_bottom);
        break;
    case pc::video_fn::write_char_attr:
        local_attribute = r.bl();
        break;
    case pc::video_fn::set_cursor:
        if (r.dh() > window_bottom) {
            cursor_below_window(r, bios);
            return;
        }
        break;
    default:
        break;
    }
    bios(r);
}

// Interrupt 21h: writes to the screen handles go through display output,
// whose line feeds scroll only the window.
void dos_hook(pc::Regs& r) {
    switch (r.ah()) {
    case pc::dos_fn::write:
        if (r.bx == pc::handle_stdout || r.bx == pc::handle_stderr) {
            screen_handle_write(r);
            return;
        }
        break;
    case pc::dos_fn::display_output:
        if (r.dl() == byte_lf) {
            display_line_feed(r);
            return;
        }
        break;
    default:
        break;
    }
    pass_to_dos(r);
}

namespace {

void local_screen_reset() {
    window_bottom = window_bottom_protected;
    local_attribute = local_attribute_at_load;
    status_busy = 0;
    saved_video_vector = nullptr;
    saved_dos_vector = nullptr;
}

const pc::ResetEntry local_screen_reset_entry{pc::ResetRank::door, local_screen_reset};

}  // namespace
