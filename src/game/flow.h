// SPDX-License-Identifier: MIT
// The program's entry routine: the whole call, from door start-up to the
// exit code the board reads.
#pragma once

#include <cstdint>

// page_length as door start-up left it; the rooms and the opening screen
// set page_length to 0 around displays that must not pause, then restore it.
extern uint8_t saved_page_length;

// The drop file's path and the optional PORT word; absent words are null.
[[noreturn]] void game_main(const char* drop_file, const char* port_word);
