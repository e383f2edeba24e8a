// SPDX-License-Identifier: MIT
#include "pc/core/clock.h"

#include <vector>

#include <gtest/gtest.h>

namespace pc {
namespace {

// Checks the calendar arithmetic of the simulated clock and the rules both clocks keep. A table of
// cases takes a fresh SimClock from a start date to a time counted from it and compares the local
// time field by field, so a new calendar rule needs just a new row. Separate tests cover a target
// in the past, two weeks of weekdays, the host's own clock and the clock that set_clock() plugs
// in. That last one is shared by the whole program, so its test puts the default back.
constexpr uint64_t us_per_s = 1000000;
// The 64-bit factor keeps the product in 64 bits: 86,400,000,000 would not fit in 32.
constexpr uint64_t us_per_day = 86400 * us_per_s;

// Leaves weekday unset, so ClockCase carries the expected one in a field of its own.
DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int hs = 0) {
    DateTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.hundredths = hs;
    return t;
}

struct ClockCase {
    const char* name;
    DateTime start;
    // A point on the clock's scale, which reads 0 at `start`, not a step to add.
    uint64_t after_us;
    DateTime want;
    int weekday;  // 0 = Sunday
};

// GoogleTest finds this through the argument's namespace, so it must stay beside ClockCase; a
// failure then shows the case's name instead of raw bytes.
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class SimClockDate : public ::testing::TestWithParam<ClockCase> {};

TEST_P(SimClockDate, AdvancesTheCalendar) {
    const ClockCase& c = GetParam();
    SimClock clock(c.start);
    clock.advance_to(c.after_us);
    const DateTime t = clock.local_time();
    EXPECT_EQ(t.year, c.want.year);
    EXPECT_EQ(t.month, c.want.month);
    EXPECT_EQ(t.day, c.want.day);
    EXPECT_EQ(t.hour, c.want.hour);
    EXPECT_EQ(t.minute, c.want.minute);
    EXPECT_EQ(t.second, c.want.second);
    EXPECT_EQ(t.hundredths, c.want.hundredths);
    EXPECT_EQ(t.weekday, c.weekday);
}

// Fractions are cut, not rounded: 123456 us is 12.3 hundredths and gives 12. Carries ripple
// upward: 59.95 s plus 60000 us is 60.01 s, hence minute 31, second 0, hundredth 1. 365 days
// normally reach the same date one weekday later, but end a day short when 29 February lies
// between, as from 1995-07-15 to 1996-07-14. The names become test names, so they must be unique
// and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Calendar, SimClockDate,
    ::testing::Values(
        ClockCase{"start_unchanged", at(1994, 7, 15, 9, 30, 0, 0), 0, at(1994, 7, 15, 9, 30, 0, 0), 5},
        ClockCase{"hundredths", at(1994, 7, 15, 9, 30, 0, 0), 123456, at(1994, 7, 15, 9, 30, 0, 12), 5},
        ClockCase{"hundredths_carry", at(1994, 7, 15, 9, 30, 59, 95), 60000, at(1994, 7, 15, 9, 31, 0, 1), 5},
        ClockCase{"midnight", at(1994, 7, 15, 23, 59, 59, 99), 10000, at(1994, 7, 16, 0, 0, 0, 0), 6},
        ClockCase{"just_before_midnight", at(1994, 7, 15, 23, 59, 59, 0), 999999, at(1994, 7, 15, 23, 59, 59, 99), 5},
        ClockCase{"thirty_day_month", at(1994, 4, 30, 23, 0), 3600 * us_per_s, at(1994, 5, 1), 0},
        ClockCase{"thirty_one_day_month", at(1994, 1, 31, 12), us_per_day, at(1994, 2, 1, 12), 2},
        ClockCase{"no_31st_of_june", at(1994, 6, 30), us_per_day, at(1994, 7, 1), 5},
        ClockCase{"new_year", at(1999, 12, 31, 23, 59, 59, 50), 500000, at(2000, 1, 1), 6},
        ClockCase{"leap_1996", at(1996, 2, 28), us_per_day, at(1996, 2, 29), 4},
        ClockCase{"leap_day_ends", at(1996, 2, 29), us_per_day, at(1996, 3, 1), 5},
        ClockCase{"common_year_1995", at(1995, 2, 28), us_per_day, at(1995, 3, 1), 3},
        ClockCase{"century_not_leap_1900", at(1900, 2, 28), us_per_day, at(1900, 3, 1), 4},
        ClockCase{"four_hundred_leap_2000", at(2000, 2, 28), us_per_day, at(2000, 2, 29), 2},
        ClockCase{"century_not_leap_2100", at(2100, 2, 28), us_per_day, at(2100, 3, 1), 1},
        ClockCase{"before_1970", at(1969, 12, 31, 23, 59, 59), us_per_s, at(1970, 1, 1), 4},
        ClockCase{"weekday_1969", at(1969, 12, 31), 0, at(1969, 12, 31), 3},
        ClockCase{"past_2038", at(2038, 1, 19, 3, 14, 7), us_per_s, at(2038, 1, 19, 3, 14, 8), 2},
        ClockCase{"a_year_of_days", at(1994, 7, 15), 365 * us_per_day, at(1995, 7, 15), 6},
        ClockCase{"a_leap_year_of_days", at(1995, 7, 15), 365 * us_per_day, at(1996, 7, 14), 0}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

TEST(SimClockTest, MovesOnlyForward) {
    SimClock clock(at(1994, 7, 15));
    EXPECT_TRUE(clock.simulated());
    EXPECT_EQ(clock.now_us(), 0u);
    clock.advance_to(5000);
    // Already behind the 5000 reached, so the clock must stay put.
    clock.advance_to(100);
    EXPECT_EQ(clock.now_us(), 5000u);
}

TEST(SimClockTest, WeekdayCyclesThroughAWeek) {
    SimClock clock(at(1994, 7, 10));  // a Sunday
    // Day 0 checks the start itself, day 14 the second return to Sunday.
    for (int d = 0; d < 15; ++d) {
        clock.advance_to(d * us_per_day);
        EXPECT_EQ(clock.local_time().weekday, d % 7) << "day " << d;
    }
}

TEST(RealClockTest, IsMonotonicAndGivesAPlausibleDate) {
    RealClock clock;
    EXPECT_FALSE(clock.simulated());
    const uint64_t a = clock.now_us();
    clock.advance_to(a + us_per_day);  // a real clock ignores it
    const uint64_t b = clock.now_us();
    // The times are unsigned: if the clock ran back, b - a below would wrap to a huge number.
    EXPECT_GE(b, a);
    EXPECT_LT(b - a, us_per_day);
    const DateTime t = clock.local_time();
    EXPECT_GE(t.year, 2020);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
    EXPECT_TRUE(t.hundredths >= 0 && t.hundredths <= 99);
    EXPECT_TRUE(t.weekday >= 0 && t.weekday <= 6);
}

TEST(MachineClockTest, DefaultsToARealClockAndTakesTheOneSet) {
    set_clock(nullptr);
    EXPECT_FALSE(clock().simulated());
    SimClock sim(at(1994, 7, 15));
    set_clock(&sim);
    EXPECT_EQ(&clock(), &sim);
    // `sim` dies at the end of this test, so the shared pointer must let go of it first.
    set_clock(nullptr);
}

}  // namespace
}  // namespace pc
