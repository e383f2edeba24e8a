// SPDX-License-Identifier: MIT
// The main menu, the ANSI notice, the thank-you screen and the game's
// colour palette.
#pragma once

constexpr int color_table_size = 41;
// The game's colour escapes, sent with term_ansi.
extern const char* const ColorTable[color_table_size];

// Returns only when exit_requested is set at the top of its loop. Ends the
// program itself on Q (exit code 0) and when exit_requested is found right
// after its prompt (exit code 1).
void main_menu();
// The menus' reading of a choice, after their prompt: when the call must
// end, door exit and exit code 1; otherwise the line's next word in
// input_word, after a new line. False when the line holds no more words.
bool menu_take_choice();
// "(WORD) is not allowed!  Try again:" for the word just taken.
void menu_refuse_choice();
// Returns with ansi_enabled on, or ends the program with exit code 0.
void ansi_notice();
// Draws the thank-you screen and waits for Enter.
void thanks_screen();
