// The question series: which data file the rooms ask from.
#pragma once

#include "door/state.h"

constexpr int series_text_size = 20;  // 19 characters and the terminator

struct QuestionSeries {
    char display_name[series_text_size];
    char file_name[series_text_size];
};

extern QuestionSeries current_series;

// Set by the sysop's chat and DOS shell, which overwrite the caller's screen.
extern Flag screen_disturbed;

void select_series();
