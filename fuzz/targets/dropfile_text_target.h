// SPDX-License-Identifier: MIT
// The text drop files' target, one per layout (CALLINFO.BBS, DORINFOx.DEF,
// GENERIC.SYS, DOOR32.SYS, DOOR.SYS): the bytes cut into lines
// and walked by the layout, then read again through DOS as door start-up
// reads the file. Every line lies inside the text; every field of the
// caller ends within its width and holds no line end; the file read
// through DOS gives what its first bytes give the pure form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "door/dropfile_text.h"
#include "call/state.h"
#include "fuzz_support.h"
#include "pc/dos/crt.h"

namespace fuzz {

constexpr uint8_t byte_lf = 0x0A;
constexpr uint8_t byte_ctrl_z = 0x1A;
constexpr char drop_file_name[] = "DROP.FIL";

inline void check_lines(const uint8_t* data, size_t size) {
    DropfileLines lines;
    cut_dropfile_lines(data, static_cast<int>(size), lines);
    check(lines.count >= 0 && lines.count <= dropfile_max_lines, "the lines kept are at most the layouts' 52");
    const uint8_t* after_last = data;
    for (int i = 0; i < lines.count; ++i) {
        const LineSpan& l = lines.line[i];
        check(l.length >= 0 && l.text >= after_last && l.text + l.length <= data + size,
              "each line lies in the text, after the one before");
        check(!std::memchr(l.text, byte_lf, static_cast<size_t>(l.length)), "no line holds a line feed");
        check(!std::memchr(l.text, byte_ctrl_z, static_cast<size_t>(l.length)), "no line goes past a Ctrl-Z");
        after_last = l.text + l.length;
    }
}

// A text field: ends within its width, and no line end in it.
inline bool text_field(const char* field, size_t size, size_t width) {
    return terminated(field, size, width) && !std::strchr(field, '\n');
}
template <size_t N>
bool text_field(const char (&field)[N], size_t width) {
    return text_field(field, N, width);
}

inline bool is_flag(Flag f) { return f == 0 || f == 1; }

inline void check_caller(DropKind kind) {
    check(text_field(caller.full_name, 25), "full_name ends within 25");
    check(text_field(caller.first_name, kind == DropKind::dorinfo ? 15 : 14), "first_name ends within its width");
    check(text_field(caller.city, 24), "city ends within 24");
    check(text_field(caller.connect_speed, 5), "connect_speed ends within 5");
    check(text_field(caller.dte_speed, 5), "dte_speed ends within 5");
    check(text_field(caller.node, 2), "node ends within 2");
    check(text_field(caller.security, 5), "security ends within 5");
    check(text_field(caller.logon_time, 5), "logon_time ends within 5");
    check(text_field(caller.event_time, 5), "event_time ends within 5");
    check(caller.port <= 9, "the port is one digit");
    check(is_flag(ansi_enabled) && is_flag(local_display) && is_flag(caller.error_corrected) &&
              is_flag(caller.printer_on) && is_flag(caller.page_bell) && is_flag(caller.caller_alarm),
          "every flag is on or off");
    if (kind != DropKind::dorinfo) {
        // The first name is the full name's first word, cut to 14.
        const size_t word = std::strcspn(caller.full_name, " ");
        const size_t expected = word < 14 ? word : 14;
        check(std::strlen(caller.first_name) == expected &&
                  std::strncmp(caller.first_name, caller.full_name, expected) == 0,
              "first_name is the full name's first word");
    }
}

// Everything the readers fill, but the log-on time, which start-up stamps.
struct ReadBack {
    CallerInfo who;
    Flag ansi, local;
    uint8_t page;
};

inline ReadBack read_back() { return {caller, ansi_enabled, local_display, page_length}; }

inline bool same(const ReadBack& a, const ReadBack& b) {
    const CallerInfo& x = a.who;
    const CallerInfo& y = b.who;
    return !std::strcmp(x.full_name, y.full_name) && !std::strcmp(x.first_name, y.first_name) &&
           !std::strcmp(x.city, y.city) && !std::strcmp(x.connect_speed, y.connect_speed) &&
           !std::strcmp(x.dte_speed, y.dte_speed) && !std::strcmp(x.node, y.node) &&
           !std::strcmp(x.security, y.security) && !std::strcmp(x.event_time, y.event_time) &&
           x.error_corrected == y.error_corrected && x.user_record == y.user_record && x.port == y.port &&
           x.printer_on == y.printer_on && x.page_bell == y.page_bell && x.caller_alarm == y.caller_alarm &&
           x.minutes_left == y.minutes_left && x.minutes_used_before == y.minutes_used_before &&
           x.time_allowed == y.time_allowed && x.event_active == y.event_active && x.event_slide == y.event_slide &&
           x.comm_type == y.comm_type && x.comm_handle == y.comm_handle &&
           a.ansi == b.ansi && a.local == b.local && a.page == b.page;
}

inline int run_dropfile_text(DropKind kind, const uint8_t* data, size_t size) {
    check_lines(data, size);

    reset_door();
    caller.drop_kind = kind;
    const size_t read = size < dropfile_read_limit ? size : dropfile_read_limit;
    parse_text_dropfile(data, static_cast<int>(read), kind);
    check_caller(kind);
    const ReadBack pure = read_back();

    boot_node();
    static const uint8_t nothing = 0;
    put_file(drop_file_name, size ? data : &nothing, size);
    reset_door();
    caller.drop_kind = kind;
    const uint16_t failed = read_text_dropfile(drop_file_name);
    // No bytes, or a Ctrl-Z first, is a file that tells nothing.
    const bool empty = size == 0 || data[0] == byte_ctrl_z;
    check(failed == (empty ? 1 : 0), "the reader fails exactly on a file that tells nothing");
    if (!failed) {
        check_caller(kind);
        check(same(pure, read_back()), "the file read through DOS reads as its bytes do");
        check(drop_file_handle >= 0, "the drop file stays open");
        pc::crt_close(drop_file_handle);
        drop_file_handle = -1;
    }
    return 0;
}

}  // namespace fuzz
