// SPDX-License-Identifier: MIT
// PCBOARD.SYS: the record read through DOS, decoded in the layout byte 114
// names, and written back. Every field of the caller ends within its
// width; a record of blanks where the caller belongs is refused; the
// write-back gives the file the record as it was read and leaves any
// bytes past it as they were.
#include <cstring>
#include <string>

#include "door/dropfile_text.h"
#include "door/pcboard.h"
#include "call/state.h"
#include "fuzz_support.h"
#include "pc/dos/crt.h"

namespace {

constexpr char file_name[] = "PCBOARD.SYS";
// Both offsets are inclusive, so the caller's name takes 20 bytes, 9 through 28.
constexpr int caller_first = 9, caller_last = 28;
constexpr int layout_mark_offset = 114;
constexpr uint8_t layout_mark = ':';

// Only bytes the input really has are looked at: a 12-byte input is judged on bytes 9 to 11, and
// one of 9 bytes or fewer counts as blank because the loop never runs.
bool blank_caller(const uint8_t* data, size_t size) {
    for (size_t i = caller_first; i <= caller_last && i < size; ++i)
        if (data[i] != ' ') return false;
    return true;
}

void check_caller() {
    using fuzz::check;
    using fuzz::terminated;
    check(terminated(caller.full_name, 25), "full_name ends within 25");
    check(terminated(caller.first_name, 15), "first_name ends within 15");
    check(terminated(caller.connect_speed, 5), "connect_speed ends within 5");
    check(terminated(caller.dte_speed, 5), "dte_speed ends within 5");
    check(terminated(caller.node, 2), "node ends within 2");
    check(terminated(caller.logon_time, 5), "logon_time ends within 5");
    check(terminated(caller.event_time, 5), "event_time ends within 5");
    check(caller.port <= 9, "the port is one digit");
    // The flag is the one the last read left, so this check means something only after a read that
    // succeeded.
    if (on(pcboard_float_layout)) check(caller.port <= 1, "the float layout names the first port or none");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzz::check;
    fuzz::boot_node();
    fuzz::reset_door();
    static const uint8_t nothing = 0;
    // put_file takes a null pointer as a request to remove the file, so an empty input passes a
    // real address with length 0 and leaves an empty file.
    fuzz::put_file(file_name, size ? data : &nothing, size);
    const uint16_t failed = read_pcboard_sys(file_name);
    check(failed == ((size == 0 || blank_caller(data, size)) ? 1 : 0),
          "the reader fails exactly on an empty record or one without a caller");
    if (failed) return 0;
    check(std::memcmp(pcboard_record, data, size < pcboard_record_size ? size : pcboard_record_size) == 0,
          "the record holds the file's first bytes");
    // A file of 114 bytes or fewer has no mark byte and so must come out as the float layout; 115
    // bytes ending in a colon is the shortest integer one.
    const bool integer = size > layout_mark_offset && data[layout_mark_offset] == layout_mark;
    check(on(pcboard_float_layout) == !integer, "byte 114 names the layout");
    check_caller();

    uint8_t as_read[pcboard_record_size];
    // Copied before the write-back, so the file is compared with the record as read even if
    // writing changes the global one.
    std::memcpy(as_read, pcboard_record, sizeof as_read);
    check(pcboard_write_back(), "the record is written back");
    pc::crt_close(drop_file_handle);
    drop_file_handle = -1;
    const std::string after = fuzz::get_file(file_name);
    check(after.size() == (size > pcboard_record_size ? size : pcboard_record_size),
          "the file keeps its length, or grows to one record");
    check(std::memcmp(after.data(), as_read, sizeof as_read) == 0, "the file's first bytes are the record");
    // Without this guard the unsigned subtraction would wrap for an input shorter than a record.
    if (size > pcboard_record_size)
        check(std::memcmp(after.data() + pcboard_record_size, data + pcboard_record_size,
                          size - pcboard_record_size) == 0,
              "the bytes past the record are as they were");
    return 0;
}
