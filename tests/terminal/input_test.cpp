// SPDX-License-Identifier: MIT
#include "terminal/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/door_fixture.h"
#include "terminal/output.h"
#include "test_names.h"

namespace {

using door_test::DoorTest;

// Tests the door's keyboard input: the line editor, the single-key poll, the word splitter and the
// prompts built on them. Keys come from two sides, the caller and the sysop's local keyboard,
// either at once or timed to arrive on a simulated clock while the tested call waits, so a test
// schedules its keys before it makes the call. Results are read from shared globals such as
// input_buffer, extended_key and exit_requested, from what was sent to the caller and from the
// local screen. The last fixture repeats a few cases over a simulated serial line.
class InputTest : public DoorTest {};

// One line typed by one side, read with term_input.
struct LineCase {
    const char* name;
    // True sends the text as the caller's raw bytes; false turns it into key words for the sysop's
    // keyboard.
    bool from_caller;
    std::string typed;
    std::string stored;
    std::string echoed;       // what the caller was sent
    // The scan code sits in the high byte, as in 0x4800 for a received zero followed by 0x48. It
    // stays zero when Enter ended the line.
    uint16_t extended = 0;    // extended_key afterwards
};

class LineEditorTest : public DoorTest, public ::testing::WithParamInterface<LineCase> {};

// Storage and echo are compared separately because they differ: the buffer gets capitals, while
// the caller sees the letters as typed, along with bells and erasures that never enter the buffer.
TEST_P(LineEditorTest, StoresUpperCasedAndEchoes) {
    const LineCase& c = GetParam();
    if (c.from_caller) {
        caller_types_later(0, c.typed);
    } else {
        sysop_keys_later(0, door_test::key_words(c.typed));
    }
    term_input();
    EXPECT_EQ(std::string(input_buffer), c.stored);
    EXPECT_EQ(sent(), c.echoed);
    EXPECT_EQ(extended_key, c.extended);
    // term_input also returns when the call is ending, so this makes sure that the line was ended
    // by its own last key.
    EXPECT_FALSE(on(exit_requested));
}

// From column 1 a line takes 79 characters, so the last column stays free.
const std::string a80(80, 'a');
// What remains of a80 in the full-row case: the 80th letter is answered with a bell and not
// stored.
const std::string a79(79, 'a');
const std::string upper79(79, 'A');

// Letters above 127 are upper-cased by pairs, not by a fixed offset: 0x82 becomes 0x90 and 0x87
// becomes 0x80, while 0x89 and the braces stay as they are. The runaway sequence loses ESC, the
// bracket and 30 of its 40 digits, 32 bytes in all, after which the last ten digits count as
// typing. Strings with a zero byte inside are given their length, since a plain literal would end
// at the zero. Bytes of 14 after that zero are skipped until the scan code comes.
INSTANTIATE_TEST_SUITE_P(
    Table, LineEditorTest,
    ::testing::Values(
        LineCase{"plain", true, "hello there\r", "HELLO THERE", "hello there"},
        LineCase{"row_full_rings_once", true, a80 + "\r", upper79, a79 + "\a"},
        LineCase{"backspace_on_empty_sends_nothing", true, "\b\bx\r", "X", "x"},
        LineCase{"backspace_erases", true, "ab\bc\r", "AC", "ab\b \bc"},
        LineCase{"delete_erases_like_backspace", true, "abc\x7f\x7fx\r", "AX", "abc\b \b\b \bx"},
        LineCase{"delete_on_empty_sends_nothing", true, "\x7fx\r", "X", "x"},
        LineCase{"controls_and_signs_ignored", true, "a\x01\xff\x0b\x9b\xb0\r", "A", "a"},
        LineCase{"code_page_letters_upper_cased_by_pairs", true, "z{}\x82\x84\xa4\x89\x87\r",
                 "Z{}\x90\x8e\xa5\x89\x80", "z{}\x82\x84\xa4\x89\x87"},
        LineCase{"cursor_keys_taken_whole", true, "a\x1b[A\x1b[1;5D\x1bOPb\r", "AB", "ab"},
        LineCase{"bracketed_paste_marks_dropped", true, "\x1b[200~hi\x1b[201~\r", "HI", "hi"},
        LineCase{"enter_cuts_a_sequence_short", true, "a\x1b[12\r", "A", "a"},
        LineCase{"lone_escape_then_a_letter", true, "\x1bx\r", "X", "x"},
        LineCase{"runaway_sequence_dropped", true, "\x1b[" + std::string(40, '1') + "z\r", "1111111111Z",
                 "1111111111z"},
        LineCase{"caller_extended_key_ends_line", true, std::string("ab\0\x48", 4), "AB", "ab", 0x4800},
        LineCase{"filler_14_after_zero_waits", true, std::string("q\0\x0e\x0e\x50", 5), "Q", "q", 0x5000},
        LineCase{"empty_line", true, "\r", "", ""},
        LineCase{"sysop_types", false, "hi\r", "HI", "hi"},
        LineCase{"sysop_backspace", false, "hix\b\r", "HI", "hix\b \b"}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

TEST_F(InputTest, LineTakesWhatFitsBeforeTheRowsEnd) {
    const std::string full(128, 'x');
    char buffer[input_buffer_size];
    caller_types_later(0, full + "\r");
    // term_getline keeps to the limit it is given and takes no account of the row, so 127 of the
    // 128 characters go in.
    term_getline(buffer, input_buffer_size - 1);
    EXPECT_EQ(std::string(buffer).size(), 127u);  // the editor itself: what it is given

    // From column 70 the text may fill columns 70 to 79, which makes ten characters. The other 118
    // ring the bell, and the unchanged row shows that nothing wrapped.
    term_goto(3, 70);
    forget_sent();
    caller_types_later(0, full + "\r");
    term_input();
    EXPECT_EQ(std::string(input_buffer), std::string(10, 'X'));
    EXPECT_EQ(sent(), std::string(10, 'x') + std::string(118, '\a'));
    EXPECT_EQ(cursor_row(), 3);

    term_goto(15, 10);
    caller_types_later(0, full + "\r");
    // Here the field's 28 is the tighter limit, since from column 10 the row would still take 70.
    term_input_field(28);
    EXPECT_EQ(std::string(input_buffer), std::string(28, 'X'));
}

// A caller's lone ESC is a key of its own: what comes after a pause is
// typing, while a sequence's bytes arrive together.
TEST_F(InputTest, EscapeFollowedByNothingForAWhileIsALoneKey) {
    // After a pause of 600 ms the ESC is dropped as a key of its own and "[b" is text. With 100
    // ms, further down, ESC [ b is one complete sequence and vanishes whole. The time the editor
    // waits for more therefore lies between the two.
    caller_types_later(0, "a\x1b");
    caller_types_later(600, "[b\r");
    term_input();
    EXPECT_EQ(std::string(input_buffer), "A[B");
    caller_types_later(0, "a\x1b");
    caller_types_later(100, "[b\r");
    term_input();
    EXPECT_EQ(std::string(input_buffer), "A");
}

// The sysop's ESC arrives as one key word, not as the start of a byte sequence. It is ignored, and
// the bracket after it is an ordinary character.
TEST_F(InputTest, TheSysopsKeysAreNeverTakenForASequence) {
    sysop_keys_later(0, {pc::key::esc, '[', 'a', pc::key::enter});
    term_input();
    EXPECT_EQ(std::string(input_buffer), "[A");
}

// A telnet client in line mode shows the caller's typing itself: the door
// echoes only to its own screen, and still to the caller what the sysop types.
TEST_F(InputTest, NoEchoToACallerWhoseTerminalEchoes) {
    // Answers the query about who echoes with "the caller" and leaves the registers untouched for
    // other functions.
    pc::set_vector(pc::vec_serial, [](pc::Regs& r) {
        if (r.ah() == pc::serial_fn::caller_echo) r.set_al(pc::caller_echo::caller);
    });
    // The literal is split because \x7fc would be read as a single hex escape. Delete takes back
    // the b, and neither the typing nor the erasure is sent: of the three letters stored, the
    // caller is sent just the sysop's.
    caller_types_later(0, "ab\x7f" "c");
    sysop_keys_later(100, {'s', pc::key::enter});
    term_input();
    EXPECT_EQ(std::string(input_buffer), "ACS");
    EXPECT_EQ(sent(), "s");
    EXPECT_EQ(local_row_text(1), "acs");
}

TEST_F(InputTest, EchoShowsOnTheLocalScreenToo) {
    caller_types_later(0, "abc\r");
    term_input();
    EXPECT_EQ(local_row_text(1), "abc");
}

TEST_F(InputTest, LimitCountsCharactersAndTheBufferIsCleared) {
    char buffer[6];
    // The filling makes it visible how far the clearing goes: with a limit of 3, bytes 0 to 3 are
    // cleared.
    std::memset(buffer, 'X', sizeof buffer);
    caller_types_later(0, "abcdefg\r");
    term_getline(buffer, 3);
    EXPECT_EQ(std::string(buffer), "abc");
    EXPECT_EQ(buffer[4], 'X');  // n + 1 bytes are cleared, no more
    // Seven letters against a limit of 3: three are echoed and the other four ring the bell.
    EXPECT_EQ(sent(), "abc\a\a\a\a");
}

// The arrow ends the line before b and Enter are read. extended_key_pending is what tells this
// ending from Enter, and extended_key says which key it was.
TEST_F(InputTest, ExtendedLocalKeyEndsTheLineLikeEnter) {
    sysop_keys_later(0, {'a', pc::key::up, 'b', pc::key::enter});
    term_input();
    EXPECT_EQ(std::string(input_buffer), "A");
    EXPECT_EQ(extended_key, 0x4800);
    EXPECT_TRUE(on(extended_key_pending));
    EXPECT_EQ(key_source, key_source_none);
}

// A line ended by F1 is no reply, so "ab" is discarded and reading starts over until Enter ends
// "cd". The pending flag is off by then, which marks the second line as a proper reply.
TEST_F(InputTest, ReadReplyThrowsAwayALineEndedByAnExtendedLocalKey) {
    sysop_keys_later(0, {'a', 'b', pc::key::f1, 'c', 'd', pc::key::enter});
    term_read_reply();
    EXPECT_EQ(std::string(input_buffer), "CD");
    EXPECT_FALSE(on(extended_key_pending));
}

// F1 makes term_read_reply start over, and F8 then ends the call. The loop has to give up on
// exit_requested, since no Enter follows.
TEST_F(InputTest, ReadReplyReturnsWhenTheCallEndsAfterAnExtendedKey) {
    sysop_keys_later(0, {'a', pc::key::f1, pc::key::f8});
    term_read_reply();
    EXPECT_TRUE(on(exit_requested));
    EXPECT_TRUE(on(sysop_return));
}

// Without an Enter, term_input can return only because F8 set exit_requested. The letters typed up
// to then are kept and upper-cased like a finished line.
TEST_F(InputTest, F8DuringALineEndsItAtTheNextPoll) {
    caller_types_later(0, "ab");
    sysop_keys_later(500, {pc::key::f8});
    term_input();
    EXPECT_EQ(std::string(input_buffer), "AB");
    EXPECT_TRUE(on(exit_requested));
    EXPECT_TRUE(on(sysop_return));
}

// The buffer is emptied although no key is read; as it starts out holding the name prompt, an
// untouched buffer would not pass. The four typed bytes stay in the receive queue.
TEST_F(InputTest, GetlineReturnsAtOnceWhenTheCallIsEnding) {
    exit_requested = 1;
    caller_types("abc\r");
    term_input();
    EXPECT_EQ(std::string(input_buffer), "");
    EXPECT_EQ(rx_queue.count, 4);
}

TEST_F(InputTest, LineEndsWithWhatWasTypedWhenTheTimeRunsOut) {
    // Time expires below zero, not at zero, so a caller with 0 minutes left still has the rest of
    // the current minute.
    caller.minutes_left = 0;
    caller_types_later(0, "ab");
    term_input();  // the clock's next minute makes the time left negative
    EXPECT_EQ(std::string(input_buffer), "AB");
    EXPECT_TRUE(on(time_expired));
    EXPECT_TRUE(on(exit_requested));
}

// The door starts at 09:30:00 with a minute left: the limit comes at
// 09:32:00, 120 s on. Once the clock check has ended the call, the wait
// returns at that same tick, without idling once more.
constexpr uint64_t limit_us = 120'000'000;
// Slightly more than a PC timer tick of about 54.9 ms, so the first tick at or after the limit
// falls inside the window.
constexpr uint64_t tick_us = 55'000;

// The one minute left becomes zero at 09:31:00 and negative at 09:32:00. The lower bound catches a
// call that ends a minute too early.
TEST_F(InputTest, LineReturnsAtTheTickThatEndsTheTime) {
    caller.minutes_left = 1;
    caller_types_later(0, "ab");
    term_input();
    EXPECT_TRUE(on(time_expired));
    EXPECT_GE(pc::now_us(), limit_us);
    EXPECT_LT(pc::now_us(), limit_us + tick_us);
}

// A key other than Enter every 20 s kept the idle time-out away, and the
// press-Enter prompt ran no clock check: the caller stayed past the limit.
TEST_F(InputTest, PressEnterEndsAtTheTimeLimitWhateverKeysComeIn) {
    caller.minutes_left = 1;
    // Fifteen keys from 20 s to 300 s, none of them Enter. They go on well past the limit at 120
    // s, so a wait that looked at nothing but keys would overrun it.
    for (uint32_t ms = 20000; ms <= 300000; ms += 20000) caller_types_later(ms, "x");
    term_press_enter();
    EXPECT_TRUE(on(time_expired));
    EXPECT_TRUE(on(exit_requested));
    EXPECT_GE(pc::now_us(), limit_us);
    EXPECT_LT(pc::now_us(), limit_us + tick_us);
}

TEST_F(InputTest, WaitingForAKeyGivesUpTheProcessor) {
    // Counts the keyboard polls while the editor waits ten simulated
    // seconds: a busy loop would poll millions of times.
    static int polls;
    // The handler captures nothing and can still reach both variables because they are static. The
    // body sets them anew, as statics keep their values when a test is repeated in one process.
    static pc::Handler bios;
    polls = 0;
    // Fetched before the new handler goes in, which passes each request on to it. Fetched
    // afterwards, it would be the new handler itself, calling itself without end.
    bios = pc::get_vector(pc::vec_keyboard);
    pc::set_vector(pc::vec_keyboard, [](pc::Regs& r) {
        if (r.ah() == pc::keyboard_fn::peek_key) ++polls;
        bios(r);
    });
    caller_types_later(10000, "x\r");
    term_input();
    EXPECT_EQ(std::string(input_buffer), "X");
    // Ten seconds at about 18.2 ticks a second come to some 182 polls, well inside both bounds.
    EXPECT_GT(polls, 100);   // about one per timer tick
    EXPECT_LT(polls, 1000);
    EXPECT_LT(pc::now_us(), 11000000u);
}

TEST_F(InputTest, KeyAnswersAtOnceAfterAnIdleWait) {
    caller_types_later(2000, "k\r");
    // Read after the keys are scheduled and before the wait begins, which gives the moment of
    // their arrival.
    const uint64_t arrives = pc::now_us() + 2000000;
    term_input();
    EXPECT_EQ(std::string(input_buffer), "K");
    // The subtraction is unsigned, so a return before the key's arrival would wrap to a huge
    // number and fail too.
    EXPECT_LT(pc::now_us() - arrives, 60000u);  // within one timer tick
}

// The caller's key is queued first, yet the sysop's is handed out first, because the local
// keyboard is polled ahead of the receive queue. An empty poll sets the source back to none.
TEST_F(InputTest, LocalKeysComeBeforeTheCallersAndSetTheSource) {
    caller_types("c");
    sysop_types("s");
    EXPECT_EQ(term_getkey(), 's');
    EXPECT_EQ(key_source, key_source_local);
    EXPECT_EQ(term_getkey(), 'c');
    EXPECT_EQ(key_source, key_source_remote);
    EXPECT_EQ(term_getkey(), 0);
    EXPECT_EQ(key_source, key_source_none);
}

// F8 takes effect inside the poll and yields no key. The same call then goes on to the caller's
// queue instead of returning 0.
TEST_F(InputTest, TakenHotKeyCountsAsNoLocalKey) {
    sysop_types("");
    pc::keyboard::push(pc::key::f8);
    caller_types("c");
    EXPECT_EQ(term_getkey(), 'c');
    EXPECT_TRUE(on(sysop_return));
}

// F1 has no character of its own, so the return value carries its scan code 0x3B in the high byte,
// out of the range of single-byte characters.
TEST_F(InputTest, UntakenExtendedKeyIsItsScanCode) {
    pc::keyboard::push(pc::key::f1);
    EXPECT_EQ(term_getkey(), 0x3B00);
    EXPECT_EQ(extended_key, 0x3B00);
    EXPECT_TRUE(on(extended_key_pending));
    // The next poll of the local keyboard clears both.
    EXPECT_EQ(term_getkey(), 0);
    EXPECT_EQ(extended_key, 0);
    EXPECT_FALSE(on(extended_key_pending));
}

// A zero byte announces an extended key, and this half-read state has to survive polls that find
// nothing. The filler 14 is skipped, then 0x4B completes the key: its code goes to extended_key
// and the poll returns key_enter, which ends a line. The state is then used up, so the next 0x4B
// is an ordinary K.
TEST_F(InputTest, PendingZeroLastsAcrossPolls) {
    caller_types(std::string("\0", 1));
    EXPECT_EQ(term_getkey_remote(), 0);
    EXPECT_EQ(term_getkey_remote(), 0);  // nothing received yet
    caller_types("\x0e");
    EXPECT_EQ(term_getkey_remote(), 0);
    caller_types("\x4b");
    EXPECT_EQ(term_getkey_remote(), key_enter);
    EXPECT_EQ(extended_key, 0x4B00);
    caller_types("\x4b");
    EXPECT_EQ(term_getkey_remote(), 0x4B);
}

// Tries a letter, an extended key and a hot key. The minutes are set to 3 before each, or the
// first reset would hide a failure of the later ones.
TEST_F(InputTest, AnyLocalKeyRestartsTheIdleCount) {
    idle_seconds = 30;
    idle_minutes = 3;
    sysop_types("a");
    term_getkey();
    EXPECT_EQ(idle_seconds, 0);
    EXPECT_EQ(idle_minutes, 0);
    idle_minutes = 3;
    pc::keyboard::push(pc::key::f1);
    term_getkey();
    EXPECT_EQ(idle_minutes, 0);
    idle_minutes = 3;
    pc::keyboard::push(pc::key::alt_h);
    term_getkey();
    EXPECT_EQ(idle_minutes, 0);
}

// The first call takes x off the queue and loses it, as it is not Enter. The second finds Enter,
// and the third finds nothing and returns without waiting.
TEST_F(InputTest, KeyIsPollsOnceAndLosesOtherKeys) {
    caller_types("x\r");
    EXPECT_FALSE(term_key_is(key_enter));
    EXPECT_TRUE(term_key_is(key_enter));
    EXPECT_FALSE(term_key_is(key_enter));
}

TEST_F(InputTest, InputEraseRemovesTheAnswerAndThePrompt) {
    term_puts("Name: ");
    caller_types_later(0, "joe\r");
    forget_sent();
    // Six is the length of "Name: ". With the three letters of the answer that makes nine
    // erasures, which bring the cursor back to column 1.
    term_input_erase(6, 25);
    EXPECT_EQ(std::string(input_buffer), "JOE");
    std::string erase;
    for (int i = 0; i < 9; ++i) erase += "\b \b";
    EXPECT_EQ(sent(), "joe" + erase);
    EXPECT_EQ(local_row_text(1), "");
    EXPECT_EQ(cursor_column(), 1);
}

// term_next_word over one line: the words in turn, then 0.
struct WordsCase {
    const char* name;
    const char* line;
    std::vector<std::string> words;
};

class NextWordTest : public DoorTest, public ::testing::WithParamInterface<WordsCase> {};

// While words are handed out, input_buffer stays non-empty. The call that finds no further word
// empties both the line and input_word, and calls after it keep returning 0.
TEST_P(NextWordTest, HandsOutEachWordThenEmptiesTheBuffer) {
    const WordsCase& c = GetParam();
    caller_types_later(0, std::string(c.line) + "\r");
    term_input();
    for (const std::string& w : c.words) {
        ASSERT_EQ(term_next_word(), 1) << w;
        EXPECT_EQ(std::string(input_word), w);
        EXPECT_NE(input_buffer[0], '\0');
    }
    EXPECT_EQ(term_next_word(), 0);
    EXPECT_EQ(input_buffer[0], '\0');
    EXPECT_EQ(input_word[0], '\0');
    EXPECT_EQ(term_next_word(), 0);
}

// Semicolons and blanks separate alike and a run of them counts as one, so ";;one;;two;" gives two
// words and no empty ones.
INSTANTIATE_TEST_SUITE_P(Table, NextWordTest,
                         ::testing::Values(WordsCase{"semicolon_and_blanks", "t;b  q", {"T", "B", "Q"}},
                                           WordsCase{"one_letter", "a", {"A"}},
                                           WordsCase{"separators_only", "  ;; ", {}}, WordsCase{"empty", "", {}},
                                           WordsCase{"separators_around", ";;one;;two;", {"ONE", "TWO"}},
                                           WordsCase{"blank_between", "h q", {"H", "Q"}}),
                         test_names::ByName());

// term_next_word keeps its place in the line between calls, and reading a new line has to reset
// it. Going on from the place after A, the second line would give Y instead of X.
TEST_F(InputTest, ANewLineStartsTheWordsAgain) {
    caller_types_later(0, "a b\r");
    term_input();
    ASSERT_EQ(term_next_word(), 1);
    EXPECT_STREQ(input_word, "A");
    caller_types_later(0, "x y\r");
    term_input();
    ASSERT_EQ(term_next_word(), 1);
    EXPECT_STREQ(input_word, "X");
}

// A word of 127 characters needs 128 bytes in input_word, its terminator included.
TEST_F(InputTest, AWholeLineOfOneWordFitsTheWordBuffer) {
    caller_types_later(0, std::string(127, 'w') + "\r");
    term_getline(input_buffer, input_buffer_size - 1);
    // Upper-cased by hand, because term_getline, unlike term_input, leaves letters as typed.
    for (char* p = input_buffer; *p; ++p) *p = 'W';
    ASSERT_EQ(term_next_word(), 1);
    EXPECT_EQ(std::string(input_word), std::string(127, 'W'));
}

// The text is there before a line has been read; term_input wipes it.
TEST_F(InputTest, InitialBufferHoldsTheNamePrompt) {
    EXPECT_STREQ(input_buffer, "Please enter first and last name (MAX 25) -> ");
    EXPECT_EQ(std::string(input_buffer).size(), 45u);
}

// Colour 11 has to be remembered before the switch to 14 and put back after the second part in 10,
// both for the caller and in local_attribute.
TEST_F(InputTest, PromptShowsTwoColoursThenRestoresTheOldOne) {
    term_color(11);
    forget_sent();
    term_prompt("Your name", " >> ");
    EXPECT_EQ(sent(), std::string(term_color_table[14]) + "Your name" + term_color_table[10] + " >> " +
                          term_color_table[11]);
    EXPECT_EQ(local_attribute, 11);
}

TEST_F(InputTest, AskPromptsThenReadsTheReply) {
    caller_types_later(0, "yes\r");
    term_ask("More", "? ");
    EXPECT_STREQ(input_buffer, "YES");
}

// The text has 28 characters, counting the blank at either end. erased() relies on that number and
// has to change with it.
const std::string press_enter = " Press (Enter) to continue: ";

// One step for each character of the prompt. A step writes a blank and goes back two columns, a
// net move of one to the left; the tests pass the form with ESC[2D or the one with two backspaces.
std::string erased(const char* step) {
    std::string s;
    for (int i = 0; i < 28; ++i) s += step;
    return s;
}

// The prompt begins at column 3 and leaves the cursor at column 31. The blanks then go to columns
// 31 down to 4, and the cursor stops at 3. Column 3 is not overwritten, but the prompt's own first
// character there is a blank, so the row reads "ab" again.
TEST_F(InputTest, PressEnterWaitsForEnterOnlyAndErasesItsPrompt) {
    term_puts("ab");
    forget_sent();
    caller_types_later(100, "xyz");
    sysop_keys_later(3000, {pc::key::f1, 'q', pc::key::enter});
    term_press_enter();
    EXPECT_GE(pc::now_us(), 3000000u);
    EXPECT_EQ(sent(), press_enter + erased(" \x1b[2D"));
    EXPECT_EQ(local_row_text(1), "ab");
    EXPECT_EQ(cursor_column(), 3);
    // The other keys from both sides were taken during the wait, so none is left over to answer
    // the next question.
    EXPECT_EQ(pc::keyboard::count(), 0);
    EXPECT_EQ(rx_queue.count, 0);
}

// The same walk to the left with backspaces, for a terminal that does not know ESC[2D: from column
// 29 back to column 1.
TEST_F(InputTest, PressEnterWithoutAnsiErasesWithBackspaces) {
    ansi_enabled = 0;
    caller_types_later(0, "\r");
    term_press_enter();
    EXPECT_EQ(sent(), press_enter + erased(" \b\b"));
    EXPECT_EQ(local_row_text(1), "");
    EXPECT_EQ(cursor_column(), 1);
}

// The prompt is still written and erased, but no key is read: the sysop's Enter stays in the
// keyboard buffer.
TEST_F(InputTest, PressEnterDoesNotWaitWhenTheCallIsEnding) {
    exit_requested = 1;
    sysop_types("\r");
    term_press_enter();
    EXPECT_EQ(sent(), press_enter + erased(" \x1b[2D"));
    EXPECT_EQ(pc::keyboard::count(), 1);
}

// No Enter arrives, so the wait has to watch for the end of the call as well as for the key.
TEST_F(InputTest, PressEnterReturnsWhenTheCallEndsWhileWaiting) {
    sysop_keys_later(1000, {pc::key::f8});
    term_press_enter();
    EXPECT_TRUE(on(sysop_return));
}

}  // namespace

namespace {

using door_test::DoorLineTest;

// Repeats the input checks with a simulated serial line between the door and the caller's
// terminal.
class InputLineTest : public DoorLineTest {};

TEST_F(InputLineTest, TheCallerTypesALineAndSeesTheEcho) {
    pc::sim_line::caller_send("t;b  q\r");
    term_input();
    EXPECT_STREQ(input_buffer, "T;B  Q");
    // The line has to run before the caller's screen is compared, so that the echo has arrived
    // there. That screen counts its rows from 0, the local one from 1.
    let_the_line_run();
    EXPECT_EQ(caller_screen().row_text(0), "t;b  q");
    EXPECT_EQ(local_row_text(1), "t;b  q");
}

TEST_F(InputLineTest, AnExtendedKeyFromTheCallersTerminalEndsTheLine) {
    pc::sim_line::caller_send("ab");
    const char arrow[] = {0, 0x48};
    // The length is passed because the first byte is zero and would end a C string.
    pc::sim_line::caller_send(arrow, sizeof arrow);
    term_input();
    EXPECT_STREQ(input_buffer, "AB");
    EXPECT_EQ(extended_key, 0x4800);
}

// The x is ignored and Enter ends the wait. The erasure has to reach the caller's terminal as
// well, which is left with an empty row and the cursor in its first column.
TEST_F(InputLineTest, PressEnterAnswersTheCallersEnter) {
    pc::sim_line::caller_send("x\r");
    term_press_enter();
    let_the_line_run();
    EXPECT_EQ(caller_screen().row_text(0), "");
    EXPECT_EQ(caller_screen().cursor_col(), 0);
}

}  // namespace
