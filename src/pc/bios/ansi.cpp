// SPDX-License-Identifier: MIT
#include "pc/bios/ansi.h"

#include <cstring>

#include "pc/core/cpu.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"

namespace pc {

namespace {

constexpr uint8_t esc = 0x1B;
constexpr uint8_t bel = 0x07;
constexpr uint8_t bs = 0x08;
constexpr uint8_t tab = 0x09;
using ansi_byte::lf;
constexpr uint8_t form_feed = 0x0C;
using ansi_byte::cr;
constexpr uint8_t csi_open = '[';

constexpr int last_row = screen_rows - 1;
constexpr int last_col = screen_cols - 1;
constexpr int tab_width = 8;
// Larger numbers only clamp to the screen anyway; this keeps them in an int.
constexpr int max_param_value = 9999;

// Bytes of a control sequence after ESC [.
constexpr uint8_t first_private_marker = 0x3C;  // '<' '=' '>' '?'
constexpr uint8_t last_private_marker = 0x3F;
constexpr uint8_t first_intermediate = 0x20;
constexpr uint8_t last_intermediate = 0x2F;
constexpr uint8_t first_final = 0x40;
constexpr uint8_t last_final = 0x7E;

// Final bytes.
constexpr uint8_t cuu = 'A';
constexpr uint8_t cud = 'B';
constexpr uint8_t cuf = 'C';
constexpr uint8_t cub = 'D';
constexpr uint8_t cup = 'H';
constexpr uint8_t hvp = 'f';
constexpr uint8_t ed = 'J';
constexpr uint8_t el = 'K';
constexpr uint8_t sgr_final = 'm';
constexpr uint8_t save_cursor = 's';
constexpr uint8_t restore_cursor = 'u';

// Erase modes of ED and EL.
constexpr int erase_to_end = 0;
constexpr int erase_to_start = 1;
constexpr int erase_all = 2;

// SGR codes.
constexpr int sgr_reset = 0;
constexpr int sgr_bold = 1;
constexpr int sgr_blink = 5;
constexpr int sgr_reverse = 7;
constexpr int sgr_fg_first = 30, sgr_fg_last = 37;
constexpr int sgr_bg_first = 40, sgr_bg_last = 47;

// ANSI numbers colours black, red, green, yellow, blue, magenta, cyan,
// white; the CGA black, blue, green, cyan, red, magenta, brown, grey.
constexpr uint8_t ansi_to_cga[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint8_t attr_intensity = 0x08;
constexpr uint8_t attr_blink = 0x80;
constexpr int attr_bg_shift = 4;

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void AnsiInterpreter::reset() {
    state_ = State::text;
    param_count_ = 0;
    param_started_ = false;
    private_ = false;
    for (int& p : params_) p = 0;
    bold_ = blink_ = reverse_ = false;
    fg_ = 7;
    bg_ = 0;
    attr_ = 0x07;
    saved_row_ = saved_col_ = 0;
}

void AnsiInterpreter::write(const char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) put(static_cast<uint8_t>(bytes[i]));
}

void AnsiInterpreter::put(uint8_t byte) {
    // Text, the common case, goes straight to the screen.
    if (state_ == State::text && byte >= ansi_byte::first_text) {
        printable(byte);
        return;
    }
    switch (state_) {
    case State::escape:
        if (byte == csi_open) {
            state_ = State::csi;
            for (int& p : params_) p = 0;
            param_count_ = 0;
            param_started_ = false;
            private_ = false;
            return;
        }
        // ESC followed by anything else is no sequence ANSI.SYS knows: drop
        // the pair, but a second ESC starts a new sequence.
        state_ = byte == esc ? State::escape : State::text;
        return;
    case State::csi:
        if (byte >= '0' && byte <= '9') {
            if (param_count_ < max_params) {
                int& p = params_[param_count_];
                p = p * 10 + (byte - '0');
                if (p > max_param_value) p = max_param_value;
            }
            param_started_ = true;
            return;
        }
        if (byte == ';') {
            if (param_count_ < max_params) ++param_count_;
            param_started_ = false;
            return;
        }
        if (byte >= first_private_marker && byte <= last_private_marker) {
            private_ = true;
            return;
        }
        if (byte >= first_intermediate && byte <= last_intermediate) return;
        if (byte >= first_final && byte <= last_final) {
            state_ = State::text;
            if (!private_) sequence(byte);
            return;
        }
        // A control byte or a high byte cannot be part of a sequence: the
        // broken sequence is dropped and the byte acts as in text.
        state_ = State::text;
        break;
    case State::text:
        break;
    }

    switch (byte) {
    case esc:  // ESC
        state_ = State::escape;
        return;
    case cr:   // CR
    case lf:   // LF
    case bs:   // BS
    case bel:  // BEL
        target_.control(byte);
        return;
    case tab: {  // TAB: to the next multiple of 8, no further than the last column
        int row = 0, col = 0;
        target_.get_cursor(row, col);
        target_.set_cursor(row, clamp((col / tab_width + 1) * tab_width, 0, last_col));
        return;
    }
    default:
        printable(byte);
        return;
    }
}

void AnsiInterpreter::printable(uint8_t ch) { print(target_, ch); }

void AnsiInterpreter::sequence(uint8_t final_byte) {
    // Parameters given; an empty one counts as 0, which every command takes
    // as its default.
    const int count = param_count_ < max_params ? param_count_ + 1 : max_params;
    auto param = [&](int i, int fallback) {
        const int v = i < count ? params_[i] : 0;
        return v == 0 ? fallback : v;
    };
    int row = 0, col = 0;
    switch (final_byte) {
    case sgr_final:  // SGR
        for (int i = 0; i < count; ++i) sgr(params_[i]);
        return;
    case cup:  // CUP
    case hvp:  // HVP
        target_.set_cursor(clamp(param(0, 1), 1, screen_rows) - 1, clamp(param(1, 1), 1, screen_cols) - 1);
        return;
    case cuu:  // CUU
    case cud:  // CUD
    case cuf:  // CUF
    case cub: {  // CUB
        target_.get_cursor(row, col);
        const int n = param(0, 1);
        if (final_byte == cuu) row = clamp(row - n, 0, last_row);
        if (final_byte == cud) row = clamp(row + n, 0, last_row);
        if (final_byte == cuf) col = clamp(col + n, 0, last_col);
        if (final_byte == cub) col = clamp(col - n, 0, last_col);
        target_.set_cursor(row, col);
        return;
    }
    case ed:  // ED
        target_.get_cursor(row, col);
        switch (params_[0]) {
        case erase_to_end:
            target_.scroll_up(row, col, row, last_col, 0, attr_);
            if (row < last_row) target_.scroll_up(row + 1, 0, last_row, last_col, 0, attr_);
            return;
        case erase_to_start:
            if (row > 0) target_.scroll_up(0, 0, row - 1, last_col, 0, attr_);
            target_.scroll_up(row, 0, row, col, 0, attr_);
            return;
        case erase_all:
            target_.scroll_up(0, 0, last_row, last_col, 0, attr_);
            target_.set_cursor(0, 0);
            return;
        default:
            return;
        }
    case el:  // EL
        target_.get_cursor(row, col);
        switch (params_[0]) {
        case erase_to_end:
            target_.scroll_up(row, col, row, last_col, 0, attr_);
            return;
        case erase_to_start:
            target_.scroll_up(row, 0, row, col, 0, attr_);
            return;
        case erase_all:
            target_.scroll_up(row, 0, row, last_col, 0, attr_);
            return;
        default:
            return;
        }
    case save_cursor:  // SCP
        target_.get_cursor(saved_row_, saved_col_);
        return;
    case restore_cursor:  // RCP
        target_.set_cursor(saved_row_, saved_col_);
        return;
    default:
        return;
    }
}

void AnsiInterpreter::sgr(int code) {
    if (code == sgr_reset) {
        bold_ = blink_ = reverse_ = false;
        fg_ = 7;
        bg_ = 0;
    } else if (code == sgr_bold) {
        bold_ = true;
    } else if (code == sgr_blink) {
        blink_ = true;
    } else if (code == sgr_reverse) {
        reverse_ = true;
    } else if (code >= sgr_fg_first && code <= sgr_fg_last) {
        fg_ = ansi_to_cga[code - sgr_fg_first];
    } else if (code >= sgr_bg_first && code <= sgr_bg_last) {
        bg_ = ansi_to_cga[code - sgr_bg_first];
    } else {
        return;  // not an ANSI.SYS attribute
    }
    const int fg = reverse_ ? bg_ : fg_;
    const int bg = reverse_ ? fg_ : bg_;
    attr_ = static_cast<uint8_t>((blink_ ? attr_blink : 0) | (bg << attr_bg_shift) | fg | (bold_ ? attr_intensity : 0));
}

// ---------------------------------------------------------------------------
// ScreenModel

ScreenModel::ScreenModel() : ansi_(*this) { clear(); }

void ScreenModel::clear() {
    for (int r = 0; r < rows; ++r) {
        std::memset(ch_[r], ' ', cols);
        std::memset(attr_[r], 0x07, cols);
    }
    row_ = col_ = 0;
}

void ScreenModel::feed(const char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) feed(static_cast<uint8_t>(bytes[i]));
}

void ScreenModel::feed(uint8_t byte) {
    if (byte == form_feed) {  // FF: a BBS terminal clears its screen
        clear();
        return;
    }
    ansi_.put(byte);
}

std::string ScreenModel::row_text(int row) const {
    if (row < 0 || row >= rows) return {};
    std::string s(reinterpret_cast<const char*>(ch_[row]), cols);
    const size_t end = s.find_last_not_of(' ');
    s.resize(end == std::string::npos ? 0 : end + 1);
    return s;
}

std::string ScreenModel::text() const {
    std::string s;
    for (int r = 0; r < rows; ++r) {
        if (r) s += '\n';
        s += row_text(r);
    }
    const size_t end = s.find_last_not_of("\n");
    s.resize(end == std::string::npos ? 0 : end + 1);
    return s;
}

bool ScreenModel::contains(const char* needle) const {
    for (int r = 0; r < rows; ++r)
        if (row_text(r).find(needle) != std::string::npos) return true;
    return false;
}

void ScreenModel::put_cell(int row, int col, uint8_t ch, uint8_t attr) {
    if (row < 0 || row >= rows || col < 0 || col >= cols) return;
    ch_[row][col] = ch;
    attr_[row][col] = attr;
}

void ScreenModel::set_cursor(int row, int col) {
    row_ = clamp(row, 0, rows - 1);
    col_ = clamp(col, 0, cols - 1);
}

void ScreenModel::get_cursor(int& row, int& col) {
    row = row_;
    col = col_;
}

void ScreenModel::scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr) {
    top = clamp(top, 0, rows - 1);
    bottom = clamp(bottom, 0, rows - 1);
    left = clamp(left, 0, cols - 1);
    right = clamp(right, 0, cols - 1);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) lines = height;
    for (int r = top; r <= bottom; ++r) {
        const int from = r + lines;
        for (int c = left; c <= right; ++c) {
            ch_[r][c] = from <= bottom ? ch_[from][c] : ' ';
            attr_[r][c] = from <= bottom ? attr_[from][c] : attr;
        }
    }
}

void ScreenModel::control(uint8_t ch) {
    switch (ch) {
    case cr:  // CR
        col_ = 0;
        return;
    case lf:  // LF: the last row scrolls the whole screen, in the current colour
        if (row_ < rows - 1) ++row_;
        else scroll_up(0, 0, rows - 1, cols - 1, 1, ansi_.attribute());
        return;
    case bs:  // BS
        if (col_ > 0) --col_;
        return;
    case bel:  // BEL
        ++bells_;
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------------------
// The local console: the interpreter draws through int 10h, so whatever
// hooks vector 10h sees every write, cursor move, scroll and line feed.

namespace {

class BiosTarget final : public AnsiTarget {
public:
    // Character and attribute at the cursor, which stays.
    void write_char(uint8_t ch, uint8_t attr) {
        Regs r;
        r.set_ah(video_fn::write_char_attr);
        r.set_al(ch);
        r.set_bl(attr);
        r.cx = 1;
        int86(vec_video, r);
    }
    void put_cell(int row, int col, uint8_t ch, uint8_t attr) override {
        int at_row = 0, at_col = 0;
        get_cursor(at_row, at_col);
        const bool moved = at_row != row || at_col != col;
        if (moved) set_cursor(row, col);
        write_char(ch, attr);
        if (moved) set_cursor(at_row, at_col);
    }
    void put_cell_at_cursor(int, int, uint8_t ch, uint8_t attr) override { write_char(ch, attr); }
    void set_cursor(int row, int col) override {
        Regs r;
        r.set_ah(video_fn::set_cursor);
        r.set_dh(static_cast<uint8_t>(row));
        r.set_dl(static_cast<uint8_t>(col));
        int86(vec_video, r);
    }
    void get_cursor(int& row, int& col) override {
        Regs r;
        r.set_ah(video_fn::read_cursor);
        int86(vec_video, r);
        row = r.dh();
        col = r.dl();
    }
    void scroll_up(int top, int left, int bottom, int right, int lines, uint8_t attr) override {
        Regs r;
        r.set_ah(video_fn::scroll_up);
        r.set_al(static_cast<uint8_t>(lines));
        r.set_bh(attr);
        r.set_ch(static_cast<uint8_t>(top));
        r.set_cl(static_cast<uint8_t>(left));
        r.set_dh(static_cast<uint8_t>(bottom));
        r.set_dl(static_cast<uint8_t>(right));
        int86(vec_video, r);
    }
    void control(uint8_t ch) override {
        Regs r;
        r.set_ah(video_fn::teletype);
        r.set_al(ch);
        int86(vec_video, r);
    }
};

BiosTarget bios_target;
AnsiInterpreter console_ansi(bios_target);

// Escape sequences and control bytes, out of line: a text byte pays for
// none of their registers.
[[gnu::noinline]] void console_ansi_put_other(uint8_t byte) { console_ansi.put(byte); }

}  // namespace

void console_ansi_put(uint8_t byte) {
    if (!console_ansi.put_text(bios_target, byte)) console_ansi_put_other(byte);
}

// Built again on the BIOS, as loaded: the interpreter's state and the
// target it draws on.
void console_ansi_reset() { reload(console_ansi, bios_target); }

namespace {

const ResetEntry console_ansi_reset_entry{ResetRank::devices, console_ansi_reset};

}  // namespace

}  // namespace pc
