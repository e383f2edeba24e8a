// SPDX-License-Identifier: MIT
// The player file qzuser.fil: 81-byte records found by name, created at a
// first visit, and rewritten in place after each test.
#pragma once

#include <cstdint>

#include "call/state.h"

constexpr int player_record_size = 81;

extern uint32_t player_record_number;
extern Flag played_today;

void player_login();
bool player_find(const char* name);
void already_played_notice();
// False when the record could not be written (the caller has been told).
bool player_save_result();
