// SPDX-License-Identifier: MIT
#include "calls/xterm_screen.h"

#include <vterm.h>

#include "pc/bios/cp437.h"

namespace calls {

namespace {

constexpr uint32_t blank = ' ';
constexpr uint8_t ascii_end = 0x80;  // a code page 437 terminal passes ASCII and controls as they are
constexpr char unknown_glyph = '?';

// SGR's colour numbers (red is 1) to the PC's (blue is 1).
constexpr uint8_t pc_color_of_sgr[8] = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr int sgr_bright_first = 8;  // palette 8-15: the bright colours of SGR 90-97
constexpr uint8_t pc_default_fg = 7, pc_default_bg = 0;
constexpr uint8_t attr_intensity = 0x08, attr_blink = 0x80;
constexpr int attr_bg_shift = 4;
constexpr uint8_t attr_color_bits = 0x07;

uint8_t pc_color(const VTermColor& c, bool foreground, bool& bright) {
    bright = false;
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return foreground ? pc_default_fg : pc_default_bg;
    // The door sends only the eight SGR colours; an RGB cell cannot be one.
    if (!VTERM_COLOR_IS_INDEXED(&c)) return foreground ? pc_default_fg : pc_default_bg;
    int index = c.indexed.idx;
    if (index >= sgr_bright_first) {
        bright = true;
        index -= sgr_bright_first;
    }
    return pc_color_of_sgr[index & attr_color_bits];
}

}  // namespace

XtermScreen::XtermScreen(int rows, int cols, pc::Charset line_charset)
    : rows_(rows), cols_(cols), charset_(line_charset), vt_(vterm_new(rows, cols)) {
    // The terminal itself always decodes UTF-8; a code page 437 line is
    // turned into its glyphs on the way in.
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
}

XtermScreen::~XtermScreen() { vterm_free(vt_); }

void XtermScreen::feed(const char* bytes, size_t n) {
    if (charset_ == pc::Charset::utf8) {
        vterm_input_write(vt_, bytes, n);
        return;
    }
    std::string glyphs;
    glyphs.reserve(n * pc::cp437::max_utf8_bytes);
    for (size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<uint8_t>(bytes[i]);
        if (byte < ascii_end) {
            glyphs += static_cast<char>(byte);
            continue;
        }
        char utf8[pc::cp437::max_utf8_bytes];
        glyphs.append(utf8, pc::cp437::to_utf8(byte, utf8));
    }
    vterm_input_write(vt_, glyphs.data(), glyphs.size());
}

uint32_t XtermScreen::glyph_at(int row, int col) const {
    VTermScreenCell cell{};
    if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell) || cell.chars[0] == 0) return blank;
    return cell.chars[0];
}

uint8_t XtermScreen::attr_at(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    bool fg_bright = false, bg_bright = false;
    uint8_t fg = pc_color(cell.fg, true, fg_bright);
    uint8_t bg = pc_color(cell.bg, false, bg_bright);
    if (cell.attrs.bold || fg_bright) fg |= attr_intensity;
    if (cell.attrs.reverse) {
        // As ANSI.SYS swaps them: the colour numbers trade places, the
        // intensity stays with the foreground.
        const uint8_t intensity = fg & attr_intensity;
        const uint8_t old_fg = fg & attr_color_bits;
        fg = static_cast<uint8_t>(bg | intensity);
        bg = old_fg;
    }
    return static_cast<uint8_t>((cell.attrs.blink ? attr_blink : 0) | (bg << attr_bg_shift) | fg);
}

std::string XtermScreen::row_text(int row) const {
    std::string s;
    for (int c = 0; c < cols_; ++c) {
        uint8_t byte = 0;
        s += pc::cp437::from_unicode(glyph_at(row, c), byte) ? static_cast<char>(byte) : unknown_glyph;
    }
    const size_t end = s.find_last_not_of(' ');
    s.resize(end == std::string::npos ? 0 : end + 1);
    return s;
}

bool XtermScreen::contains(const char* needle) const {
    for (int r = 0; r < rows_; ++r)
        if (row_text(r).find(needle) != std::string::npos) return true;
    return false;
}

int XtermScreen::cursor_row() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.row;
}

int XtermScreen::cursor_col() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p.col;
}

}  // namespace calls
