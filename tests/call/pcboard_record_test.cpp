// SPDX-License-Identifier: MIT
// PCBOARD.SYS records built byte by byte, in both layouts, decoded from
// pcboard_record; the MBF seconds, the name rule and the record words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "call/pcboard_record.h"
#include "door/caller_summary.h"
#include "pc/core/state_reset.h"

namespace {

using door_test::summary;

// A record of blanks with fields put at their offsets.
struct Record {
    uint8_t b[pcboard_record_size];
    // Unset fields read as blanks, not zeros, so a test that needs a zero byte has to put it there
    // itself.
    Record() { std::memset(b, ' ', sizeof b); }
    // Copies the characters with no terminator and no padding: a shorter text leaves the tail of
    // an earlier one standing, which is why the integer record writes "2400 " with its blank. The
    // offset plus the length must stay inside the record; nothing here checks it.
    Record& text(int offset, const std::string& s) {
        std::memcpy(b + offset, s.data(), s.size());
        return *this;
    }
    // Low byte first, negatives in two's complement: -45 is 0xFFD3 and is stored as D3 FF.
    Record& word(int offset, int value) {
        b[offset] = static_cast<uint8_t>(value & 0xFF);
        b[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
        return *this;
    }
    Record& byte(int offset, uint8_t value) {
        b[offset] = value;
        return *this;
    }
    Record& bytes(int offset, std::vector<uint8_t> v) {
        std::memcpy(b + offset, v.data(), v.size());
        return *this;
    }
};

// The decoder works on the global pcboard_record, so the record is copied there first. The decoded
// state stays in place after the return, and some tests read it directly, beyond what the summary
// shows.
std::string decode(const Record& r) {
    // The reset has to come before the decode: it keeps fields set by one record out of the
    // summary of the next, and run later it would wipe the result.
    pc::state_reset();
    std::memcpy(pcboard_record, r.b, sizeof r.b);
    pcboard_decode();
    return summary();
}

// The integer layout: the colon at 114 is the one of the event time.
Record integer_record() {
    Record r;
    // Switches are two characters, "-1" for on and " 0" for off. Offset 0 is the local display and
    // offset 4 the bell; 2 and 6 are the printer and the alarm.
    r.text(0, "-1").text(2, " 0").text(4, " 0").text(6, " 0");
    r.text(9, "-1").text(11, "Y").text(13, "38400").text(18, "2400 ").word(23, 17);
    // Minutes used are stored negated, so -45 here reads back as used=45.
    r.text(25, "JOHN").word(54, -45).text(56, "13:50").text(84, "JOHN Q PUBLIC");
    r.word(109, 30).byte(111, 1).text(112, "14:30").text(117, "-1").text(119, " 0").text(125, "3");
    return r;
}
// The name is cut at its second blank, so JOHN Q PUBLIC reads as JOHN Q. Switches that are off,
// such as the printer or the sliding event, do not appear in the summary at all.
const std::string integer_read =
    "full_name='JOHN Q' first_name='JOHN' connect='2400' dte='38400' ec=1 node='1' logon='13:50' user=17 port=3 "
    "left=30 used=45 event='14:30' event_active=1 ansi=1";

// The last byte is the exponent and the third holds the sign bit and the top of the mantissa,
// whose leading 1 is implied. Here 0x8C gives 2^11 = 2048 and 0x61 gives 225/128, so 2048 *
// 225/128 = 3600.
const std::vector<uint8_t> mbf_3600 = {0x00, 0x00, 0x61, 0x8C};
const std::vector<uint8_t> mbf_3659 = {0x00, 0xB0, 0x64, 0x8C};

// The same caller in the float layout. Offsets mean other things here: 84 holds the logon time,
// where the integer layout has the full name, and the time allowed is an MBF number of seconds at
// 76.
Record float_record() {
    Record r;
    r.text(0, "-1").text(2, " 0").text(4, " 0").text(6, " 0");
    // The connect field has only four characters, as the name follows at 14; that is why the local
    // case below writes "LOCA".
    r.text(10, "2400").text(14, "JOHN Q PUBLIC").text(41, "JOHN").text(56, "-1").word(70, 17);
    r.bytes(76, mbf_3600).text(84, "13:50").byte(125, '1');
    return r;
}
// The port comes out as 1 although no port was put in the record: byte 125 is not the port in this
// layout, and setting it to '0' further down leaves port=1.
const std::string float_read =
    "full_name='JOHN Q' first_name='JOHN' connect='2400' ec=1 logon='13:50' user=17 port=1 allowed=60 ansi=1";

struct Row {
    const char* label;
    Record record;
    std::string expected;
};

// Rows do not depend on each other, since decode resets the state each time, and a failed row does
// not stop the ones after it.
void check_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(decode(row.record), row.expected);
    }
}

// Nothing is put between the two parts, so `before_ansi` must end with a blank when the default
// tail follows. The rows without graphics pass an empty tail and leave that blank out.
std::string integer_with(const std::string& before_ansi, const std::string& tail = "ansi=1") {
    return "full_name='JOHN Q' first_name='JOHN' connect='2400' dte='38400' ec=1 " + before_ansi + tail;
}

TEST(PcboardIntegerLayout, Fields) {
    EXPECT_EQ(decode(integer_record()), integer_read);
    EXPECT_FALSE(on(pcboard_float_layout));
    // Each row changes one field of the base record. Words differ in sign: the user record is read
    // unsigned, so 40000 stays 40000, while minutes left are signed and -5 stays -5. Minutes used
    // of -32768 would negate to 32768, one more than 16 signed bits hold, hence 32767.
    check_rows({
        {"graphics N", integer_record().text(11, "N"),
         integer_with("node='1' logon='13:50' user=17 port=3 left=30 used=45 event='14:30' event_active=1", "")},
        {"graphics 7", integer_record().text(11, "7"),
         integer_with("node='1' logon='13:50' user=17 port=3 left=30 used=45 event='14:30' event_active=1", "")},
        {"Local", integer_record().text(18, "Local"),
         "full_name='JOHN Q' first_name='JOHN' connect='Local' dte='38400' ec=1 node='1' logon='13:50' user=17 port=3 "
         "left=30 used=45 event='14:30' event_active=1 ansi=1"},
        {"port 0", integer_record().text(125, "0"),
         integer_with("node='1' logon='13:50' user=17 left=30 used=45 event='14:30' event_active=1 ")},
        {"no digit for the port", integer_record().byte(125, 0),
         integer_with("node='1' logon='13:50' user=17 left=30 used=45 event='14:30' event_active=1 ")},
        {"event may slide", integer_record().text(119, "-1"),
         integer_with("node='1' logon='13:50' user=17 port=3 left=30 used=45 event='14:30' event_active=1 "
                      "event_slide=1 ")},
        {"node 123 keeps two digits", integer_record().byte(111, 123),
         integer_with("node='12' logon='13:50' user=17 port=3 left=30 used=45 event='14:30' event_active=1 ")},
        {"node 45", integer_record().byte(111, 45),
         integer_with("node='45' logon='13:50' user=17 port=3 left=30 used=45 event='14:30' event_active=1 ")},
        {"node 0", integer_record().byte(111, 0),
         integer_with("node='0' logon='13:50' user=17 port=3 left=30 used=45 event='14:30' event_active=1 ")},
        {"-32768 minutes used held at 32767", integer_record().word(54, -32768),
         integer_with("node='1' logon='13:50' user=17 port=3 left=30 used=32767 event='14:30' event_active=1 ")},
        {"user record above 32767", integer_record().word(23, 40000),
         integer_with("node='1' logon='13:50' user=40000 port=3 left=30 used=45 event='14:30' event_active=1 ")},
        {"negative minutes left", integer_record().word(109, -5),
         integer_with("node='1' logon='13:50' user=17 port=3 left=-5 used=45 event='14:30' event_active=1 ")},
    });
}

// The summary shows the node as text of at most two characters, 123 as '12', so the number itself
// is checked in `caller`.
TEST(PcboardRecord, TheNodeByteIsKeptWhole) {
    for (const int node : {0, 7, 123, 255}) {
        decode(integer_record().byte(111, static_cast<uint8_t>(node)));
        EXPECT_EQ(caller.node_number, node);
    }
}

TEST(PcboardRecord, Switches) {
    Record r = integer_record();
    r.text(0, " 0").text(2, "-1").text(4, "-1").text(6, "-1");
    EXPECT_EQ(decode(r),
              "full_name='JOHN Q' first_name='JOHN' connect='2400' dte='38400' ec=1 node='1' logon='13:50' user=17 "
              "port=3 printer=1 bell=1 alarm=1 left=30 used=45 event='14:30' event_active=1 ansi=1 local_display=0");
    // decode copies the record, so the same one can be changed and decoded again. With only the
    // bell on among offsets 2, 4 and 6, this tells its switch from the other two.
    r.text(0, "-1").text(2, " 0").text(4, "-1").text(6, " 0");
    EXPECT_EQ(decode(r),
              "full_name='JOHN Q' first_name='JOHN' connect='2400' dte='38400' ec=1 node='1' logon='13:50' user=17 "
              "port=3 bell=1 left=30 used=45 event='14:30' event_active=1 ansi=1");
}

TEST(PcboardFloatLayout, Fields) {
    EXPECT_EQ(decode(float_record()), float_read);
    EXPECT_TRUE(on(pcboard_float_layout));
    // Seconds become whole minutes by dropping the remainder: 3659 / 60 gives 60. The limit
    // applies before the division, so 40000 seconds become 32767 and then 546 minutes, not 666.
    check_rows({
        {"Local gives port 0", float_record().text(10, "LOCA"),
         "full_name='JOHN Q' first_name='JOHN' connect='Local' ec=1 logon='13:50' user=17 allowed=60 ansi=1"},
        {"3659 seconds are still 60 minutes", float_record().bytes(76, mbf_3659), float_read},
        {"no graphics, no error correction", float_record().text(56, " 0").byte(125, '0'),
         "full_name='JOHN Q' first_name='JOHN' connect='2400' logon='13:50' user=17 port=1 allowed=60"},
        {"40000 seconds held at 32767", float_record().bytes(76, {0x00, 0x40, 0x1C, 0x90}),
         "full_name='JOHN Q' first_name='JOHN' connect='2400' ec=1 logon='13:50' user=17 port=1 allowed=546 ansi=1"},
        {"a first name beginning with a blank", float_record().text(41, " JOHN"),
         "full_name='JOHN Q' connect='2400' ec=1 logon='13:50' user=17 port=1 allowed=60 ansi=1"},
    });
}

TEST(PcboardRecord, MbfSeconds) {
    struct Case {
        std::vector<uint8_t> bytes;
        int16_t seconds;
    };
    // Fractions are dropped, and values outside 16 signed bits are held at the nearest end, 32767
    // or -32768. For -120, exponent 0x87 gives 2^6 = 64, 0xF0 without its sign bit gives 1.875,
    // and 64 * 1.875 = 120.
    const std::vector<Case> cases = {
        {mbf_3600, 3600},
        {mbf_3659, 3659},
        {{0x00, 0x0C, 0x61, 0x8C}, 3600},  // 3600.75 keeps its integer part
        {{0x00, 0x00, 0x00, 0x81}, 1},
        {{0x00, 0x00, 0x00, 0x80}, 0},     // 0.5
        {{0x12, 0x34, 0x56, 0x00}, 0},     // exponent 0 is the value 0
        {{0x00, 0x00, 0xF0, 0x87}, -120},  // sign bit
        {{0x00, 0xFE, 0x7F, 0x8F}, 32767},
        {{0x00, 0x00, 0x00, 0x90}, 32767}, // 32768
        {{0xFF, 0xFF, 0x7F, 0xFF}, 32767}, // the largest MBF value
        {{0x00, 0x00, 0x80, 0xFF}, -32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(mbf_seconds(c.bytes.data()), c.seconds);
    }
}

TEST(PcboardRecord, NameRule) {
    // The name ends before its second blank or after 25 characters, whichever comes first. A
    // one-word name keeps a blank because the padding supplies both: the first is kept and the
    // second ends it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"JOHN Q PUBLIC", "JOHN Q"},
        {"JOHN DOE", "JOHN DOE"},
        {"JOHN", "JOHN "},                                        // a one-word name keeps the blank
        {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRSTUVWXY"},  // no blank: taken whole
        {"ABCDEFGHIJKLMNOPQRSTUVWX Y", "ABCDEFGHIJKLMNOPQRSTUVWX "},
        {"ABCDEFGHIJKLMNOPQRS TUVWXYZ", "ABCDEFGHIJKLMNOPQRS TUVWX"},
    };
    for (const auto& [field, name] : cases) {
        SCOPED_TRACE(field);
        uint8_t bytes[25];
        std::memset(bytes, ' ', sizeof bytes);
        // The field is exactly 25 bytes with no terminator, so the 26-character case loses its
        // last letter here, before the name rule runs.
        std::memcpy(bytes, field.data(), field.size() < 25 ? field.size() : 25);
        // Room for 25 characters and the terminator, which the comparison below relies on.
        char full_name[26];
        pcboard_name(bytes, full_name);
        EXPECT_EQ(std::string(full_name), name);
    }
}

TEST(PcboardRecord, HoldsACaller) {
    Record r = integer_record();
    std::memcpy(pcboard_record, r.b, sizeof r.b);
    EXPECT_TRUE(pcboard_holds_caller(pcboard_record_size));
    // Blanks bytes 9 to 28 only. The full name at 84 is still there, so the false result shows
    // that it does not count.
    r.text(9, std::string(20, ' '));
    std::memcpy(pcboard_record, r.b, sizeof r.b);
    EXPECT_FALSE(pcboard_holds_caller(pcboard_record_size));
    // Byte 28 is the last one looked at; a single character there is enough.
    r.byte(28, 'X');
    std::memcpy(pcboard_record, r.b, sizeof r.b);
    EXPECT_TRUE(pcboard_holds_caller(pcboard_record_size));
    // A file that ends inside bytes 9 to 28 with only blanks there.
    EXPECT_FALSE(pcboard_holds_caller(20));
    // Nine bytes end at offset 8, before the range begins.
    EXPECT_FALSE(pcboard_holds_caller(9));
}

TEST(PcboardRecord, PutWordStoresLowByteFirst) {
    std::memset(pcboard_record, ' ', sizeof pcboard_record);
    // The value comes first and the offset second, the reverse of Record::word.
    pcboard_put_word(20, pcboard_minutes_left);
    EXPECT_EQ(pcboard_record[109], 20);
    EXPECT_EQ(pcboard_record[110], 0);
    // -2 is 0xFFFE, so both bytes must change; a high byte left over from the 20 would show as 0.
    pcboard_put_word(-2, pcboard_minutes_left);
    EXPECT_EQ(pcboard_record[109], 0xFE);
    EXPECT_EQ(pcboard_record[110], 0xFF);
    pcboard_put_word(0x1234, 0);
    EXPECT_EQ(pcboard_record[0], 0x34);
    EXPECT_EQ(pcboard_record[1], 0x12);
    // Offsets whose second byte would fall outside the record change nothing.
    pcboard_put_word(0x4141, pcboard_record_size - 1);
    // Both halves of 0x4141 are the same non-blank byte, so whichever half reached the last byte
    // of the record would replace its blank.
    pcboard_put_word(0x4141, -1);
    EXPECT_EQ(pcboard_record[pcboard_record_size - 1], ' ');
}

}  // namespace
