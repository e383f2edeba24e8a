// SPDX-License-Identifier: MIT
// The sysop's keyboard: every local key poll reads the BIOS keyboard and
// offers extended keys to the hot keys first.
#pragma once

#include <cstdint>

#include "terminal/input.h"

// Reads one key if one is waiting. Any key read, hot key or not, restarts
// the caller's inactivity count.
uint16_t local_key_read();

// The character code of the last ordinary key (high byte 0), the scan code
// of the last extended key no hot key took (high byte, low byte 0), or 0.
uint16_t local_last_key();

// 1 when the BIOS key word is a hot key and has been carried out.
uint16_t sysop_key(uint16_t key_word);
