// SPDX-License-Identifier: MIT
#include "console/sysop_keys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pc/host/keydecode.h"
#include "terminal/door_fixture.h"

namespace {

using door_test::DoorTest;

// What the door queued for the caller.
std::string queued() {
    // Reads the transmit ring without taking anything out: read_index and pending stay as they
    // are, so a test may call this more than once and see the same text.
    std::string out;
    uint16_t i = tx_queue.read_index;
    for (uint16_t n = 0; n < tx_queue.pending; ++n) {
        out += static_cast<char>(tx_queue.buffer[i]);
        // Wraps the index at the end of the ring. The mask works as a modulus because
        // tx_queue_size is a power of two; any other size would visit the wrong slots.
        i = static_cast<uint16_t>((i + 1) & (tx_queue_size - 1));
    }
    return out;
}

class SysopKeysTest : public DoorTest {
protected:
    void SetUp() override {
        // The base set-up comes first so that the values below are laid over the state it leaves.
        DoorTest::SetUp();
        // Keeps the F5 case independent of the environment the tests run in, where COMSPEC could
        // name a command interpreter.
        unsetenv("COMSPEC");
        caller.drop_kind = DropKind::pcboard;
        std::strcpy(caller.node, "1");
        std::strcpy(caller.full_name, "JOHN DOE");
        // Exactly nine bytes, without a terminator. HotKeyTable compares the same nine bytes later
        // to show that a key handed back left the record alone.
        std::memcpy(pcboard_record, "-1 0 0 0 ", 9);
    }
};

TEST_F(SysopKeysTest, NoKeyWaiting) {
    EXPECT_EQ(local_key_read(), local_key_none);
    EXPECT_EQ(local_last_key(), 0);
}

TEST_F(SysopKeysTest, OrdinaryKeyGivesItsCharacter) {
    // A key word carries the scan code in the high byte (0x1E) and the character in the low byte
    // (0x61, 'a'). A nonzero character makes it an ordinary key, so extended_key stays 0.
    pc::keyboard::push(0x1E61);  // a
    EXPECT_EQ(local_key_read(), local_key_ordinary);
    EXPECT_EQ(local_last_key(), 'a');
    EXPECT_EQ(extended_key, 0);
}

TEST_F(SysopKeysTest, ExtendedKeyNoHotKeyTakesGoesBack) {
    // Function and cursor keys without a sysop action, plus one Alt combination. They have to
    // reach the door's own input as extended keys, with the low byte cleared: Alt-Q stays 0x1000.
    const uint16_t not_hot[] = {pc::key::f1, pc::key::f2, pc::key::f6, pc::key::up,
                                pc::key::left, pc::key::home, pc::key::del, 0x1000 /* Alt-Q */};
    for (uint16_t k : not_hot) {
        pc::keyboard::push(k);
        EXPECT_EQ(local_key_read(), local_key_extended) << k;
        EXPECT_EQ(local_last_key(), k & 0xFF00);
        EXPECT_EQ(extended_key, k & 0xFF00);
        EXPECT_TRUE(on(extended_key_pending));
    }
}

TEST_F(SysopKeysTest, F8SendsTheCallerBackToTheBoard) {
    pc::keyboard::push(pc::key::f8);
    // The hot key is used up inside local_key_read, which then reports that no key is waiting. The
    // effect shows in the two flags, and no extended key is left over for the input routine to
    // pick up.
    EXPECT_EQ(local_key_read(), local_key_none);
    EXPECT_TRUE(on(sysop_return));
    EXPECT_TRUE(on(exit_requested));
    EXPECT_EQ(extended_key, 0);
    EXPECT_FALSE(on(extended_key_pending));
    EXPECT_EQ(key_source, key_source_local);
    EXPECT_EQ(local_last_key(), 0);
}

TEST_F(SysopKeysTest, SysopKeyReportsWhatItTook) {
    // Called directly with key words, past the keyboard: 1 means the key was taken, 0 that the
    // caller still has to deal with it. Enter and Esc belong to the second group.
    EXPECT_EQ(sysop_key(pc::key::f8), 1);
    EXPECT_EQ(sysop_key(pc::key::f1), 0);
    EXPECT_EQ(sysop_key(pc::key::enter), 0);
    EXPECT_EQ(sysop_key(pc::key::esc), 0);
}

TEST_F(SysopKeysTest, AHotKeyRestartsTheIdleCount) {
    // Nonzero start values, so that the reset can be seen. A hot key counts as activity even
    // though local_key_read returns local_key_none for it.
    idle_seconds = 40;
    idle_minutes = 3;
    pc::keyboard::push(pc::key::alt_h);
    EXPECT_EQ(local_key_read(), local_key_none);
    EXPECT_EQ(idle_seconds, 0);
    EXPECT_EQ(idle_minutes, 0);
}

// Every hot key of the table with every kind of drop file: taken and
// carried out, or handed back to the key input as an extended key.
struct HotKeyCase {
    // Becomes part of the generated test name, so it may hold letters, digits and underscores
    // only.
    const char* name;
    uint16_t key;
    bool board_only;                 // not with CALLINFO.BBS or the 52-line kind
    // They are pushed before the read, because the chat runs inside local_key_read and needs its
    // Esc already waiting in order to return.
    std::vector<uint16_t> then;      // keys that end what it started
    // Looks at the global state after the key was read. A lambda without captures converts to this
    // plain pointer. The Alt-X and Alt-N rows check the record for PCBoard alone and accept any
    // other kind that takes the key.
    bool (*carried_out)();
};

// Five keys work with every kind and five are board_only. Against the six kinds below that makes
// 60 cases: 45 in which the key is taken and 15 in which it is handed back.
const HotKeyCase hot_keys[] = {
    {"f5_shell", pc::key::f5, false, {},
     [] { return on(screen_disturbed) && queued().find("exited to DOS") != std::string::npos; }},
    {"f8_return", pc::key::f8, false, {}, [] { return on(sysop_return) && on(exit_requested); }},
    {"f9_display", pc::key::f9, false, {}, [] { return !on(local_display); }},
    {"f10_chat", pc::key::f10, false, {pc::key::esc},
     [] { return on(screen_disturbed) && queued().find("chat ended") != std::string::npos; }},
    {"alt_h_page", pc::key::alt_h, false, {}, [] { return status_page == status_page_help; }},
    {"alt_x_flag", pc::key::alt_x, true, {},
     [] { return caller.drop_kind != DropKind::pcboard || pcboard_record[pcboard_sysop_flag] == 'X'; }},
    {"alt_n_flag", pc::key::alt_n, true, {},
     [] { return caller.drop_kind != DropKind::pcboard || pcboard_record[pcboard_sysop_flag] == 'N'; }},
    {"f3_printer", pc::key::f3, true, {}, [] { return on(caller.printer_on); }},
    {"f7_caller_alarm", pc::key::f7, true, {}, [] { return on(caller.caller_alarm); }},
    {"f4_page_bell", pc::key::f4, true, {}, [] { return on(caller.page_bell); }},
};

struct KindCase {
    const char* name;
    DropKind kind;
    // Whether this kind accepts the keys marked board_only.
    bool board_keys;
};

const KindCase kinds[] = {
    {"pcboard", DropKind::pcboard, true},    {"generic", DropKind::generic, true},
    {"dorinfo", DropKind::dorinfo, true},    {"callinfo", DropKind::callinfo, false},
    {"door32", DropKind::door32, false},     {"door_sys", DropKind::door_sys, false},
};

class HotKeyTable : public SysopKeysTest, public ::testing::WithParamInterface<std::tuple<HotKeyCase, KindCase>> {};

TEST_P(HotKeyTable, TakenWhereTheDropFileAllowsIt) {
    const HotKeyCase& k = std::get<0>(GetParam());
    const KindCase& kind = std::get<1>(GetParam());
    // Set before the status line is drawn again, so that the line and the key handling both work
    // from the kind under test.
    caller.drop_kind = kind.kind;
    status_clear();
    status_refresh();
    // Without this, output from the set-up could be mistaken for output of the key, and the check
    // for an empty queue below would prove nothing.
    forget_sent();
    // F3 with CALLINFO.BBS gives false, as the key is board_only and the kind has no board keys;
    // F8 gives true with the same file.
    const bool taken = !k.board_only || kind.board_keys;

    pc::keyboard::push(k.key);
    for (uint16_t w : k.then) pc::keyboard::push(w);
    const uint16_t result = local_key_read();
    if (taken) {
        EXPECT_EQ(result, local_key_none);
        EXPECT_TRUE(k.carried_out());
        EXPECT_EQ(extended_key, 0);
        EXPECT_FALSE(on(extended_key_pending));
    } else {
        EXPECT_EQ(result, local_key_extended);
        // Nothing of any hot key happened.
        EXPECT_FALSE(on(caller.printer_on) || on(caller.page_bell) || on(caller.caller_alarm));
        EXPECT_EQ(status_page, status_page_caller);
        EXPECT_EQ(queued(), "");
        // The table's words have a zero character byte, so the word comes back unchanged.
        EXPECT_EQ(extended_key, k.key);
        EXPECT_EQ(local_last_key(), k.key);
        EXPECT_TRUE(on(extended_key_pending));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(pcboard_record), 9), "-1 0 0 0 ");
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, HotKeyTable, ::testing::Combine(::testing::ValuesIn(hot_keys), ::testing::ValuesIn(kinds)),
                         [](const ::testing::TestParamInfo<std::tuple<HotKeyCase, KindCase>>& i) {
                             // Gives names such as f3_printer_callinfo, which are unique because
                             // both tables hold unique names.
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

TEST_F(SysopKeysTest, F3WithCallinfoEndsTheLineLikeEnter) {
    caller.drop_kind = DropKind::callinfo;
    // F3 is no hot key with this kind, so it comes back as an extended key and ends the line after
    // the first letter; 'b' and Enter are not part of it.
    sysop_keys_later(0, {'a', pc::key::f3, 'b', pc::key::enter});
    term_input();
    EXPECT_EQ(std::string(input_buffer), "A");
    EXPECT_EQ(extended_key, pc::key::f3);
    EXPECT_FALSE(on(caller.printer_on));
}

TEST_F(SysopKeysTest, F3WithPcboardFlipsThePrinterAndTheLineGoesOn) {
    status_clear();
    status_refresh();
    sysop_keys_later(0, {'a', pc::key::f3, 'b', pc::key::enter});
    term_input();
    EXPECT_EQ(std::string(input_buffer), "AB");
    EXPECT_TRUE(on(caller.printer_on));
    // Offset 18 is column 19 of the status row, where the printer mark stands while the switch is
    // on.
    EXPECT_EQ(local_row_text(25).substr(18, 3), "(P)");
    EXPECT_EQ(pcboard_record[pcboard_switch_printer], '-');

    // A second F3 turns the switch off again, and the mark leaves the status row.
    sysop_keys_later(0, {pc::key::f3, pc::key::enter});
    term_input();
    EXPECT_FALSE(on(caller.printer_on));
    EXPECT_EQ(local_row_text(25).find("(P)"), std::string::npos);
}

TEST_F(SysopKeysTest, AnArrowKeyEndsALineAndTheReplyIsReadAgain) {
    // Down ends the first line at "NO" without asking for an exit. The keys behind it stay
    // waiting, and term_read_reply collects them as a fresh line.
    sysop_keys_later(0, {'n', 'o', pc::key::down, 'y', 'e', 's', pc::key::enter});
    term_input();
    EXPECT_EQ(std::string(input_buffer), "NO");
    EXPECT_EQ(extended_key, pc::key::down);
    EXPECT_FALSE(on(exit_requested));
    term_read_reply();
    EXPECT_EQ(std::string(input_buffer), "YES");
}

TEST_F(SysopKeysTest, F8DuringAPromptEndsItAtItsNextPoll) {
    sysop_keys_later(0, {'b'});
    // Times are in milliseconds: 'b' at once, F8 after two seconds, the caller's text after four.
    // The clock check at the end shows that the prompt was left before that text was due.
    sysop_keys_later(2000, {pc::key::f8});
    caller_types_later(4000, "never read\r");
    term_ask("Your Choice ?? ", ">> ");
    EXPECT_EQ(std::string(input_buffer), "B");
    EXPECT_TRUE(on(sysop_return));
    EXPECT_TRUE(on(exit_requested));
    EXPECT_LT(pc::now_us(), 4'000'000u);
}

}  // namespace

namespace {

// The hot keys as the sysop's terminal sends them, through the host
// console's decoder: each arrives as the BIOS key word of the table (scan
// code in the high byte, character 0) and is taken.
struct TerminalKey {
    const char* name;
    const char* bytes;
    uint16_t word;
};

// Shift, Ctrl and caps variants map to the same word as the plain key, so Ctrl-F8 still arrives as
// 0x4200.
const TerminalKey terminal_keys[] = {
    {"xterm_f3", "\x1bOR", 0x3D00},         {"xterm_f4", "\x1bOS", 0x3E00},
    {"xterm_f5", "\x1b[15~", 0x3F00},       {"xterm_f7", "\x1b[18~", 0x4100},
    {"xterm_f8", "\x1b[19~", 0x4200},       {"xterm_f9", "\x1b[20~", 0x4300},
    {"xterm_f10", "\x1b[21~", 0x4400},      {"xterm_alt_h", "\x1bh", 0x2300},
    {"xterm_alt_n", "\x1bn", 0x3100},       {"xterm_alt_x", "\x1bx", 0x2D00},
    {"linux_f3", "\x1b[[C", 0x3D00},        {"linux_f4", "\x1b[[D", 0x3E00},
    {"linux_f5", "\x1b[[E", 0x3F00},        {"linux_f7", "\x1b[18~", 0x4100},
    {"vt220_f3", "\x1b[13~", 0x3D00},       {"vt220_f4", "\x1b[14~", 0x3E00},
    {"caps_alt_shift_h", "\x1bH", 0x2300},  {"xterm_ctrl_f8", "\x1b[19;5~", 0x4200},
    {"xterm_shift_f4", "\x1b[1;2S", 0x3E00}, {"rxvt_shift_f10", "\x1b[21$", 0x4400},
};

class TerminalHotKey : public SysopKeysTest, public ::testing::WithParamInterface<TerminalKey> {};

TEST_P(TerminalHotKey, ArrivesWithTheScanCodeOfTheTableAndIsTaken) {
    const TerminalKey& k = GetParam();
    pc::keydecode::Decoder decoder;
    std::vector<uint16_t> words;
    uint64_t t = 1000;
    for (const char* p = k.bytes; *p; ++p) {
        pc::keydecode::Event ev[pc::keydecode::max_events_per_byte];
        // The bytes come one microsecond apart, so an ESC is joined with what follows it instead
        // of timing out as a key of its own.
        const int n = decoder.feed(static_cast<uint8_t>(*p), t++, ev);
        for (int i = 0; i < n; ++i) words.push_back(ev[i].key_word);
    }
    pc::keydecode::Event late[1];
    // Collects a key the decoder may still be holding back. A stray Esc would show up as a second
    // word and fail the comparison below.
    if (decoder.expire(t + pc::keydecode::lone_esc_timeout_us, late)) words.push_back(late[0].key_word);
    // Stops the test here on a mismatch, since words[0] is used next and the list could be empty.
    ASSERT_EQ(words, std::vector<uint16_t>{k.word});

    pc::keyboard::push(words[0]);
    if (words[0] == pc::key::f10) pc::keyboard::push(pc::key::esc);  // ends the chat
    EXPECT_EQ(local_key_read(), local_key_none);
    EXPECT_FALSE(on(extended_key_pending));
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalHotKey, ::testing::ValuesIn(terminal_keys),
                         [](const ::testing::TestParamInfo<TerminalKey>& i) { return std::string(i.param.name); });

}  // namespace
