// SPDX-License-Identifier: MIT
// CALLINFO.BBS, DORINFOx.DEF, GENERIC.SYS, DOOR32.SYS and the 52-line
// DOOR.SYS layout.
#pragma once

#include <cstdint>

#include "call/state.h"

// 0 when the file was read; 1 after a failure already shown locally.
uint16_t read_text_dropfile(const char* path);

// The open drop file, closed by door_exit; -1 when none is open.
extern int drop_file_handle;

// The most bytes of a text drop file that are read.
constexpr int dropfile_read_limit = 4095;

// The most lines any layout walks (DOOR.SYS has 52).
constexpr int dropfile_max_lines = 52;

// One line of the text: its bytes without the line end.
struct LineSpan {
    const uint8_t* text = nullptr;
    int length = 0;
};

// The text cut into lines. Every LF ends a line and the run of CRs right
// before it belongs to the line end, as does a run of CRs that ends the
// text; any other CR stays in its line. A Ctrl-Z ends the text. Lines after the first
// dropfile_max_lines are of no layout's concern and are not kept.
struct DropfileLines {
    LineSpan line[dropfile_max_lines];
    int count = 0;
};

void cut_dropfile_lines(const uint8_t* bytes, int count, DropfileLines& out);

// The field forms, each over its own line. A null line is one the file
// does not have; the forms then give empty text, 0 or off.

// text, W: the first W characters (fewer when the line is shorter); a
// control byte (below the blank, NUL included) is dropped and does not
// count. `out` holds W + 1 bytes.
void form_text(const LineSpan* line, int width, char* out);
// number, W: atoi over the first W characters, without wrapping.
int32_t form_number(const LineSpan* line, int width);
// flag: on when the line's first character code is odd.
Flag form_flag(const LineSpan* line);
// port: COMn or COMn:, the digit n as 0 to 9; -1 when there is no digit.
int form_port(const LineSpan* line);
// The line's character at `index`, or -1 when the line is shorter.
int form_char(const LineSpan* line, int index);

// A number made to fit a 16-bit field instead of wrapping.
int16_t clamp_int16(int32_t value);
uint16_t clamp_uint16(int32_t value);

// first_name from a full name: the characters before its first blank,
// at most 14 of them.
void first_name_from(const char* full_name, char* first_name);

// Walks the layout of `kind` over the text and fills `caller`,
// `local_display`, `ansi_enabled` and `page_length` (local_display goes on
// and minutes_used_before to 0 first). Fields whose lines the file lacks
// keep their start values.
void parse_text_dropfile(const uint8_t* bytes, int count, DropKind kind);
