// SPDX-License-Identifier: MIT
// Whole calls with --charset=utf8 on the simulated line: the caller's UTF-8
// terminal gets every glyph of the door's screens, and types an accent.
#include <gtest/gtest.h>

#include <string>

#include "calls/harness.h"
#include "pc/bios/ansi.h"
#include "pc/core/services.h"
#include "pc/bios/cp437.h"

namespace {

using harness::keys;
using harness::snap;
using harness::Step;
using harness::when_local;

// Back from UTF-8 to the code page, every glyph included, for comparing
// with what a code page 437 caller received.
std::string to_cp437(const std::string& utf8) {
    pc::cp437::Utf8Decoder d;
    std::string out;
    for (char c : utf8) {
        uint32_t cp = 0;
        if (d.feed(static_cast<uint8_t>(c), cp) != pc::cp437::Utf8Decoder::Step::done) continue;
        uint8_t b = 0;
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (pc::cp437::from_unicode(cp, b)) out += static_cast<char>(b);
        else out += '?';
    }
    return out;
}

// The caller's screen as it stood when `text` first arrived.
pc::ScreenModel screen_at(const std::string& cp437_bytes, const std::string& text) {
    pc::ScreenModel s;
    const size_t at = cp437_bytes.find(text);
    s.feed(cp437_bytes.data(), at == std::string::npos ? cp437_bytes.size() : at + text.size());
    return s;
}

// The sysop's keys take the call along; the caller only reads.
Step local_then_caller(const std::string& text, const std::string& caller_bytes) {
    Step s = when_local(text, {});
    s.caller_bytes = caller_bytes;
    return s;
}

class Utf8Call : public ::testing::Test {
protected:
    void SetUp() override {
        for (const harness::NodeDir* n : {&node, &second_node}) {
            n->copy_demo();
            n->write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
        }
    }
    harness::Result call(const std::string& charset, std::vector<Step> script, const harness::NodeDir* in = nullptr) {
        harness::Call c;
        c.start = harness::december_2026(22, 20);
        c.dir = (in ? in : &node)->path();
        c.args = {"--line=sim", "--charset=" + charset, "DOOR.SYS"};
        c.script = std::move(script);
        c.sim_limit_ms = 600'000;
        return harness::run(c);
    }
    static std::vector<Step> to_menu() { return harness::to_menu(harness::Side::local); }
    static std::vector<Step> quit() { return harness::quit(harness::Side::local); }
    static std::vector<Step> then(std::vector<Step> a, const std::vector<Step>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    harness::NodeDir node;
    harness::NodeDir second_node;  // a call that must not meet the first one's player
};

TEST_F(Utf8Call, TheMenuReachesAUtf8TerminalGlyphForGlyph) {
    const harness::Result plain = call("cp437", then(to_menu(), quit()), &second_node);
    const harness::Result utf8 = call("utf8", then(to_menu(), quit()));
    ASSERT_EQ(plain.exit_code, 0) << plain.screen();
    ASSERT_EQ(utf8.exit_code, 0) << utf8.screen();

    // The menu's top frame, row 1 from column 12, as a UTF-8 terminal reads it.
    EXPECT_NE(utf8.caller_bytes.find("\x1b[1;12H"), std::string::npos);
    EXPECT_NE(utf8.caller_bytes.find("╔══╗"), std::string::npos);
    EXPECT_EQ(plain.caller_bytes.find("╔"), std::string::npos);
    const pc::ScreenModel menu = screen_at(to_cp437(utf8.caller_bytes), "Your Choice ?? >>");
    EXPECT_EQ(menu.char_at(0, 11), 0xC9);  // ╔
    EXPECT_EQ(menu.char_at(0, 12), 0xCD);  // ═

    // Glyph for glyph the same stream, and the same screens: columns, colours
    // and ANSI sequences are untouched.
    EXPECT_EQ(to_cp437(utf8.caller_bytes), plain.caller_bytes);
    const pc::ScreenModel plain_menu = screen_at(plain.caller_bytes, "Your Choice ?? >>");
    for (int r = 0; r < pc::ScreenModel::rows; ++r) {
        for (int col = 0; col < pc::ScreenModel::cols; ++col) {
            ASSERT_EQ(menu.char_at(r, col), plain_menu.char_at(r, col)) << r << "," << col;
            ASSERT_EQ(menu.attr_at(r, col), plain_menu.attr_at(r, col)) << r << "," << col;
        }
    }
    EXPECT_EQ(utf8.screen(), plain.screen());
    EXPECT_EQ(node.read("qzuser.fil"), second_node.read("qzuser.fil"));
}

// The line editor takes the code page's letters and upper-cases them by
// its pairs, so an accented answer is typed as it is stored. A character
// cut short must not take the key after it.
TEST_F(Utf8Call, AnAnswerTypedWithAnAccent) {
    const std::string question = "What does the Zelphar Gateway cafe serve?";
    const std::string answer = "CAF\x90 OREN";  // CAFÉ OREN in code page 437, the É judged
    node.write("BRANX.DAT", question + std::string(50 - question.size(), ' ') + answer +
                                std::string(28 - answer.size(), ' ') + "\r\n");
    const harness::Result r = call(
        "utf8", then(then(to_menu(), {when_local("Your Choice ?? >>", keys("T\r")), when_local("Make it count.", keys("\r")),
                                      local_then_caller(question, "\xE2\x82" "Caf\xC3\xA9 Oren\r"),
                                      snap(when_local("CONGRATULATIONS! That's Right", keys("\r")))}),
                     quit()));
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    ASSERT_EQ(r.snapshots.size(), 1u) << r.screen();
    EXPECT_EQ(r.snapshots[0].at(15, 10, 10), "Caf\x82 Oren\xB0");  // the echo, then the field's shade
}

// Chat shows every byte the caller types: there the accent is seen as one
// code page 437 character on both screens, and a snowman (no glyph) not at all.
TEST_F(Utf8Call, AccentsTypedInChatAreOneCharacterOnBothScreens) {
    auto script = to_menu();
    script.push_back(when_local("Your Choice ?? >>", {}));
    script.push_back(harness::after(500, {pc::key::f10}));
    script.push_back(local_then_caller("Sysop chat active at", "Caf\xC3\xA9 \xE2\x98\x83 \xC3\x89" "clair\r"));
    script.push_back(snap(when_local("\x90" "clair", {})));
    script.push_back(harness::after(500, {pc::key::esc}));
    script.push_back(when_local("Sysop chat ended at", keys("Q\r")));
    script.push_back(when_local("THANK YOU", keys("\r")));
    const harness::Result r = call("utf8", script);
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    ASSERT_EQ(r.snapshots.size(), 1u) << r.screen();
    EXPECT_TRUE(r.snapshots[0].shows("Caf\x82  \x90" "clair")) << r.snapshots[0].text();
    EXPECT_NE(r.caller_bytes.find("Café  Éclair\r\n"), std::string::npos);
}

}  // namespace
