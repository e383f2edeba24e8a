// SPDX-License-Identifier: MIT
// An ANSI.SYS-style interpreter: SGR 0, 1, 5, 7, 30-37, 40-47; CUP/HVP;
// CUU/CUD/CUF/CUB; ED (2J clears and homes); EL; s/u. It draws through an
// AnsiTarget: the BIOS video calls for the local console (so the door's
// video hook sees its line feeds and cursor moves), or a plain screen
// model that stands for the caller's terminal in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/core/services.h"

namespace pc {

// The bytes the interpreter's text path tells apart.
namespace ansi_byte {
constexpr uint8_t cr = 0x0D;
constexpr uint8_t lf = 0x0A;
// Every byte from here up is shown as it is; below it, the control bytes
// act (ESC, CR, LF, BS, BEL, TAB) or show their glyph.
constexpr uint8_t first_text = 0x20;
}  // namespace ansi_byte

class AnsiTarget {
public:
    virtual ~AnsiTarget() = default;
    // Writes a cell without moving the cursor.
    virtual void put_cell(int row, int col, uint8_t ch, uint8_t attr) = 0;
    // The same where get_cursor has just reported row, col: a target that
    // must move its cursor to write a cell need not ask for it again.
    virtual void put_cell_at_cursor(int row, int col, uint8_t ch, uint8_t attr) { put_cell(row, col, ch, attr); }
    virtual void set_cursor(int row, int col) = 0;
    virtual void get_cursor(int& row, int& col) = 0;
    // Scrolls rows top..bottom up by lines (0 clears), filling with attr.
    virtual void scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr) = 0;
    // Carriage return, line feed, backspace and bell, as the BIOS teletype does them.
    virtual void control(uint8_t ch) = 0;
};

class AnsiInterpreter {
public:
    explicit AnsiInterpreter(AnsiTarget& target) : target_(target) {}
    void put(uint8_t byte);
    void write(const char* bytes, size_t n);
    uint8_t attribute() const { return attr_; }
    void reset();

    // put() for a text byte, drawn on `target` (the interpreter's own, seen
    // as its final type, so the calls go straight to it); false, with
    // nothing done, for any other byte. The local console's driver takes
    // every character through here first.
    template <class Target>
    bool put_text(Target& target, uint8_t byte) {
        if (state_ != State::text || byte < ansi_byte::first_text) return false;
        print(target, byte);
        return true;
    }

private:
    // A character at the cursor, which moves on; past the last column a
    // carriage return and line feed, as ANSI.SYS wraps.
    template <class Target>
    void print(Target& target, uint8_t ch) {
        int row = 0, col = 0;
        target.get_cursor(row, col);
        target.put_cell_at_cursor(row, col, ch, attr_);
        if (col < screen_cols - 1) {
            target.set_cursor(row, col + 1);
            return;
        }
        target.control(ansi_byte::cr);
        target.control(ansi_byte::lf);
    }

    void printable(uint8_t ch);
    void sequence(uint8_t final_byte);
    void sgr(int code);

    AnsiTarget& target_;
    enum class State { text, escape, csi } state_ = State::text;
    static constexpr int max_params = 8;
    int params_[max_params] = {};
    int param_count_ = 0;
    bool param_started_ = false;
    bool private_ = false;  // ESC[? ... and the like: read to the end, then ignored
    uint8_t attr_ = 0x07;
    bool bold_ = false, blink_ = false, reverse_ = false;
    int fg_ = 7, bg_ = 0;  // PC colour numbers 0-7
    int saved_row_ = 0, saved_col_ = 0;
};

// An 80 x 25 screen with its own cursor and scrolling: what a caller's
// ANSI terminal shows. A form feed clears it, as BBS terminals do.
class ScreenModel final : public AnsiTarget {
public:
    static constexpr int rows = 25, cols = 80;
    ScreenModel();
    void feed(const char* bytes, size_t n);
    void feed(uint8_t byte);
    void clear();

    // Row text (0-based) with trailing blanks removed.
    std::string row_text(int row) const;
    // All rows joined with '\n', trailing blanks removed.
    std::string text() const;
    bool contains(const char* needle) const;
    uint8_t char_at(int row, int col) const { return ch_[row][col]; }
    uint8_t attr_at(int row, int col) const { return attr_[row][col]; }
    int cursor_row() const { return row_; }
    int cursor_col() const { return col_; }
    uint32_t bells() const { return bells_; }

    void put_cell(int row, int col, uint8_t ch, uint8_t attr) override;
    void set_cursor(int row, int col) override;
    void get_cursor(int& row, int& col) override;
    void scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr) override;
    void control(uint8_t ch) override;

private:
    AnsiInterpreter ansi_;
    uint8_t ch_[rows][cols];
    uint8_t attr_[rows][cols];
    int row_ = 0, col_ = 0;
    uint32_t bells_ = 0;
};

// The local console's driver behind DOS function 02h: draws through int 10h.
void console_ansi_put(uint8_t byte);
void console_ansi_reset();

}  // namespace pc
