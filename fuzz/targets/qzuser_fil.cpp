// SPDX-License-Identifier: MIT
// qzuser.fil: a caller's name, a result to save and the file (input: the
// name's length and bytes, four bytes of points, two of the question
// position, then the file). The log-in finds the first whole record of
// exactly that name, or appends a well-formed record right after the last
// whole one; the save changes only the record's date, points and position;
// the next log-in reads back what was saved. No other byte of the file
// ever changes.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "game/player.h"
#include "game/questions.h"
#include "game/rooms.h"
#include "monitor/clock_text.h"
#include "pc/bios/keyboard.h"
#include "pc/core/services.h"

namespace {

constexpr char file_name[] = "qzuser.fil";
constexpr size_t name_max = 25;
constexpr size_t points_bytes = 4, position_bytes = 2;
constexpr int position_max = 9999;  // the field keeps four digits
constexpr int enter_keys = 4;       // more than the log-in's prompts take

// Byte places of a record.
constexpr size_t number_at = 26, number_width = 5;
constexpr size_t date_at = 31, date_width = 8;
constexpr size_t points_at = 40, points_width = 26;
constexpr size_t position_at = 73, position_width = 5;
constexpr size_t end_at = 78;
constexpr char record_end[] = "Q\r\n";
constexpr char new_points[] = "0000";       // then NUL bytes
constexpr char new_position[] = "0   ";     // the digit, three blanks, a NUL
constexpr size_t saved_first = date_at, saved_last = points_at + points_width - 1;

bool holds_name(const uint8_t* rec, const std::string& name) {
    return std::memcmp(rec, name.data(), name.size()) == 0 && rec[name.size()] == '\0';
}

void log_in() {
    pc::keyboard::reset();
    for (int i = 0; i < enter_keys; ++i) pc::keyboard::push(pc::key::enter);
    player_login();
}

uint32_t field_number(const std::string& rec, size_t at, size_t width) {
    uint32_t n = 0;
    for (size_t i = 0; i < width && rec[at + i] >= '0' && rec[at + i] <= '9'; ++i) n = n * 10 + (rec[at + i] - '0');
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzz::check;
    if (size < 1) return 0;
    const size_t name_len = data[0] % (name_max + 1);
    if (size < 1 + name_len + points_bytes + position_bytes) return 0;
    std::string name(reinterpret_cast<const char*>(data + 1), name_len);
    name = name.substr(0, std::strlen(name.c_str()));  // up to a NUL, as the door holds it
    const uint8_t* p = data + 1 + name_len;
    const uint32_t points = static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
    const int16_t position = static_cast<int16_t>((p[4] | p[5] << 8) % (position_max + 1));
    const uint8_t* file = p + points_bytes + position_bytes;
    const size_t file_size = size - (file - data);
    const size_t whole = file_size / player_record_size;

    fuzz::boot_node();
    fuzz::reset_door();
    std::strcpy(caller.full_name, name.c_str());
    static const uint8_t nothing = 0;
    fuzz::put_file(file_name, file_size ? file : &nothing, file_size);
    player_record_number = 0;
    log_in();

    const std::string before(reinterpret_cast<const char*>(file), file_size);
    std::string after = fuzz::get_file(file_name);
    size_t first_match = 0;
    for (size_t r = 1; r <= whole && !first_match; ++r)
        if (holds_name(file + (r - 1) * player_record_size, name)) first_match = r;
    if (first_match) {
        check(player_record_number == first_match, "the log-in takes the first record of the name");
        check(after == before, "finding a record changes nothing");
    } else {
        const size_t at = whole * player_record_size;
        check(player_record_number == whole + 1, "a new player's number follows the last whole record");
        check(after.size() == at + player_record_size, "the new record goes right after the last whole one");
        check(after.compare(0, at, before, 0, at) == 0, "no other record changes");
        const std::string rec = after.substr(at);
        check(holds_name(reinterpret_cast<const uint8_t*>(rec.data()), name), "the new record holds the name");
        check(field_number(rec, number_at, number_width) == whole + 1, "the new record holds its number");
        check(rec.compare(date_at, date_width, start_date) == 0, "the new record holds today's date");
        check(rec.compare(points_at, sizeof new_points, std::string(new_points, sizeof new_points)) == 0,
              "a new player has 0000 points");
        check(rec.compare(position_at, position_width, std::string(new_position, sizeof new_position)) == 0,
              "a new player is at 0");
        check(rec.compare(end_at, sizeof record_end - 1, record_end) == 0, "the record ends in Q and CR LF");
    }

    const size_t number = player_record_number;
    const size_t base = (number - 1) * player_record_size;
    const std::string unsaved = after;
    player_points = points;
    question_position = position;
    check(player_save_result(), "the result is saved");
    after = fuzz::get_file(file_name);
    check(after.size() == unsaved.size(), "saving does not change the file's length");
    for (size_t i = 0; i < after.size(); ++i) {
        const bool saved_byte = i >= base + saved_first && i <= base + saved_last;
        const bool position_byte = i >= base + position_at && i < base + position_at + position_width;
        if (!saved_byte && !position_byte && after[i] != unsaved[i]) check(false, "saving changes only its fields");
    }

    log_in();
    check(player_record_number == number, "the next log-in finds the same record");
    check(player_points == points, "the points read back as saved");
    check(question_position == position, "the question position reads back as saved");
    check(on(played_today), "a result saved today means played today");
    check(fuzz::get_file(file_name) == after, "logging in again changes nothing");
    return 0;
}
