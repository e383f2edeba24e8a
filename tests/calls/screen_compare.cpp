// SPDX-License-Identifier: MIT
#include "calls/screen_compare.h"

#include <sstream>

#include "pc/core/services.h"
#include "pc/bios/cp437.h"

namespace calls {

namespace {

// Compares two screens cell by cell and turns their disagreements into a text report, empty when
// there are none. make_terminal() gives the view that the caller's bytes are fed to; it and the
// sysop's screen are then read through the same ScreenView calls. CP437 bytes become code points
// for the comparison and are turned back for the report.
constexpr int window_rows = 23;  // the local screen's rows 24-25 are the status line
constexpr int door_cols = 80;
// Bits 4 to 6, the background without the blink bit: on a blank, 0x17 and 0x1F count as equal,
// 0x17 and 0x07 do not.
constexpr uint8_t attr_bg_bits = 0x70;
constexpr uint32_t blank = ' ';
constexpr size_t differences_told = 8;

class BbsView final : public TerminalView {
public:
    void feed(const std::string& bytes) override { screen_.feed(bytes.data(), bytes.size()); }
    int rows() const override { return pc::ScreenModel::rows; }
    int cols() const override { return pc::ScreenModel::cols; }
    uint32_t glyph_at(int row, int col) const override { return pc::cp437::to_unicode(screen_.char_at(row, col)); }
    uint8_t attr_at(int row, int col) const override { return screen_.attr_at(row, col); }

private:
    pc::ScreenModel screen_;
};

// Plain text that follows a reset escape: the local screen writes it in
// local_attribute, the colour of the last colour call or of the last cell
// the ANSI driver wrote, while the caller's terminal shows the reset's grey.
// Its glyphs are compared like every other cell's.
struct ColorKeptLocally {
    const char* moment;
    int row;  // 1-based
};
constexpr ColorKeptLocally colors_kept_locally[] = {
    {"practice room", 12},  // " Press (Enter) to continue: " after the room's text
    {"testing room", 12},
    {"bulletin", 11},  // "Please wait while I update the High Score Bulletin"
    {"bulletin", 12},
};

bool color_kept_locally(const std::string& moment, int row) {
    for (const ColorKeptLocally& k : colors_kept_locally)
        if (moment == k.moment && row == k.row) return true;
    return false;
}

// Gives the raw CP437 byte, one per cell, so the report's rows line up; a code point outside CP437
// is spelled out as a number instead.
std::string glyph_text(uint32_t cp) {
    uint8_t byte = 0;
    if (!pc::cp437::from_unicode(cp, byte)) return "U+" + std::to_string(cp);
    return std::string(1, static_cast<char>(byte));
}

std::string row_text(const ScreenView& s, int row) {
    std::string text;
    for (int c = 0; c < door_cols && c < s.cols(); ++c) text += glyph_text(s.glyph_at(row, c));
    return text;
}

}  // namespace

int LocalView::rows() const { return pc::screen_rows; }
int LocalView::cols() const { return pc::screen_cols; }
uint32_t LocalView::glyph_at(int row, int col) const { return pc::cp437::to_unicode(screen_.ch[row][col]); }

void PrintTo(const Terminal& t, std::ostream* os) { *os << t.name; }

// The BBS view has a fixed size, so t's rows, cols and charset count only under xterm rules.
std::unique_ptr<TerminalView> make_terminal(const Terminal& t) {
    if (!t.xterm_rules) return std::make_unique<BbsView>();
    return std::make_unique<XtermView>(t.rows, t.cols, t.charset);
}

// Both screens must hold at least 23 rows of 80 columns, since the first pass reads that window
// without asking for their sizes.
std::string screen_differences(const std::string& moment, const ScreenView& sysop, const ScreenView& caller) {
    std::ostringstream out;
    size_t count = 0;
    // count rises for every difference, told or not: with 12 of them, 8 are written out and the
    // total still says 12.
    auto tell = [&](int r, int c, const std::string& what) {
        if (count++ < differences_told) out << "  row " << r + 1 << " col " << c + 1 << ": " << what << "\n";
    };
    for (int r = 0; r < window_rows; ++r) {
        for (int c = 0; c < door_cols; ++c) {
            const uint32_t want = sysop.glyph_at(r, c);
            const uint32_t got = caller.glyph_at(r, c);
            const uint8_t want_attr = sysop.attr_at(r, c);
            const uint8_t got_attr = caller.attr_at(r, c);
            // Glyphs come first, so a row whose colour is exempt still has its characters checked,
            // and a cell is told at most once.
            if (want != got) {
                tell(r, c, "sysop '" + glyph_text(want) + "', caller '" + glyph_text(got) + "'");
            } else if (color_kept_locally(moment, r + 1)) {
                continue;
            } else if (want == blank ? (want_attr & attr_bg_bits) != (got_attr & attr_bg_bits) : want_attr != got_attr) {
                tell(r, c,
                     "'" + glyph_text(want) + "' sysop attribute " + std::to_string(want_attr) + ", caller " +
                         std::to_string(got_attr));
            }
        }
    }
    for (int r = 0; r < caller.rows(); ++r) {
        for (int c = 0; c < caller.cols(); ++c) {
            // On a 30 x 100 caller this leaves columns 81 to 100 of the top 25 rows and all of
            // rows 26 to 30; at 80 x 25 nothing is left.
            if (r < pc::screen_rows && c < door_cols) continue;
            if (caller.glyph_at(r, c) != blank)
                tell(r, c, "outside the door's screen: '" + glyph_text(caller.glyph_at(r, c)) + "'");
        }
    }
    if (count == 0) return {};
    out << "  (" << count << " cells differ)\n";
    for (int r = 0; r < window_rows; ++r) {
        out << "  " << (r < 9 ? " " : "") << r + 1 << " sysop  |" << row_text(sysop, r) << "|\n     caller |"
            << row_text(caller, r) << "|\n";
    }
    return out.str();
}

}  // namespace calls
