// SPDX-License-Identifier: MIT
#include "question_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds one 80-byte record: the question padded to 50, the answer to 28, then CR LF. A longer
// question or answer would make the unsigned subtraction wrap and the string constructor throw.
// Nothing is upper-cased here, so callers pass the answer as it should stand in the file.
std::string rec(const std::string& q, const std::string& a) {
    return q + std::string(50 - q.size(), ' ') + a + std::string(28 - a.size(), ' ') + "\r\n";
}

// The record with its CR LF made a bare LF, as a Unix editor saves it.
std::string lf_only(std::string record) { return record.erase(record.size() - 2, 1); }

// One list covers the accepted forms: a comment, an empty line, CR LF and bare LF ends, and both
// separators, '|' and tab.
TEST(QuestionFileBuild, PadsUpperCasesAndEndsEveryRecordWithCrLf) {
    std::vector<qfile::Message> m;
    const std::string out = qfile::build("# comment\nWhat gateway? | zelphar\r\n\nHow many moons?\t2\n", m);
    EXPECT_FALSE(qfile::has_errors(m));
    EXPECT_EQ(out, rec("What gateway?", "ZELPHAR") + rec("How many moons?", "2"));
}

TEST(QuestionFileBuild, RefusesWhatTheDoorCouldNotAsk) {
    struct Case {
        const char* line;
        const char* says;
    };
    // The answer row has 29 letters, one over the limit. 7Fh is caught by two different checks:
    // the raw byte passes conversion as ASCII and check_bytes refuses it, while U+2302 is refused
    // during conversion because its code page byte is 7Fh.
    for (const Case& c : {Case{"No separator here", "no '|'"},
                          Case{"Q | ", "answer is empty"},
                          Case{" | A", "question is empty"},
                          Case{"Q | ABCDEFGHIJKLMNOPQRSTUVWXYZABC", "at most 28"},
                          Case{"A question that is much too long to fit its fifty columns | A", "at most 50"},
                          Case{"Bell \a here | A", "control byte"},
                          Case{"Delete \x7f here | A", "control byte"},
                          Case{"House \u2302 here | A", "control code"},
                          Case{"Sum? | \u03a3 OF ALL", "answer has '\u03a3' (E4h), which no caller can type"},
                          Case{"Half? | 1\u00bd", "no caller can type"}}) {
        std::vector<qfile::Message> m;
        EXPECT_EQ(qfile::build(std::string(c.line) + "\n", m), "") << c.line;
        ASSERT_TRUE(qfile::has_errors(m)) << c.line;
        EXPECT_NE(m[0].text.find(c.says), std::string::npos) << m[0].text;
        EXPECT_EQ(m[0].line, 1u);
    }
}

// Blanks and unshown marks inside an answer are judged; only what follows
// its last shown character is not.
TEST(QuestionFileBuild, WarnsWhenTheMaskCannotJudgeTheWholeAnswer) {
    struct Case {
        const char* answer;
        const char* warning;  // nullptr: none
    };
    // In "AC/DC" the slash sits before the last shown character, so nothing is reported. "ROCK/"
    // has its last shown character at position 4 of 5, which leaves one unjudged. "//" shows
    // nothing at all, yet the count of judged positions is raised to 1.
    for (const Case& c : {Case{"NEW YORK", nullptr}, Case{"NO STAR TOO FAR", nullptr}, Case{"AC/DC", nullptr},
                          Case{"TOUJOURS PLUS LOIN!", nullptr}, Case{"ROCK/", "ends in 1 character(s)"},
                          Case{"ROCK//", "only its first 4 positions"}, Case{"//", "only its first 1 positions"}}) {
        std::vector<qfile::Message> m;
        // The record is written in full even when a warning is given, because only errors keep a
        // line out of the output.
        EXPECT_EQ(qfile::build(std::string("Where? | ") + c.answer + "\n", m), rec("Where?", c.answer));
        if (!c.warning) {
            // m[0] in the failure text is evaluated only when the expectation fails, that is when
            // m has an element.
            EXPECT_TRUE(m.empty()) << c.answer << ": " << m[0].text;
            continue;
        }
        ASSERT_EQ(m.size(), 1u) << c.answer;
        EXPECT_FALSE(m[0].error);
        EXPECT_NE(m[0].text.find(c.warning), std::string::npos) << m[0].text;
    }    // An accented capital is a letter the mask hides and the door judges.
    std::vector<qfile::Message> m;
    EXPECT_EQ(qfile::build("Where? | CAFÉ\n", m), rec("Where?", "CAF\x90"));
    EXPECT_TRUE(m.empty()) << m[0].text;
}

TEST(QuestionFileBuild, WritesAUtf8ListInCodePage437) {
    // A byte order mark, accents upper-cased in the answer, and lengths
    // counted in characters: fifty é fill a question exactly, 51 do not.
    std::string fifty;
    // Each é is two bytes in UTF-8, so the string holds 100 bytes but 50 characters. A length
    // taken before conversion would wrongly refuse it.
    for (int i = 0; i < 50; ++i) fifty += "é";
    std::vector<qfile::Message> m;
    // The comment line holds a € that the code page lacks. It raises no error because comments are
    // skipped before conversion.
    const std::string out = qfile::build("\xEF\xBB\xBF" "Café? | café\n# 5 € a go\n" + fifty + " | école\n", m);
    EXPECT_FALSE(qfile::has_errors(m));
    EXPECT_EQ(out, rec("Caf\x82?", "CAF\x90") + rec(std::string(50, '\x82'), "\x90" "COLE"));

    m.clear();
    // One more é makes 51 characters. The vector is cleared first because build appends to it and
    // never empties it.
    EXPECT_EQ(qfile::build(fifty + "é | A\n", m), "");
    ASSERT_TRUE(qfile::has_errors(m));
    EXPECT_NE(m[0].text.find("question is 51 characters"), std::string::npos) << m[0].text;
}

TEST(QuestionFileBuild, NamesTheLineAndColumnOfWhatCodePage437CannotHold) {
    struct Case {
        const char* line;
        const char* says;
    };
    // In "Dessert? | crème" the answer starts at column 12 and è is its third character, hence
    // column 14. The column is that of the whole line, not of the answer.
    for (const Case& c : {Case{"Price in €? | 5", "column 10: '€' (U+20AC) has no code page 437 character"},
                          Case{"Dessert? | crème", "column 14: answer has 'è', a lower-case letter"},
                          Case{"Caf\xE9? | CAFE", "column 4: byte E9h is not UTF-8"}}) {
        std::vector<qfile::Message> m;
        EXPECT_EQ(qfile::build(std::string("Fine? | YES\n") + c.line + "\n", m), rec("Fine?", "YES")) << c.line;
        ASSERT_TRUE(qfile::has_errors(m)) << c.line;
        EXPECT_EQ(m[0].line, 2u) << c.line;
        EXPECT_NE(m[0].text.find(c.says), std::string::npos) << m[0].text;
    }
}

TEST(QuestionFileCheck, CountsRecordsAndReportsTheFirstBrokenOne) {
    std::vector<qfile::Message> m;
    EXPECT_EQ(qfile::check(rec("A", "B") + rec("C", "D"), m), 2u);
    EXPECT_FALSE(qfile::has_errors(m));

    m.clear();
    // The middle record is 79 bytes long, so its LF stands where the CR should be. Checking stops
    // there and the valid third record is not counted.
    EXPECT_EQ(qfile::check(rec("A", "B") + lf_only(rec("A", "B")) + rec("C", "D"), m), 1u);
    EXPECT_TRUE(qfile::has_errors(m));
    EXPECT_EQ(m[0].line, 2u);

    m.clear();
    std::string lower = rec("A", "lower");
    // A lower-case answer is an error, but the record is still counted because its length and line
    // end are right.
    EXPECT_EQ(qfile::check(lower, m), 1u);
    EXPECT_NE(m[0].text.find("lower-case"), std::string::npos);

    m.clear();
    // Five bytes remain with no line feed after them, so this is reported as a cut record and not
    // as a bad line end.
    EXPECT_EQ(qfile::check(rec("A", "B") + "short", m), 1u);
    EXPECT_NE(m[0].text.find("cut short"), std::string::npos);

    m.clear();
    // An empty file is an error too: it holds no complete record.
    EXPECT_EQ(qfile::check("", m), 0u);
    EXPECT_TRUE(qfile::has_errors(m));
}

// Regression: a file saved with Unix line ends was said to hold records
// "78 characters before its line end", then "record 0" held no record.
TEST(QuestionFileCheck, NamesWhatIsWrongWithALineEnd) {
    struct Case {
        const char* name;
        std::string file;
        size_t complete;
        std::string says;
    };
    const std::string good = rec("A", "B");
    // Both ways to a line end fault are covered. With enough bytes left, the 80-byte slice lacks
    // CR LF at its end; with fewer than 80 left, a line feed is found among them. The long row has
    // its LF at index 81 after a CR, so 80 characters are reported.
    for (const Case& c : {
             Case{"every line end a bare LF", lf_only(good) + lf_only(good), 0,
                  "record 1: error: record ends in a bare LF (a Unix line end); the game needs CR LF"},
             Case{"the last line end a bare LF", good + lf_only(good), 1,
                  "record 2: error: record ends in a bare LF"},
             Case{"short with a bare LF", good.substr(0, 70) + "\n", 0,
                  "record 1: error: record is 70 characters before its line end, a bare LF; every record must be "
                  "exactly 78 characters and CR LF"},
             Case{"long with CR LF", good.substr(0, 78) + "XX\r\n", 0,
                  "record 1: error: record is 80 characters before its CR LF"},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<qfile::Message> m;
        EXPECT_EQ(qfile::check(c.file, m), c.complete);
        ASSERT_FALSE(m.empty());
        // rfind with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(qfile::message_line("Q.DAT", m[0], "record").rfind("Q.DAT: " + c.says, 0), 0u)
            << qfile::message_line("Q.DAT", m[0], "record");
        for (const qfile::Message& msg : m)
            EXPECT_EQ(qfile::message_line("Q.DAT", msg, "record").find("record 0"), std::string::npos) << msg.text;
    }
    std::vector<qfile::Message> m;
    qfile::check(lf_only(good), m);
    // A broken first record gives two messages: its own fault, then the one for the whole file,
    // which is printed without a record number.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(qfile::message_line("Q.DAT", m[1], "record"), "Q.DAT: error: the file holds no complete record");
}

TEST(QuestionFileCheck, ACtrlZEndsTheFileAsTheDoorReadsIt) {
    const std::string good = rec("A", "B");
    std::vector<qfile::Message> m;
    // A final Ctrl-Z with nothing but Ctrl-Z after it is a normal end of file and draws no
    // message.
    EXPECT_EQ(qfile::check(good + good + "\x1A", m), 2u);
    EXPECT_TRUE(m.empty()) << m[0].text;

    std::string marked = rec("D", "E");
    marked[0] = 26;
    // Here the mark is followed by more data, so it is an error on record 4. The three records
    // before it count, and the two after it are never looked at.
    EXPECT_EQ(qfile::check(good + good + good + marked + good + good, m), 3u);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].line, 4u);
    EXPECT_NE(m[0].text.find("Ctrl-Z (byte 26) at column 1; the door takes it as the end of the file"),
              std::string::npos)
        << m[0].text;

    m.clear();
    marked = rec("D", "E");
    marked[60] = 26;
    // Index 60 lies in the answer field, and the column counts from the start of the record: 60 +
    // 1 = 61.
    EXPECT_EQ(qfile::check(good + marked + good, m), 1u);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].text.find("at column 61"), std::string::npos) << m[0].text;
}

TEST(QuestionFileCheck, ReportsUtf8LeftInTheFileAndLowerCaseAccents) {
    struct Case {
        std::string file;
        bool error;
        const char* says;  // null: nothing to report
    };
    // UTF-8 in a question is only a warning, but in the answer "CAF\xC3\x89" the byte C3h is also
    // a character no caller can type, which makes an error. The box drawing row holds CD BB, which
    // decodes as U+037B and must not be reported.
    for (const Case& c :
         {Case{rec("Caf\xC3\xA9?", "CAFE"), false, "question holds UTF-8 at column 4: '\xC3\xA9' reaches the caller as '├⌐'"},
          Case{rec("Q", "CAF\xC3\x89"), true, "answer holds UTF-8 at column 4: 'É'"},
          Case{rec("Q", "CAF\x82"), true, "lower-case letter 'é' (82h) at column 4; answers are in capitals: write 'É' (90h)"},
          Case{rec("Q", "\x85LA"), true, "lower-case letter 'à' (85h) at column 1; answers are in capitals, and code page"},
          Case{rec("Caf\x82? \xC9\xCD\xBB", "\x90" "COLE"), false, nullptr},
          Case{rec("Q", "CAF\x90 OREN"), false, nullptr},
          Case{rec("Q", "CAF\x7f"), true, "answer holds a control byte"},
          Case{rec("Q\x7f", "CAFE"), true, "question holds a control byte"},
          Case{rec("Q", "1\xAB"), true, "answer has '\u00bd' (ABh), which no caller can type"}}) {
        std::vector<qfile::Message> m;
        // All rows have sound framing, so the count is 1 whatever the fields hold.
        EXPECT_EQ(qfile::check(c.file, m), 1u);
        EXPECT_EQ(qfile::has_errors(m), c.error) << c.file;
        if (!c.says) {
            for (const auto& msg : m) EXPECT_EQ(msg.text.find("UTF-8"), std::string::npos) << msg.text;
            continue;
        }
        // A record can draw several messages, so the expected text may be in any of them.
        bool found = false;
        for (const auto& msg : m) found |= msg.text.find(c.says) != std::string::npos;
        EXPECT_TRUE(found) << c.file << " said: " << (m.empty() ? "nothing" : m[0].text);
    }
}

TEST(QuestionFileCheck, TheDemoSeriesAreValid) {
    for (const char* name : {"/demo/BRANX.DAT", "/demo/BRANXTV.DAT"}) {
        // Binary mode keeps CR LF as two bytes on platforms that translate line ends in text mode;
        // without it the records would seem to end in a bare LF.
        FILE* f = std::fopen((std::string(QUORVATH_SOURCE_DIR) + name).c_str(), "rb");
        ASSERT_NE(f, nullptr) << name;
        std::string data;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
        std::fclose(f);
        std::vector<qfile::Message> m;
        // The lower bound lets the demo files grow while still catching one that stops being read
        // partway.
        EXPECT_GE(qfile::check(data, m), 40u) << name;
        EXPECT_FALSE(qfile::has_errors(m)) << name;
    }
}

}  // namespace
