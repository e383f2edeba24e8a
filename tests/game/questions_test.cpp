// SPDX-License-Identifier: MIT
#include "game/questions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "game/series.h"
#include "game_fixture.h"
#include "test_names.h"

namespace {

// Checks how a typed guess is judged against a stored answer, and how a series file is walked one
// question at a time. The judging cases share one parameterised test. The walk tests build a file
// from fixed-width records and set question_position by hand. The helper next() then opens, reads
// and closes the file for each question, so it is the stored place that carries the walk from one
// read to the next.
std::string record(const std::string& q, const std::string& a, const std::string& end = "\r\n") {
    // A question takes 50 bytes, an answer 28 and the line end 2, so a complete record is 80
    // bytes. Longer text would wrap the unsigned subtraction and make the string constructor
    // throw.
    return q + std::string(50 - q.size(), ' ') + a + std::string(28 - a.size(), ' ') + end;
}

std::string padded_answer(const std::string& a) { return a + std::string(28 - a.size(), ' '); }

struct JudgeCase {
    const char* name;
    const char* answer;
    // Passed on as it stands, without the padding the answer gets.
    const char* guess;
    int judged;
    bool right;
};

class Judge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(Judge, ComparesTheJudgedStretchOnly) {
    const JudgeCase& c = GetParam();
    const std::string answer = padded_answer(c.answer);
    // The trailing blanks of the 28-byte field must not count: NEW YORK padded to 28 still gives
    // 8.
    EXPECT_EQ(question_judged_length(answer.c_str()), c.judged);
    EXPECT_EQ(answer_judge(c.guess, answer.c_str(), question_judged_length(answer.c_str())), c.right) << c.guess;
}

// With 42 the stretch is 2, so 420 is right because its third character is never compared, while 4
// is wrong because it stops short. The slash alone still gives a stretch of 1, so a wrong first
// character fails. In the accented cases a hex escape runs on through any hex digits after it; the
// N after the second \x8E ends it.
INSTANTIATE_TEST_SUITE_P(
    Answers, Judge,
    // The stretch runs from the first character through the last shown one;
    // blanks and unshown marks inside it are compared as they stand.
    ::testing::Values(JudgeCase{"two_words", "NEW YORK", "NEW YORK", 8, true},
                      JudgeCase{"last_letter_wrong", "NEW YORK", "NEW YORX", 8, false},
                      JudgeCase{"blank_left_out", "NEW YORK", "NEWYORK", 8, false},
                      JudgeCase{"last_word_wrong", "NO STAR TOO FAR", "NO STAR TOO NEAR", 15, false},
                      JudgeCase{"four_words", "NO STAR TOO FAR", "NO STAR TOO FAR", 15, true},
                      JudgeCase{"after_the_stretch_ignored", "NO STAR TOO FAR", "NO STAR TOO FARTHER", 15, true},
                      JudgeCase{"guess_stops_inside", "NO STAR TOO FAR", "NO STAR TOO FA", 15, false},
                      JudgeCase{"mark_at_the_end", "TOUJOURS PLUS LOIN!", "TOUJOURS PLUS LOIN!", 19, true},
                      JudgeCase{"letter_before_the_mark", "TOUJOURS PLUS LOIN!", "TOUJOURS PLUS LOIX", 19, false},
                      JudgeCase{"mark_left_out", "TOUJOURS PLUS LOIN!", "TOUJOURS PLUS LOIN", 19, false},
                      JudgeCase{"unshown_mark_inside", "AC/DC", "AC/DC", 5, true},
                      JudgeCase{"unshown_mark_inside_wrong", "AC/DC", "AC DC", 5, false},
                      JudgeCase{"digits", "42", "42", 2, true}, JudgeCase{"digits_then_more", "42", "420", 2, true},
                      JudgeCase{"digits_short", "42", "4", 2, false}, JudgeCase{"no_mask", "/", "/", 1, true},
                      JudgeCase{"no_mask_wrong_first", "/", "X", 1, false},
                      JudgeCase{"hyphen", "BRASK-7", "BRASK-7", 7, true},
                      JudgeCase{"blank_for_hyphen", "BRASK-7", "BRASK 7", 7, false},
                      JudgeCase{"comma_and_blanks", "KNOW, THEN GO", "KNOW, THEN GO", 13, true},
                      JudgeCase{"empty_guess", "ZELPHAR", "", 7, false},
                      JudgeCase{"lower_case_answer", "lower", "LOWER", 5, false},
                      JudgeCase{"accented_last_letter", "CAF\x90", "CAF\x90", 4, true},
                      JudgeCase{"accented_last_letter_wrong", "CAF\x90", "CAFE", 4, false},
                      JudgeCase{"accented_inside", "Z\x8E\x8ENA", "Z\x8E\x8ENX", 5, false}),
    test_names::ByName());

class QuestionWalk : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        // Set after the base class's own setup. The tests write their questions under this file
        // name.
        std::strcpy(current_series.display_name, "RADIO Series");
        std::strcpy(current_series.file_name, "BRANX.DAT");
    }
    // Reads the next question; returns its question text's first word.
    std::string next() {
        const int f = question_open();
        EXPECT_GE(f, 0);
        QuestionRecord r{};
        const bool ok = question_read_next(f, r);
        // Closed before the result is looked at, so the handle is released when no question was
        // read too.
        question_close(f);
        if (!ok) return "<none>";
        std::string q = r.question;
        // The field is padded with blanks, so cutting at the first one leaves the bare word.
        return q.substr(0, q.find(' '));
    }
};

TEST_F(QuestionWalk, WalksInOrderAndWrapsAfterTheLastCompleteRecord) {
    // Written in lower case while the series names the file in capitals: opening must find it
    // regardless of case.
    node.write("branx.dat", record("ONE", "A") + record("TWO", "B") + record("THREE", "C"));
    question_position = 0;
    EXPECT_EQ(next(), "ONE");
    EXPECT_EQ(question_position, 1);
    EXPECT_EQ(next(), "TWO");
    // The place counts from 0, so with three records 3 is one past the last. The read wraps to the
    // first and leaves 1, the place of the second.
    question_position = 3;
    EXPECT_EQ(next(), "ONE");
    EXPECT_EQ(question_position, 1);
}

TEST_F(QuestionWalk, APartialLastRecordIsNeverAsked) {
    // The last record lacks its line end, so it has 78 of the 80 bytes and place 2 must wrap to
    // the first.
    node.write("BRANX.DAT", record("ONE", "A") + record("TWO", "B") + record("CUT", "C", ""));
    question_position = 2;
    EXPECT_EQ(next(), "ONE");
    EXPECT_EQ(question_position, 1);
}

TEST_F(QuestionWalk, CtrlZEndsTheFileWhereverItStands) {
    std::string two = record("TWO", "B");
    // Byte 60 falls in the blanks of the answer field, after the visible text. The mark still
    // makes the whole record incomplete.
    two[60] = 26;
    node.write("BRANX.DAT", record("ONE", "A") + two);
    question_position = 1;
    EXPECT_EQ(next(), "ONE");
}

// Regression: a stored place past a Ctrl-Z asked the records behind it.
TEST_F(QuestionWalk, RecordsAfterACtrlZAreNeverAsked) {
    std::string four = record("FOUR", "D");
    four[0] = 26;
    node.write("BRANX.DAT", record("ONE", "A") + record("TWO", "B") + record("THREE", "C") + four +
                                record("FIVE", "E") + record("SIX", "F"));
    // Place 3 is the record that starts with the mark; 4 and 5 are whole records behind it. All
    // three must wrap as if the file ended after THREE.
    for (const int16_t place : {3, 4, 5}) {
        SCOPED_TRACE(place);
        question_position = place;
        EXPECT_EQ(next(), "ONE");
        EXPECT_EQ(question_position, 1);
    }
    // The record just before the mark is still complete and must be asked.
    question_position = 2;
    EXPECT_EQ(next(), "THREE");
}

TEST_F(QuestionWalk, AFileWithoutACompleteRecordStopsTheWalkAndKeepsThePlace) {
    node.write("BRANX.DAT", "JUST A FEW BYTES\r\n");
    // The file holds 18 bytes, less than one record, so wrapping finds nothing either. The odd
    // value 17 shows that the place is neither reset nor advanced.
    question_position = 17;
    EXPECT_EQ(next(), "<none>");
    EXPECT_EQ(question_position, 17);
}

TEST_F(QuestionWalk, TheQuestionAndAnswerKeepTheirBlanks) {
    node.write("BRANX.DAT", record("What gateway?", "ZELPHAR"));
    question_position = 0;
    const int f = question_open();
    QuestionRecord r{};
    ASSERT_TRUE(question_read_next(f, r));
    question_close(f);
    // A length of exactly 50 shows that the blanks are kept and that the text is terminated right
    // after the field.
    EXPECT_EQ(std::strlen(r.question), 50u);
    EXPECT_EQ(std::string(r.answer), padded_answer("ZELPHAR"));
}

TEST_F(QuestionWalk, AMissingFileCannotBeOpened) {
    EXPECT_LT(question_open(), 0);
}

}  // namespace
