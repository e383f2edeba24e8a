// SPDX-License-Identifier: MIT
#include "monitor/time_keeping.h"

#include <gtest/gtest.h>

#include <string>

#include "terminal/door_fixture.h"
#include "terminal/output.h"
#include "test_names.h"

namespace {

using door_test::at;
using door_test::DoorTest;

// Checks the minute arithmetic of a call against a simulated clock: time spent and time left, the
// cut before a scheduled event, and the status text built from them. The fixtures differ mainly in
// the time of day at which the door starts. A test moves the clock forward, calls the function
// that looks at it, and then reads the shared state, such as caller, current_time and the flags.
// Moving the clock alone does not refresh current_time.
struct HhmmCase {
    const char* text;
    int minutes;
};

class HhmmTest : public ::testing::TestWithParam<HhmmCase> {};

TEST_P(HhmmTest, ReadsTheTwoPairsAsAtoiDoes) { EXPECT_EQ(hhmm_minutes(GetParam().text), GetParam().minutes); }

// Hours count 60 and seconds are ignored: "23:58:30" is 23 * 60 + 58 = 1438. The separator is not
// checked, so "14.30 pm" gives 870, and a missing or non-numeric pair counts as 0, so "7" is 420.
INSTANTIATE_TEST_SUITE_P(Table, HhmmTest,
                         ::testing::Values(HhmmCase{"23:58:30", 1438}, HhmmCase{"10:01", 601},
                                           HhmmCase{"00:00", 0}, HhmmCase{"", 0}, HhmmCase{"7", 420},
                                           HhmmCase{"12:5", 725}, HhmmCase{" 9:30", 570},
                                           HhmmCase{"ab:cd", 0}, HhmmCase{"14.30 pm", 870},
                                           HhmmCase{"12", 720}, HhmmCase{"12:", 720}),
                         [](const ::testing::TestParamInfo<HhmmCase>& i) {
                             return "text_" + test_names::identifier(i.param.text);
                         });

// Runs the simulated clock forward by whole seconds.
void pass_seconds(pc::SimClock& clock, uint64_t s) {
    // advance_to takes an absolute time in microseconds, hence the sum with the present time.
    clock.advance_to(clock.now_us() + s * 1000000);
}

class NearMidnightTest : public DoorTest {
protected:
    NearMidnightTest() : DoorTest(at(23, 58, 30)) {}
};

TEST_F(NearMidnightTest, MinutesInDoorCountAcrossMidnightAndTheTimeRunsOut) {
    caller.minutes_left = 5;
    EXPECT_STREQ(door_start_time, "23:58:30");
    pass_seconds(clock_, 210);  // 00:02:00
    // Only three and a half minutes have passed, but whole clock minutes are compared: from 23:58
    // to 00:02 is 4.
    EXPECT_EQ(minutes_in_door(), 4);
    EXPECT_STREQ(current_time, "00:02:00");
    EXPECT_EQ(time_left(), 1);

    pass_seconds(clock_, 119);  // 00:03:59
    time_check();
    // Zero minutes left does not end the call yet; the flags go up when the count falls below
    // zero.
    EXPECT_EQ(time_left(), 0);
    EXPECT_FALSE(on(time_expired));
    EXPECT_FALSE(on(exit_requested));

    pass_seconds(clock_, 1);  // 00:04:00
    time_check();
    EXPECT_EQ(time_left(), -1);
    EXPECT_TRUE(on(time_expired));
    EXPECT_TRUE(on(exit_requested));
}

TEST_F(NearMidnightTest, TheLineEditorEndsTheCallWhenTheTimeIsUp) {
    caller.minutes_left = 5;
    // A key now and then keeps the keyboard time-out away.
    for (uint32_t s = 60; s <= 300; s += 60) sysop_keys_later(s * 1000, {'a'});
    // No Enter is among the keys, so the editor has to return by itself. That happens 330 seconds
    // in, 30 seconds after the last key.
    term_input();
    EXPECT_FALSE(on(inactivity_expired));
    EXPECT_TRUE(on(time_expired));
    EXPECT_TRUE(on(exit_requested));
    EXPECT_STREQ(current_time, "00:04:00");
}

class JustBeforeAMinuteTest : public DoorTest {
protected:
    JustBeforeAMinuteTest() : DoorTest(at(10, 0, 59)) {}
};

TEST_F(JustBeforeAMinuteTest, SecondsDoNotCount) {
    EXPECT_EQ(minutes_in_door(), 0);
    // One second turns 10:00:59 into 10:01:00, which already counts as a full minute.
    pass_seconds(clock_, 1);
    EXPECT_EQ(minutes_in_door(), 1);
}

class PcboardTimeTest : public DoorTest {
protected:
    PcboardTimeTest() : DoorTest(at(14, 0)) {}
    // The starting point is a case that event_adjust does cut: a fixed, active event 30 minutes
    // away and 60 minutes left. The tests below depart from it.
    void SetUp() override {
        DoorTest::SetUp();
        caller.drop_kind = DropKind::pcboard;
        pcboard_float_layout = 0;
        caller.minutes_left = 60;
        std::strcpy(caller.event_time, "14:30");
        caller.event_active = 1;
        caller.event_slide = 0;
    }
    static int record_minutes() {
        // The minutes are a 16-bit value, low byte first. Without the cast to int16_t, a stored -1
        // would read as 65535.
        return static_cast<int16_t>(pcboard_record[109] | (pcboard_record[110] << 8));
    }
};

TEST_F(PcboardTimeTest, TimeCheckKeepsTheRecordsMinutesCurrent) {
    caller.minutes_left = 30;
    pass_seconds(clock_, 600);
    time_check();
    EXPECT_EQ(record_minutes(), 20);
    // That makes 31 minutes in all against the 30 allowed, so the record has to hold a negative
    // number.
    pass_seconds(clock_, 21 * 60);
    time_check();
    EXPECT_EQ(record_minutes(), -1);
    EXPECT_TRUE(on(time_expired));
}

TEST_F(PcboardTimeTest, TimeCheckLeavesOtherRecordsAlone) {
    // The two conditions are broken one at a time: first the right drop file with the other
    // layout, then the right layout with another drop file.
    pcboard_float_layout = 1;
    time_check();
    caller.drop_kind = DropKind::door_sys;
    pcboard_float_layout = 0;
    time_check();
    EXPECT_EQ(pcboard_record[109], 0);
    EXPECT_EQ(pcboard_record[110], 0);
}

TEST_F(PcboardTimeTest, ActiveEventCutsTheTimeWithAWarning) {
    event_adjust();
    EXPECT_EQ(caller.minutes_left, 30);
    EXPECT_EQ(sent(), std::string("\r\n") + term_color_table[12] + "Warning, Time adjusted due to upcoming event!");
    EXPECT_EQ(local_row_text(2), "Warning, Time adjusted due to upcoming event!");
}

struct EventCase {
    const char* name;
    Flag active, slide;
    int16_t minutes_left;
    DropKind kind;
    Flag float_layout;
};

// The fixture is already a Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class EventUnchangedTest : public PcboardTimeTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventUnchangedTest, LeavesTheTimeAndPrintsNothing) {
    const EventCase& c = GetParam();
    caller.event_active = c.active;
    caller.event_slide = c.slide;
    caller.minutes_left = c.minutes_left;
    caller.drop_kind = c.kind;
    pcboard_float_layout = c.float_layout;
    event_adjust();
    EXPECT_EQ(caller.minutes_left, c.minutes_left);
    EXPECT_EQ(sent(), "");
}

// Each row changes one condition of the case that would be cut. A limit of exactly 30 minutes is
// left alone like one of 20, as neither reaches past the event.
INSTANTIATE_TEST_SUITE_P(
    Table, EventUnchangedTest,
    ::testing::Values(EventCase{"sliding", 1, 1, 60, DropKind::pcboard, 0},
                      EventCase{"fewer_minutes", 1, 0, 20, DropKind::pcboard, 0},
                      EventCase{"exactly_to_the_event", 1, 0, 30, DropKind::pcboard, 0},
                      EventCase{"not_active", 0, 0, 60, DropKind::pcboard, 0},
                      EventCase{"float_layout", 1, 0, 60, DropKind::pcboard, 1},
                      EventCase{"text_drop_file", 1, 0, 60, DropKind::door_sys, 0}),
    [](const ::testing::TestParamInfo<EventCase>& i) { return std::string(i.param.name); });

class LateEveningTest : public DoorTest {
protected:
    LateEveningTest() : DoorTest(at(23, 50)) {}
};

TEST_F(LateEveningTest, AnEventEarlierThanNowIsTomorrows) {
    std::strcpy(caller.event_time, "00:10");
    // 00:10 less 23:50 is -1420 minutes; a day of 1440 added gives 20.
    EXPECT_EQ(minutes_to_event(), 20);
    caller.drop_kind = DropKind::pcboard;
    caller.event_active = 1;
    caller.minutes_left = 90;
    event_adjust();
    EXPECT_EQ(caller.minutes_left, 20);
}

TEST_F(LateEveningTest, EventToUsesTheTimeAsLastRefreshed) {
    std::strcpy(caller.event_time, "23:55");
    pass_seconds(clock_, 120);
    EXPECT_EQ(minutes_to_event(), 5);  // current_time still says 23:50
    // Called for its side effect: it sets current_time to 23:52, which leaves 3 minutes to the
    // event.
    minutes_in_door();
    EXPECT_EQ(minutes_to_event(), 3);
}

class FloatLayoutTest : public DoorTest {
protected:
    FloatLayoutTest() : DoorTest(at(14, 5)) {}
};

TEST_F(FloatLayoutTest, MinutesLeftFromTheLogOnTime) {
    caller.time_allowed = 60;
    std::strcpy(caller.logon_time, "13:50");
    EXPECT_EQ(float_layout_minutes(), 45);
    std::strcpy(caller.logon_time, "14:05");
    EXPECT_EQ(float_layout_minutes(), 60);
    std::strcpy(caller.logon_time, "23:50");  // logged on before midnight
    // From 23:50 to 14:05 is 845 - 1430 + 1440 = 855 minutes, so the result is far below zero and
    // is not clamped.
    EXPECT_EQ(float_layout_minutes(), 60 - 855);
}

class TimeLineTest : public DoorTest {};

TEST_F(TimeLineTest, PlainLine) {
    ansi_enabled = 0;
    caller.minutes_used_before = 10;
    caller.minutes_left = 50;
    pass_seconds(clock_, 120);
    show_time_status();
    // The two minutes in the door are added to the 10 used before and taken from the 50 left.
    EXPECT_EQ(sent(), "(12 used, 48 left) ");
    EXPECT_EQ(local_row_text(1), "(12 used, 48 left)");
}

TEST_F(TimeLineTest, NegativeTimeLeftKeepsItsSign) {
    ansi_enabled = 0;
    caller.minutes_left = 60;
    pass_seconds(clock_, 61 * 60);
    show_time_status();
    EXPECT_EQ(sent(), "(61 used, -1 left) ");
}

TEST_F(TimeLineTest, ColouredLine) {
    caller.minutes_left = 48;
    caller.minutes_used_before = 12;
    show_time_status();
    EXPECT_EQ(sent(), "\x1b[1;33;40m(\x1b[1;32;40m12 used, \x1b[1;31;40m48 left\x1b[1;33;40m) ");
    EXPECT_EQ(local_row_text(1), "(12 used, 48 left)");
    // Columns count from 1: the bracket is at 1, the nine characters of "12 used, " start at 2 and
    // "48 left" starts at 11.
    EXPECT_EQ(local_attr(1, 1), 0x0E);
    EXPECT_EQ(local_attr(1, 2), 0x0A);
    EXPECT_EQ(local_attr(1, 11), 0x0C);
}

}  // namespace
