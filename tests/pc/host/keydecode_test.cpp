// SPDX-License-Identifier: MIT
#include "pc/host/keydecode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/core/services.h"

namespace {

using pc::keydecode::Decoder;
using pc::keydecode::Event;
using pc::keydecode::EventKind;

// Break events are written as their key word with this bit added.
constexpr uint32_t brk = 0x10000;

// Puts the kind and the key word into one number, so that a whole result compares as a plain
// vector. Key words are 16 bits wide, so the added bit cannot collide with one.
uint32_t as_number(const Event& e) { return e.kind == EventKind::break_key ? brk | e.key_word : e.key_word; }

// Gives all the bytes the same arrival time, as one read would, and appends the events in order.
// The unsigned loop variable keeps bytes from 0x80 up from turning negative. The bounds on n are
// checked before ev is read.
void feed(Decoder& d, const std::string& bytes, uint64_t now, std::vector<uint32_t>& out) {
    for (unsigned char b : bytes) {
        Event ev[pc::keydecode::max_events_per_byte];
        const int n = d.feed(b, now, ev);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, pc::keydecode::max_events_per_byte);
        for (int i = 0; i < n; ++i) out.push_back(as_number(ev[i]));
    }
}

// Lets time pass without a byte. One event is room enough, since what can be pending is a single
// key.
void expire(Decoder& d, uint64_t now, std::vector<uint32_t>& out) {
    Event ev[1];
    if (d.expire(now, ev) == 1) out.push_back(as_number(ev[0]));
}

// Everything the bytes mean once the terminal has gone quiet.
std::vector<uint32_t> decode(const std::string& bytes) {
    Decoder d;
    std::vector<uint32_t> out;
    feed(d, bytes, 0, out);
    // Ten times the timeout is well past any wait, so an Esc still held comes out as a key.
    expire(d, 10 * pc::keydecode::lone_esc_timeout_us, out);
    return out;
}

// The bytes a terminal sends and the events that must come out, with break events carrying the
// extra bit.
struct Row {
    const char* name;
    std::string bytes;
    std::vector<uint32_t> keys;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The names become part of the test names, so they may hold only letters, digits and underscores
// and must differ within a table.
std::string PrintRow(const testing::TestParamInfo<Row>& info) { return info.param.name; }

class DecodeTable : public testing::TestWithParam<Row> {};

// A read can end anywhere in a sequence, so each row is also tried with every cut: the five bytes
// of F8 give four of them, a single byte none. The result must not depend on the cut.
TEST_P(DecodeTable, WholeAndSplitAcrossTwoReads) {
    const Row& row = GetParam();
    EXPECT_EQ(decode(row.bytes), row.keys) << "in one read";
    for (size_t cut = 1; cut < row.bytes.size(); ++cut) {
        Decoder d;
        std::vector<uint32_t> out;
        feed(d, row.bytes.substr(0, cut), 0, out);
        // Half the timeout passes between the parts. An Esc at the cut must still be waiting then,
        // or the rest of its sequence would come out as letters.
        expire(d, pc::keydecode::lone_esc_timeout_us / 2, out);  // the rest comes soon enough
        feed(d, row.bytes.substr(cut), pc::keydecode::lone_esc_timeout_us / 2, out);
        expire(d, 10 * pc::keydecode::lone_esc_timeout_us, out);
        EXPECT_EQ(out, row.keys) << "cut after " << cut << " bytes";
    }
}

using namespace pc::key;

// The high byte is the key's scan code and the low byte its character, so '1' and '!' are 0x0231
// and 0x0221: one key, two characters. The NUL row needs a counted string, as a plain literal
// would end before it. The Ctrl-C row splits its literal because \x03b would be read as one hex
// number.
const Row plain_keys[] = {
    {"lower_a", "a", {0x1E61}},
    {"upper_a", "A", {0x1E41}},
    {"digit", "1", {0x0231}},
    {"bang", "!", {0x0221}},
    {"space", " ", {0x3920}},
    {"tilde", "~", {0x297E}},
    {"slash_question", "/?", {0x352F, 0x353F}},
    {"brackets", "[]{}", {0x1A5B, 0x1B5D, 0x1A7B, 0x1B7D}},
    {"carriage_return", "\r", {enter}},
    {"line_feed", "\n", {enter}},
    {"delete", "\x7f", {backspace}},
    {"ctrl_h", "\x08", {backspace}},
    {"tab", "\t", {tab}},
    {"ctrl_k", "\x0b", {0x250B}},
    {"ctrl_a", "\x01", {0x1E01}},
    {"ctrl_s_ctrl_q", "\x13\x11", {0x1F13, 0x1011}},
    {"ctrl_z", "\x1a", {0x2C1A}},
    {"ctrl_backslash", "\x1c", {0x2B1C}},
    {"ctrl_at", std::string(1, '\0'), {0x0300}},
    {"ctrl_c_is_break", "a\x03" "b", {0x1E61, brk | ctrl_c, 0x3062}},
    {"word", "Hi 7", {0x2348, 0x1769, 0x3920, 0x0837}},
};
INSTANTIATE_TEST_SUITE_P(Plain, DecodeTable, testing::ValuesIn(plain_keys), PrintRow);

// Terminals send several forms for the same key, and each must give the same word. Modifiers are
// dropped: "1;2P" is still F1. The Linux form has a second bracket, which must not end the
// sequence, or F1 would become a swallowed code and a letter A.
const Row function_keys[] = {
    {"f1_ss3", "\x1bOP", {f1}},
    {"f2_ss3", "\x1bOQ", {f2}},
    {"f3_ss3", "\x1bOR", {f3}},
    {"f4_ss3", "\x1bOS", {f4}},
    {"f1_vt", "\x1b[11~", {f1}},
    {"f2_vt", "\x1b[12~", {f2}},
    {"f3_vt", "\x1b[13~", {f3}},
    {"f4_vt", "\x1b[14~", {f4}},
    {"f1_linux", "\x1b[[A", {f1}},
    {"f2_linux", "\x1b[[B", {f2}},
    {"f3_linux", "\x1b[[C", {f3}},
    {"f4_linux", "\x1b[[D", {f4}},
    {"f5_linux", "\x1b[[E", {f5}},
    {"f5", "\x1b[15~", {f5}},
    {"f6", "\x1b[17~", {f6}},
    {"f7", "\x1b[18~", {f7}},
    {"f8", "\x1b[19~", {f8}},
    {"f9", "\x1b[20~", {f9}},
    {"f10", "\x1b[21~", {f10}},
    {"f1_shift_xterm", "\x1b[1;2P", {f1}},
    {"f3_ctrl_xterm", "\x1b[1;5R", {f3}},
    {"f1_old_xterm_modifier", "\x1bO5P", {f1}},
    {"f5_ctrl", "\x1b[15;5~", {f5}},
    {"f8_shift_rxvt", "\x1b[19$", {f8}},
    {"f10_ctrl_rxvt", "\x1b[21^", {f10}},
    {"f9_twice", "\x1b[20~\x1b[20~", {f9, f9}},
};
INSTANTIATE_TEST_SUITE_P(Function, DecodeTable, testing::ValuesIn(function_keys), PrintRow);

// The same final letters work after both Esc [ and Esc O. The keypad sends its character plus
// 0x40: 'p' is 0x70 and gives '0' (0x30), 'm' is 0x6D and gives '-' (0x2D).
const Row cursor_keys[] = {
    {"up", "\x1b[A", {up}},
    {"down", "\x1b[B", {down}},
    {"right", "\x1b[C", {right}},
    {"left", "\x1b[D", {left}},
    {"up_app", "\x1bOA", {up}},
    {"down_app", "\x1bOB", {down}},
    {"right_app", "\x1bOC", {right}},
    {"left_app", "\x1bOD", {left}},
    {"ctrl_up", "\x1b[1;5A", {up}},
    {"shift_alt_left", "\x1b[1;4D", {left}},
    {"home_xterm", "\x1b[H", {home}},
    {"home_app", "\x1bOH", {home}},
    {"home_vt", "\x1b[1~", {home}},
    {"home_rxvt", "\x1b[7~", {home}},
    {"end_xterm", "\x1b[F", {end}},
    {"end_app", "\x1bOF", {end}},
    {"end_vt", "\x1b[4~", {end}},
    {"end_rxvt", "\x1b[8~", {end}},
    {"insert", "\x1b[2~", {insert}},
    {"delete", "\x1b[3~", {del}},
    {"ctrl_delete", "\x1b[3;5~", {del}},
    {"page_up", "\x1b[5~", {page_up}},
    {"page_down", "\x1b[6~", {page_down}},
    {"back_tab", "\x1b[Z", {pc::key::shift_tab}},
    {"keypad_enter", "\x1bOM", {enter}},
    {"keypad_digits", "\x1bOp\x1bOy", {0x0B30, 0x0A39}},
    {"keypad_minus", "\x1bOm", {0x0C2D}},
};
INSTANTIATE_TEST_SUITE_P(Cursor, DecodeTable, testing::ValuesIn(cursor_keys), PrintRow);

// An Alt key has no character, so the low byte is 0: Alt-Q is 0x1000, from scan code 0x10. Digits
// have codes of their own, 0x7800 for Alt-1. Esc O is both Alt-Shift-O and the start of a function
// key, so it counts as the letter only when nothing fitting follows.
const Row alt_keys[] = {
    {"alt_h", "\x1bh", {alt_h}},
    {"alt_shift_h", "\x1bH", {alt_h}},
    {"alt_n", "\x1bn", {alt_n}},
    {"alt_x", "\x1bx", {alt_x}},
    {"alt_q", "\x1bq", {0x1000}},
    {"alt_m", "\x1bm", {0x3200}},
    {"alt_z", "\x1bZ", {0x2C00}},
    {"alt_1", "\x1b" "1", {0x7800}},
    {"alt_0", "\x1b" "0", {0x8100}},
    {"alt_equals", "\x1b=", {0x8300}},
    {"alt_shift_o_alone", "\x1bO", {0x1800}},
    {"alt_shift_o_then_enter", "\x1bO\r", {0x1800, enter}},
    {"lone_esc", "\x1b", {esc}},
    {"esc_esc", "\x1b\x1b", {esc, esc}},
    {"esc_then_enter", "\x1b\r", {esc, enter}},
    {"esc_before_a_sequence", "\x1b\x1b[A", {esc, up}},
    {"alt_then_letter", "\x1bxy", {alt_x, 0x1579}},
};
INSTANTIATE_TEST_SUITE_P(Alt, DecodeTable, testing::ValuesIn(alt_keys), PrintRow);

// Characters in code page 437 arrive with scan code 0. The smiley's glyph is number 1, which a
// program would take for Ctrl-A, so it is dropped. The overlong forms spell '/' in too many bytes
// and must not become one. The closing 'a' shows that decoding recovers at once.
const Row utf8_keys[] = {
    {"e_acute", "\xc3\xa9", {0x0082}},
    {"u_umlaut_upper", "\xc3\x9c", {0x009A}},
    {"pound", "\xc2\xa3", {0x009C}},
    {"box_vertical", "\xe2\x94\x82", {0x00B3}},
    {"full_block", "\xe2\x96\x88", {0x00DB}},
    {"smiley_would_be_a_control", "\xe2\x98\xba" "a", {0x1E61}},
    {"euro_has_no_glyph", "\xe2\x82\xac" "a", {0x1E61}},
    {"cjk_has_no_glyph", "\xe4\xb8\xad" "a", {0x1E61}},
    {"emoji_has_no_glyph", "\xf0\x9f\x98\x80" "a", {0x1E61}},
    {"broken_character", "\xc3" "a", {0x1E61}},
    {"stray_continuation", "\x80\xbf" "a", {0x1E61}},
    {"overlong_slash", "\xc0\xaf\xe0\x80\xaf" "a", {0x1E61}},
    {"invalid_lead", "\xff\xfe" "a", {0x1E61}},
};
INSTANTIATE_TEST_SUITE_P(Utf8, DecodeTable, testing::ValuesIn(utf8_keys), PrintRow);

// Nothing of a sequence the door has no key for may come out as keys.
const Row swallowed[] = {
    {"bracketed_paste_start", "\x1b[200~x", {0x2D78}},
    {"f11", "\x1b[23~x", {0x2D78}},
    {"f12", "\x1b[24~x", {0x2D78}},
    {"device_attributes", "\x1b[?1;2cx", {0x2D78}},
    {"sgr_mouse", "\x1b[<0;10;5Mx", {0x2D78}},
    {"focus_in", "\x1b[Ix", {0x2D78}},
    {"unknown_final", "\x1b[1;5Xx", {0x2D78}},
    {"intermediate", "\x1b[1 qx", {0x2D78}},
    {"too_many_params", "\x1b[1111111111111111111111111111~x", {0x2D78}},
    {"huge_number", "\x1b[99999999999~x", {0x2D78}},
    {"empty_tilde", "\x1b[~x", {0x2D78}},
    {"linux_unknown", "\x1b[[Zx", {0x2D78}},
    {"ss3_unknown", "\x1bOzx", {0x2D78}},
    {"alt_punctuation", "\x1b;x", {0x2D78}},
    {"cut_off_by_a_new_sequence", "\x1b[12\x1b[Ax", {up, 0x2D78}},
    {"cut_off_by_enter", "\x1b[12\rx", {enter, 0x2D78}},
};
// Every row ends in 'x' (0x2D78). It must come out alone or after the key that cut the sequence
// short, which shows both that nothing leaked and that the decoder found the end.
INSTANTIATE_TEST_SUITE_P(Swallowed, DecodeTable, testing::ValuesIn(swallowed), PrintRow);

TEST(KeyDecoder, LoneEscWaitsItsTimeThenIsTheEscKey) {
    Decoder d;
    std::vector<uint32_t> out;
    // With nothing held back there is no deadline, so the caller has no reason to wake up for the
    // decoder.
    EXPECT_EQ(d.deadline_us(), pc::no_event);
    feed(d, "\x1b", 1000, out);
    EXPECT_EQ(d.deadline_us(), 1000 + pc::keydecode::lone_esc_timeout_us);
    // One microsecond before the deadline the Esc must still be held; at the deadline itself it is
    // due.
    expire(d, 1000 + pc::keydecode::lone_esc_timeout_us - 1, out);
    EXPECT_TRUE(out.empty());
    expire(d, 1000 + pc::keydecode::lone_esc_timeout_us, out);
    EXPECT_EQ(out, std::vector<uint32_t>{pc::key::esc});
    EXPECT_EQ(d.deadline_us(), pc::no_event);
    expire(d, 10'000'000, out);
    EXPECT_EQ(out.size(), 1u) << "the Esc comes once";
}

TEST(KeyDecoder, LetterJustBeforeTheTimeoutIsAltLetterAndJustAfterIsEscAndLetter) {
    {
        Decoder d;
        std::vector<uint32_t> out;
        feed(d, "\x1b", 0, out);
        feed(d, "h", pc::keydecode::lone_esc_timeout_us - 1, out);
        EXPECT_EQ(out, std::vector<uint32_t>{pc::key::alt_h});
    }
    {
        Decoder d;
        std::vector<uint32_t> out;
        feed(d, "\x1b", 0, out);
        // expire() is not called in between: feed() must notice by itself that the time is up and
        // give out the Esc before the letter. A byte arriving exactly at the timeout is already
        // too late.
        feed(d, "h", pc::keydecode::lone_esc_timeout_us, out);
        EXPECT_EQ(out, (std::vector<uint32_t>{pc::key::esc, 0x2368}));
    }
}

// After Esc O the decoder cannot know whether a function key follows. A 'P' one microsecond before
// the timeout makes F1; silence makes Alt-O, 0x1800.
TEST(KeyDecoder, EscOWaitsLikeALoneEsc) {
    Decoder d;
    std::vector<uint32_t> out;
    feed(d, "\x1bO", 0, out);
    EXPECT_EQ(d.deadline_us(), pc::keydecode::lone_esc_timeout_us);
    feed(d, "P", pc::keydecode::lone_esc_timeout_us - 1, out);
    EXPECT_EQ(out, std::vector<uint32_t>{pc::key::f1});
    feed(d, "\x1bO", 100'000, out);
    expire(d, 100'000 + pc::keydecode::lone_esc_timeout_us, out);
    EXPECT_EQ(out, (std::vector<uint32_t>{pc::key::f1, 0x1800}));
}

// Once Esc [ has come, no key the user could have meant is being held back, so there is nothing to
// give out on a timeout. Even ten seconds later the "9~" completes "19~", which is F8.
TEST(KeyDecoder, AStartedCsiWaitsForItsFinalByteWithoutATimeout) {
    Decoder d;
    std::vector<uint32_t> out;
    feed(d, "\x1b[1", 0, out);
    EXPECT_EQ(d.deadline_us(), pc::no_event);
    expire(d, 10'000'000, out);
    feed(d, "9~", 10'000'000, out);
    EXPECT_EQ(out, std::vector<uint32_t>{pc::key::f8});
}

TEST(KeyDecoder, AsciiKeyWordsOfTheWholeRange) {
    // Stops short of 0x7F, which is no printable character but the byte that decodes to Backspace.
    for (int ch = 0x20; ch < 0x7F; ++ch) {
        const uint16_t w = pc::keydecode::ascii_key_word(static_cast<uint8_t>(ch));
        EXPECT_EQ(w & 0xFF, ch);
        EXPECT_NE(w >> 8, 0) << "character " << ch << " has no key";
    }
    // Upper and lower case share a key; so do a digit and its shifted sign.
    EXPECT_EQ(pc::keydecode::ascii_key_word('q') >> 8, pc::scan::q);
    EXPECT_EQ(pc::keydecode::ascii_key_word('Q') >> 8, pc::scan::q);
    EXPECT_EQ(pc::keydecode::ascii_key_word('M') >> 8, pc::scan::m);
    EXPECT_EQ(pc::keydecode::ascii_key_word('@') >> 8, pc::scan::digit2);
    EXPECT_EQ(pc::keydecode::ascii_key_word('2') >> 8, pc::scan::digit2);
    // The codes 1 to 26 are Ctrl-A to Ctrl-Z.
    for (int ch = 1; ch <= 26; ++ch) {
        const uint16_t ctrl = pc::keydecode::ascii_key_word(static_cast<uint8_t>(ch));
        if (ch != 0x0A) {  // a line feed is Enter
            EXPECT_EQ(ctrl & 0xFF, ch);
        }
        // Backspace, Tab and Enter have keys of their own, so these codes do not carry the
        // letter's scan code.
        if (ch != 0x08 && ch != 0x09 && ch != 0x0A && ch != 0x0D) {
            // The code leads back to its letter: 11 gives 'a' + 10, which is 'k', and both words
            // have scan code 0x25.
            EXPECT_EQ(ctrl >> 8, pc::keydecode::ascii_key_word(static_cast<uint8_t>('a' + ch - 1)) >> 8)
                << "Ctrl-" << char('A' + ch - 1);
        }
    }
}

}  // namespace
