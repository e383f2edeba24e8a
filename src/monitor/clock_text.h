// SPDX-License-Identifier: MIT
// The DOS clock as the door's texts: MM/DD/YY and HH:MM:SS.
#pragma once

constexpr int date_text_size = 9;  // MM/DD/YY and the terminator
constexpr int time_text_size = 9;  // HH:MM:SS and the terminator

extern char start_date[date_text_size];
extern char current_time[time_text_size];
extern char door_start_time[time_text_size];

void clock_time_text(char* buffer);
void clock_date_text(char* buffer);
