// SPDX-License-Identifier: MIT
// The caller's screen against the sysop's, cell for cell: the caller on a
// BBS terminal (ScreenModel) or an xterm-rules one (XtermScreen), the sysop's
// window as the harness kept it or as the sysop's own terminal shows it.
// The caller has no status line: the sysop's rows 1-23, the window, count.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "calls/harness.h"
#include "calls/xterm_screen.h"
#include "pc/bios/ansi.h"
#include "pc/board/boot.h"

namespace calls {

// A screen of cells: 0-based rows and columns, glyphs as code points,
// colours as PC attributes.
class ScreenView {
public:
    virtual ~ScreenView() = default;
    virtual int rows() const = 0;
    virtual int cols() const = 0;
    virtual uint32_t glyph_at(int row, int col) const = 0;
    virtual uint8_t attr_at(int row, int col) const = 0;
};

// A terminal fed with what its side received.
class TerminalView : public ScreenView {
public:
    virtual void feed(const std::string& bytes) = 0;
};

// A terminal with xterm's rules.
class XtermView final : public TerminalView {
public:
    XtermView(int rows, int cols, pc::Charset charset) : screen_(rows, cols, charset) {}
    void feed(const std::string& bytes) override { screen_.feed(bytes); }
    int rows() const override { return screen_.rows(); }
    int cols() const override { return screen_.cols(); }
    uint32_t glyph_at(int row, int col) const override { return screen_.glyph_at(row, col); }
    uint8_t attr_at(int row, int col) const override { return screen_.attr_at(row, col); }

private:
    XtermScreen screen_;
};

// A local screen the harness kept.
class LocalView final : public ScreenView {
public:
    explicit LocalView(const harness::Screen& screen) : screen_(screen) {}
    int rows() const override;
    int cols() const override;
    uint32_t glyph_at(int row, int col) const override;
    uint8_t attr_at(int row, int col) const override { return screen_.attr[row][col]; }

private:
    const harness::Screen& screen_;
};

// Which terminal a caller has.
struct Terminal {
    const char* name;
    bool xterm_rules;  // otherwise a BBS terminal's (ANSI.SYS) rules, 80 x 25
    pc::Charset charset;
    int rows, cols;
};
void PrintTo(const Terminal& t, std::ostream* os);

std::unique_ptr<TerminalView> make_terminal(const Terminal& t);

// Empty when the caller's screen shows what the sysop's window does: every
// glyph; the colours of a character in full and of a blank its background
// (but on the rows where the local screen keeps its own colour at `moment`);
// on a wider terminal, nothing outside the door's 80 x 25. Otherwise the
// first differences and both screens' rows.
std::string screen_differences(const std::string& moment, const ScreenView& sysop, const ScreenView& caller);

}  // namespace calls
