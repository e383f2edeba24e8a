// branx.cfg: the board's name and the sysop's name.
#pragma once

constexpr int board_name_size = 38;  // 36 characters, the blank, the terminator
constexpr int sysop_name_size = 31;  // 29 characters, the blank, the terminator
extern char board_name[board_name_size];
extern char sysop_name[sysop_name_size];

void read_config();
