// Door start-up from the command line and the drop file, and door exit
// with its farewell.
#pragma once

#include <cstdint>

constexpr int normal_exit_text_size = 44;  // 43 characters and the terminator
extern char normal_exit_text[normal_exit_text_size];

constexpr int read_buffer_size = 2048;
extern uint8_t* read_buffer;

// Ends the program with exit code 1 when the call cannot start.
void door_init(char* path, const char* second_word);
void door_exit();
void farewell(uint8_t reason);
