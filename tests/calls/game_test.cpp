// SPDX-License-Identifier: MIT
// Whole calls through the rooms: log-in, practice, test, bulletin, and the
// next calls of the same player.
#include <gtest/gtest.h>

#include <cstring>

#include "calls/harness.h"
#include "pc/core/services.h"

namespace {

using harness::keys;
using harness::snap;
using harness::Step;
using harness::when_local;

// These are in the order a new player meets them, and practice opens with the first one too. The
// local screen is searched one row at a time, so each must appear whole on a single row for its
// step to fire.
const char* const q1 = "What starship does Captain Sundholm command?";
const char* const q2 = "Name the larger of Quorvath's two moons.";
const char* const q3 = "Name the smaller of Quorvath's two moons.";

// The blinking red on blue of the "0000" and "NEED" marks, bright because
// the escape keeps the bold of the colour before it.
constexpr uint8_t blink_red_on_blue = 0x9C;

// Each test gets a fixture of its own with a fresh node directory. Calls made within one test
// share that directory, so the player file and bulletin left by one call are what the next one
// finds.
class Game : public ::testing::Test {
protected:
    void SetUp() override { node.copy_demo(); }

    // Plays one whole call in a child process and returns what it left behind. The simulated clock
    // starts at hour 20 of the given December day, so a second call with the same day counts as
    // the same day's visit and a different `on_day` makes it another day.
    harness::Result call(std::vector<Step> script, int on_day = 22) {
        harness::Call c;
        c.start = harness::december_2026(on_day, 20);
        c.dir = node.path();
        c.args = {"DOOR.SYS"};
        c.script = std::move(script);
        return harness::run(c);
    }

    // Opening screen, a new or returning player's greeting, the series box.
    static std::vector<Step> new_player_to_menu() { return harness::to_menu(harness::Side::local); }
    static std::vector<Step> returning_player_to_menu() {
        return harness::to_menu(harness::Side::local, {.player = door_program::Walk::Player::returning});
    }
    // Takes `a` by value, so the caller's list is untouched and the joined copy can be passed on
    // to another then().
    static std::vector<Step> then(std::vector<Step> a, const std::vector<Step>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    static std::vector<Step> quit() { return harness::quit(harness::Side::local); }
    // One answer string may hold several tries: "X\rCORVANTIS\r" is a miss and then the right
    // answer to the same question. Steps fire strictly in order, so an empty `a2` or `a3` leaves
    // out the wait for that question instead of stalling on text that will not come.
    static std::vector<Step> test_answering(const std::string& a1, const std::string& a2, const std::string& a3) {
        std::vector<Step> s = {when_local("Your Choice ?? >>", keys("A\r")),
                               when_local("the Zelphar Gateway remembers.", keys("\r")),
                               when_local(q1, keys(a1))};
        if (!a2.empty()) s.push_back(when_local(q2, keys(a2)));
        if (!a3.empty()) s.push_back(when_local(q3, keys(a3)));
        s.push_back(when_local("Please wait while I update the High Score Bulletin", keys("\r")));
        return s;
    }

    // The points field of record n, up to its NUL.
    std::string points_of(int n) {
        // Records are 81 bytes and `n` counts from 1, so the points of record 2 start at 81 + 40 =
        // 121. Building the string from c_str() is what stops it at the field's NUL.
        const std::string f = node.read("qzuser.fil");
        return std::string(f.c_str() + 81 * (n - 1) + 40);
    }
    // The same record arithmetic as for the points, with this NUL-ended field at offset 73.
    std::string position_of(int n) {
        const std::string f = node.read("qzuser.fil");
        return std::string(f.c_str() + 81 * (n - 1) + 73);
    }
    // The date has a fixed width of 8, as in "12/22/26", so it is cut by length and not by a NUL.
    std::string date_of(int n) { return node.read("qzuser.fil").substr(81 * (n - 1) + 31, 8); }

    harness::NodeDir node;
};

// The score falls with each try: the first question is right at the second try (2000), the second
// at the first try even in lower case (3000), the third at the third try (1000), which makes 6000.
TEST_F(Game, AFullTestScoresTwoThousandThreeThousandOneThousand) {
    const auto r = call(then(then(new_player_to_menu(), test_answering("X\rCORVANTIS\r", "varn\r", "A\rB\rITHE\r")),
                             quit()));
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_EQ(points_of(1), "6000");
    // Three questions were read, so the stored position is 3 and a later test goes on at record 4.
    EXPECT_EQ(position_of(1), "3");
    EXPECT_EQ(date_of(1), "12/22/26");
    // The comparison is of every byte, including the single CR that follows the first entry's line
    // end.
    EXPECT_EQ(node.read("index.hs"), "006000" + std::string(27, ' ') + "TALIA VORNE\r\n\r");
}

// Three misses on the first question close the test, so the script goes straight from that
// question to the bulletin without waiting for a second one.
TEST_F(Game, AFirstQuestionMissedThreeTimesEndsTheTestWithNothingAdded) {
    const auto r = call(then(then(new_player_to_menu(),
                                  {when_local("Your Choice ?? >>", keys("A\r")),
                                   when_local("the Zelphar Gateway remembers.", keys("\r")),
                                   when_local(q1, keys("X\rY\rZ\r")),
                                   snap(when_local("Incorrect for the LAST time!", {})),
                                   when_local("Please wait while I update the High Score Bulletin", keys("\r"))}),
                             quit()));
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    ASSERT_EQ(r.snapshots.size(), 1u);
    const harness::Screen& s = r.snapshots[0];
    // Rows and columns count from 1. "NEED" is 34 characters into this text, so it starts at
    // column 7 + 34 = 41, the cell whose colour is checked next.
    EXPECT_EQ(s.at(17, 7, 49), "Incorrect for the LAST time!  You NEED to study!!");
    EXPECT_EQ(s.attr_at(17, 41), blink_red_on_blue);
    EXPECT_EQ(s.at(20, 63, 4), "0000");
    // A player who has only practised still has "0000" here, so the single "0" shows that the
    // finished test did write the record.
    EXPECT_EQ(points_of(1), "0");
    EXPECT_EQ(position_of(1), "1");  // no second question was read
    // A total of zero is listed with three digits, while 6000 is listed with six as "006000".
    EXPECT_EQ(node.read("index.hs"), "000" + std::string(27, ' ') + "TALIA VORNE\r\n\r");
}

// The second "T" comes within the same call, so the refusal does not depend on a new log-in.
TEST_F(Game, PracticeRightAtTheFirstTryThenTheRoomIsClosed) {
    const auto r = call(then(then(new_player_to_menu(),
                                  {when_local("Your Choice ?? >>", keys("T\r")),
                                   when_local("Make it count.", keys("\r")),
                                   when_local(q1, keys("CORVANTIS\r")),
                                   snap(when_local("CONGRATULATIONS! That's Right", keys("\r"))),
                                   when_local("Your Choice ?? >>", keys("T\r")),
                                   snap(when_local("The Vardok MASTER looks at his lists", keys("\r")))}),
                             quit()));
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    ASSERT_EQ(r.snapshots.size(), 2u);
    EXPECT_EQ(r.snapshots[0].at(17, 16, 29), "CONGRATULATIONS! That's Right");
    // The 3000 points are shown on the screen only; the record checked at the end still has its
    // starting value.
    EXPECT_EQ(r.snapshots[0].at(20, 63, 4), "3000");
    EXPECT_EQ(r.snapshots[0].at(8, 23, 30), "PRACTICE TEST on: RADIO Series");
    EXPECT_TRUE(r.snapshots[1].shows("\"I'm sorry, but you are allowed only 1 visit per day!\""));
    EXPECT_EQ(points_of(1), "0000");  // practice saves nothing
}

TEST_F(Game, PracticeWrongThreeTimesRevealsTheAnswer) {
    const auto r = call(then(then(new_player_to_menu(),
                                  {when_local("Your Choice ?? >>", keys("T\r")),
                                   when_local("Make it count.", keys("\r")),
                                   when_local(q1, keys("X\rY\rZ\r")),
                                   snap(when_local("Unfortunately, you would have failed miserably!", keys("\r")))}),
                             quit()));
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    ASSERT_EQ(r.snapshots.size(), 1u);
    const harness::Screen& s = r.snapshots[0];
    EXPECT_EQ(s.at(17, 5, 59), "You were incorrect three times! Here is the correct answer:");
    // The answer is checked over 28 columns, 9 letters and 19 blanks, so leftover characters after
    // it would fail the test.
    EXPECT_EQ(s.at(19, 10, 28), "CORVANTIS" + std::string(19, ' '));
    EXPECT_EQ(s.at(20, 63, 4), "0000");
    EXPECT_EQ(s.attr_at(20, 63), blink_red_on_blue);
}

// Entering twice is the point: the second "T" must reach "Make it count." again and not the
// refusal, which proves that a failed opening does not use up the day's visit.
TEST_F(Game, AMissingQuestionFileLeavesTheRoomOpen) {
    // SetUp has already copied the demo, so this removes the node's own copy and leaves the source
    // tree alone.
    std::remove((node.path() + "/BRANX.DAT").c_str());
    const auto r = call(then(then(new_player_to_menu(),
                                  {when_local("Your Choice ?? >>", keys("T\r")),
                                   when_local("Make it count.", keys("\r")),
                                   snap(when_local("Question file NOT found, Notify your SysOp!!!", keys("\r"))),
                                   when_local("Your Choice ?? >>", keys("T\r")),
                                   snap(when_local("Make it count.", keys("\r"))),
                                   when_local("Question file NOT found, Notify your SysOp!!!", keys("\r"))}),
                             quit()));
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_EQ(r.snapshots.size(), 2u);
    // The 48 columns include two blanks before the message and one after it.
    EXPECT_EQ(r.snapshots[0].at(12, 25, 48), "  Question file NOT found, Notify your SysOp!!! ");
}

// Three calls run on one node, each relying on the files of the call before, so the exit codes are
// asserted and a failed call stops the test there.
TEST_F(Game, ADayOfPlayThenRefusedTheSameDayThenPlayingOnTheNext) {
    // Day one: a new player scores 9000.
    auto r = call(then(then(new_player_to_menu(), test_answering("CORVANTIS\r", "VARN\r", "ITHE\r")), quit()));
    ASSERT_EQ(r.exit_code, 0) << r.screen();
    EXPECT_EQ(points_of(1), "9000");

    // The same day: welcomed back and turned away from both rooms.
    r = call(then(returning_player_to_menu(),
                  {snap(when_local("Your Choice ?? >>", keys("A\r"))),
                   snap(when_local("As you approach the Testing Hall", keys("\r"))),
                   when_local("Your Choice ?? >>", keys("Q\r")), when_local("THANK YOU", keys("\r"))}));
    ASSERT_EQ(r.exit_code, 0) << r.screen();
    ASSERT_EQ(r.snapshots.size(), 2u);
    // Snapshot 0 is the menu as the player is welcomed back; snapshot 1 is the Testing Hall's
    // refusal.
    EXPECT_TRUE(r.snapshots[1].shows("are allowed only 1 visit per day."));

    // The next day: the walk goes on at record 4 and the points add up.
    r = call(then(then(returning_player_to_menu(),
                       {when_local("Your Choice ?? >>", keys("A\r")),
                        when_local("the Zelphar Gateway remembers.", keys("\r")),
                        when_local("What gateway lies beneath the Academy?", keys("ZELPHAR\r")),
                        when_local("What android serves aboard the Corvantis?", keys("BRASK-7\r")),
                        when_local("Who rules the Obsidian Reach?", keys("OZYMAR\r")),
                        when_local("Please wait while I update the High Score Bulletin", keys("\r"))}),
                  quit()),
             23);
    ASSERT_EQ(r.exit_code, 0) << r.screen();
    // Three right answers at the first try add 3 x 3000 to the 9000 already on record.
    EXPECT_EQ(points_of(1), "18000");
    EXPECT_EQ(date_of(1), "12/23/26");
    EXPECT_EQ(position_of(1), "6");
    // The bulletin keeps the earlier result as an entry of its own, below the higher new total, so
    // the same name is listed twice.
    EXPECT_EQ(node.read("index.hs"), "018000" + std::string(27, ' ') + "TALIA VORNE\r\n\r" + "009000" +
                                         std::string(27, ' ') + "TALIA VORNE\r\n");
}

// The first call only reaches the menu and quits, without entering either room. That is enough for
// the second call to show the notice and refuse practice.
TEST_F(Game, TheSameDaysNoticeStandsOnTheWelcomeBackScreen) {
    auto r = call(then(new_player_to_menu(), quit()));
    ASSERT_EQ(r.exit_code, 0);
    // The record is dated the day it was made: a second call that day is
    // treated as tested.
    r = call({when_local("Press (Enter) to continue", keys("\r")),
              snap(when_local("you have already taken your turn today!!!", keys("\r"))),
              when_local("Which Series of Questions", keys("Q\r")), when_local("Your Choice ?? >>", keys("T\r")),
              when_local("The Vardok MASTER looks at his lists", keys("\r")), when_local("Your Choice ?? >>", keys("Q\r")),
              when_local("THANK YOU", keys("\r"))});
    EXPECT_EQ(r.exit_code, 0) << r.screen();
    ASSERT_EQ(r.snapshots.size(), 1u);
    EXPECT_EQ(r.snapshots[0].at(19, 18, 5), "SORRY");
    // The welcome screen shows the stored points, still at their starting value because no test
    // was taken.
    EXPECT_EQ(r.snapshots[0].at(13, 50, 4), "0000");
}

}  // namespace
