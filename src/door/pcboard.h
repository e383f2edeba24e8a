// PCBOARD.SYS: read at start-up, kept in memory, written back at exit.
#pragma once

#include <cstdint>

#include "door/state.h"

constexpr int pcboard_record_size = 144;
extern uint8_t pcboard_record[pcboard_record_size];
extern Flag pcboard_float_layout;

uint16_t read_pcboard_sys(const char* path);
void pcboard_put_word(int16_t value, int offset);
