// CALLINFO.BBS, DORINFOx.DEF, GENERIC.SYS and the 52-line DOOR.SYS layout.
#pragma once

#include <cstdint>

// 0 when the file was read; 1 after a failure already shown locally.
uint16_t read_text_dropfile(const char* path);

// The open drop file, closed by door_exit; -1 when none is open.
extern int drop_file_handle;
