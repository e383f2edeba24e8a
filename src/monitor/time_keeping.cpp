// SPDX-License-Identifier: MIT
#include "monitor/time_keeping.h"

#include <cstdio>
#include <cstdlib>

#include "call/pcboard_record.h"
#include "call/state.h"
#include "monitor/clock_text.h"
#include "terminal/output.h"

namespace {

constexpr int minutes_per_hour = 60;
constexpr int minutes_per_day = 1440;
constexpr int warning_color = 12;
constexpr int time_line_size = 128;
constexpr int bracket_color = 14, used_color = 10, left_color = 12;

// The number in text[first] and text[first + 1], read as atoi reads it;
// characters past the terminator are never looked at.
int pair_value(const char* text, int first) {
    // Stops at a terminator before `first`: in "12" the minutes at index 3 count as 0.
    for (int i = 0; i < first; ++i)
        if (text[i] == '\0') return 0;
    char pair[3] = {text[first], '\0', '\0'};
    if (pair[0] != '\0') pair[1] = text[first + 1];
    return std::atoi(pair);
}

// A negative difference means midnight lies between: 00:10 after 23:50 gives 10 - 1430 = -1420,
// and adding 1440 makes 20. A span of a full day or more cannot be told from a shorter one.
int16_t minutes_between(const char* later, const char* earlier) {
    int d = hhmm_minutes(later) - hhmm_minutes(earlier);
    if (d < 0) d += minutes_per_day;
    return static_cast<int16_t>(d);
}

bool pcboard_integer_layout() { return caller.drop_kind == DropKind::pcboard && !on(pcboard_float_layout); }

}  // namespace

// Works by position, hours at index 0 and minutes at index 3, so the hours need two digits:
// "08:30" is 8 * 60 + 30 = 510. A null text gives 0.
int16_t hhmm_minutes(const char* text) {
    if (!text) return 0;
    return static_cast<int16_t>(pair_value(text, 0) * minutes_per_hour + pair_value(text, 3));
}

// Seconds do not count: the value goes up when the clock's minute changes.
int16_t minutes_in_door() {
    clock_time_text(current_time);
    return minutes_between(current_time, door_start_time);
}

int16_t time_left() { return static_cast<int16_t>(caller.minutes_left - minutes_in_door()); }

void time_check() {
    const int16_t t = time_left();
    // The record that goes back to the board always holds the time left.
    if (pcboard_integer_layout()) pcboard_put_word(t, pcboard_minutes_left);
    // Exactly 0 still lets the caller go on: with 30 minutes granted, time expires when the 31st
    // is counted.
    if (t < 0) {
        time_expired = 1;
        exit_requested = 1;
    }
}

// Uses current_time as last filled, without asking the clock. An event time already past today
// counts as tomorrow's.
int16_t minutes_to_event() { return minutes_between(caller.event_time, current_time); }

void event_adjust() {
    if (!on(caller.event_active) || on(caller.event_slide) || !pcboard_integer_layout()) return;
    const int16_t e = minutes_to_event();
    if (caller.minutes_left <= e) return;
    // Only lowers the limit: 60 minutes with an event 25 minutes away become 25, while 20 would
    // stay 20.
    caller.minutes_left = e;
    term_newline();
    term_color(warning_color);
    term_puts("Warning, Time adjusted due to upcoming event!");
}

int16_t float_layout_minutes() {
    clock_time_text(current_time);
    const int16_t d = minutes_between(current_time, caller.logon_time);
    // Counts from the logon, not from the door's start: 60 minutes allowed, a logon at 20:00 and a
    // clock at 20:25 leave 35.
    return static_cast<int16_t>(caller.time_allowed - d);
}

void show_time_status() {
    const int left = time_left();
    const int used = minutes_in_door() + caller.minutes_used_before;
    char line[time_line_size];
    if (on(ansi_enabled)) {
        std::snprintf(line, sizeof line, "%s(%s%d used, %s%d left%s) ", term_color_table[bracket_color],
                      term_color_table[used_color], used, term_color_table[left_color], left,
                      term_color_table[bracket_color]);
    } else {
        std::snprintf(line, sizeof line, "(%d used, %d left) ", used, left);
    }
    term_ansi(line);
}
