// SPDX-License-Identifier: MIT
// Rows 24 and 25 of the sysop's screen: the caller page, the key help page
// and the com status page, drawn with plain local output in a released
// window. The caller never sees them.
#pragma once

#include <cstdint>

enum StatusPage : uint16_t {
    status_page_caller = 1,
    status_page_help = 2,
    status_page_com = 3,
    status_page_flag = 5,   // apply a sysop-flag key, drawn once
    status_page_blank = 6,  // used only inside status_clear
};

extern uint16_t status_page;

constexpr int status_text_size = 81;
extern char status_text[2][status_text_size];

constexpr const char* door_title = "ZEMLOK Trivia 1.0";

// Draws status_page; leaves status_busy on.
void status_draw();
// Back to the caller page, with the time brought up to date. Always clears
// minute_tick.
void status_refresh();
void status_clear();
// The status rows as at program load: the caller page, no text kept, the
// switches of a text drop file all off, no sysop-flag key waiting.
void status_reset();
void status_next_page();
// The sysop flag the board reads back: the sysop takes the next call, or
// the board exits to DOS after this one.
constexpr char sysop_flag_next = 'N';
constexpr char sysop_flag_dos = 'X';
void status_flag_key(char letter);

// The board's switches as the board reads them back: "-1" on, " 0" off.
enum BoardSwitch : uint8_t {
    switch_display = 0,
    switch_printer = 1,
    switch_page_bell = 2,
    switch_caller_alarm = 3,
};
void board_switch_toggle(BoardSwitch which);
void toggle_printer();
void toggle_page_bell();
void toggle_caller_alarm();
void toggle_display();
