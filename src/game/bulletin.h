// SPDX-License-Identifier: MIT
// The high-score list index.hs and the bulletin zemlok.hs: the ten best
// test results, rewritten after every test.
#pragma once

constexpr int bulletin_slots = 11;
constexpr int bulletin_line_size = 79;  // 78 characters and the terminator

bool bulletin_update();
void bulletin_sort(char table[][bulletin_line_size], int count);
