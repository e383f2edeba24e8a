// SPDX-License-Identifier: MIT
// Reading PCBOARD.SYS and writing it back. The file is held with all
// sharing denied for the whole call, so the board cannot change it under
// the door, and gets the whole record back at exit.
#include "door/pcboard.h"

#include <cstring>

#include "screen/local_screen.h"
#include "door/dropfile_text.h"
#include "pc/dos/crt.h"
#include "pc/core/services.h"

uint16_t read_pcboard_sys(const char* path) {
    const char* name = path ? path : "";
    const int handle =
        name[0] ? pc::crt_open(name, pc::open_mode::access_read_write | pc::open_mode::share_deny_all) : -1;
    if (handle < 0) {
        local_file_error(file_error_open, name);
        return 1;
    }
    // Bytes past the end of a short file stay zeros, in memory and, after
    // the write-back, in the file.
    std::memset(pcboard_record, 0, sizeof pcboard_record);
    const int count = pc::crt_read(handle, pcboard_record, pcboard_record_size);
    if (count <= 0 || pc::crt_lseek(handle, 0, pc::seek_origin::start) != 0 || !pcboard_holds_caller(count)) {
        pc::crt_close(handle);
        local_file_error(file_error_read, name);
        return 1;
    }
    drop_file_handle = handle;
    pcboard_decode();
    return 0;
}

bool pcboard_write_back() {
    if (drop_file_handle < 0) return false;
    if (pc::crt_lseek(drop_file_handle, 0, pc::seek_origin::start) != 0) return false;
    return pc::crt_write(drop_file_handle, pcboard_record, pcboard_record_size) == pcboard_record_size;
}
