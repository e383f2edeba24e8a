// SPDX-License-Identifier: MIT
// Question files: the player's place (the input's first two bytes) and
// the file (the rest), walked by question_read_next and shown with its
// mask. The walk goes to the next complete record or starts again at the
// first, never elsewhere; the record holds that record's bytes, each part
// terminated; the judged length is 1 to 28; showing it leaves the local
// cursor on the 80 x 25 screen.
#include <cstring>

#include "fuzz_support.h"
#include "game/questions.h"
#include "game/series.h"
#include "pc/bios/video.h"
#include "pc/core/services.h"

namespace {

constexpr uint8_t byte_ctrl_z = 0x1A;
constexpr size_t place_bytes = 2;

// Record n (from 1) is whole, and no Ctrl-Z (the end of the text,
// wherever it stands) comes before its last byte.
bool askable(const uint8_t* file, size_t size, long n) {
    if (n < 1) return false;
    const size_t end = static_cast<size_t>(n) * question_record_size;
    return end <= size && !std::memchr(file, byte_ctrl_z, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzz::check;
    if (size < place_bytes) return 0;
    fuzz::boot_node();
    fuzz::reset_door();
    const int16_t place = static_cast<int16_t>(data[0] | (data[1] << 8));
    const uint8_t* file = data + place_bytes;
    const size_t file_size = size - place_bytes;
    static const uint8_t nothing = 0;
    set_series(radio_series_name, radio_series_file);
    fuzz::put_file(radio_series_file, file_size ? file : &nothing, file_size);

    const int handle = question_open();
    check(handle >= 0, "the question file opens");
    question_position = place;
    QuestionRecord record;
    const bool got = question_read_next(handle, record);
    question_close(handle);

    const long next = place < INT16_MAX ? place + 1 : 1;
    const bool expected = askable(file, file_size, next) || askable(file, file_size, 1);
    check(got == expected, "a question comes exactly when the next or the first record is whole");
    if (!got) {
        check(question_position == place, "without a question the place stays");
        return 0;
    }
    check(question_position == (askable(file, file_size, next) ? next : 1),
          "the walk goes to the next record, or starts again at the first");
    const uint8_t* at = file + static_cast<size_t>(question_position - 1) * question_record_size;
    check(record.question[question_text_size] == '\0' && record.answer[answer_text_size] == '\0',
          "question and answer are terminated");
    check(std::memcmp(record.question, at, question_text_size) == 0 &&
              std::memcmp(record.answer, at + question_text_size, answer_text_size) == 0,
          "the record holds the file's bytes");

    const int judged = question_show(record);
    check(judged >= 1 && judged <= answer_text_size, "the judged length is 1 to 28");
    check(pc::video::cursor_row() >= 0 && pc::video::cursor_row() < pc::screen_rows &&
              pc::video::cursor_col() >= 0 && pc::video::cursor_col() < pc::screen_cols,
          "the local cursor stays on the screen");
    return 0;
}
