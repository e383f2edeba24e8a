// SPDX-License-Identifier: MIT
// The five text layouts, read from byte buffers: the DOS files the boards
// have always written, and the LF-only, mixed, Ctrl-Z-ended, short,
// overlong and binary files that must neither misread nor read past the
// buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "door/caller_summary.h"
#include "door/door_machine_fixture.h"
#include "door/dropfile_text.h"
#include "door/startup.h"
#include "pc/core/state_reset.h"

namespace {

using door_test::summary;
using Lines = std::vector<std::string>;

// Each line followed by `end`; `end` may be a list used in turn.
std::string join(const Lines& lines, const std::vector<std::string>& ends) {
    std::string out;
    // The modulus starts the list of line ends again: with two ends, the first and third lines get
    // the first one. The list must not be empty.
    for (size_t i = 0; i < lines.size(); ++i) out += lines[i] + ends[i % ends.size()];
    return out;
}
std::string dos(const Lines& lines) { return join(lines, {"\r\n"}); }
std::string unix_text(const Lines& lines) { return join(lines, {"\n"}); }
std::string mixed(const Lines& lines) { return join(lines, {"\n", "\r\n"}); }

// Lines replaced by number (1-based).
Lines with(Lines lines, const std::vector<std::pair<int, std::string>>& changes) {
    // Works on its own copy, so the shared file constants keep their contents. A number outside 1
    // to the line count makes at() throw instead of writing past the list.
    for (const auto& [number, text] : changes) lines.at(static_cast<size_t>(number - 1)) = text;
    return lines;
}
// The caller must keep n within the number of lines; nothing here checks it.
Lines first(const Lines& lines, size_t n) { return Lines(lines.begin(), lines.begin() + static_cast<long>(n)); }

// Parses from a heap block of exactly the file's size, so the sanitizer
// sees any read past the text.
std::string parse(DropKind kind, const std::string& file) {
    // The parser fills global state, so each parse begins from the start values. Otherwise a field
    // left by the previous row would show up in this row's summary.
    pc::state_reset();
    if (file.empty()) {
        // An empty file is passed as a null pointer with length 0, which the parser has to accept
        // without looking at the pointer.
        parse_text_dropfile(nullptr, 0, kind);
    } else {
        const std::vector<uint8_t> bytes(file.begin(), file.end());
        parse_text_dropfile(bytes.data(), static_cast<int>(bytes.size()), kind);
    }
    return summary();
}

struct Row {
    const char* label;
    std::string file;
    // In the form summary() gives: fields in its fixed order, with those still at their start
    // value left out. A field set by mistake therefore fails the row as surely as a missing one.
    std::string expected;
};

void check_rows(DropKind kind, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        // Names the row in a failure message. The expectation does not stop the loop, so one run
        // reports every row that differs.
        SCOPED_TRACE(row.label);
        EXPECT_EQ(parse(kind, row.file), row.expected);
    }
}

// ---------------------------------------------------------------- lines

std::vector<std::string> cut(const std::string& file) {
    const std::vector<uint8_t> bytes(file.begin(), file.end());
    DropfileLines lines;
    cut_dropfile_lines(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()), lines);
    std::vector<std::string> out;
    // The spans are a pointer and a length, so the text is copied into strings while the byte
    // buffer is still alive. Using the length also keeps a NUL inside a line.
    for (int i = 0; i < lines.count; ++i)
        out.emplace_back(reinterpret_cast<const char*>(lines.line[i].text), static_cast<size_t>(lines.line[i].length));
    return out;
}

TEST(DropfileLines, LineEndsOfEitherKind) {
    // CRs directly before a line feed, a Ctrl-Z or the end of the text belong to the line end,
    // however many there are; elsewhere they are data. The literal after \x1A is split because the
    // B would otherwise be read as a further hex digit.
    const std::vector<std::pair<std::string, Lines>> cases = {
        {"A\r\nB\r\n", {"A", "B"}},
        {"A\nB\n", {"A", "B"}},
        {"A\nB\r\nC", {"A", "B", "C"}},
        {"A\r\nB\r", {"A", "B"}},            // a CR as the very last byte is dropped
        {"A\rB\r\n", {"A\rB"}},              // a CR inside a line stays
        {"A\r\r\nB\r\r\n", {"A", "B"}},       // a file converted to CR LF twice
        {"A\r\r", {"A"}},                   // CRs that end the text
        {"\r\r\n\r\n", {"", ""}},
        {"\n\r\nX", {"", "", "X"}},
        {"A\r\n\x1A" "B\r\n", {"A"}},        // Ctrl-Z ends the text
        {"A\r\x1A", {"A"}},                  // a CR before the Ctrl-Z is the text's last byte
        {"\x1A", {}},
        {"", {}},
        {"no line end", {"no line end"}},
        {std::string("A\0B\r\nC", 6), {std::string("A\0B", 3), "C"}},  // a NUL is an ordinary byte
    };
    for (const auto& [file, lines] : cases) {
        SCOPED_TRACE(door_test::quoted(file.c_str()));
        // The count is compared along with the text: "A\r\n" is one line, not one line and an
        // empty one, while an empty line between two line ends does count.
        EXPECT_EQ(cut(file), lines);
    }
}

TEST(DropfileLines, KeepsTheLinesALayoutCanReach) {
    Lines many;
    // Sixty lines against room for 52, the length of the long DOOR.SYS form. The surplus is
    // dropped from the end, so the last line kept is L52.
    for (int i = 1; i <= 60; ++i) many.push_back("L" + std::to_string(i));
    const auto lines = cut(unix_text(many));
    ASSERT_EQ(lines.size(), static_cast<size_t>(dropfile_max_lines));
    EXPECT_EQ(lines.back(), "L52");
}

TEST(DropfileForms, NumberReadsLikeAtoiWithinItsWidth) {
    struct Case {
        std::string line;
        int width;
        int32_t value;
    };
    // The width counts characters from the start of the line, leading blanks included. With width
    // 3, "    9" shows nothing but blanks and gives 0, while "1234567" with width 5 gives 12345. A
    // sign must touch its digits, so "- 5" is 0.
    const std::vector<Case> cases = {
        {"42", 5, 42},     {"  42", 5, 42},   {"\t+7", 5, 7},    {"-17x", 5, -17},
        {"1234567", 5, 12345}, {"99999", 5, 99999}, {"abc", 5, 0}, {"- 5", 5, 0},
        {"", 5, 0},        {"12 34", 5, 12},  {"    9", 3, 0},   {"999", 3, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The span is bounded by its length alone, so form_number must stop there even when the
        // width would allow more.
        const LineSpan span{reinterpret_cast<const uint8_t*>(c.line.data()), static_cast<int>(c.line.size())};
        EXPECT_EQ(form_number(&span, c.width), c.value);
    }
    // A null span stands for a line the file does not have, and reads as 0.
    EXPECT_EQ(form_number(nullptr, 5), 0);
}

TEST(DropfileForms, NumbersSaturateInsteadOfWrapping) {
    // A five-character form can yield 99999, which does not fit 16 bits. A plain conversion would
    // wrap it to -31073 and turn unlimited time into none.
    EXPECT_EQ(clamp_int16(99999), 32767);
    EXPECT_EQ(clamp_int16(32767), 32767);
    EXPECT_EQ(clamp_int16(-32768), -32768);
    EXPECT_EQ(clamp_int16(-40000), -32768);
    EXPECT_EQ(clamp_int16(-45), -45);
    EXPECT_EQ(clamp_uint16(40000), 40000);  // a user record number above 32767 is real
    EXPECT_EQ(clamp_uint16(99999), 65535);
    EXPECT_EQ(clamp_uint16(-1), 0);
}

TEST(DropfileForms, PortTakesTheDigitWithOrWithoutColon) {
    // The digit is the fourth character of the line. 0 is a valid answer, which the layouts treat
    // as a local call, so -1 is needed to say that no port is named.
    const std::vector<std::pair<std::string, int>> cases = {
        {"COM1:", 1}, {"COM1", 1}, {"COM4:", 4}, {"COM0:", 0}, {"COM9", 9},
        {"COMX:", -1}, {"COM", -1}, {"", -1},
    };
    for (const auto& [line, port] : cases) {
        SCOPED_TRACE(line);
        const LineSpan span{reinterpret_cast<const uint8_t*>(line.data()), static_cast<int>(line.size())};
        EXPECT_EQ(form_port(&span), port);
    }
    // A missing line gives the same -1 as a line without a digit.
    EXPECT_EQ(form_port(nullptr), -1);
}

// ---------------------------------------------------------------- DOOR.SYS

const Lines door_sys_file = {
    "COM1:", "19200", "8", "1", "38400", "Y", "N", "Y", "N", "JOHN Q PUBLIC",          // 1-10
    "Ravenhold, QV", "555 010-0100", "555 010-0101", "ZORBLAX", "100", "12",            // 11-16
    "01/01/94", "3600", "60", "GR", "20", "Y", "1,2,3,4,5", "7", "12/31/99", "42",      // 17-26
    "X", "0", "0", "0", "9999", "C:\\BBS\\FILES", "C:\\BBS\\DL", "JOHN Q PUBLIC", "0",  // 27-35
    "0", "0", "Y", "Y", "Y", "7", "0", "01/01/94", "12:00", "12:00", "32768", "0",      // 36-47
    "0", "0", "Lives among the Vethrin", "0", "100",                                    // 48-52
};
const std::string door_sys_read =
    "full_name='JOHN Q PUBLIC' first_name='JOHN' city='Ravenhold, QV' connect='19200' dte='38400' ec=1 "
    "node='1' security='100' user=42 port=1 bell=1 left=60 ansi=1 page_length=20";
const std::string door_sys_read_short =  // the 31-line form: no error correction
    "full_name='JOHN Q PUBLIC' first_name='JOHN' city='Ravenhold, QV' connect='19200' dte='38400' "
    "node='1' security='100' user=42 port=1 bell=1 left=60 ansi=1 page_length=20";

TEST(DoorSysLayout, BoardsFilesOfEveryLineEnd) {
    check_rows(DropKind::door_sys, {
        {"DOS CR LF", dos(door_sys_file), door_sys_read},
        {"LF only (Synchronet)", unix_text(door_sys_file), door_sys_read},
        {"LF and CR LF mixed", mixed(door_sys_file), door_sys_read},
        {"trailing Ctrl-Z", dos(door_sys_file) + "\x1A", door_sys_read},
        {"LF only with a trailing Ctrl-Z", unix_text(door_sys_file) + "\x1A", door_sys_read},
        {"last line without a line end", dos(door_sys_file).substr(0, dos(door_sys_file).size() - 2), door_sys_read},
        {"COM1 without the colon (WWIV)", dos(with(door_sys_file, {{1, "COM1"}})), door_sys_read},
    });
}

TEST(DoorSysLayout, FieldForms) {
    // The rows change one or two lines and leave the rest, so the expected text differs just in
    // the fields those lines feed. Minutes meet two limits: "1234567" is cut to five characters
    // and gives 12345, while "99999" fits the width but is held at 32767. The long name is cut to
    // 25 letters, and its first word to 14.
    check_rows(DropKind::door_sys, {
        {"COM0: skips line 2 and reads line 3 as line 3",
         dos(with(door_sys_file, {{1, "COM0:"}, {2, "9"}})),
         "full_name='JOHN Q PUBLIC' first_name='JOHN' city='Ravenhold, QV' connect='Local' dte='38400' ec=1 "
         "node='1' security='100' user=42 bell=1 left=60 ansi=1 page_length=20"},
        {"line 20 NG", dos(with(door_sys_file, {{20, "NG"}})),
         "full_name='JOHN Q PUBLIC' first_name='JOHN' city='Ravenhold, QV' connect='19200' dte='38400' ec=1 "
         "node='1' security='100' user=42 port=1 bell=1 left=60 page_length=20"},
        {"line 20 7E", dos(with(door_sys_file, {{20, "7E"}})),
         "full_name='JOHN Q PUBLIC' first_name='JOHN' city='Ravenhold, QV' connect='19200' dte='38400' ec=1 "
         "node='1' security='100' user=42 port=1 bell=1 left=60 page_length=20"},
        {"line 6 N: no local display", dos(with(door_sys_file, {{6, "N"}})),
         "full_name='JOHN Q PUBLIC' first_name='JOHN' city='Ravenhold, QV' connect='19200' dte='38400' ec=1 "
         "node='1' security='100' user=42 port=1 bell=1 left=60 ansi=1 local_display=0 page_length=20"},
        {"line 19 of seven digits", dos(with(door_sys_file, {{19, "1234567"}})),
         "full_name='JOHN Q PUBLIC' first_name='JOHN' city='Ravenhold, QV' connect='19200' dte='38400' ec=1 "
         "node='1' security='100' user=42 port=1 bell=1 left=12345 ansi=1 page_length=20"},
        {"unlimited time held at 32767", dos(with(door_sys_file, {{19, "99999"}})),
         "full_name='JOHN Q PUBLIC' first_name='JOHN' city='Ravenhold, QV' connect='19200' dte='38400' ec=1 "
         "node='1' security='100' user=42 port=1 bell=1 left=32767 ansi=1 page_length=20"},
        {"line 38 N", dos(with(door_sys_file, {{38, "N"}})), door_sys_read_short},
        {"empty line 21: no pauses", dos(with(door_sys_file, {{21, ""}})),
         "full_name='JOHN Q PUBLIC' first_name='JOHN' city='Ravenhold, QV' connect='19200' dte='38400' ec=1 "
         "node='1' security='100' user=42 port=1 bell=1 left=60 ansi=1 page_length=0"},
        {"a name of 40 letters", dos(with(door_sys_file, {{10, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN"}})),
         "full_name='ABCDEFGHIJKLMNOPQRSTUVWXY' first_name='ABCDEFGHIJKLMN' city='Ravenhold, QV' connect='19200' "
         "dte='38400' ec=1 node='1' security='100' user=42 port=1 bell=1 left=60 ansi=1 page_length=20"},
    });
}

TEST(DoorSysLayout, ThirtyOneLinesStopAfterLine31) {
    check_rows(DropKind::door_sys, {
        {"31 CR LF lines", dos(first(door_sys_file, 31)), door_sys_read_short},
        {"31 LF lines", unix_text(first(door_sys_file, 31)), door_sys_read_short},
        {"31 lines and a Ctrl-Z", dos(first(door_sys_file, 31)) + "\x1A", door_sys_read_short},
        {"52 LF lines", unix_text(door_sys_file), door_sys_read},
    });
}

// Fixed-width forms read only their own line: a line one character longer
// or shorter than the form no longer moves every later field.
TEST(DoorSysLayout, FixedWidthFormsDoNotShiftLaterFields) {
    // A flag is decided by the first character of its line, so "YES" reads as Y and "NO" as N.
    // Likewise the port needs just the digit in "COM1: 8N1", and "GR " still turns graphics on.
    check_rows(DropKind::door_sys, {
        {"flags written as words", dos(with(door_sys_file, {{6, "YES"}, {7, "NO"}, {8, "Yes"}, {9, "No"}})),
         door_sys_read},
        {"empty line 3", dos(with(door_sys_file, {{3, ""}})), door_sys_read},
        {"long line 3", dos(with(door_sys_file, {{3, "8N1"}})), door_sys_read},
        {"line 20 with a trailing blank", dos(with(door_sys_file, {{20, "GR "}})), door_sys_read},
        {"empty lines 39 and 40", dos(with(door_sys_file, {{39, ""}, {40, ""}})), door_sys_read},
        {"port with trailing text", dos(with(door_sys_file, {{1, "COM1: 8N1"}})), door_sys_read},
    });
}

TEST(DoorSysLayout, BadFilesNeverReadPastTheText) {
    check_rows(DropKind::door_sys, {
        {"five lines", dos(first(door_sys_file, 5)), "connect='19200' dte='38400' node='1' port=1"},
        {"no line ends at all", "COM2:19200 8 1 38400 Y N Y N JOHN", "port=2"},
        {"Ctrl-Z after line 20", dos(first(door_sys_file, 20)) + "\x1A" + dos(door_sys_file),
         "full_name='JOHN Q PUBLIC' first_name='JOHN' city='Ravenhold, QV' connect='19200' dte='38400' "
         "node='1' security='100' port=1 bell=1 left=60 ansi=1"},
        {"a NUL in the name", dos(with(door_sys_file, {{10, std::string("JO\0HN DOE", 9)}})),
         "full_name='JOHN DOE' first_name='JOHN' city='Ravenhold, QV' connect='19200' dte='38400' ec=1 "
         "node='1' security='100' user=42 port=1 bell=1 left=60 ansi=1 page_length=20"},
        {"binary bytes in the city", dos(with(door_sys_file, {{11, "\xFF\x01\x7F" "city\rX"}})),
         "full_name='JOHN Q PUBLIC' first_name='JOHN' city='\\xFF\\x7FcityX' connect='19200' dte='38400' "
         "ec=1 node='1' security='100' user=42 port=1 bell=1 left=60 ansi=1 page_length=20"},
        {"a single byte", "C", ""},
        {"a port line without a digit names no port", dos(with(first(door_sys_file, 2), {{1, "COMX:"}})),
         "connect='19200'"},
        {"empty", "", ""},
    });
}

// Random bytes of every length, for every layout: nothing is read past
// the buffer and every text field stays terminated within its size.
TEST(TextDropfile, RandomBytesStayInsideTheBuffer) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The arithmetic
    // is unsigned, where overflow wraps by definition.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Takes a byte from the middle of the state, because the low bits of such a generator
        // repeat after a short period.
        return static_cast<uint8_t>(seed >> 16);
    };
    for (DropKind kind :
         {DropKind::callinfo, DropKind::dorinfo, DropKind::generic, DropKind::door32, DropKind::door_sys}) {
        // Sizes run 1, 8, 15 and so on up to 694, which is 100 files for each of the five layouts.
        for (int size = 1; size <= 700; size += 7) {
            std::string file;
            for (int i = 0; i < size; ++i) {
                const uint8_t b = next();
                // Of the 256 byte values 52 are multiples of 5, so about one byte in five becomes
                // a line feed and the average line is a few characters long.
                file += static_cast<char>(b % 5 == 0 ? '\n' : b);  // enough line ends to reach late lines
            }
            parse(kind, file);
            // A length below the array size proves that a terminator lies inside the array. Had it
            // been overwritten, strlen would run on into the next field.
            EXPECT_LT(std::strlen(caller.full_name), sizeof caller.full_name);
            EXPECT_LT(std::strlen(caller.first_name), sizeof caller.first_name);
            EXPECT_LT(std::strlen(caller.city), sizeof caller.city);
            EXPECT_LT(std::strlen(caller.connect_speed), sizeof caller.connect_speed);
            EXPECT_LT(std::strlen(caller.node), sizeof caller.node);
            // The port comes from a single digit, so 9 is the highest value it can take.
            EXPECT_LE(caller.port, 9);
            // Control bytes must not reach the text fields. Bytes from 127 up are allowed, and the
            // start value of the node, two blanks, passes as well.
            for (const char* field : {caller.full_name, caller.first_name, caller.city, caller.connect_speed,
                                      caller.dte_speed, caller.node, caller.security})
                for (const char* p = field; *p; ++p) EXPECT_GE(static_cast<uint8_t>(*p), 32) << door_test::quoted(field);
        }
    }
}

// ---------------------------------------------------------------- CALLINFO.BBS

Lines callinfo_lines() {
    // Lines not named below hold "x", so a reader that picks up the wrong line puts a visible "x"
    // or a 0 where a value is expected.
    Lines lines(38, "x");
    return with(lines, {{1, "JOHN DOE"}, {2, "3"}, {3, "Ravenhold, QV"}, {4, "50"}, {5, "45"}, {6, "COLOR"},
                        {8, "17"}, {23, "20"}, {27, "1"}, {29, "R"}, {30, "COM2"}, {32, "38400"}, {33, "Z"},
                        {34, "Y"}, {37, "3"}});
}
const std::string callinfo_read =
    "full_name='JOHN DOE' first_name='JOHN' city='Ravenhold, QV' connect='9600' dte='38400' ec=1 node='3' "
    "security='50' user=17 port=2 left=45 ansi=1 page_length=20";

// The argument brings its own trailing blank, or is empty when the speed is unset and summary()
// leaves the field out. Either way the spacing matches.
std::string callinfo_with_connect(const std::string& connect) {
    return "full_name='JOHN DOE' first_name='JOHN' city='Ravenhold, QV' " + connect +
           "dte='38400' ec=1 node='3' security='50' user=17 port=2 left=45 ansi=1 page_length=20";
}

TEST(CallinfoLayout, Files) {
    const Lines file = callinfo_lines();
    check_rows(DropKind::callinfo, {
        {"DOS CR LF", dos(file), callinfo_read},
        {"LF and CR LF mixed, COM1 without colon (WWIV)", mixed(with(file, {{30, "COM1"}})),
         "full_name='JOHN DOE' first_name='JOHN' city='Ravenhold, QV' connect='9600' dte='38400' ec=1 node='3' "
         "security='50' user=17 port=1 left=45 ansi=1 page_length=20"},
        {"LF only", unix_text(file), callinfo_read},
        {"lines after 38 are ignored", dos(file) + "COM4\r\nmore\r\n", callinfo_read},
        {"speed code 5 is Local, line 30 still sets the port", dos(with(file, {{2, "5"}})),
         callinfo_with_connect("connect='Local' ")},
        {"line 29 L", dos(with(file, {{29, "L"}})), callinfo_with_connect("connect='Local' ")},
        {"line 29 lower-case l stays remote", dos(with(file, {{29, "l"}})), callinfo_read},
        {"unknown speed code leaves the speed empty", dos(with(file, {{2, "7"}})), callinfo_with_connect("")},
        {"empty line 2", dos(with(file, {{2, ""}})), callinfo_with_connect("")},
        {"MONO", dos(with(file, {{6, "MONO"}})),
         "full_name='JOHN DOE' first_name='JOHN' city='Ravenhold, QV' connect='9600' dte='38400' ec=1 node='3' "
         "security='50' user=17 port=2 left=45 page_length=20"},
        {"empty line 33 shifts nothing", dos(with(file, {{33, ""}})), callinfo_read},
        {"line 27 longer than one character", dos(with(file, {{27, "12"}})), callinfo_read},
        {"huge minutes", dos(with(file, {{5, "99999"}})),
         "full_name='JOHN DOE' first_name='JOHN' city='Ravenhold, QV' connect='9600' dte='38400' ec=1 node='3' "
         "security='50' user=17 port=2 left=32767 ansi=1 page_length=20"},
        {"ten lines", dos(first(file, 10)),
         "full_name='JOHN DOE' first_name='JOHN' city='Ravenhold, QV' connect='9600' security='50' user=17 "
         "left=45 ansi=1"},
    });
}

TEST(CallinfoLayout, SpeedCodes) {
    // The codes are not in order of speed, since 0 means 2400 and 1 means 300, so they have to be
    // looked up rather than calculated.
    const std::vector<std::pair<std::string, std::string>> codes = {
        {"0", "2400"}, {"1", "300"}, {"2", "1200"}, {"3", "9600"}, {"4", "19200"}, {"5", "Local"}};
    for (const auto& [code, speed] : codes) {
        SCOPED_TRACE(code);
        EXPECT_EQ(parse(DropKind::callinfo, dos(with(callinfo_lines(), {{2, code}}))),
                  callinfo_with_connect("connect='" + speed + "' "));
    }
}

// ---------------------------------------------------------------- DORINFOx.DEF

const Lines dorinfo_file = {"QUORVATH BBS", "JANE", "SYSOP", "COM2", "2400 BAUD,N,8,1", "0",
                            "JOHN", "DOE", "Ravenhold, QV", "2", "30", "55"};
const std::string dorinfo_read =
    "full_name='JOHN DOE' first_name='JOHN' city='Ravenhold, QV' connect='2400 ' security='30' port=2 left=55 ansi=1";

TEST(DorinfoLayout, Files) {
    check_rows(DropKind::dorinfo, {
        {"DOS CR LF", dos(dorinfo_file), dorinfo_read},
        {"LF only (Maximus)", unix_text(dorinfo_file), dorinfo_read},
        {"long lines 2 and 3 are still one pair", dos(with(dorinfo_file, {{2, "JANE Q SYSOP"}, {3, ""}})),
         dorinfo_read},
        {"graphics 1", dos(with(dorinfo_file, {{10, "1"}})),
         "full_name='JOHN DOE' first_name='JOHN' city='Ravenhold, QV' connect='2400 ' security='30' port=2 left=55"},
        {"graphics 3", dos(with(dorinfo_file, {{10, "3"}})), dorinfo_read},
        {"COM0 skips line 5", dos(with(dorinfo_file, {{4, "COM0"}})),
         "full_name='JOHN DOE' first_name='JOHN' city='Ravenhold, QV' connect='Local' security='30' left=55 ansi=1"},
        {"the name keeps its case", dos(with(dorinfo_file, {{7, "John"}, {8, "Doe"}})),
         "full_name='John Doe' first_name='John' city='Ravenhold, QV' connect='2400 ' security='30' port=2 left=55 "
         "ansi=1"},
        {"a long first name", dos(with(dorinfo_file, {{7, "ABCDEFGHIJKLMNOPQRST"}})),
         "full_name='ABCDEFGHIJKLMNOPQRST DOE' first_name='ABCDEFGHIJKLMNO' city='Ravenhold, QV' connect='2400 ' "
         "security='30' port=2 left=55 ansi=1"},
        {"a first name of 24 leaves room for the blank only", dos(with(dorinfo_file, {{7, "ABCDEFGHIJKLMNOPQRSTUVWX"}})),
         "full_name='ABCDEFGHIJKLMNOPQRSTUVWX ' first_name='ABCDEFGHIJKLMNO' city='Ravenhold, QV' "
         "connect='2400 ' security='30' port=2 left=55 ansi=1"},
        {"the file ends after line 7", dos(first(dorinfo_file, 7)),
         "full_name='JOHN ' first_name='JOHN' connect='2400 ' port=2"},
    });
}

// ---------------------------------------------------------------- GENERIC.SYS

TEST(GenericLayout, Files) {
    const Lines file = {"x", "COM2:", "30"};
    // "99999" and "100000" differ by one but end far apart: the first fits five characters and is
    // held at 32767, the second is cut to 10000.
    check_rows(DropKind::generic, {
        {"DOS CR LF", dos(file), "port=2 left=30"},
        {"LF only with a trailing Ctrl-Z (MBSE)", unix_text(file) + "\x1A", "port=2 left=30"},
        {"COM2 without colon", dos(with(file, {{2, "COM2"}})), "port=2 left=30"},
        {"COM0: is Local", dos(with(file, {{2, "COM0:"}})), "connect='Local' left=30"},
        {"huge minutes", dos(with(file, {{3, "99999"}})), "port=2 left=32767"},
        {"six digits", dos(with(file, {{3, "100000"}})), "port=2 left=10000"},
        {"two lines", dos(first(file, 2)), "port=2"},
    });
}

// ---------------------------------------------------------------- DOOR32.SYS

const Lines door32_file = {"2", "7", "38400", "Vethrin BBS 2.1", "42", "John Q Public", "ZORBLAX", "100", "60",
                           "1", "3"};
const std::string door32_read =
    "full_name='ZORBLAX' first_name='ZORBLAX' connect='38400' dte='38400' node='3' security='100' user=42 "
    "left=60 comm=2 handle=7 ansi=1";

TEST(Door32Layout, CommTypesAndHandles) {
    check_rows(DropKind::door32, {
        {"telnet, CR LF", dos(door32_file), door32_read},
        {"telnet, LF only", unix_text(door32_file), door32_read},
        {"LF and CR LF mixed, Ctrl-Z at the end", mixed(door32_file) + "\x1A", door32_read},
        {"serial", dos(with(door32_file, {{1, "1"}})),
         "full_name='ZORBLAX' first_name='ZORBLAX' connect='38400' dte='38400' node='3' security='100' user=42 "
         "left=60 comm=1 handle=7 ansi=1"},
        {"local: the speed is Local, the baud rate unused", dos(with(door32_file, {{1, "0"}})),
         "full_name='ZORBLAX' first_name='ZORBLAX' connect='Local' node='3' security='100' user=42 left=60 handle=7 "
         "ansi=1"},
        {"handle 0", dos(with(door32_file, {{2, "0"}})),
         "full_name='ZORBLAX' first_name='ZORBLAX' connect='38400' dte='38400' node='3' security='100' user=42 "
         "left=60 comm=2 ansi=1"},
        {"handle -1", dos(with(door32_file, {{2, "-1"}})),
         "full_name='ZORBLAX' first_name='ZORBLAX' connect='38400' dte='38400' node='3' security='100' user=42 "
         "left=60 comm=2 handle=-1 ansi=1"},
        {"a large handle is kept whole", dos(with(door32_file, {{2, "123456"}})),
         "full_name='ZORBLAX' first_name='ZORBLAX' connect='38400' dte='38400' node='3' security='100' user=42 "
         "left=60 comm=2 handle=123456 ansi=1"},
        {"115200 bps fills the five-character speed", dos(with(door32_file, {{3, "115200"}})),
         "full_name='ZORBLAX' first_name='ZORBLAX' connect='11520' dte='11520' node='3' security='100' user=42 "
         "left=60 comm=2 handle=7 ansi=1"},
        {"no alias: the real name", dos(with(door32_file, {{7, ""}})),
         "full_name='John Q Public' first_name='John' connect='38400' dte='38400' node='3' security='100' user=42 "
         "left=60 comm=2 handle=7 ansi=1"},
        {"unlimited time held at 32767, a three-digit node cut to two", dos(with(door32_file, {{9, "99999"}, {11, "123"}})),
         "full_name='ZORBLAX' first_name='ZORBLAX' connect='38400' dte='38400' node='12' security='100' user=42 "
         "left=32767 comm=2 handle=7 ansi=1"},
    });
}

TEST(Door32Layout, Emulations) {
    // Digits 1 to 4 mean a terminal with ANSI, 0 and 5 one without. Words are accepted in either
    // case and after a leading blank; ASCII, TTY and an empty line leave ansi off.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"0", false}, {"1", true},     {"2", true},   {"3", true},     {"4", true},      {"5", false},
        {"ANSI", true}, {"ansi", true}, {" AVATAR", true}, {"RIP", true}, {"ASCII", false}, {"TTY", false},
        {"", false},
    };
    for (const auto& [line, ansi] : cases) {
        SCOPED_TRACE(door_test::quoted(line.c_str()));
        // The reset inside parse clears ansi_enabled, so a true result cannot carry over from the
        // previous case.
        parse(DropKind::door32, dos(with(door32_file, {{10, line}})));
        EXPECT_EQ(ansi_enabled, ansi ? 1 : 0);
    }
}

TEST(Door32Layout, ShortAndBinaryFilesNeverReadPastTheText) {
    check_rows(DropKind::door32, {
        {"two lines", dos(first(door32_file, 2)), "comm=2 handle=7"},
        {"one line without a line end", "2", "comm=2"},
        {"the file ends before the node", dos(first(door32_file, 9)),
         "full_name='ZORBLAX' first_name='ZORBLAX' connect='38400' dte='38400' security='100' user=42 left=60 "
         "comm=2 handle=7"},
        {"a binary file: no number in line 1 makes a local call", std::string("\xFF\xFE\x00\x01\x02", 5),
         "connect='Local'"},
        {"empty", "", "connect='Local'"},
    });
}

// ---------------------------------------------------------------- player name and node

// Parses with the door's options as the command line left them.
void parse_with(DropKind kind, const std::string& file, pc::PlayerName player_name) {
    // The reset has to come before the option is set, so that it cannot undo the choice. The file
    // must not be empty here, as there is no branch for that as in parse.
    pc::state_reset();
    door_options.player_name = player_name;
    const std::vector<uint8_t> bytes(file.begin(), file.end());
    parse_text_dropfile(bytes.data(), static_cast<int>(bytes.size()), kind);
}

TEST(TextDropfile, ThePlayerNameTheCommandLineChooses) {
    using pc::PlayerName;
    struct Case {
        const char* label;
        DropKind kind;
        std::string file;
        PlayerName chosen;
        const char* full_name;
        const char* first_name;
    };
    const Lines door_sys_alias = with(door_sys_file, {{36, "ZEPH"}});
    // An alias that is empty, or whose line the file does not reach, falls back to the real name,
    // so the player is not left nameless. DOOR.SYS and DOOR32.SYS differ in their default: the
    // first uses the real name, the second the alias.
    const std::vector<Case> cases = {
        {"DOOR.SYS by default: the real name", DropKind::door_sys, dos(door_sys_alias), PlayerName::drop_file_default,
         "JOHN Q PUBLIC", "JOHN"},
        {"DOOR.SYS real", DropKind::door_sys, dos(door_sys_alias), PlayerName::real, "JOHN Q PUBLIC", "JOHN"},
        {"DOOR.SYS alias: line 36", DropKind::door_sys, dos(door_sys_alias), PlayerName::alias, "ZEPH", "ZEPH"},
        {"DOOR.SYS alias, line 36 empty", DropKind::door_sys, dos(with(door_sys_file, {{36, ""}})), PlayerName::alias,
         "JOHN Q PUBLIC", "JOHN"},
        {"DOOR.SYS alias, the 31-line form", DropKind::door_sys, dos(first(door_sys_alias, 31)), PlayerName::alias,
         "JOHN Q PUBLIC", "JOHN"},
        {"DOOR32.SYS by default: the alias", DropKind::door32, dos(door32_file), PlayerName::drop_file_default,
         "ZORBLAX", "ZORBLAX"},
        {"DOOR32.SYS real: line 6", DropKind::door32, dos(door32_file), PlayerName::real, "John Q Public", "John"},
        {"DOOR32.SYS alias", DropKind::door32, dos(door32_file), PlayerName::alias, "ZORBLAX", "ZORBLAX"},
        {"DOOR32.SYS alias empty", DropKind::door32, dos(with(door32_file, {{7, ""}})), PlayerName::alias,
         "John Q Public", "John"},
        {"CALLINFO.BBS has no alias", DropKind::callinfo, dos(callinfo_lines()), PlayerName::alias, "JOHN DOE",
         "JOHN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        parse_with(c.kind, c.file, c.chosen);
        EXPECT_STREQ(caller.full_name, c.full_name);
        EXPECT_STREQ(caller.first_name, c.first_name);
    }
}

TEST(TextDropfile, NodesKeepTheirWholeNumberBesideTheTwoCharacterField) {
    struct Case {
        DropKind kind;
        std::string file;
        const char* node;
        int32_t number;
    };
    // Node 123 is cut to "12" in the text field while node_number keeps 123. A line without a
    // number gives -1, not 0. GENERIC.SYS has no node line, so the field keeps its two start
    // blanks, whereas an empty line in DOOR.SYS empties it.
    const std::vector<Case> cases = {
        {DropKind::door_sys, dos(with(door_sys_file, {{4, "7"}})), "7", 7},
        {DropKind::door_sys, dos(with(door_sys_file, {{4, "123"}})), "12", 123},
        {DropKind::door_sys, dos(with(door_sys_file, {{4, " 9"}})), " 9", 9},
        {DropKind::door_sys, dos(with(door_sys_file, {{4, ""}})), "", -1},
        {DropKind::door_sys, dos(with(door_sys_file, {{4, "A"}})), "A", -1},
        {DropKind::door32, dos(with(door32_file, {{11, "250"}})), "25", 250},
        {DropKind::callinfo, dos(with(callinfo_lines(), {{37, "100"}})), "10", 100},
        {DropKind::generic, dos({"", "COM1:", "30"}), "  ", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(door_test::quoted(c.file.c_str()));
        parse(c.kind, c.file);
        EXPECT_STREQ(caller.node, c.node);
        EXPECT_EQ(caller.node_number, c.number);
    }
}

// ---------------------------------------------------------------- clean fields

std::string cr_cr_lf(const Lines& lines) { return join(lines, {"\r\r\n"}); }

// A file converted to CR LF twice reads as the DOS file does, and a control
// byte inside a text field is dropped without costing the field a character.
TEST(TextDropfile, CleanFields) {
    struct Case {
        const char* label;
        DropKind kind;
        std::string file;
        std::string expected;
    };
    // Dropped bytes must not count toward a field's width. "19\t200" is six bytes but gives the
    // full 19200, and "2400\r BAUD" still gives '2400 '. In the last row a CR follows the twelfth
    // letter, yet the name reaches Y, the 25th, and the first name N, the 14th.
    const std::vector<Case> cases = {
        {"DOOR.SYS in CR CR LF", DropKind::door_sys, cr_cr_lf(door_sys_file), door_sys_read},
        {"CALLINFO.BBS in CR CR LF", DropKind::callinfo, cr_cr_lf(callinfo_lines()), callinfo_read},
        {"DORINFO1.DEF in CR CR LF", DropKind::dorinfo, cr_cr_lf(dorinfo_file), dorinfo_read},
        {"GENERIC.SYS in CR CR LF", DropKind::generic, cr_cr_lf({"x", "COM2:", "30"}), "port=2 left=30"},
        {"DOOR.SYS: a CR in the name, a TAB in the speed, an ESC in the city", DropKind::door_sys,
         dos(with(door_sys_file, {{10, "JOHN\r Q PUBLIC"}, {2, "19\t200"}, {11, "Raven\x1Bhold, QV"}})),
         door_sys_read},
        {"CALLINFO.BBS: a bell in the name, a CR before the city", DropKind::callinfo,
         dos(with(callinfo_lines(), {{1, "JOHN\a DOE"}, {3, "\rRavenhold, QV"}})), callinfo_read},
        {"DORINFO1.DEF: a CR in the first name and in the speed", DropKind::dorinfo,
         dos(with(dorinfo_file, {{7, "JO\rHN"}, {5, "2400\r BAUD,N,8,1"}})), dorinfo_read},
        {"a dropped byte leaves room for the 25th letter", DropKind::door_sys,
         dos(with(door_sys_file, {{10, "ABCDEFGHIJKL\rMNOPQRSTUVWXYZ"}})),
         "full_name='ABCDEFGHIJKLMNOPQRSTUVWXY' first_name='ABCDEFGHIJKLMN' city='Ravenhold, QV' connect='19200' "
         "dte='38400' ec=1 node='1' security='100' user=42 port=1 bell=1 left=60 ansi=1 page_length=20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(parse(c.kind, c.file), c.expected);
    }
}

// ---------------------------------------------------------------- the file

class TextDropfileFile : public door_test::DoorMachine {};

TEST_F(TextDropfileFile, ReadsAtMost4095Bytes) {
    // Line 2 starts at byte 4092 with the long line, at 4082 with the short one.
    caller.drop_kind = DropKind::generic;
    put_file("LONG.SYS", std::string(4090, 'x') + "\r\nCOM2:\r\n30\r\n");
    ASSERT_EQ(read_text_dropfile("LONG.SYS"), 0);
    EXPECT_EQ(caller.port, 0);  // only "COM" of line 2 was read
    EXPECT_EQ(caller.minutes_left, 0);
    // A successful read leaves the file open in drop_file_handle. It is closed before the next
    // read replaces the handle, and set to -1 so that TearDown does not close it a second time.
    pc::crt_close(drop_file_handle);
    drop_file_handle = -1;

    // Starts from an empty record, so the values below can only come from the second file. This
    // clears drop_kind too, which is why it is set again.
    caller = CallerInfo{};
    caller.drop_kind = DropKind::generic;
    put_file("SHORT.SYS", std::string(4080, 'x') + "\r\nCOM2:\r\n30\r\n");
    ASSERT_EQ(read_text_dropfile("SHORT.SYS"), 0);
    EXPECT_EQ(caller.port, 2);
    EXPECT_EQ(caller.minutes_left, 30);
}

TEST_F(TextDropfileFile, StaysOpenForOthersToo) {
    caller.drop_kind = DropKind::door_sys;
    put_file("DOOR.SYS", dos(door_sys_file));
    // The file was written as DOOR.SYS and is opened in lower case, as DOS names do not depend on
    // case.
    ASSERT_EQ(read_text_dropfile("door.sys"), 0);
    EXPECT_GE(drop_file_handle, 0);
    // The fixture's clock starts at 9:30, while both times in the file are 12:00, so the source of
    // the value is plain.
    EXPECT_STREQ(caller.logon_time, "09:30");  // the clock's, not the file's
    EXPECT_STREQ(caller.full_name, "JOHN Q PUBLIC");
    // Tried while this process still holds its handle, so it fails if the reader opened the file
    // in a mode that denies others reading.
    EXPECT_TRUE(door_test::other_process_can_open("DOOR.SYS", pc::open_mode::access_read | pc::open_mode::share_deny_none));
}

TEST_F(TextDropfileFile, FailuresAreShownWithThePath) {
    // A result of 1 means failure. The missing file fails at the open, the empty one opens but
    // delivers no bytes, and each has its own message.
    EXPECT_EQ(read_text_dropfile("NOFILE.SYS"), 1);
    EXPECT_TRUE(local_shows("ERROR: Unable to open: NOFILE.SYS"));
    put_file("EMPTY.SYS", "");
    EXPECT_EQ(read_text_dropfile("EMPTY.SYS"), 1);
    EXPECT_TRUE(local_shows("Error reading: EMPTY.SYS"));
    // After a failure no handle is left behind, so TearDown has nothing to close.
    EXPECT_EQ(drop_file_handle, -1);
}

}  // namespace
