// SPDX-License-Identifier: MIT
// branx.cfg: the board's name and the sysop's name, one a line.
#pragma once

// Each holds a line's characters, cut to 36 and 29, followed by one blank,
// or nothing when the file lacks the line.
constexpr int board_name_size = 38;  // 36 characters, the blank, the terminator
constexpr int sysop_name_size = 31;  // 29 characters, the blank, the terminator
extern char board_name[board_name_size];
extern char sysop_name[sysop_name_size];

// Reads branx.cfg once; without it prints an error, pauses 2 seconds and
// leaves both names empty.
void read_config();
