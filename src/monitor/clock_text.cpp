// SPDX-License-Identifier: MIT
#include "monitor/clock_text.h"

#include "pc/core/cpu.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"
#include <cstring>

char start_date[date_text_size] = "";
char current_time[time_text_size] = "";
char door_start_time[time_text_size] = "";

namespace {

constexpr int years_per_century = 100;

// Two decimal digits; a value past 99 keeps its last two.
char* two_digits(char* out, int value) {
    if (value < 0) value = 0;
    value %= 100;
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

// "AA?BB?CC" and the terminator.
void three_pairs(char* buffer, int a, int b, int c, char separator) {
    char* p = two_digits(buffer, a);
    *p++ = separator;
    p = two_digits(p, b);
    *p++ = separator;
    p = two_digits(p, c);
    *p = '\0';
}

}  // namespace

void clock_time_text(char* buffer) {
    pc::Regs r;
    r.ax = static_cast<uint16_t>(pc::dos_fn::get_time << 8);
    pc::int86(pc::vec_dos, r);
    three_pairs(buffer, r.ch(), r.cl(), r.dh(), ':');
}

// The year's last two digits: the year minus 1900 before 2000 and minus
// 2000 from 2000 on, and past 2099 still the last two digits.
void clock_date_text(char* buffer) {
    pc::Regs r;
    r.ax = static_cast<uint16_t>(pc::dos_fn::get_date << 8);
    pc::int86(pc::vec_dos, r);
    three_pairs(buffer, r.dh(), r.dl(), r.cx % years_per_century, '/');
}

namespace {

void clock_text_reset() {
    std::memset(start_date, 0, sizeof start_date);
    std::memset(current_time, 0, sizeof current_time);
    std::memset(door_start_time, 0, sizeof door_start_time);
}

const pc::ResetEntry clock_text_reset_entry{pc::ResetRank::door, clock_text_reset};

}  // namespace
