// SPDX-License-Identifier: MIT
#include "pc/core/clock.h"

#include <time.h>

#include "pc/core/machine_internal.h"
#include "pc/core/state_reset.h"

namespace pc {

namespace {

constexpr int64_t seconds_per_day = 86400;
constexpr uint64_t us_per_hundredth = 10000;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
    // January and February count as months 10 and 11 of the year before, so a leap day falls at
    // the end of the counted year.
    y -= m <= 2;
    // Division truncates toward zero; the shift by 399 makes a negative year round down to its
    // 400-year era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The offset makes 1970-01-01 day 0: era 4, yoe 369 and doy 306 give 584388 + 135080 - 719468
    // = 0.
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil, with the same years that start in March.
void civil_from_days(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Taking out the leap days first keeps the last day of a leap year from spilling into the next
    // year.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

RealClock default_clock;
Clock* current = nullptr;

// The real clock, stepped after a hang-up, keeps real time again for the
// next machine from where it stood, so time never runs back.
void clock_reset() {
    default_clock.resume_real_time();
    current = nullptr;
}

const ResetEntry clock_reset_entry{ResetRank::core, clock_reset};

}  // namespace

RealClock::RealClock() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    origin_ns_ = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t RealClock::now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
    return (ns - origin_ns_) / 1000 + lead_us_;
}

void RealClock::advance_to(uint64_t us) {
    // A machine with no deadline at all is not moved to the end of time.
    constexpr uint64_t never = UINT64_MAX;
    // Until step_from_now has been called, a request to advance changes nothing.
    if (!stepping_ || us == never) return;
    const uint64_t now = now_us();
    // Only the gap is added, so a target already passed leaves the lead alone and time never goes
    // back.
    if (us > now) lead_us_ += us - now;
}

DateTime RealClock::local_time() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    constexpr uint64_t us_per_s = 1000000;
    constexpr long ns_per_us = 1000;
    constexpr long ns_per_s = 1000000000;
    ts.tv_sec += static_cast<time_t>(lead_us_ / us_per_s);
    ts.tv_nsec += static_cast<long>(lead_us_ % us_per_s) * ns_per_us;
    // Both parts are under one second, so a single carry is enough.
    if (ts.tv_nsec >= ns_per_s) {
        ts.tv_nsec -= ns_per_s;
        ++ts.tv_sec;
    }
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    DateTime dt;
    dt.year = t.tm_year + 1900;
    dt.month = t.tm_mon + 1;
    dt.day = t.tm_mday;
    dt.hour = t.tm_hour;
    dt.minute = t.tm_min;
    dt.second = t.tm_sec;
    dt.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    dt.weekday = t.tm_wday;
    return dt;
}

SimClock::SimClock(const DateTime& start)
    : start_epoch_s_(days_from_civil(start.year, start.month, start.day) * seconds_per_day +
                     start.hour * 3600 + start.minute * 60 + start.second),
      start_hundredths_(start.hundredths) {}

DateTime SimClock::local_time() {
    // Hundredths carry into seconds: a start at 95 with now_ at 70000 gives 102, one second more
    // and 2 hundredths.
    const uint64_t total_hundredths = static_cast<uint64_t>(start_hundredths_) + now_ / us_per_hundredth;
    const int64_t s = start_epoch_s_ + static_cast<int64_t>(total_hundredths / 100);
    int64_t days = s / seconds_per_day;
    int64_t rem = s % seconds_per_day;
    // Before 1970 the remainder is negative: s = -1 becomes day -1 at 86399 seconds, 23:59:59.
    if (rem < 0) {
        rem += seconds_per_day;
        --days;
    }
    DateTime dt;
    civil_from_days(days, dt.year, dt.month, dt.day);
    dt.hour = static_cast<int>(rem / 3600);
    dt.minute = static_cast<int>(rem % 3600 / 60);
    dt.second = static_cast<int>(rem % 60);
    dt.hundredths = static_cast<int>(total_hundredths % 100);
    // Adding 11, which is 4 + 7, keeps the sum positive for negative days: day -1 gives 10 % 7 =
    // 3, a Wednesday.
    dt.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    return dt;
}

void set_clock(Clock* c) {
    current = c;
    // The machine caches the clock and whether it is simulated; without this it would go on using
    // the old one.
    clock_changed();
}

Clock& clock() { return current ? *current : default_clock; }

}  // namespace pc
