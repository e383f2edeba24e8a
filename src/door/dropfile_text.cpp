// SPDX-License-Identifier: MIT
// Reading a text drop file: the whole file into one buffer, then the
// layout walk of dropfile_lines.cpp. The file stays open for the call.
#include "door/dropfile_text.h"

#include <cstring>

#include "screen/local_screen.h"
#include "monitor/clock_text.h"
#include "pc/dos/crt.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"

int drop_file_handle = -1;

namespace {

constexpr uint8_t byte_ctrl_z = 0x1A;
constexpr int hhmm_chars = 5;

uint8_t dropfile_bytes[dropfile_read_limit];

}  // namespace

uint16_t read_text_dropfile(const char* path) {
    const char* name = path ? path : "";
    // Raw bytes, read and write access, other programs may open it too.
    const int handle =
        name[0] ? pc::crt_open(name, pc::open_mode::access_read_write | pc::open_mode::share_deny_none) : -1;
    if (handle < 0) {
        local_file_error(file_error_open, name);
        return 1;
    }
    const int count = pc::crt_read(handle, dropfile_bytes, dropfile_read_limit);
    // No bytes, or a text that ends before its first byte, tells nothing.
    if (count <= 0 || dropfile_bytes[0] == byte_ctrl_z) {
        pc::crt_close(handle);
        local_file_error(file_error_read, name);
        return 1;
    }
    drop_file_handle = handle;

    parse_text_dropfile(dropfile_bytes, count, caller.drop_kind);

    // The log-on time is the moment the door read the file.
    char now[time_text_size];
    clock_time_text(now);
    std::memcpy(caller.logon_time, now, hhmm_chars);
    caller.logon_time[hhmm_chars] = '\0';
    return 0;
}

namespace {

void dropfile_text_reset() {
    drop_file_handle = -1;
    std::memset(dropfile_bytes, 0, sizeof dropfile_bytes);
}

const pc::ResetEntry dropfile_text_reset_entry{pc::ResetRank::door, dropfile_text_reset};

}  // namespace
