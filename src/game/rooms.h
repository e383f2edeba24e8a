// SPDX-License-Identifier: MIT
// The practice room (one question, three tries, nothing scored) and the
// testing room (three questions, scored, saved, bulletin rewritten).
#pragma once

#include <cstdint>

#include "call/state.h"

extern Flag practice_done;
extern Flag test_done;
extern uint32_t player_points;

void practice_room();
void testing_room();
