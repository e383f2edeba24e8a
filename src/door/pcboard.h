// SPDX-License-Identifier: MIT
// PCBOARD.SYS: read at start-up, kept in memory, written back at exit.
#pragma once

#include <cstdint>

#include "call/pcboard_record.h"

// 0 when the record was read; 1 after a failure already shown locally.
// The file stays open, denied to every other program, until door_exit.
uint16_t read_pcboard_sys(const char* path);

// Writes all of pcboard_record back to the start of the open drop file.
// False when the write failed.
bool pcboard_write_back();
