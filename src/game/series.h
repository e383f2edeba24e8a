// SPDX-License-Identifier: MIT
// The question series: which data file the rooms ask from, and the screen
// on which the player picks one.
#pragma once

#include "call/state.h"

constexpr int series_text_size = 20;  // 19 characters and the terminator

struct QuestionSeries {
    char display_name[series_text_size];
    char file_name[series_text_size];
};

extern QuestionSeries current_series;

// The game's series: display name and question data file.
constexpr const char* tv_series_name = "TV Series";
constexpr const char* tv_series_file = "BRANXTV.DAT";
constexpr const char* radio_series_name = "RADIO Series";
constexpr const char* radio_series_file = "BRANX.DAT";

// Sets current_series; longer texts are cut to 19 characters.
void set_series(const char* display_name, const char* file_name);

// The series box, until the player presses Q or the call must end. Ends
// the program itself (exit code 1) when exit_requested is found right
// after its prompt.
void select_series();
