// branx.cfg: the board's name and the sysop's, one a line.
#pragma once

// Longest line kept for each name; the stored text adds one blank.
constexpr int board_name_limit = 36;
constexpr int sysop_name_limit = 29;

// Each holds a line's characters followed by one blank, or nothing.
extern char board_name[board_name_limit + 2];
extern char sysop_name[sysop_name_limit + 2];

// Reads branx.cfg once; without it prints an error, pauses and leaves
// both names empty.
void read_config();
