// SPDX-License-Identifier: MIT
#include "game/player.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "call/state.h"
#include "game/questions.h"
#include "game/rooms.h"
#include "game/file_checks.h"
#include "game_fixture.h"
#include "pc/bios/keyboard.h"
#include "pc/core/machine.h"
#include "pc/core/services.h"
#include "pc/dos/crt.h"

namespace {

using file_checks::new_position;
using file_checks::player_record;

// Calls player_login and player_save_result directly and compares qzuser.fil byte by byte. The
// fixture's clock stands at 22 December 2026, which is why a fresh or saved record carries
// 12/22/26.
class PlayerFile : public GameFixture {
protected:
    // The name has to fit full_name with its ending zero, as strcpy does not check. The Enter is
    // queued beforehand, since the test cannot type while player_login runs. The two flags are
    // globals and would otherwise keep their values from an earlier log-in in the same test.
    void login(const char* name) {
        std::strcpy(caller.full_name, name);
        pc::keyboard::push(pc::key::enter);
        practice_done = test_done = 0;
        player_login();
    }
};

TEST_F(PlayerFile, TheFirstCallEverCreatesRecordOne) {
    login("TALIA VORNE");
    EXPECT_EQ(node.read("qzuser.fil"), player_record("TALIA VORNE", 1, "12/22/26", "0000", new_position));
    EXPECT_EQ(player_record_number, 1u);
    EXPECT_EQ(player_points, 0u);
    EXPECT_FALSE(on(test_done));
}

TEST_F(PlayerFile, AReturningPlayerIsFoundWithPointsAndPlace) {
    // The place is a number ended by a zero byte inside a field of five bytes. The explicit length
    // 5 is needed, because a plain literal would end at that first zero.
    node.write("qzuser.fil", player_record("ARIN", 1, "12/21/26", "3000", std::string("17\0 \0", 5)) +
                                 player_record("TALIA VORNE", 2, "12/20/26", "9000", std::string("5\0  \0", 5)));
    login("TALIA VORNE");
    EXPECT_EQ(player_record_number, 2u);
    EXPECT_EQ(player_points, 9000u);
    EXPECT_EQ(question_position, 5);
    EXPECT_FALSE(on(played_today));
}

// The shorter name is the beginning of the longer one, so a comparison over its length alone would
// match. The caller has to get a new record, and the existing one stays as it was.
TEST_F(PlayerFile, AShorterNameDoesNotTakeALongerNamesRecord) {
    const std::string albert = player_record("ALBERT", 1, "12/20/26", "9000", std::string("5\0  \0", 5));
    node.write("qzuser.fil", albert);
    login("AL");
    EXPECT_EQ(player_record_number, 2u);
    EXPECT_EQ(player_points, 0u);
    EXPECT_EQ(node.read("qzuser.fil"), albert + player_record("AL", 2, "12/22/26", "0000", new_position));
}

TEST_F(PlayerFile, PlayedTodayOnlyWhenTheDateIsToday) {
    struct Case {
        const char* date;
        bool today;
    };
    // Besides the days before and after, the same day in two other years is tried. 12/22/16
    // differs from today in one digit, so the whole date has to be compared.
    for (const Case& c : {Case{"12/22/26", true}, Case{"12/21/26", false}, Case{"12/23/26", false},
                          Case{"12/22/25", false}, Case{"12/22/16", false}}) {
        node.write("qzuser.fil", player_record("TALIA VORNE", 1, c.date, "1000", new_position));
        login("TALIA VORNE");
        EXPECT_EQ(on(played_today), c.today) << c.date;
        EXPECT_EQ(on(test_done), c.today) << c.date;
        EXPECT_EQ(on(practice_done), c.today) << c.date;
    }
}

TEST_F(PlayerFile, APartialRecordAtTheEndIsOverwrittenByTheNextNewPlayer) {
    const std::string arin = player_record("ARIN", 1, "12/20/26", "3000", new_position);
    // Six stray bytes follow the 81 of the whole record. The new record has to start at byte 81,
    // not 87, and gets number 2, as the fragment does not count.
    node.write("qzuser.fil", arin + std::string("BROKEN", 6));
    login("TALIA VORNE");
    EXPECT_EQ(player_record_number, 2u);
    EXPECT_EQ(node.read("qzuser.fil"), arin + player_record("TALIA VORNE", 2, "12/22/26", "0000", new_position));
}

// The neighbour's record has to come through unchanged, and in the caller's own the date moves on
// to today along with the new points and place.
TEST_F(PlayerFile, SavingWritesDatePointsAndPlaceOnly) {
    node.write("qzuser.fil", player_record("ARIN", 1, "12/20/26", "3000", new_position) +
                                 player_record("TALIA VORNE", 2, "12/20/26", "3000", new_position));
    login("TALIA VORNE");
    player_points = 9000;
    question_position = 42;
    EXPECT_TRUE(player_save_result());
    EXPECT_EQ(node.read("qzuser.fil"),
              player_record("ARIN", 1, "12/20/26", "3000", new_position) +
                  player_record("TALIA VORNE", 2, "12/22/26", std::string("9000", 4), std::string("42\0 \0", 5)));
}

// A save must not create the file again.
TEST_F(PlayerFile, SavingWithoutTheFileFails) {
    login("TALIA VORNE");
    std::remove((node.path() + "/qzuser.fil").c_str());
    EXPECT_FALSE(player_save_result());
    EXPECT_FALSE(node.exists("qzuser.fil"));
}

// Another node holding bytes of a file, as its own open of it does.
class OtherNodesLock {
public:
    // These locks belong to the open file and not to the process, so this one conflicts with
    // another open of the file in the same test program. Ordinary fcntl locks of one process would
    // not.
    OtherNodesLock(const std::string& path, off_t start, off_t length) {
        fd_ = ::open(path.c_str(), O_RDWR);
        // Zeroed as a whole, because F_OFD_SETLK demands that l_pid is 0.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = start;
        fl.l_len = length;
        // Does not wait for the lock; a test has to check held() before it relies on it.
        held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &fl) == 0;
    }
    // Closing the descriptor gives up the lock.
    ~OtherNodesLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

TEST_F(PlayerFile, ALogInHeldOffPastTheWaitAddsNoRecordButAReturningPlayerDoesNotWait) {
    const std::string arin = player_record("ARIN", 1, "12/20/26", "3000", std::string("7\0  \0", 5));
    node.write("qzuser.fil", arin);
    OtherNodesLock other(node.path() + "/qzuser.fil", 0, 0xFFFFFFFF);  // every place, as an append may hold
    ASSERT_TRUE(other.held());
    uint64_t before = pc::now_us();
    login("TALIA VORNE");
    // now_us counts microseconds, the wait is given in milliseconds.
    EXPECT_GE(pc::now_us() - before, pc::crt_lock_wait_ms * 1000ull);
    EXPECT_EQ(player_record_number, 0u);  // nothing to save into
    EXPECT_EQ(node.read("qzuser.fil"), arin);
    EXPECT_FALSE(player_save_result());

    // The lock is still held. A name already in the file is found without it, in less time than a
    // single retry takes.
    before = pc::now_us();
    login("ARIN");
    EXPECT_LT(pc::now_us() - before, pc::crt_lock_retry_ms * 1000ull);
    EXPECT_EQ(player_record_number, 1u);
    EXPECT_EQ(player_points, 3000u);
    EXPECT_EQ(question_position, 7);
}

// Another node appending a record: it holds the end of the file and adds
// its record there a few timer ticks into this node's wait, then lets go.
struct OtherNodesAppend {
    // From 0 up the append is still to come, -1 means it is done, and -2 that the record was not
    // written whole.
    int fd = -1;
    std::string record;
    int ticks_left = 0;
    pc::Handler chained = nullptr;
};
// A global, because the tick handler receives nothing but the registers.
OtherNodesAppend other_append;

// With ticks_left at 3 the first two ticks pass and the third appends the record. After that fd is
// negative, and the handler just passes the tick on to the one before it, as it does on each tick.
void append_at_tick(pc::Regs& r) {
    if (other_append.fd >= 0 && --other_append.ticks_left == 0) {
        const off_t end = lseek(other_append.fd, 0, SEEK_END);
        const bool whole = pwrite(other_append.fd, other_append.record.data(), other_append.record.size(), end) ==
                           static_cast<ssize_t>(other_append.record.size());
        ::close(other_append.fd);  // its lock goes with it
        other_append.fd = whole ? -1 : -2;
    }
    other_append.chained(r);
}

TEST_F(PlayerFile, ANewPlayerAppendsAfterWhatAnotherNodeAppendedMeanwhile) {
    const std::string arin = player_record("ARIN", 1, "12/20/26", "3000", new_position);
    struct Case {
        const char* appended;  // by the other node, at place 2
        uint32_t number;       // the caller's, after the log-in
        bool welcomed_back;
    };
    // The same caller on two nodes at once gets one record, found by both.
    for (const Case& c : {Case{"BREN", 3, false}, Case{"TALIA VORNE", 2, true}}) {
        node.write("qzuser.fil", arin);
        const std::string theirs = player_record(c.appended, 2, "12/21/26", "4000", new_position);
        other_append.fd = ::open((node.path() + "/qzuser.fil").c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // Byte 81 is the end of the one record in the file, so the lock covers the place where the
        // next one would go.
        fl.l_start = 81;
        fl.l_len = 0xFFFFFFFF - 81;
        ASSERT_EQ(fcntl(other_append.fd, F_OFD_SETLK, &fl), 0);
        other_append.record = theirs;
        other_append.ticks_left = 3;
        other_append.chained = pc::get_vector(pc::vec_user_tick);
        pc::set_vector(pc::vec_user_tick, append_at_tick);
        login("TALIA VORNE");
        // Put back before the next round; otherwise get_vector would return append_at_tick itself,
        // and it would then call itself without end.
        pc::set_vector(pc::vec_user_tick, other_append.chained);
        EXPECT_EQ(other_append.fd, -1) << c.appended << ": the other node did not append";
        EXPECT_EQ(player_record_number, c.number) << c.appended;
        EXPECT_EQ(player_points, c.welcomed_back ? 4000u : 0u) << c.appended;
        const std::string mine = player_record("TALIA VORNE", 3, "12/22/26", "0000", new_position);
        // In the first case the caller's record lands behind the other one as number 3. In the
        // second the wait ends with the caller's name already at place 2, so nothing is added and
        // its 4000 points are taken over.
        EXPECT_EQ(node.read("qzuser.fil"), arin + theirs + (c.welcomed_back ? "" : mine)) << c.appended;
    }
}

// A lock on record one must not hold up a save into record two. A lock on a single byte of record
// two must, and the save then gives up after the full wait and changes nothing.
TEST_F(PlayerFile, ASaveWaitsOnlyForItsOwnRecord) {
    const std::string arin = player_record("ARIN", 1, "12/20/26", "3000", new_position);
    node.write("qzuser.fil", arin + player_record("TALIA VORNE", 2, "12/20/26", "3000", new_position));
    OtherNodesLock other(node.path() + "/qzuser.fil", 0, 81);  // ARIN's node saving
    ASSERT_TRUE(other.held());
    login("TALIA VORNE");
    player_points = 6000;
    uint64_t before = pc::now_us();
    EXPECT_TRUE(player_save_result());
    EXPECT_LT(pc::now_us() - before, pc::crt_lock_retry_ms * 1000ull);
    // Record two starts at byte 81, and the points start 40 bytes into a record.
    EXPECT_EQ(node.read("qzuser.fil").substr(81 + 40, 5), std::string("6000\0", 5));

    const std::string before_save = node.read("qzuser.fil");
    OtherNodesLock mine_held(node.path() + "/qzuser.fil", 81 + 40, 1);
    before = pc::now_us();
    player_points = 9000;
    EXPECT_FALSE(player_save_result());
    EXPECT_GE(pc::now_us() - before, pc::crt_lock_wait_ms * 1000ull);
    EXPECT_EQ(node.read("qzuser.fil"), before_save);
}

// The record number from the log-in is still 1, but the name found there is another player's, so
// the save has to refuse. With the file emptied there is no record at that place, and the save
// must not add one.
TEST_F(PlayerFile, ASaveNeverWritesIntoSomebodyElsesRecord) {
    node.write("qzuser.fil", player_record("TALIA VORNE", 1, "12/20/26", "3000", new_position));
    login("TALIA VORNE");
    // The file is swapped for another during the call.
    const std::string other = player_record("BREN", 1, "12/20/26", "12000", new_position);
    node.write("qzuser.fil", other);
    player_points = 6000;
    EXPECT_FALSE(player_save_result());
    EXPECT_EQ(node.read("qzuser.fil"), other);
    node.write("qzuser.fil", "");
    EXPECT_FALSE(player_save_result());
    EXPECT_EQ(node.read("qzuser.fil"), "");
}

TEST_F(PlayerFile, ASavedRecordKeepsItsReservedBytes) {
    std::string rec = player_record("TALIA VORNE", 1, "12/20/26", "3000", new_position);
    // Bytes 66 to 72 of the record; a save that wrote a whole fresh record would wipe them.
    rec.replace(66, 7, "SYSOP!!");  // somebody else's use of the reserved bytes
    node.write("qzuser.fil", rec);
    login("TALIA VORNE");
    player_points = 4000;
    question_position = 3;
    EXPECT_TRUE(player_save_result());
    std::string expect = player_record("TALIA VORNE", 1, "12/22/26", "4000", std::string("3\0  \0", 5));
    expect.replace(66, 7, "SYSOP!!");
    EXPECT_EQ(node.read("qzuser.fil"), expect);
}

}  // namespace
