// SPDX-License-Identifier: MIT
// The caller's time limit, the board's event, and the time line.
#pragma once

#include <cstdint>

int16_t hhmm_minutes(const char* text);
int16_t minutes_in_door();
int16_t time_left();
void time_check();
int16_t minutes_to_event();
void event_adjust();
int16_t float_layout_minutes();
void show_time_status();
