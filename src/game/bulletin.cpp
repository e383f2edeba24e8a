// SPDX-License-Identifier: MIT
#include "game/bulletin.h"

#include <cstdio>
#include <cstring>

#include "game/menu.h"
#include "game/player.h"
#include "game/rooms.h"
#include "pc/dos/crt.h"
#include "pc/core/machine.h"
#include "pc/core/services.h"
#include "terminal/output.h"

namespace {

constexpr const char* index_file_name = "index.hs";
constexpr const char* bulletin_file_name = "zemlok.hs";
// The two files are rewritten by one node at a time, from the reading of
// the list to the last write, under a lock kept in a file of its own.
constexpr const char* lock_file_name = "index.lck";
// Each file is written whole beside itself first; the lock makes these
// names the holder's alone.
constexpr const char* index_temp_name = "index.tmp";
constexpr const char* bulletin_temp_name = "zemlok.tmp";
constexpr long lock_offset = 0, lock_length = 1;
constexpr uint8_t lock_file_mode = pc::open_mode::access_read_write | pc::open_mode::share_deny_none;
constexpr int key_width = 6;
// A score of a million points or more has seven digits.
constexpr int wide_score_digits = 7;
constexpr int entry_blanks = 27;
constexpr uint32_t error_pause_ms = 2000;
constexpr int color_off = 0;

constexpr const char* title_lines[] = {
    "            QUORVATH Trivia Door                 \n",
    "            \xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "                 \n",
    "                        TOP ACADEMY SCORES                               \n",
};

int digit_run(const char* s) {
    int n = 0;
    while (s[n] >= '0' && s[n] <= '9') ++n;
    return n;
}

// Entries compare on their first six characters as text, as the list has
// always been kept. A score of seven or more digits would sort by its
// first six only and fall below smaller scores, so where either side has
// such a score the whole digit runs are compared as numbers.
int compare_keys(const char* a, const char* b) {
    const int da = digit_run(a);
    const int db = digit_run(b);
    if ((da >= wide_score_digits || db >= wide_score_digits) && da > 0 && db > 0) {
        if (da != db) return da < db ? -1 : 1;
        return std::strncmp(a, b, static_cast<size_t>(da));
    }
    return std::strncmp(a, b, key_width);
}

void score_text(uint32_t points, char* out, size_t n) {
    char digits[12];
    const int d = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(points));
    const char* zeros = d <= 4 ? "00" : d == 5 ? "0" : "";
    std::snprintf(out, n, "%s%s", zeros, digits);
}

// The bulletin's lock, taken when made and let go with its handle: at the
// end of the update, or before a pause that no other node should wait out.
class BulletinLock {
public:
    BulletinLock() {
        handle_ = pc::crt_open_always(lock_file_name, lock_file_mode);
        if (handle_ >= 0 && pc::crt_lock(handle_, lock_offset, lock_length) != 0) release();
    }
    ~BulletinLock() { release(); }
    BulletinLock(const BulletinLock&) = delete;
    BulletinLock& operator=(const BulletinLock&) = delete;
    bool held() const { return handle_ >= 0; }
    void release() {
        if (handle_ >= 0) pc::crt_close(handle_);
        handle_ = -1;
    }

private:
    int handle_ = -1;
};

// Every entry keeps a line of its own: one read without its line end (the
// damaged last line of a list, a piece of an over-long line) gets one.
const char* line_end_for(const char* slot) { return slot[0] && !std::strchr(slot, '\n') ? "\n" : ""; }

// Shown on the local screen, with nobody waiting on the lock meanwhile.
void list_unreadable() {
    pc::crt_fputs("\n\n\n       ERROR! File cannot be accessed!, Please notify SysOp!", pc::crt_stderr());
    pc::sleep_ms(error_pause_ms);
}

// A new version of a file, written under a name of its own beside the old
// one; a temporary file a killed node left there goes first.
pc::CrtFile* begin_replace(const char* temp_name) {
    if (pc::CrtFile* f = pc::crt_fopen(temp_name, "wx")) return f;
    if (pc::crt_errno() != pc::dos_error::file_exists || pc::crt_remove(temp_name) != 0) return nullptr;
    return pc::crt_fopen(temp_name, "wx");
}

// Brings a new version, all of it, to the disk; on failure it is removed.
bool on_disk(pc::CrtFile* f, const char* temp_name) {
    bool ok = !pc::crt_ferror(f) && pc::crt_commit(pc::crt_fileno(f)) == 0;
    if (pc::crt_fclose(f) != 0) ok = false;
    if (!ok) pc::crt_remove(temp_name);
    return ok;
}

// Puts a new version that is on the disk in the old one's place in one
// step: a crash at any moment leaves the old file or the new, never part
// of one. A link in the old one's place is replaced, not written through.
// On failure the old file stands.
bool put_in_place(const char* temp_name, const char* name) {
    if (pc::crt_rename(temp_name, name) == 0) return true;
    pc::crt_remove(temp_name);
    return false;
}

}  // namespace

void bulletin_sort(char table[][bulletin_line_size], int count) {
    char swap[bulletin_line_size];
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            if (compare_keys(table[i], table[j]) > 0) {
                std::memcpy(swap, table[i], bulletin_line_size);
                std::memcpy(table[i], table[j], bulletin_line_size);
                std::memcpy(table[j], swap, bulletin_line_size);
            }
        }
    }
}

bool bulletin_update() {
    term_ansi(ColorTable[color_off]);
    term_cls();
    term_goto(11, 9);
    term_puts("Please wait while I update the High Score Bulletin\n\r");
    if (!player_save_result()) {
        term_goto(13, 9);
        term_puts("ERROR!  Your result could not be saved, Please notify SysOp!\n\r");
        pc::sleep_ms(error_pause_ms);
    }

    BulletinLock lock;
    pc::CrtFile* in = lock.held() ? pc::crt_fopen(index_file_name, "r") : nullptr;
    if (!in) {
        lock.release();
        list_unreadable();
        return false;
    }
    char table[bulletin_slots][bulletin_line_size] = {};
    for (int slot = 0; slot < bulletin_slots; ++slot) {
        if (!pc::crt_fgets(table[slot], bulletin_line_size, in)) break;
    }
    // A list that could not be read to its end is not rewritten short.
    if (pc::crt_ferror(in)) {
        pc::crt_fclose(in);
        lock.release();
        list_unreadable();
        return false;
    }
    char score[16];
    score_text(player_points, score, sizeof score);
    std::snprintf(table[bulletin_slots - 1], bulletin_line_size, "%s%*s%s\n\r", score, entry_blanks, "",
                  caller.full_name);
    pc::crt_fclose(in);
    bulletin_sort(table, bulletin_slots);

    pc::CrtFile* out = begin_replace(index_temp_name);
    if (out) {
        for (int slot = bulletin_slots - 1; slot >= 1; --slot) {
            pc::crt_fprintf(out, "%s%s", table[slot], line_end_for(table[slot]));
        }
    }
    pc::CrtFile* bulletin = out ? begin_replace(bulletin_temp_name) : nullptr;
    if (bulletin) {
        for (const char* line : title_lines) pc::crt_fputs(line, bulletin);
        pc::crt_fputs(title_lines[1], bulletin);
        for (int slot = bulletin_slots - 1; slot >= 1; --slot) {
            pc::crt_fprintf(bulletin, "\r              %s%s", table[slot], line_end_for(table[slot]));
        }
    }
    // Both new versions are written before either goes to the disk, and
    // both are on the disk before either takes its place: the syncs follow
    // each other while every other node waits on the lock. The list still
    // takes its place before the bulletin that shows it.
    const bool list_ready = out && on_disk(out, index_temp_name);
    const bool bulletin_ready = bulletin && on_disk(bulletin, bulletin_temp_name);
    if (!list_ready || !put_in_place(index_temp_name, index_file_name)) {
        if (bulletin_ready) pc::crt_remove(bulletin_temp_name);
        pc::crt_fputs("\n\nError opening/writing File \"Index.hs\"", pc::crt_stdout());
        return false;
    }
    if (!bulletin_ready || !put_in_place(bulletin_temp_name, bulletin_file_name)) {
        pc::crt_fputs("\n\nError opening/writing File \"zemlok.hs\"", pc::crt_stdout());
        return false;
    }
    return true;
}
