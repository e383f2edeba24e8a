// SPDX-License-Identifier: MIT
// Question files of fixed 80-byte records (question 50, answer 28, CR LF),
// walked in order per player; masked answers and judging.
#pragma once

#include <cstdint>

constexpr int question_record_size = 80;
constexpr int question_text_size = 50;
constexpr int answer_text_size = 28;

struct QuestionRecord {
    char question[question_text_size + 1];
    char answer[answer_text_size + 1];
};

// Number of the record last asked to this player; 0 when none yet.
extern int16_t question_position;

// An open question file handle, or -1 when the file cannot be opened.
int question_open();
void question_close(int file);
// False when the file holds no complete record (the walk cannot go on).
bool question_read_next(int file, QuestionRecord& record);
int question_show(const QuestionRecord& record);
// The positions a guess must match: from the first through the last
// character the mask shows, at least 1.
int question_judged_length(const char* answer);
const char* guess_read();
bool answer_judge(const char* guess, const char* answer, int judged_length);
void question_not_found();
