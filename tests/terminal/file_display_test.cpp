// SPDX-License-Identifier: MIT
#include "terminal/file_display.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display_fixture.h"
#include "terminal/output.h"
#include "test_names.h"

namespace display_test {
namespace {

// Runs term_show_file and term_more against a scripted caller and checks what reached the
// transcript. A test puts a file in place, sets the globals that steer the display, such as
// page_length, stacked words or the minutes left, and registers steps with when(), each pairing a
// condition on the transcript with keys or an action. This setup has to come before
// term_show_file, which does not return until the display is over. Afterwards the tests look at
// the return value, the transcript and the flags the display should have switched off again.
constexpr int more_choice_color = 10;  // the More prompt's choices are in bright green

// The More prompt shows its choices in their own colour; counting that
// escape counts the prompts shown so far.
bool more_prompts_shown(size_t n) { return count_of(transcript, term_color_table[more_choice_color]) >= n; }

// Removes sequences made of ESC, a bracket, parameters and a final byte, so that text can be
// compared without its colours: ESC[1;32mHi gives Hi. An ESC with no bracket after it is kept as
// text.
std::string strip_escapes(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
            // The inner loop stops on the final byte, the first one from '@' to '~', and the outer
            // ++i steps over it. A sequence cut off by the end of the string simply ends both
            // loops.
            i += 2;
            while (i < s.size() && !(s[i] >= '@' && s[i] <= '~')) ++i;
            continue;
        }
        out += s[i];
    }
    return out;
}

// "line 01" to "line NN", each ended by `eol`.
std::string numbered(int from, int to, const std::string& eol = "\r\n") {
    std::string s;
    char text[16];
    for (int i = from; i <= to; ++i) {
        std::snprintf(text, sizeof text, "line %02d", i);
        s += text + eol;
    }
    return s;
}

// Lines of exactly `bytes` bytes with their bare line feed.
std::string fixed_lines(int from, int to, int bytes) {
    std::string s;
    char text[16];
    for (int i = from; i <= to; ++i) {
        std::snprintf(text, sizeof text, "line %02d", i);
        std::string line = text;
        // Dots fill the line to bytes - 1 and the line feed is the last byte: for 80, seven
        // characters of text, 72 dots and the line feed. A value below 8 would cut into the text
        // itself.
        line.resize(static_cast<size_t>(bytes - 1), '.');
        s += line + "\n";
    }
    return s;
}

// This string and the next ones must stay above paging_cases, which copies them: objects at
// namespace scope in one source file are initialised in the order of their definitions.
const std::string thirty = numbered(1, 30);
const std::string sixty = numbered(1, 60);
// 25 lines of 80 bytes fill the first 2000-byte chunk exactly.
const std::string full_chunk = fixed_lines(1, 25, 80);
const std::string long_line = std::string(100, 'w') + "\r\n";

// One file shown with one page length and one series of replies. Besides the final text, a case
// can give the text at the moment of the first prompt, which proves that the pause came after the
// right line and not merely that there was one.
struct PagingCase {
    const char* name;
    std::string file;
    uint8_t page_length;
    const char* stacked;               // words waiting in the line buffer, or null
    std::vector<std::string> answers;  // typed at each More prompt, in turn
    size_t prompts;                    // More prompts expected
    std::string shown;                 // what the caller gets, escapes aside
    std::string shown_at_first_prompt;  // empty: not checked
};

// GoogleTest finds this through the argument's type and prints the name when a case fails, instead
// of dumping the bytes of the struct.
void PrintTo(const PagingCase& c, std::ostream* os) { *os << c.name; }

// With a page of 23, thirty lines pause once and leave seven; sixty lines answered with Y pause
// after 23 and again after 46. An answer of N or NO leaves the transcript as it stood at the
// prompt, so both expected texts are equal there. In the long-line case the first line takes two
// of the 23 rows, which leaves room for 21 numbered lines.
const std::vector<PagingCase> paging_cases = {
    {"enter_continues", thirty, 23, nullptr, {"\r"}, 1, thirty, numbered(1, 23)},
    {"page_length_zero_never_pauses", thirty, 0, nullptr, {}, 0, thirty, ""},
    {"stacked_ns_is_nonstop", thirty, 23, "NS", {}, 0, thirty, ""},
    {"stacked_word_beginning_with_ns_is_nonstop", thirty, 23, "NSX", {}, 0, thirty, ""},
    {"stacked_other_word_is_used_up", thirty, 23, "Q", {"\r"}, 1, thirty, numbered(1, 23)},
    {"answer_ns_shows_the_rest_without_pauses", sixty, 23, nullptr, {"NS\r"}, 1, sixty, numbered(1, 23)},
    {"answer_y_pauses_again", sixty, 23, nullptr, {"Y\r", "\r"}, 2, sixty, numbered(1, 23)},
    {"answer_n_stops", thirty, 23, nullptr, {"N\r"}, 1, numbered(1, 23), numbered(1, 23)},
    {"answer_no_stops", thirty, 23, nullptr, {"no\r"}, 1, numbered(1, 23), numbered(1, 23)},
    // A line past 81 columns has wrapped on the caller's screen and counts twice.
    {"long_line_counts_as_two", long_line + thirty, 23, nullptr, {"\r"}, 1, long_line + thirty,
     long_line + numbered(1, 21)},
    // The page is full at the chunk's last byte: the prompt still comes
    // before the next line.
    {"page_ends_on_chunk_boundary", full_chunk + "line 26\n", 25, nullptr, {"\r"}, 1, full_chunk + "line 26\n",
     full_chunk},
    // With bare line feeds, an empty next line goes out before the prompt.
    {"page_ends_on_chunk_boundary_then_empty_line", full_chunk + "\nline 27\n", 25, nullptr, {"\r"}, 1,
     full_chunk + "\nline 27\n", full_chunk + "\n"},
    // The file's last byte alone in the second chunk is not lost.
    {"last_byte_after_full_page_on_chunk_boundary", full_chunk + "x", 25, nullptr, {}, 0, full_chunk + "x", ""},
};

class FileDisplayPaging : public DisplayTest, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(FileDisplayPaging, ShowsPagesAsAnswered) {
    const PagingCase& c = GetParam();
    put_file("PAGES.TXT", c.file);
    page_length = c.page_length;
    if (c.stacked) stack_words(c.stacked);
    // A colour other than the usual grey 7, so that the check at the end can tell whether the old
    // attribute came back after the coloured prompt.
    local_attribute = 3;
    for (size_t i = 0; i < c.answers.size(); ++i) {
        // Step i waits for i + 1 prompts, so a reply is typed after its own question and not ahead
        // of it.
        when([i] { return more_prompts_shown(i + 1); }, typed(c.answers[i]));
    }

    EXPECT_FALSE(term_show_file("PAGES.TXT"));

    // An exact count, because more_prompts_shown accepts n or more: a needless pause at the end of
    // the file would be caught here.
    EXPECT_EQ(count_of(transcript, term_color_table[more_choice_color]), c.prompts);
    EXPECT_EQ(strip_escapes(transcript), c.shown);
    if (!c.shown_at_first_prompt.empty()) {
        // The step's copy of the transcript means nothing unless the step has fired, so the test
        // ends here if no prompt came.
        ASSERT_TRUE(step(0).fired);
        EXPECT_EQ(strip_escapes(step(0).transcript_then), c.shown_at_first_prompt);
    }
    // Stacked words are used up whether or not they meant nonstop, so nothing is left for the next
    // reader of the line buffer.
    EXPECT_EQ(input_buffer[0], 0);
    EXPECT_EQ(local_attribute, 3);
    EXPECT_FALSE(on(display_active));
    EXPECT_FALSE(on(exit_requested)) << "the script ran out of time";
}

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FileDisplayPaging, ::testing::ValuesIn(paging_cases),
                         [](const auto& info) { return std::string(info.param.name); });

using FileDisplayTest = DisplayTest;

// Ctrl-Z drops the rest of the batch it stands in, not the rest of the file: bytes 0 to 9 appear,
// then output resumes at display_batch_size with the next batch. The file must be at least as long
// as one batch, or substr would throw.
TEST_F(FileDisplayTest, CtrlZShowsNothingMoreOfItsBatch) {
    std::string file;
    for (int i = 0; i < 300; ++i) file += static_cast<char>('a' + i % 26);
    file[10] = '\x1a';
    put_file("EOF.TXT", file);
    page_length = 0;

    EXPECT_FALSE(term_show_file("EOF.TXT"));

    EXPECT_EQ(transcript, file.substr(0, 10) + file.substr(display_batch_size));
}

// A tab is not expanded to a tab stop: the two letters end up one blank apart.
TEST_F(FileDisplayTest, TabBecomesOneBlank) {
    put_file("TAB.TXT", "a\tb\r\n");

    term_show_file("TAB.TXT");

    EXPECT_EQ(transcript, "a b\r\n");
}

TEST_F(FileDisplayTest, LocalCtrlKStopsAtOnce) {
    put_file("LONG.TXT", numbered(1, 90));
    page_length = 0;
    when([] { return transcript.find("line 05") != std::string::npos; }, {key_word_ctrl_k});

    EXPECT_FALSE(term_show_file("LONG.TXT"));

    ASSERT_TRUE(step(0).fired);
    EXPECT_EQ(transcript.find("line 90"), std::string::npos);
    // The request has been used up by the time the call returns, so it is not left over for a
    // later display.
    EXPECT_FALSE(on(display_abort));
    EXPECT_FALSE(on(display_active));
}

// No key is pushed here: the step sets display_abort itself, in the place of the serial side, and
// checks that display_active is on at that moment.
TEST_F(FileDisplayTest, CallersCtrlKFromTheSerialSideStops) {
    put_file("LONG.TXT", numbered(1, 90));
    page_length = 0;
    when([] { return transcript.find("line 05") != std::string::npos; }, {},
         [] {
             EXPECT_TRUE(on(display_active));
             display_abort = 1;
         });

    EXPECT_FALSE(term_show_file("LONG.TXT"));

    EXPECT_EQ(transcript.find("line 90"), std::string::npos);
    EXPECT_FALSE(on(display_abort));
}

// Stopping because the call ends still clears the line buffer, so the stacked Q is gone as it
// would be after a full display.
TEST_F(FileDisplayTest, EndOfCallStopsBeforeTheNextByte) {
    put_file("LONG.TXT", numbered(1, 90));
    page_length = 0;
    stack_words("Q");
    when([] { return transcript.find("line 05") != std::string::npos; }, {}, [] { exit_requested = 1; });

    EXPECT_FALSE(term_show_file("LONG.TXT"));

    EXPECT_EQ(transcript.find("line 90"), std::string::npos);
    EXPECT_EQ(input_buffer[0], 0);
}

TEST_F(FileDisplayTest, UsedUpTimeEndsTheDisplayAfterABatch) {
    // Seven wrapped lines: a page that never fills, sent in three batches.
    const std::string file(600, 'z');
    put_file("LONG.TXT", file);
    caller.minutes_left = -1;

    // The time left is negative before the file is even opened, yet one batch goes out whole: the
    // clock is checked after a batch, not before it.
    EXPECT_FALSE(term_show_file("LONG.TXT"));

    EXPECT_TRUE(on(time_expired));
    EXPECT_EQ(transcript, file.substr(0, display_batch_size));
}

// The seven bytes make a single batch, which is enough to put both counters back to zero. Time
// spent on showing a file therefore does not add up as idle time.
TEST_F(FileDisplayTest, EveryBatchRestartsTheIdleCount) {
    put_file("SHORT.TXT", "short\r\n");
    idle_seconds = 40;
    idle_minutes = 3;

    term_show_file("SHORT.TXT");

    EXPECT_EQ(idle_seconds, 0);
    EXPECT_EQ(idle_minutes, 0);
}

// A return value of true means the file could not be opened. This path must clear the stacked
// words and leave display_active off just as a normal display does.
TEST_F(FileDisplayTest, MissingFileShowsTheStandardError) {
    stack_words("Q");
    const uint32_t bells = pc::video::bell_count();

    EXPECT_TRUE(term_show_file("NOPE.TXT"));

    EXPECT_TRUE(screen_shows("ERROR: Unable to open: NOPE.TXT"));
    EXPECT_EQ(pc::video::bell_count(), bells + 1);
    EXPECT_EQ(input_buffer[0], 0);
    EXPECT_FALSE(on(display_active));
}

// A text in missing_file_text replaces the standard message together with its bell: the three \a
// characters raise the count by three, not four.
TEST_F(FileDisplayTest, MissingFileShowsTheReplacementText) {
    std::strcpy(missing_file_text, "\a\a\a\n HIGH SCORE File NOT Found !?!");
    const uint32_t bells = pc::video::bell_count();

    EXPECT_TRUE(term_show_file("zemlok.hs"));

    EXPECT_TRUE(screen_shows(" HIGH SCORE File NOT Found !?!"));
    EXPECT_FALSE(screen_shows("ERROR"));
    EXPECT_EQ(pc::video::bell_count(), bells + 3);
}

// Stored in lower case and asked for in upper case, so a lookup by the exact name would fail on a
// case-sensitive file system.
TEST_F(FileDisplayTest, NameIsFoundInAnyCase) {
    put_file("zemlok.hlp", "help\r\n");

    EXPECT_FALSE(term_show_file("ZEMLOK.HLP"));

    EXPECT_EQ(transcript, "help\r\n");
}

struct MoreCase {
    const char* typed;
    bool ctrl_k_seen;  // the caller's Ctrl-K arrived during the prompt
    MoreAnswer answer;
};

void PrintTo(const MoreCase& c, std::ostream* os) {
    *os << '"' << c.typed << '"' << (c.ctrl_k_seen ? " after Ctrl-K" : "");
}

class MoreAnswers : public DisplayTest, public ::testing::WithParamInterface<MoreCase> {};

// Calls term_more by itself, with the reply already in the keyboard buffer because the call waits
// for a line. The start of the reply decides: NS goes on without pauses, another word with N
// stops, so "nope" stops while "y ns" continues.
TEST_P(MoreAnswers, ReadsTheReply) {
    for (uint16_t k : typed(GetParam().typed)) pc::keyboard::push(k);
    // The prompt runs inside a display, whose abort request the serial side keeps.
    display_active = 1;
    // The earlier Ctrl-K changes the meaning of an unknown reply: X continues without it and stops
    // with it. A bare Enter still continues and NS still means nonstop.
    display_abort = GetParam().ctrl_k_seen ? 1 : 0;

    EXPECT_EQ(term_more(), GetParam().answer);
    EXPECT_FALSE(screen_shows("More:")) << "the prompt is erased";
}

INSTANTIATE_TEST_SUITE_P(Cases, MoreAnswers,
                         ::testing::Values(MoreCase{"\r", false, more_continue}, MoreCase{"Y\r", false, more_continue},
                                           MoreCase{"yes\r", false, more_continue},
                                           MoreCase{"X\r", false, more_continue}, MoreCase{"N\r", false, more_stop},
                                           MoreCase{"nope\r", false, more_stop}, MoreCase{"NS\r", false, more_nonstop},
                                           MoreCase{"ns\r", false, more_nonstop},
                                           MoreCase{"NSX\r", false, more_nonstop},
                                           MoreCase{"y ns\r", false, more_continue},
                                           MoreCase{"X\r", true, more_stop}, MoreCase{"\r", true, more_continue},
                                           MoreCase{"NS\r", true, more_nonstop}),
                         [](const ::testing::TestParamInfo<MoreCase>& i) {
                             // Enter alone leaves an empty string here and is named "enter". The
                             // suffix is needed because X, NS and the bare Enter appear both with
                             // and without Ctrl-K, and GoogleTest refuses two cases with the same
                             // name.
                             const std::string typed(i.param.typed, std::strlen(i.param.typed) - 1);  // without Enter
                             return (typed.empty() ? std::string("enter") : test_names::identifier(typed)) +
                                    (i.param.ctrl_k_seen ? "_after_ctrl_k" : "");
                         });

}  // namespace
}  // namespace display_test
