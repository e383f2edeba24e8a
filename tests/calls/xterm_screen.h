// SPDX-License-Identifier: MIT
// The caller's terminal as today's callers have it: xterm's rules, rendered
// by libvterm. ESC[2J clears without homing, writing the last column wraps
// at the next character, FF moves down a line like LF. A code page 437 line
// reaches it as a terminal set to that code page shows it (each byte as its
// glyph); a `--charset=utf8` line as UTF-8. Cells read back as glyphs and PC
// attributes, so they compare with the sysop's screen and
// with ScreenModel, the BBS terminal's model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/board/boot.h"

struct VTerm;
struct VTermScreen;

namespace calls {

class XtermScreen {
public:
    XtermScreen(int rows, int cols, pc::Charset line_charset);
    ~XtermScreen();
    XtermScreen(const XtermScreen&) = delete;
    XtermScreen& operator=(const XtermScreen&) = delete;

    void feed(const char* bytes, size_t n);
    void feed(const std::string& bytes) { feed(bytes.data(), bytes.size()); }

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // 0-based. The code point of the cell's glyph; a blank for an empty cell.
    uint32_t glyph_at(int row, int col) const;
    // The PC text attribute of the cell's colours: blink, background,
    // intensity (bold), foreground; reverse video swaps the two colours.
    uint8_t attr_at(int row, int col) const;
    // Row text (0-based) in code page 437, trailing blanks removed; a glyph
    // the code page lacks reads as '?'.
    std::string row_text(int row) const;
    bool contains(const char* needle) const;
    int cursor_row() const;
    int cursor_col() const;

private:
    int rows_, cols_;
    pc::Charset charset_;
    VTerm* vt_;
    VTermScreen* screen_;
};

}  // namespace calls
