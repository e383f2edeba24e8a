// SPDX-License-Identifier: MIT
#include "game/bulletin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "call/state.h"
#include "game/player.h"
#include "game/rooms.h"
#include "game/file_checks.h"
#include "game_fixture.h"
#include "pc/bios/keyboard.h"
#include "pc/core/machine.h"
#include "pc/core/services.h"
#include "pc/dos/crt.h"

namespace {

// Checks how a player's score gets into the ranked list and the displayed bulletin. The first
// tests call bulletin_sort on a table in memory; the rest run bulletin_update in a node directory
// and compare the bytes of the files it leaves. Together they pin the order of an update: the
// result goes into qzuser.fil, then the lock on index.lck is needed, then index.hs is replaced,
// then zemlok.hs. The return value speaks for the list and the bulletin, not for the saved record.
const std::string blanks27(27, ' ');
const std::string title =
    "            QUORVATH Trivia Door                 \r\n"
    "            " + std::string(44, '\xCD') + "                 \r\n"
    "                        TOP ACADEMY SCORES                               \r\n"
    "            " + std::string(44, '\xCD') + "                 \r\n";
// Every one of the ten bulletin slots starts with this, filled or not; an unfilled slot is nothing
// more and has no line end.
const std::string empty_slot = "\r              ";

// The sort puts the best entry in the last slot, so reading backwards gives best first. Empty
// slots are skipped and each line is cut at its first blank, leaving the score. Pass at most
// bulletin_slots lines, the size of the table.
std::vector<std::string> sorted(std::vector<std::string> lines) {
    char table[bulletin_slots][bulletin_line_size] = {};
    for (size_t i = 0; i < lines.size(); ++i) std::snprintf(table[i], bulletin_line_size, "%s", lines[i].c_str());
    bulletin_sort(table, bulletin_slots);
    std::vector<std::string> out;
    for (int i = bulletin_slots - 1; i >= 0; --i)
        if (table[i][0]) out.push_back(std::string(table[i]).substr(0, std::string(table[i]).find(' ')));
    return out;
}

TEST(BulletinSort, BestFirstOnTheSixCharacterKeyWithEmptySlotsLowest) {
    // "000 C" ranks below "001000 A" because the keys first differ at the third character, 0
    // against 1.
    EXPECT_EQ(sorted({"001000 A\n", "", "009000 B\n", "000 C\n", "015000 D\n"}),
              (std::vector<std::string>{"015000", "009000", "001000", "000"}));
}

TEST(BulletinSort, AMillionPointsSortsAboveSixDigitScores) {
    // Compared as six characters of text, "1002000" would fall below "999000", since 1 sorts
    // before 9; scores of seven digits need ranking by value.
    EXPECT_EQ(sorted({"999000 A\n", "1002000 B\n", "015000 C\n", "1000000 D\n"}),
              (std::vector<std::string>{"1002000", "1000000", "999000", "015000"}));
}

TEST(BulletinSort, EqualKeysAreOrderedByTheExactExchangeSequence) {
    // Equal keys are never exchanged with each other directly: with
    // A (9000), B (9000), C (1000) the pass moves C first and leaves B above A.
    char table[bulletin_slots][bulletin_line_size] = {};
    std::strcpy(table[0], "009000 A\n");
    std::strcpy(table[1], "009000 B\n");
    std::strcpy(table[2], "001000 C\n");
    // Exchanging C with A gives C, B, A. Since the best entry is the last one, A then ranks ahead
    // of B.
    bulletin_sort(table, 3);
    EXPECT_STREQ(table[0], "001000 C\n");
    EXPECT_STREQ(table[1], "009000 B\n");
    EXPECT_STREQ(table[2], "009000 A\n");
}

class BulletinFiles : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        std::strcpy(caller.full_name, "TALIA VORNE");
        // A record to save into, as the log-in left it.
        std::string rec(81, '\0');
        // The name field is 26 bytes, and the NULs already in the record pad it. Fields below sit
        // at fixed offsets, so each replacement must keep its length or the later ones shift.
        std::memcpy(rec.data(), "TALIA VORNE", 11);
        // The explicit length keeps the NULs inside the literal; without it the string would end
        // after the digit.
        rec.replace(26, 5, std::string("1\0  \0", 5));
        // One day before the date expected after a save, so a changed date proves that the record
        // was rewritten.
        rec.replace(31, 9, "12/21/26 ");
        rec.replace(40, 4, "0000");
        rec.replace(73, 5, std::string("0   \0", 5));
        rec[78] = 'Q';
        rec[79] = '\r';
        rec[80] = '\n';
        node.write("qzuser.fil", rec);
        player_record_number = 1;
    }
    // Carries no line end: tests add CR LF for an older entry and CR LF CR for the one just added.
    std::string entry(const std::string& score, const std::string& name) { return score + blanks27 + name; }
};

TEST_F(BulletinFiles, AnEmptyListGetsTheOneNewEntry) {
    node.write("index.hs", "");
    player_points = 9000;
    EXPECT_TRUE(bulletin_update());
    EXPECT_EQ(node.read("index.hs"), entry("009000", "TALIA VORNE") + "\r\n\r");
    std::string nine_empty;
    for (int i = 0; i < 9; ++i) nine_empty += empty_slot;
    EXPECT_EQ(node.read("zemlok.hs"), title + empty_slot + entry("009000", "TALIA VORNE") + "\r\n\r" + nine_empty);
}

TEST_F(BulletinFiles, TenBetterEntriesKeepTheNewOneOut) {
    std::string list;
    for (int i = 0; i < 10; ++i) list += entry("0" + std::to_string(20 + i) + "000", "P" + std::to_string(i)) + "\r\n";
    node.write("index.hs", list);
    player_points = 3000;
    EXPECT_TRUE(bulletin_update());
    std::string expect;
    // The list was written worst first and must come back best first, so it is rewritten in order
    // even when 3000 points miss the ten places. That still counts as success.
    for (int i = 9; i >= 0; --i) expect += entry("0" + std::to_string(20 + i) + "000", "P" + std::to_string(i)) + "\r\n";
    EXPECT_EQ(node.read("index.hs"), expect);
}

TEST_F(BulletinFiles, ANewEntryReadBackLosesItsCarriageReturns) {
    node.write("index.hs", entry("009000", "ARIN") + "\r\n\r");
    player_points = 12000;
    EXPECT_TRUE(bulletin_update());
    EXPECT_EQ(node.read("index.hs"), entry("012000", "TALIA VORNE") + "\r\n\r" + entry("009000", "ARIN") + "\r\n");
}

TEST_F(BulletinFiles, AZeroTotalScoresThreeDigitsAndSortsLowest) {
    node.write("index.hs", entry("001000", "ARIN") + "\r\n");
    player_points = 0;
    EXPECT_TRUE(bulletin_update());
    // Zero is written as "000", not padded to six digits like 9000, which becomes "009000".
    EXPECT_EQ(node.read("index.hs"), entry("001000", "ARIN") + "\r\n" + entry("000", "TALIA VORNE") + "\r\n\r");
}

TEST_F(BulletinFiles, WithoutTheListNothingIsWrittenButTheRecordIsSaved) {
    player_points = 6000;
    EXPECT_FALSE(bulletin_update());
    EXPECT_FALSE(node.exists("index.hs"));
    EXPECT_FALSE(node.exists("zemlok.hs"));
    const std::string rec = node.read("qzuser.fil");
    EXPECT_EQ(rec.substr(31, 8), "12/22/26");
    // Points in the record are plain digits ended by a NUL, without the leading zeros used in the
    // list.
    EXPECT_EQ(rec.substr(40, 5), std::string("6000\0", 5));
}

TEST_F(BulletinFiles, AResultThatCannotBeSavedStillReachesTheBulletin) {
    node.write("index.hs", "");
    std::remove((node.path() + "/qzuser.fil").c_str());
    player_points = 3000;
    EXPECT_TRUE(bulletin_update());
    EXPECT_FALSE(node.exists("qzuser.fil"));  // saving never creates the file
    EXPECT_EQ(node.read("index.hs"), entry("003000", "TALIA VORNE") + "\r\n\r");
}

TEST_F(BulletinFiles, ABulletinThatCannotBeWrittenLeavesTheNewList) {
    node.write("index.hs", "");
    // A directory in the bulletin's place makes writing it fail after index.hs has been replaced;
    // the new list is not rolled back.
    ASSERT_EQ(mkdir((node.path() + "/zemlok.hs").c_str(), 0755), 0);
    player_points = 3000;
    EXPECT_FALSE(bulletin_update());
    EXPECT_EQ(node.read("index.hs"), entry("003000", "TALIA VORNE") + "\r\n\r");
}

TEST_F(BulletinFiles, ANodeHoldingTheBulletinPastTheWaitLeavesItAsItWas) {
    const std::string list = entry("009000", "ARIN") + "\r\n";
    node.write("index.hs", list);
    node.write("index.lck", "");
    const int fd = ::open((node.path() + "/index.lck").c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    // An F_OFD_SETLK lock belongs to the open file description, not the process, so it conflicts
    // with a lock taken through another open in this same process. It needs l_pid to be zero,
    // which the empty initialiser provides.
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    player_points = 12000;
    const uint64_t before = pc::now_us();
    EXPECT_FALSE(bulletin_update());
    // The clock counts microseconds and the wait is in milliseconds, hence the factor of 1000.
    EXPECT_GE(pc::now_us() - before, pc::crt_lock_wait_ms * 1000ull);
    EXPECT_EQ(node.read("index.hs"), list);
    EXPECT_FALSE(node.exists("zemlok.hs"));
    EXPECT_EQ(node.read("qzuser.fil").substr(40, 6), std::string("12000\0", 6));  // saved before the wait
    ::close(fd);
    EXPECT_TRUE(bulletin_update());  // the other node has gone
    EXPECT_EQ(node.read("index.hs"), entry("012000", "TALIA VORNE") + "\r\n\r" + list);
}

TEST_F(BulletinFiles, LinksInTheListsPlacesAreReplacedNotWrittenThrough) {
    const std::string outside = node.path() + "_outside";
    std::FILE* f = std::fopen(outside.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not the door's\r\n", f);
    std::fclose(f);
    for (const char* name : {"/index.hs", "/zemlok.hs"}) {
        ASSERT_EQ(symlink(outside.c_str(), (node.path() + name).c_str()), 0);
    }
    player_points = 3000;
    EXPECT_TRUE(bulletin_update());
    struct stat st {};
    // lstat looks at the directory entry itself; stat would follow a remaining link and report the
    // regular file behind it.
    ASSERT_EQ(lstat((node.path() + "/zemlok.hs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(lstat((node.path() + "/index.hs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    f = std::fopen(outside.c_str(), "rb");
    char back[64] = {};
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(back, 1, sizeof back, f), 16u);
    std::fclose(f);
    std::remove(outside.c_str());
    EXPECT_STREQ(back, "not the door's\r\n");
}

TEST_F(BulletinFiles, AReadOnlyListIsLeftAsItIs) {
    const std::string list = entry("009000", "ARIN") + "\r\n";
    node.write("index.hs", list);
    node.write("zemlok.hs", "old bulletin");
    // Renaming a new file over this one needs write permission on the directory only, so the
    // list's own mode has to be respected separately.
    ASSERT_EQ(chmod((node.path() + "/index.hs").c_str(), 0444), 0);
    player_points = 12000;
    EXPECT_FALSE(bulletin_update());
    EXPECT_EQ(node.read("index.hs"), list);
    EXPECT_EQ(node.read("zemlok.hs"), "old bulletin");
    EXPECT_FALSE(node.exists("index.tmp"));
}

TEST_F(BulletinFiles, WhatAKilledNodeLeftBesideTheFilesIsTakenOver) {
    node.write("index.hs", entry("009000", "ARIN") + "\r\n");
    // Leftovers under the temporary names must neither block the update nor leak into the result,
    // and must be gone afterwards.
    node.write("index.tmp", "half a list");
    node.write("zemlok.tmp", "half a bulletin");
    player_points = 3000;
    EXPECT_TRUE(bulletin_update());
    EXPECT_EQ(node.read("index.hs"), entry("009000", "ARIN") + "\r\n" + entry("003000", "TALIA VORNE") + "\r\n\r");
    EXPECT_EQ(node.read("zemlok.hs").substr(0, title.size()), title);
    EXPECT_FALSE(node.exists("index.tmp"));
    EXPECT_FALSE(node.exists("zemlok.tmp"));
}

TEST_F(BulletinFiles, ADamagedListStaysAList) {
    struct Case {
        const char* what;
        std::string list;     // index.hs before the test
        std::string expect;   // index.hs after a test scoring 12000
    };
    const std::string newest = entry("012000", "TALIA VORNE") + "\r\n\r";
    const std::string over_long = entry("020000", std::string(60, 'B'));  // 93 characters: two slots
    // Torn lines are ranked by their text: "PLAYER" beats every score because letters sort after
    // digits. The over-long line splits after 78 characters, and its remaining 15 are all B, so
    // that tail ranks above its own first part, which starts with "020000".
    const Case cases[] = {
        {"a last line without its line end", entry("020000", "BOB"),
         entry("020000", "BOB") + "\r\n" + newest},
        {"a torn line without a score still takes its slot, whole", "PLAYER 1\r\n" + entry("009000", "ARIN"),
         "PLAYER 1\r\n" + newest + entry("009000", "ARIN") + "\r\n"},
        {"a torn line at the end", entry("009000", "ARIN") + "\r\nPLAYER",
         "PLAYER\r\n" + newest + entry("009000", "ARIN") + "\r\n"},
        {"an over-long line comes back as two lines", over_long + "\r\n",
         over_long.substr(78) + "\r\n" + over_long.substr(0, 78) + "\r\n" + newest},
    };
    for (const Case& c : cases) {
        node.write("index.hs", c.list);
        player_points = 12000;
        EXPECT_TRUE(bulletin_update()) << c.what;
        EXPECT_EQ(node.read("index.hs"), c.expect) << c.what;
        // The expected bulletin is built from the expected list, so damaged lines must appear in
        // it exactly as they do in index.hs.
        EXPECT_EQ(node.read("zemlok.hs"), file_checks::bulletin_for(c.expect)) << c.what;
    }
}

}  // namespace
