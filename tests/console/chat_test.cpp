// SPDX-License-Identifier: MIT
#include "console/chat.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/sysop_keys.h"
#include "terminal/door_fixture.h"

namespace {

using door_test::at;
using door_test::DoorLineTest;

// Actions at moments of simulated time, run as the machine gets there:
// the caller typing on the line, a look at the local screen.
class Timeline final : public pc::Device {
public:
    // Times are absolute simulated microseconds. An entry may already be due when it is added; the
    // next step then takes it.
    void add(uint64_t at_us, std::function<void()> action) { items_.push_back({at_us, std::move(action)}); }
    void step(uint64_t now) override {
        // The index moves only past entries that are not yet due, because erasing one shifts its
        // successor into the same place. When several are due in one step they run in the order
        // they were added, not by their times.
        for (size_t i = 0; i < items_.size();) {
            if (items_[i].at_us > now) {
                ++i;
                continue;
            }
            // The action is moved out and its entry erased before the call, so it runs once and
            // may itself call add, which can reallocate items_.
            auto action = std::move(items_[i].action);
            items_.erase(items_.begin() + static_cast<long>(i));
            action();
        }
    }
    uint64_t next_event_us() override {
        // Starting from no_event makes it the answer for an empty list; the minimum works only
        // while no_event is later than a real time.
        uint64_t next = pc::no_event;
        for (const auto& i : items_) next = std::min(next, i.at_us);
        return next;
    }

private:
    struct Item {
        uint64_t at_us;
        std::function<void()> action;
    };
    std::vector<Item> items_;
};

// Tests schedule both sides' input and the looks at the screen as offsets from the end of SetUp,
// then start the chat with F10. That call returns only when the chat is over, so everything must
// be scheduled before it.
class ChatTest : public DoorLineTest {
protected:
    ChatTest() : DoorLineTest(at(21, 7, 45)) {}

    void SetUp() override {
        DoorLineTest::SetUp();
        std::strcpy(caller.node, "1");
        std::strcpy(caller.full_name, "JOHN DOE");
        pc::add_device(&timeline_);
        start_us_ = pc::now_us();
    }
    void TearDown() override {
        // The machine was given the address of a member, so it must let go of it before the
        // fixture is destroyed.
        pc::remove_device(&timeline_);
        DoorLineTest::TearDown();
    }

    void caller_sends_at(uint32_t ms, std::string bytes) {
        timeline_.add(start_us_ + ms * 1000ull, [bytes] { pc::sim_line::caller_send(bytes.data(), bytes.size()); });
    }
    void sysop_presses_at(uint32_t ms, std::vector<uint16_t> keys) {
        // Turns an offset from start_us_ into a delay from now: 200 ms into the test, 1000 becomes
        // 800. The moment must not have passed, since the unsigned subtraction would wrap.
        sysop_keys_later(static_cast<uint32_t>(start_us_ / 1000 + ms - pc::now_us() / 1000), std::move(keys));
    }
    void look_at(uint32_t ms, std::vector<std::string>& rows) {
        // The action fills the caller's vector later, by reference, so that vector must outlive
        // the run. Its size of 4 afterwards shows that the look took place.
        timeline_.add(start_us_ + ms * 1000ull, [&rows] {
            rows.clear();
            for (int r = 1; r <= 4; ++r) rows.push_back(local_row_text(r));
        });
    }

    Timeline timeline_;
    uint64_t start_us_ = 0;
};

const std::string clear_screen = "\x1b[2J\x1b[H";
const std::string opening = "Press (ESC) to end chat mode. Sysop chat active at 21:07:45.";

TEST_F(ChatTest, BothSidesSeeEachOthersKeysUntilTheSysopsEsc) {
    caller_sends_at(100, "hi\r\x1byo");
    sysop_presses_at(1000, {'o', 'k', pc::key::enter});
    sysop_presses_at(10000, {pc::key::esc});
    std::vector<std::string> during;
    look_at(5000, during);

    pc::keyboard::push(pc::key::f10);
    EXPECT_EQ(local_key_read(), local_key_none);
    let_the_line_run();

    // The caller's Enter is a new line, the caller's ESC is only echoed, the
    // sysop's ESC ends the chat unechoed.
    EXPECT_STREQ(current_time, "21:07:55");
    EXPECT_EQ(caller_received(), clear_screen + opening + "\r\n" + "hi\r\n\x1byo" + "ok\r\n" + clear_screen +
                                     "\r\nSysop chat ended at 21:07:55.");
    ASSERT_EQ(during.size(), 4u);
    EXPECT_EQ(during[0], opening);
    EXPECT_EQ(during[1], "hi");
    // Both sides write at one shared cursor: the caller's ESC and "yo" at 100 ms, then the sysop's
    // "ok" at 1000 ms.
    EXPECT_EQ(during[2], "\x1byook");
    EXPECT_EQ(during[3], "");
    EXPECT_EQ(local_row_text(2), "Sysop chat ended at 21:07:55.");
    EXPECT_TRUE(on(screen_disturbed));
    EXPECT_FALSE(on(exit_requested));
}

// "abcd", two Backspaces and "X" used to show "abXd": BS only moved the
// cursor. The caller's terminal sends DEL, the sysop's keyboard BS.
TEST_F(ChatTest, BackspaceAsDelOrBsErasesOnBothScreens) {
    caller_sends_at(100, "abcd\x7f\x7fX\r");
    sysop_presses_at(1000, {'e', 'f', 'g', pc::key::backspace, pc::key::backspace, 'Y'});
    sysop_presses_at(2000, {pc::key::esc});
    std::vector<std::string> during;
    look_at(1500, during);
    pc::keyboard::push(pc::key::f10);
    local_key_read();
    let_the_line_run();
    ASSERT_EQ(during.size(), 4u);
    EXPECT_EQ(during[1], "abX");
    EXPECT_EQ(during[2], "eY");
    const std::string& got = caller_received();
    // One erase is three characters: back, a blank over the letter, back again. Two of them turn
    // "abcd" into "ab" and "efg" into "e".
    EXPECT_NE(got.find("abcd\b \b\b \bX\r\nefg\b \b\b \bY"), std::string::npos);
}

TEST_F(ChatTest, NothingTypedInTheChatReachesTheInterruptedLine) {
    // The 'a' and the 'b' after the ESC belong to the line being read; 'x' and its Enter fall
    // inside the chat.
    sysop_presses_at(0, {'a', pc::key::f10, 'x', pc::key::enter});
    caller_sends_at(500, "q\r");
    sysop_presses_at(1000, {pc::key::esc, 'b', pc::key::enter});
    term_input();
    // The buffer holds capitals, though the echo checked below is lower case as typed.
    EXPECT_STREQ(input_buffer, "AB");
    let_the_line_run();
    const std::string& got = caller_received();
    const size_t chat = got.find(opening);
    ASSERT_NE(chat, std::string::npos);
    EXPECT_EQ(got.substr(0, chat), "a" + clear_screen);
    EXPECT_EQ(got.substr(chat + opening.size()), "\r\nx\r\nq\r\n" + clear_screen + "\r\nSysop chat ended at 21:07:46.b");
}

TEST_F(ChatTest, HotKeysStillWorkAndTheCallsEndEndsTheChat) {
    status_clear();
    status_refresh();
    pc::keyboard::push(pc::key::f10);
    sysop_presses_at(500, {pc::key::alt_h});
    // No ESC is scheduled, so only the exit request from F8 can end this chat.
    sysop_presses_at(1000, {pc::key::f8});
    caller_sends_at(3000, "late");
    EXPECT_EQ(local_key_read(), local_key_none);  // F10 and the whole chat
    EXPECT_LT(pc::now_us(), start_us_ + 3'000'000);
    EXPECT_EQ(status_page, status_page_help);
    EXPECT_TRUE(on(sysop_return));
    EXPECT_TRUE(on(exit_requested));
    let_the_line_run();
    EXPECT_NE(caller_received().find("Sysop chat ended at"), std::string::npos);
}

TEST_F(ChatTest, WaitingForAKeyGivesUpTheProcessor) {
    // A busy loop would poll the keyboard millions of times in ten
    // simulated seconds; an idle one about once per timer tick.
    static int polls;
    // The hook is a lambda without captures, so what it uses must be static, and is set anew here
    // for repeated runs.
    static pc::Handler bios;
    polls = 0;
    bios = pc::get_vector(pc::vec_keyboard);
    pc::set_vector(pc::vec_keyboard, [](pc::Regs& r) {
        if (r.ah() == pc::keyboard_fn::peek_key) ++polls;
        bios(r);
    });
    pc::keyboard::push(pc::key::f10);
    sysop_presses_at(10000, {pc::key::esc});
    local_key_read();
    // Ten seconds at about 18.2 timer ticks a second give some 182 polls, well inside both bounds.
    EXPECT_GT(polls, 100);
    EXPECT_LT(polls, 1000);
    pc::set_vector(pc::vec_keyboard, bios);
}

}  // namespace
