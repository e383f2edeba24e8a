// SPDX-License-Identifier: MIT
#include "monitor/clock_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/dos/dos.h"
#include "pc/core/services.h"
#include "test_names.h"

namespace {

// Checks the texts made from the DOS date and time, MM/DD/YY and HH:MM:SS. A table row fixes a
// moment, the test starts a simulated clock there, puts the DOS handler on its vector and then
// asks for both texts. The clock and the vector have to be in place before the two calls.
struct ClockCase {
    int year, month, day, hour, minute, second;
    const char* date;
    const char* time;
};

class ClockTextTest : public ::testing::TestWithParam<ClockCase> {
protected:
    // The test body's clock is a local variable that is gone by now, so the pointer to it must not
    // stay registered.
    void TearDown() override { pc::set_clock(nullptr); }
};

TEST_P(ClockTextTest, DosDateAndTimeAsTwoDigitTexts) {
    const ClockCase& c = GetParam();
    pc::DateTime start;
    start.year = c.year;
    start.month = c.month;
    start.day = c.day;
    start.hour = c.hour;
    start.minute = c.minute;
    start.second = c.second;
    pc::SimClock clock(start);
    pc::set_clock(&clock);
    pc::set_vector(pc::vec_dos, pc::dos::handler);

    char date[date_text_size];
    char time[time_text_size];
    // With no zero byte in the buffers beforehand, a text that lacks its terminator cannot pass by
    // luck.
    std::memset(date, 'X', sizeof date);
    std::memset(time, 'X', sizeof time);
    clock_date_text(date);
    clock_time_text(time);
    EXPECT_STREQ(date, c.date);
    EXPECT_STREQ(time, c.time);
}

INSTANTIATE_TEST_SUITE_P(Table, ClockTextTest,
                         ::testing::Values(ClockCase{1994, 7, 15, 9, 5, 7, "07/15/94", "09:05:07"},
                                           ClockCase{1999, 12, 31, 23, 59, 59, "12/31/99", "23:59:59"},
                                           ClockCase{2000, 1, 1, 0, 0, 0, "01/01/00", "00:00:00"},
                                           ClockCase{2026, 10, 3, 14, 30, 0, "10/03/26", "14:30:00"},
                                           // Past 2099 the year keeps its last two digits.
                                           ClockCase{2105, 3, 4, 12, 0, 1, "03/04/05", "12:00:01"}),
                         [](const ::testing::TestParamInfo<ClockCase>& i) {
                             const ClockCase& c = i.param;
                             char name[32];
                             // GoogleTest takes only letters, digits and underscores in a name, so
                             // the moment is written as 1994_07_15_090507: 17 characters, which
                             // fit with room to spare.
                             std::snprintf(name, sizeof name, "%04d_%02d_%02d_%02d%02d%02d", c.year, c.month, c.day,
                                           c.hour, c.minute, c.second);
                             return std::string(name);
                         });

}  // namespace
