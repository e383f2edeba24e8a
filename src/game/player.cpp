// SPDX-License-Identifier: MIT
#include "game/player.h"

#include <cstdio>
#include <cstring>

#include "game/config.h"
#include "game/menu.h"
#include "game/questions.h"
#include "game/rooms.h"
#include "monitor/clock_text.h"
#include "pc/dos/crt.h"
#include "pc/core/machine.h"
#include "pc/core/services.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "pc/core/state_reset.h"

uint32_t player_record_number = 0;
Flag played_today = 0;

namespace {

constexpr const char* player_file_name = "qzuser.fil";

// Byte offsets and widths of a PlayerRecord.
constexpr int name_offset = 0, name_width = 26;
constexpr int number_offset = 26, number_width = 5;
constexpr int date_offset = 31, date_width = 8;
constexpr int separator_offset = 39;
constexpr int points_offset = 40, points_width = 26;
constexpr int points_read_width = 25;  // bytes 40-64 are read back
constexpr int reserved_offset = 66, reserved_width = 7;
constexpr int position_offset = 73, position_width = 5;
constexpr int position_read_width = 4;  // bytes 73-76 are read back
constexpr int end_mark_offset = 78;
constexpr int line_end_offset = 79;
constexpr char end_mark = 'Q';
// The end of every place a record may ever take. A new player's append
// locks from the end of the records its search has read to here: two
// appends always meet, while the records before stay free for the saves.
constexpr long whole_file = 0xFFFFFFFFL;
// Every node opens the file beside the others; the locks keep them apart.
constexpr uint8_t shared_read = pc::open_mode::access_read | pc::open_mode::share_deny_none;
constexpr uint8_t shared_update = pc::open_mode::access_read_write | pc::open_mode::share_deny_none;

constexpr uint32_t error_pause_ms = 2000;

// ColorTable entries.
constexpr int color_off = 0;
constexpr int color_blink_red = 1;
// term_color entries.
constexpr int term_yellow = 14;
constexpr int term_white = 15;

constexpr int points_text_size = points_read_width + 1;
char points_text[points_text_size] = "";

uint32_t leading_number(const uint8_t* field, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(field[i] - '0');
        if (value > UINT32_MAX) value = UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

// A number field: digits, a NUL, blanks, and a NUL in the last byte (a
// number too wide for the field keeps only its digits).
void number_field(uint8_t* field, int width, uint32_t n) {
    char digits[12];
    const int d = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(n));
    for (int i = 0; i < width; ++i) field[i] = ' ';
    std::memcpy(field, digits, static_cast<size_t>(d < width ? d : width));
    if (d < width) field[d] = '\0';
    if (d < width - 1) field[width - 1] = '\0';
}

// The points field: digits, then NUL to the end of the field.
void points_field(uint8_t* field, uint32_t points) {
    std::memset(field, 0, points_width);
    std::snprintf(reinterpret_cast<char*>(field), points_width, "%u", static_cast<unsigned>(points));
}

void pause_then(uint32_t ms) { pc::sleep_ms(ms); }

int player_file = -1;  // read handle of the log-in, or -1

void open_error_screen() {
    term_cls();
    term_goto(12, 20);
    term_ansi(ColorTable[color_blink_red]);
    term_ansi("ERROR");
    term_ansi(ColorTable[color_off]);
    term_goto(12, 27);
    term_ansi("opening file!! Please notify SysOp!");
    pause_then(error_pause_ms);
}

void welcome_back() {
    term_ansi(ColorTable[color_off]);
    term_cls();
    term_color(term_yellow);
    term_goto(4, 16);
    term_ansi("Quorvath Trivia Door");
    term_goto(5, 25);
    term_ansi("running on another Great BBS:");
    term_color(term_white);
    term_goto(7, 31);
    term_ansi(board_name);
    term_color(term_yellow);
    term_goto(10, 23);
    term_ansi(sysop_name);
    term_ansi(" would like to");
    term_color(term_white);
    term_goto(11, 23);
    term_ansi("WELCOME Back,");
    term_color(term_yellow);
    term_goto(11, 37);
    term_puts(caller.full_name);
    term_color(term_white);
    term_goto(13, 21);
    term_puts("Your current point total is: ");
    term_color(term_yellow);
    term_goto(13, 50);
    term_puts(points_text);
}

// Appends the caller's first record right after the last whole record; a
// partial record at the end of the file is overwritten, never anyone's. An
// append the disk takes only in part is cut back to the whole records.
bool append_new_player(int file) {
    const long size = pc::crt_lseek(file, 0, pc::seek_origin::end);
    if (size < 0) return false;
    const uint32_t whole = static_cast<uint32_t>(size / player_record_size);
    uint8_t rec[player_record_size];
    std::memset(rec, 0, sizeof rec);
    std::memcpy(rec + name_offset, caller.full_name, std::strlen(caller.full_name));
    number_field(rec + number_offset, number_width, whole + 1);
    std::memcpy(rec + date_offset, start_date, date_width);
    rec[separator_offset] = ' ';
    std::memcpy(rec + points_offset, "0000", 4);
    std::memset(rec + reserved_offset, 0, reserved_width);
    std::memcpy(rec + position_offset, "0   ", 4);
    rec[position_offset + 4] = '\0';
    rec[end_mark_offset] = end_mark;
    rec[line_end_offset] = '\r';
    rec[line_end_offset + 1] = '\n';
    const long at = static_cast<long>(whole) * player_record_size;
    if (pc::crt_lseek(file, at, pc::seek_origin::start) != at) return false;
    if (pc::crt_write(file, rec, player_record_size) != player_record_size || pc::crt_commit(file) != 0) {
        pc::crt_chsize(file, at);
        return false;
    }
    player_record_number = whole + 1;
    return true;
}

void new_player(bool appended) {
    term_cls();
    term_goto(12, 20);
    term_color(term_white);
    term_ansi("WELCOME To The Zelphar,");
    term_goto(12, 43);
    term_color(term_yellow);
    term_puts(caller.full_name);
    if (!appended) {
        term_goto(14, 20);
        term_puts("ERROR saving your player record!! Please notify SysOp!");
        pause_then(error_pause_ms);
    }
    term_goto(21, 17);
    term_press_enter();
    input_buffer[0] = '\0';
}

// Whether a record is the caller's: the name, then the NUL that ends it.
bool is_callers_record(const uint8_t* rec, const char* name, size_t len) {
    return len < static_cast<size_t>(name_width) && std::memcmp(rec + name_offset, name, len) == 0 &&
           rec[name_offset + len] == '\0';
}

// Whole records the last search read, counted from the file's start.
uint32_t records_read = 0;

// Searches the records from place first + 1 on and fills the values of
// the first of them that is the caller's.
bool find_from(const char* name, uint32_t first) {
    records_read = first;
    if (player_file < 0) return false;
    const size_t len = std::strlen(name);
    if (len >= static_cast<size_t>(name_width)) return false;
    const long at = static_cast<long>(first) * player_record_size;
    if (pc::crt_lseek(player_file, at, pc::seek_origin::start) != at) return false;
    uint8_t rec[player_record_size];
    while (pc::crt_read(player_file, rec, player_record_size) == player_record_size) {
        ++records_read;
        // The stored name must end where the caller's does: AL is not ALBERT.
        if (!is_callers_record(rec, name, len)) continue;
        // The record is addressed by its place in the file, which is the
        // number it holds in every file this door writes.
        player_record_number = records_read;
        std::memcpy(points_text, rec + points_offset, points_read_width);
        points_text[points_read_width] = '\0';
        player_points = leading_number(rec + points_offset, points_read_width);
        question_position = static_cast<int16_t>(leading_number(rec + position_offset, position_read_width));
        played_today = std::memcmp(rec + date_offset, start_date, date_width) == 0 ? 1 : 0;
        return true;
    }
    return false;
}

}  // namespace

bool player_find(const char* name) { return find_from(name, 0); }

void already_played_notice() {
    term_goto(19, 18);
    term_ansi(ColorTable[color_blink_red]);
    term_ansi("SORRY");
    term_ansi(ColorTable[color_off]);
    term_goto(19, 25);
    term_ansi("you have already taken your turn today!!!");
    pause_then(error_pause_ms);
    test_done = 1;
    practice_done = 1;
}

void player_login() {
    player_file = pc::crt_open(player_file_name, shared_read);
    bool error_shown = false;
    if (player_file < 0) {
        open_error_screen();
        error_shown = true;
    }
    player_points = 0;
    question_position = 0;
    // A returning player is found without a lock: records are only ever
    // appended whole after the others, and a name never changes.
    bool found = player_find(caller.full_name);
    bool appended = false;
    if (!found) {
        // Only the append is one step for all nodes: two new players never
        // get the same number or the same place. Records another node added
        // since the search are read under the lock, the caller's own among
        // them when the same caller came in twice. A node that holds the
        // end of the file past the wait leaves this one adding nothing.
        const uint32_t searched = records_read;
        const long tail = static_cast<long>(searched) * player_record_size;
        int append_file = pc::crt_open_always(player_file_name, shared_update);
        if (append_file >= 0 && pc::crt_lock(append_file, tail, whole_file - tail) != 0) {
            if (!error_shown) open_error_screen();
            pc::crt_close(append_file);
            append_file = -1;
        }
        // The very first call has made the file by now.
        if (player_file < 0) player_file = pc::crt_open(player_file_name, shared_read);
        found = find_from(caller.full_name, searched);
        if (!found) {
            player_record_number = 0;
            appended = append_file >= 0 && append_new_player(append_file);
        }
        if (append_file >= 0) pc::crt_close(append_file);  // its lock goes with it
    }
    if (player_file >= 0) pc::crt_close(player_file);
    player_file = -1;

    if (found) {
        welcome_back();
        if (on(played_today)) already_played_notice();
        input_buffer[0] = '\0';
        term_goto(22, 25);
        term_press_enter();
    } else {
        new_player(appended);
    }
}

bool player_save_result() {
    if (player_record_number == 0) return false;
    const int file = pc::crt_open(player_file_name, shared_update);
    if (file < 0) return false;
    // The record is read, changed and written back whole under its own lock:
    // a crash leaves the old record or the new, and another node's save of
    // its own record goes on beside it.
    const long base = static_cast<long>(player_record_number - 1) * player_record_size;
    uint8_t rec[player_record_size];
    bool ok = pc::crt_lock(file, base, player_record_size) == 0 &&
              pc::crt_lseek(file, base, pc::seek_origin::start) == base &&
              pc::crt_read(file, rec, player_record_size) == player_record_size &&
              is_callers_record(rec, caller.full_name, std::strlen(caller.full_name));
    if (ok) {
        std::memcpy(rec + date_offset, start_date, date_width);
        rec[separator_offset] = ' ';
        points_field(rec + points_offset, player_points);
        number_field(rec + position_offset, position_width,
                     static_cast<uint32_t>(question_position < 0 ? 0 : question_position));
        ok = pc::crt_lseek(file, base, pc::seek_origin::start) == base &&
             pc::crt_write(file, rec, player_record_size) == player_record_size && pc::crt_commit(file) == 0;
    }
    if (pc::crt_close(file) != 0) ok = false;
    return ok;
}

namespace {

void player_reset() {
    player_record_number = 0;
    played_today = 0;
    player_file = -1;
    records_read = 0;
    std::memset(points_text, 0, sizeof points_text);
}

const pc::ResetEntry player_reset_entry{pc::ResetRank::door, player_reset};

}  // namespace
