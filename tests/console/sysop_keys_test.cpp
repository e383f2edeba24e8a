#include "console/sysop_keys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "terminal/door_fixture.h"

namespace {

using door_test::DoorTest;

// What the door queued for the caller.
std::string queued() {
    std::string out;
    uint16_t i = tx_queue.read_index;
    for (uint16_t n = 0; n < tx_queue.pending; ++n) {
        out += static_cast<char>(tx_queue.buffer[i]);
        i = static_cast<uint16_t>((i + 1) & (tx_queue_size - 1));
    }
    return out;
}

class SysopKeysTest : public DoorTest {
protected:
    void SetUp() override {
        DoorTest::SetUp();
        unsetenv("COMSPEC");
        screen_disturbed = 0;
        caller.drop_kind = DropKind::pcboard;
        std::strcpy(caller.node, "1");
        std::strcpy(caller.full_name, "JOHN DOE");
        std::memcpy(pcboard_record, "-1 0 0 0 ", 9);
    }
};

TEST_F(SysopKeysTest, NoKeyWaiting) {
    EXPECT_EQ(local_key_read(), local_key_none);
    EXPECT_EQ(local_last_key(), 0);
}

TEST_F(SysopKeysTest, OrdinaryKeyGivesItsCharacter) {
    pc::keyboard::push(0x1E61);  // a
    EXPECT_EQ(local_key_read(), local_key_ordinary);
    EXPECT_EQ(local_last_key(), 'a');
    EXPECT_EQ(extended_key, 0);
}

TEST_F(SysopKeysTest, ExtendedKeyNoHotKeyTakesGoesBack) {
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
    EXPECT_EQ(local_key_read(), local_key_none);
    EXPECT_TRUE(on(sysop_return));
    EXPECT_TRUE(on(exit_requested));
    EXPECT_EQ(extended_key, 0);
    EXPECT_FALSE(on(extended_key_pending));
    EXPECT_EQ(key_source, key_source_local);
    EXPECT_EQ(local_last_key(), 0);
}

TEST_F(SysopKeysTest, SysopKeyReportsWhatItTook) {
    EXPECT_EQ(sysop_key(pc::key::f8), 1);
    EXPECT_EQ(sysop_key(pc::key::f1), 0);
    EXPECT_EQ(sysop_key(pc::key::enter), 0);
    EXPECT_EQ(sysop_key(pc::key::esc), 0);
}

TEST_F(SysopKeysTest, AHotKeyRestartsTheIdleCount) {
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
    const char* name;
    uint16_t key;
    bool board_only;                 // not with CALLINFO.BBS or the 52-line kind
    std::vector<uint16_t> then;      // keys that end what it started
    bool (*carried_out)();
};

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
    bool board_keys;
};

const KindCase kinds[] = {
    {"pcboard", DropKind::pcboard, true},    {"generic", DropKind::generic, true},
    {"dorinfo", DropKind::dorinfo, true},    {"callinfo", DropKind::callinfo, false},
    {"door_sys", DropKind::door_sys, false},
};

class HotKeyTable : public SysopKeysTest, public ::testing::WithParamInterface<std::tuple<HotKeyCase, KindCase>> {};

TEST_P(HotKeyTable, TakenWhereTheDropFileAllowsIt) {
    const HotKeyCase& k = std::get<0>(GetParam());
    const KindCase& kind = std::get<1>(GetParam());
    caller.drop_kind = kind.kind;
    status_clear();
    status_refresh();
    forget_sent();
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
        EXPECT_EQ(extended_key, k.key);
        EXPECT_EQ(local_last_key(), k.key);
        EXPECT_TRUE(on(extended_key_pending));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(pcboard_record), 9), "-1 0 0 0 ");
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, HotKeyTable, ::testing::Combine(::testing::ValuesIn(hot_keys), ::testing::ValuesIn(kinds)),
                         [](const ::testing::TestParamInfo<std::tuple<HotKeyCase, KindCase>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

TEST_F(SysopKeysTest, F3WithCallinfoEndsTheLineLikeEnter) {
    caller.drop_kind = DropKind::callinfo;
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
    EXPECT_EQ(local_row_text(25).substr(18, 3), "(P)");
    EXPECT_EQ(pcboard_record[pcboard_switch_printer], '-');

    sysop_keys_later(0, {pc::key::f3, pc::key::enter});
    term_input();
    EXPECT_FALSE(on(caller.printer_on));
    EXPECT_EQ(local_row_text(25).find("(P)"), std::string::npos);
}

TEST_F(SysopKeysTest, AnArrowKeyEndsALineAndTheReplyIsReadAgain) {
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
    sysop_keys_later(2000, {pc::key::f8});
    caller_types_later(4000, "never read\r");
    term_ask("Your Choice ?? ", ">> ");
    EXPECT_EQ(std::string(input_buffer), "B");
    EXPECT_TRUE(on(sysop_return));
    EXPECT_TRUE(on(exit_requested));
    EXPECT_LT(pc::now_us(), 4'000'000u);
}

}  // namespace
