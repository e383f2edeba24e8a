// SPDX-License-Identifier: MIT
#include "game/questions.h"

#include <cstring>

#include "game/menu.h"
#include "game/series.h"
#include "pc/bios/cp437.h"
#include "pc/dos/crt.h"
#include "pc/core/services.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "pc/core/state_reset.h"

int16_t question_position = 0;

namespace {

constexpr uint8_t end_of_file_mark = 26;  // Ctrl-Z

// Screen places of the question screen.
constexpr int question_row = 10, question_column = 9;
constexpr int mask_row = 13, mask_column = 10;
constexpr int guess_row = 15, guess_column = 10;
constexpr int not_found_row = 12, not_found_column = 25;

// ColorTable entries.
constexpr int color_question = 13;
constexpr int color_mask_letter = 14;

// Characters the mask shows as themselves, in the order they are tested.
constexpr char mask_symbols[] = "-?.@!$^%&()'\",:";

// The file's text is read this much at a time when looking for a Ctrl-Z.
constexpr unsigned scan_chunk_size = 2048;

// True when the file's first `length` bytes are all there and hold no
// Ctrl-Z: everything from the first Ctrl-Z on is past the end of the file.
bool text_reaches(int file, long length) {
    if (pc::crt_lseek(file, 0, pc::seek_origin::start) != 0) return false;
    uint8_t chunk[scan_chunk_size];
    for (long done = 0; done < length;) {
        const long left = length - done;
        const unsigned want = left < static_cast<long>(sizeof chunk) ? static_cast<unsigned>(left) : sizeof chunk;
        if (pc::crt_read(file, chunk, want) != static_cast<int>(want)) return false;
        if (std::memchr(chunk, end_of_file_mark, want)) return false;
        done += want;
    }
    return true;
}

// Reads record n (from 1). False when the end of the file, or a Ctrl-Z
// anywhere before it, comes before the record's last byte.
bool read_record(int file, int16_t n, uint8_t (&bytes)[question_record_size]) {
    const long offset = static_cast<long>(question_record_size) * (n - 1);
    if (!text_reaches(file, offset + question_record_size)) return false;
    if (pc::crt_lseek(file, offset, pc::seek_origin::start) != offset) return false;
    return pc::crt_read(file, bytes, question_record_size) == question_record_size;
}

// The code page's letters a caller can type count as letters: the mask hides
// them and the judged stretch reaches them, so CAFÉ is not right as CAFX.
bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || pc::cp437::is_typed_letter(c); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool is_mask_symbol(uint8_t c) { return c != 0 && std::strchr(mask_symbols, c) != nullptr; }

}  // namespace

int question_open() {
    return pc::crt_open(current_series.file_name, pc::open_mode::access_read | pc::open_mode::share_deny_none);
}

void question_close(int file) {
    if (file >= 0) pc::crt_close(file);
}

bool question_read_next(int file, QuestionRecord& record) {
    uint8_t bytes[question_record_size];
    const int16_t before = question_position;
    int16_t n = before < INT16_MAX ? static_cast<int16_t>(before + 1) : 1;
    if (!read_record(file, n, bytes)) {
        // Past the last complete record the walk starts again at the first.
        n = 1;
        if (!read_record(file, n, bytes)) {
            // No complete record at all: nothing can be asked, and the
            // player's place in the walk stays as it was.
            question_position = before;
            return false;
        }
    }
    question_position = n;
    std::memcpy(record.question, bytes, question_text_size);
    record.question[question_text_size] = '\0';
    std::memcpy(record.answer, bytes + question_text_size, answer_text_size);
    record.answer[answer_text_size] = '\0';
    return true;
}

// The stretch runs through the last shown character, so blanks and marks
// inside an answer do not leave its last letters unjudged.
int question_judged_length(const char* answer) {
    int judged = 0;
    for (int i = 0; i < answer_text_size && answer[i]; ++i) {
        const uint8_t c = static_cast<uint8_t>(answer[i]);
        if (is_letter(c) || is_digit(c) || is_mask_symbol(c)) judged = i + 1;
    }
    return judged > 0 ? judged : 1;
}

int question_show(const QuestionRecord& record) {
    term_ansi(ColorTable[color_question]);
    term_goto(question_row, question_column);
    term_ansi(record.question);
    for (int i = 0; i < answer_text_size; ++i) {
        term_goto(mask_row, mask_column + i);
        const uint8_t c = static_cast<uint8_t>(record.answer[i]);
        if (is_letter(c)) {
            term_ansi(ColorTable[color_mask_letter]);
            term_ansi("*");
        } else if (is_digit(c)) {
            term_ansi("#");
        } else if (is_mask_symbol(c)) {
            const char shown[2] = {static_cast<char>(c), '\0'};
            term_ansi(shown);
        }
        // Anything else shows nothing: the cell keeps what the frame left.
    }
    return question_judged_length(record.answer);
}

const char* guess_read() {
    term_goto(guess_row, guess_column);
    term_ansi("\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0\xB0"
              "  Enter your guess");
    term_goto(guess_row, guess_column);
    term_input_field(answer_text_size);  // the 28 cells of the field
    return input_buffer;
}

bool answer_judge(const char* guess, const char* answer, int judged_length) {
    // A guess shorter than the judged length meets an answer character
    // with its terminator and is wrong.
    for (int i = 0; i < judged_length; ++i) {
        if (guess[i] != answer[i]) return false;
    }
    return true;
}

void question_not_found() {
    term_cls();
    term_goto(not_found_row, not_found_column);
    term_puts("  Question file NOT found, Notify your SysOp!!! ");
    term_newline();
    term_press_enter();
}

namespace {

void questions_reset() { question_position = 0; }

const pc::ResetEntry questions_reset_entry{pc::ResetRank::door, questions_reset};

}  // namespace
