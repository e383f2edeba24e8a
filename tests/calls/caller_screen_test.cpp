// What the caller sees, screen by screen, against the sysop's local screen:
// a whole call rendered on a BBS terminal (ANSI.SYS rules, our ScreenModel)
// and on today's xterm-rules terminals (libvterm), code page 437 and UTF-8,
// 80 x 25 and wider. The caller has no status line: rows 1-23, the local
// window, are compared cell for cell, glyphs and colours.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "calls/harness.h"
#include "calls/xterm_screen.h"
#include "pc/bios/ansi.h"
#include "pc/core/boot.h"
#include "pc/core/services.h"
#include "pc/host/cp437.h"
#include "test_names.h"

namespace {

using harness::keys;
using harness::Step;
using harness::when_local;

constexpr int window_rows = 23;  // the local screen's rows 24-25 are the status line
constexpr int door_cols = 80;
constexpr uint8_t attr_bg_bits = 0x70;
constexpr uint32_t blank = ' ';
constexpr size_t mismatches_told = 8;
constexpr const char* quit_farewell = "Returning to Quorvath Demo Board ....";

// The caller's terminal, whichever rules it follows.
class CallerView {
public:
    virtual ~CallerView() = default;
    virtual void feed(const std::string& bytes) = 0;
    virtual int rows() const = 0;
    virtual int cols() const = 0;
    virtual uint32_t glyph_at(int row, int col) const = 0;
    virtual uint8_t attr_at(int row, int col) const = 0;
};

class BbsView final : public CallerView {
public:
    void feed(const std::string& bytes) override { screen_.feed(bytes.data(), bytes.size()); }
    int rows() const override { return pc::ScreenModel::rows; }
    int cols() const override { return pc::ScreenModel::cols; }
    uint32_t glyph_at(int row, int col) const override { return pc::cp437::to_unicode(screen_.char_at(row, col)); }
    uint8_t attr_at(int row, int col) const override { return screen_.attr_at(row, col); }

private:
    pc::ScreenModel screen_;
};

class XtermView final : public CallerView {
public:
    XtermView(int rows, int cols, pc::Charset charset) : screen_(rows, cols, charset) {}
    void feed(const std::string& bytes) override { screen_.feed(bytes); }
    int rows() const override { return screen_.rows(); }
    int cols() const override { return screen_.cols(); }
    uint32_t glyph_at(int row, int col) const override { return screen_.glyph_at(row, col); }
    uint8_t attr_at(int row, int col) const override { return screen_.attr_at(row, col); }

private:
    calls::XtermScreen screen_;
};

struct Terminal {
    const char* name;
    bool xterm_rules;
    pc::Charset charset;
    int rows, cols;
};

constexpr Terminal bbs_terminal = {"BbsTerminal80x25", false, pc::Charset::cp437, pc::ScreenModel::rows,
                                   pc::ScreenModel::cols};

std::unique_ptr<CallerView> make_view(const Terminal& t) {
    if (!t.xterm_rules) return std::make_unique<BbsView>();
    return std::make_unique<XtermView>(t.rows, t.cols, t.charset);
}

void PrintTo(const Terminal& t, std::ostream* os) { *os << t.name; }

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

std::string glyph_text(uint32_t cp) {
    uint8_t byte = 0;
    if (!pc::cp437::from_unicode(cp, byte)) return "U+" + std::to_string(cp);
    return std::string(1, static_cast<char>(byte));
}

// Cells where the caller's terminal and the sysop's window differ: the
// glyph everywhere, the colours of a character in full and of a blank its
// background. A wider terminal shows nothing outside the door's 80 x 25.
std::string differences(const std::string& moment, const harness::Screen& local, const CallerView& caller) {
    std::ostringstream out;
    size_t count = 0;
    auto tell = [&](int r, int c, const std::string& what) {
        if (count++ < mismatches_told) out << "  row " << r + 1 << " col " << c + 1 << ": " << what << "\n";
    };
    for (int r = 0; r < window_rows; ++r) {
        for (int c = 0; c < door_cols; ++c) {
            const uint32_t want = pc::cp437::to_unicode(local.ch[r][c]);
            const uint32_t got = caller.glyph_at(r, c);
            const uint8_t want_attr = local.attr[r][c];
            const uint8_t got_attr = caller.attr_at(r, c);
            if (want != got) {
                tell(r, c, "sysop '" + glyph_text(want) + "', caller '" + glyph_text(got) + "'");
            } else if (color_kept_locally(moment, r + 1)) {
                continue;
            } else if (want == blank ? (want_attr & attr_bg_bits) != (got_attr & attr_bg_bits) : want_attr != got_attr) {
                tell(r, c, "'" + glyph_text(want) + "' sysop attribute " + std::to_string(want_attr) + ", caller " +
                               std::to_string(got_attr));
            }
        }
    }
    for (int r = 0; r < caller.rows(); ++r) {
        for (int c = 0; c < caller.cols(); ++c) {
            if (r < pc::screen_rows && c < door_cols) continue;
            if (caller.glyph_at(r, c) != blank) tell(r, c, "outside the door's screen: '" + glyph_text(caller.glyph_at(r, c)) + "'");
        }
    }
    if (count == 0) return {};
    out << "  (" << count << " cells differ)\n";
    for (int r = 0; r < window_rows; ++r) {
        std::string caller_row;
        for (int c = 0; c < door_cols; ++c) caller_row += glyph_text(caller.glyph_at(r, c));
        out << "  " << (r < 9 ? " " : "") << r + 1 << " sysop  |" << std::string(reinterpret_cast<const char*>(local.ch[r]), door_cols)
            << "|\n     caller |" << caller_row << "|\n";
    }
    return out.str();
}

// At each named moment the sysop's screen is kept; the caller's terminal
// is fed what it had received by then.
void expect_screens_match(const harness::Result& r, const std::vector<std::string>& moments, const Terminal& t) {
    ASSERT_EQ(r.snapshots.size(), moments.size()) << r.screen();
    auto caller = make_view(t);
    size_t fed = 0;
    for (size_t i = 0; i < moments.size(); ++i) {
        const size_t upto = r.snapshot_caller_bytes[i];
        caller->feed(r.caller_bytes.substr(fed, upto - fed));
        fed = upto;
        const std::string diff = differences(moments[i], r.snapshots[i], *caller);
        EXPECT_TRUE(diff.empty()) << moments[i] << " on " << t.name << ":\n" << diff;
    }
    caller->feed(r.caller_bytes.substr(fed));
    const std::string diff = differences("farewell", r.local, *caller);
    EXPECT_TRUE(diff.empty()) << "the farewell on " << t.name << ":\n" << diff;
}

// Waits for the text on the local screen, keeps both screens once the
// door is done drawing, then the caller types.
Step screen(const std::string& text, const std::string& typed) {
    Step s = harness::snap_both_sides(when_local(text, {}));
    s.caller_bytes = typed;
    return s;
}

// A call on the demo node; `graphics` is DOOR.SYS's line 20 (GR: ANSI, NG: none).
harness::Result call(const std::string& graphics, pc::Charset charset, const std::vector<Step>& script) {
    harness::NodeDir node;
    node.copy_demo();
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}, {20, graphics}}));
    harness::Call c;
    c.start = harness::december_2026(22, 20);
    c.dir = node.path();
    c.args = {"--line=sim", "--baud=38400", charset == pc::Charset::utf8 ? "--charset=utf8" : "--charset=cp437",
              "DOOR.SYS"};
    c.script = script;
    c.sim_limit_ms = 600'000;
    return harness::run(c);
}

class CallerScreen : public ::testing::TestWithParam<Terminal> {};

TEST_P(CallerScreen, EveryScreenOfACallIsTheSysops) {
    std::vector<std::string> moments;
    std::vector<Step> script;
    auto at = [&](const std::string& name, Step s) {
        moments.push_back(name);
        script.push_back(std::move(s));
    };
    at("opening", screen("Press (Enter) to continue", "\r"));
    at("greeting", screen("WELCOME To The Zelphar,", "\r"));
    at("series box", screen("Which Series of Questions", "Q\r"));
    at("menu", screen("Your Choice ?? >>", "H\r"));
    at("help", screen("type H NS at the menu", "\r"));
    at("menu after help", screen("Your Choice ?? >>", "B\r"));
    at("high scores", screen(" Press (Enter) to continue: ", "\r"));
    at("menu after high scores", screen("Your Choice ?? >>", "T\r"));
    at("practice room", screen("Make it count.", "\r"));
    at("practice question", screen("Enter your guess", "CORVANTIS\r"));
    at("practice result", screen("CONGRATULATIONS! That's Right", "\r"));
    at("menu after practice", screen("Your Choice ?? >>", "A\r"));
    at("testing room", screen("the Zelphar Gateway remembers.", "\r"));
    at("test question", screen("Enter your guess", "X\rY\rZ\r"));
    at("bulletin", screen("Please wait while I update the High Score Bulletin", "\r"));
    at("menu after test", screen("Your Choice ?? >>", ""));
    Step chat = harness::after(500, {pc::key::f10});
    script.push_back(chat);
    at("chat", screen("Sysop chat active at", "hello there\r"));
    at("chat typed", screen("hello there", ""));
    script.push_back(harness::after(500, {pc::key::esc}));
    at("chat ended", screen("Sysop chat ended at", "Q\r"));
    at("thank-you", screen("THANK YOU", "\r"));
    const auto r = call("GR", GetParam().charset, script);
    ASSERT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_TRUE(r.caller_bytes.ends_with(std::string(quit_farewell) + "\x1b[0m\r\n"))
        << "the caller's terminal is left in its own colours on a line of its own";
    expect_screens_match(r, moments, GetParam());
}

// A caller without ANSI is cleared with a form feed, which only a BBS
// terminal takes as a clear (an xterm moves down a line): the opening and
// the NON Graphics notice are compared there.
TEST(CallerScreenWithoutAnsi, TheOpeningAndTheNoticeAreTheSysopsOnABbsTerminal) {
    const std::vector<std::string> moments = {"plain opening", "notice", "greeting"};
    const auto r = call("NG", bbs_terminal.charset,
                        {screen("Press (Enter) to continue", "\r"), screen("any other key to Quit >>", "C\r"),
                         screen("WELCOME To The Zelphar,", "\r"), when_local("Which Series of Questions", keys("Q\r")),
                         when_local("Your Choice ?? >>", keys("Q\r")), when_local("THANK YOU", keys("\r"))});
    ASSERT_EQ(r.exit_code, 0) << r.screen();
    expect_screens_match(r, moments, bbs_terminal);
}

TEST(CallerScreenWithoutAnsi, LeavingAtTheNoticeEndsOnANewLineWithoutAnEscape) {
    const auto r = call("NG", pc::Charset::cp437,
                        {when_local("Press (Enter) to continue", keys("\r")), when_local("any other key to Quit >>", keys("X\r"))});
    ASSERT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_TRUE(r.caller_bytes.ends_with(std::string(quit_farewell) + "\r\n")) << r.caller_bytes;
    EXPECT_EQ(r.caller_bytes.find('\x1b'), std::string::npos);
}

const Terminal terminals[] = {
    bbs_terminal,
    {"Xterm80x25", true, pc::Charset::cp437, 25, 80},
    {"Xterm132x43", true, pc::Charset::cp437, 43, 132},
    {"XtermUtf8_80x25", true, pc::Charset::utf8, 25, 80},
    {"XtermUtf8_132x43", true, pc::Charset::utf8, 43, 132},
};

INSTANTIATE_TEST_SUITE_P(Terminals, CallerScreen, ::testing::ValuesIn(terminals), test_names::ByName());

}  // namespace
