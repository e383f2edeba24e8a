// SPDX-License-Identifier: MIT
// Door start-up from the command line and the drop file, and door exit
// with its farewell.
#pragma once

#include <cstdint>

#include "call/state.h"
#include "pc/board/options.h"

// The door's options from the command line: main sets them before
// door_init reads the drop file.
extern pc::DoorOptions door_options;

// The normal farewell. The game makes it "Returning to ", the board's name
// and "....": room for the longest board name branx.cfg gives (36
// characters and a blank), so no name is cut.
constexpr int normal_exit_text_size = 55;
extern char normal_exit_text[normal_exit_text_size];
constexpr const char* door_normal_exit_text = "Returning to system, Please wait...      \r\n";

// The drop file's path as door_init keeps it, upper-cased. Longer paths
// than this cannot be opened.
constexpr int drop_path_size = 1024;
extern char drop_path[drop_path_size];

// The kind of drop file the upper-cased path names; the first match wins.
DropKind drop_kind_for(const char* upper_path);

// Sets full_name and first_name from the GENERIC.SYS log-in answer.
void generic_login_names(const char* answer);

// The exit reason door_exit settles on while the carrier holds: time used
// up before keyboard time-out before the sysop's key, else `current`.
uint8_t exit_reason_for(uint8_t current);

// Ends the program with exit code 1 when the call cannot start. The path
// is copied into drop_path and upper-cased there; null counts as empty.
void door_init(const char* path, const char* second_word);
void door_exit();
void farewell(uint8_t reason);
