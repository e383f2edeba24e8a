// The program's entry routine: the whole call, from door start-up to the
// exit code the board reads.
#pragma once

// The drop file's path and the optional PORT word; absent words are null.
[[noreturn]] void game_main(const char* drop_file, const char* port_word);
