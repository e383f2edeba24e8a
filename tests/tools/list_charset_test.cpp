// SPDX-License-Identifier: MIT
#include "list_charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A row passes when the call succeeds and the output matches byte for byte. The fault text is
// printed on failure, since it says which column stopped the conversion.
TEST(ListCharset, ConvertsEveryCharacterToItsCodePage437Byte) {
    struct Case {
        const char* utf8;
        const char* cp437;
    };
    // "\x90" and "COLE" are separate literals because a hex escape swallows every hex digit after
    // it, and C is one.
    for (const Case& c : {Case{"Plain ASCII | 42", "Plain ASCII | 42"},
                          Case{"Café", "Caf\x82"},
                          Case{"ÉCOLE", "\x90" "COLE"},
                          Case{"╔═╗ ░▒▓ █", "\xC9\xCD\xBB \xB0\xB1\xB2 \xDB"},
                          Case{"ñ ü ß £ ½ π ±", "\xA4 \x81 \xE1 \x9C \xAB \xE3 \xF1"}}) {
        std::string out, fault;
        EXPECT_TRUE(qfile::utf8_line_to_cp437(c.utf8, out, fault)) << c.utf8 << ": " << fault;
        EXPECT_EQ(out, c.cp437) << c.utf8;
    }
}

// The says text is searched for inside the fault, so a row pins the column and the reason but not
// the advice that may follow.
TEST(ListCharset, NamesTheColumnOfWhatCannotBeConverted) {
    struct Case {
        std::string line;
        const char* says;
    };
    // Columns count characters, not bytes: in "é\xC3" the é takes two bytes but one column, so the
    // stray C3h is at column 2. F4 90 80 80 decodes to 110000h, just past the last Unicode code
    // point, 10FFFFh. The ☺ does have a code page byte, but 01h lies below the first printable one
    // and is refused.
    for (const Case& c : {Case{"Price in €?", "column 10: '€' (U+20AC) has no code page 437 character"},
                          Case{"ab😀", "column 3: '😀' (U+1F600) has no"},
                          Case{"Caf\xE9 | X", "column 4: byte E9h is not UTF-8"},
                          Case{"é\xC3", "column 2: byte C3h is not UTF-8"},        // cut off at the end
                          Case{"x\xC3(", "column 2: byte C3h is not UTF-8"},       // no continuation
                          Case{"\xC0\xAF", "column 1: byte C0h is not UTF-8"},     // overlong '/'
                          Case{"\xE0\x80\xAF", "column 1: byte E0h is not UTF-8"}, // overlong '/'
                          Case{"\xED\xA0\x80", "column 1: byte EDh is not UTF-8"}, // a surrogate
                          Case{"\xF4\x90\x80\x80", "column 1: byte F4h is not UTF-8"},
                          Case{"\x80", "column 1: byte 80h is not UTF-8"},
                          Case{"a☺", "column 2: '☺' (U+263A) is code page 437 byte 01h"}}) {
        std::string out, fault;
        EXPECT_FALSE(qfile::utf8_line_to_cp437(c.line, out, fault)) << c.line;
        EXPECT_NE(fault.find(c.says), std::string::npos) << c.line << " gave: " << fault;
    }
}

// The offset is a 0-based byte index, unlike the 1-based columns in messages. "Caf" fills 0 to 2,
// so the run starts at 3, and C3 A9 gives 3 << 6 | 29h = E9h.
TEST(ListCharset, FindsUtf8LeftUnconvertedInAField) {
    qfile::Utf8Run run;
    ASSERT_TRUE(qfile::find_utf8_run("Caf\xC3\xA9 au lait", run));
    EXPECT_EQ(run.offset, 3u);
    EXPECT_EQ(run.length, 2u);
    EXPECT_EQ(run.code_point, 0xE9u);

    // U+2019 passes as likely text through the punctuation range, 2000h to 206Fh.
    ASSERT_TRUE(qfile::find_utf8_run("It\xE2\x80\x99s", run));  // a typographer's apostrophe
    EXPECT_EQ(run.code_point, 0x2019u);
    EXPECT_EQ(run.length, 3u);

    // Code page 437 text: accents, boxes and shades are what they look
    // like, "═╗" and "─┐" too, though they pair up as UTF-8 for U+037B
    // and U+013F.
    for (const char* cp437 : {"Caf\x82", "\xC9\xCD\xCD\xBB", "\xDA\xC4\xC4\xBF", "\xB0\xB1\xB2", "plain", "\xC3"})
        EXPECT_FALSE(qfile::find_utf8_run(cp437, run)) << cp437;
}

TEST(ListCharset, CapitalsOfTheCodePagesLetters) {
    struct Case {
        // A capital of 0 marks a lower-case letter with no capital in the code page, as for à.
        unsigned char c, capital;
        bool lower;
    };
    for (const Case& c : {Case{'a', 'A', true}, Case{'z', 'Z', true}, Case{'A', 'A', false},
                          Case{'5', '5', false}, Case{0x82, 0x90, true},  // é É
                          Case{0x87, 0x80, true},                         // ç Ç
                          Case{0xA4, 0xA5, true},                         // ñ Ñ
                          Case{0x85, 0, true},                            // à: no capital
                          Case{0x90, 0x90, false},                        // É
                          Case{0xE1, 0xE1, false},                        // ß stays
                          Case{0xC4, 0xC4, false}}) {                     // ─
        // The int casts make a failure print the byte as a number, since a raw code page byte
        // would not be readable in UTF-8 output.
        EXPECT_EQ(qfile::to_capital(c.c), c.capital) << int(c.c);
        EXPECT_EQ(qfile::is_lower_case(c.c), c.lower) << int(c.c);
    }
}

}  // namespace
