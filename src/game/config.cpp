// SPDX-License-Identifier: MIT
#include "game/config.h"

#include "pc/dos/crt.h"
#include "pc/core/machine.h"
#include "terminal/output.h"
#include "pc/core/state_reset.h"
#include <cstring>

char board_name[board_name_size] = "";
char sysop_name[sysop_name_size] = "";

namespace {

constexpr const char* config_file_name = "branx.cfg";
constexpr const char* config_missing_text = "ERROR!!  Config File NOT Found";
constexpr uint32_t config_missing_pause_ms = 2000;

// Characters of the file that are read, after line-end translation; the
// rest of a longer file is ignored.
constexpr int config_text_limit = 239;

// Characters kept of each line: the buffers also hold the blank and the end.
constexpr int board_name_chars = board_name_size - 2;
constexpr int sysop_name_chars = sysop_name_size - 2;

constexpr char line_end = '\n';
constexpr char name_end = ' ';

// Copies the line that starts at `from` into `name`, cut to `limit`
// characters, and appends the blank. Returns where the next line starts,
// or null when this was the last line. A missing line leaves `name` empty.
const char* take_line(const char* from, char* name, int limit) {
    name[0] = 0;
    if (from == nullptr) return nullptr;
    int length = 0;
    const char* p = from;
    while (*p != 0 && *p != line_end) {
        if (length < limit) name[length++] = *p;
        ++p;
    }
    name[length++] = name_end;
    name[length] = 0;
    return *p == line_end ? p + 1 : nullptr;
}

}  // namespace

void read_config() {
    pc::CrtFile* f = pc::crt_fopen(config_file_name, "r");
    if (f == nullptr) {
        term_puts(config_missing_text);
        pc::sleep_ms(config_missing_pause_ms);
        return;
    }
    char text[config_text_limit + 1];
    int length = 0;
    int c;
    while (length < config_text_limit && (c = pc::crt_fgetc(f)) != -1) {
        text[length++] = static_cast<char>(c);
    }
    text[length] = 0;
    pc::crt_fclose(f);

    // An empty file holds no line; a last line without a line end still counts.
    const char* second = take_line(length > 0 ? text : nullptr, board_name, board_name_chars);
    if (second != nullptr && *second == 0) second = nullptr;
    take_line(second, sysop_name, sysop_name_chars);
}

namespace {

void config_reset() {
    std::memset(board_name, 0, sizeof board_name);
    std::memset(sysop_name, 0, sizeof sysop_name);
}

const pc::ResetEntry config_reset_entry{pc::ResetRank::door, config_reset};

}  // namespace
