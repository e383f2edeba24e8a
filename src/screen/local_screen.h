// SPDX-License-Identifier: MIT
// The sysop's screen: rows 1 to 23 mirror the caller's screen, rows 24 and
// 25 hold the status line. The video and DOS hooks keep every line feed,
// scroll and cursor move inside the window.
#pragma once

#include <cstdint>

#include "pc/core/cpu.h"

extern uint8_t window_bottom;    // 0-based last row of the window
extern uint8_t local_attribute;  // attribute of plain local output
extern uint16_t status_busy;     // the status rows are being drawn

constexpr uint8_t local_attribute_at_load = 0x07;  // grey on black
constexpr uint8_t window_bottom_protected = 22;  // screen row 23
constexpr uint8_t window_bottom_released = 24;   // the whole screen

void local_putc(uint8_t byte);
void local_puts(const char* s);
void local_ansi_puts(const char* s);
void local_newline();
void local_goto(int row, int column);  // 1-based
uint16_t local_row();
uint16_t local_column();
uint16_t local_set_attribute(uint16_t attribute);
uint16_t local_get_attribute();
void window_release();
void window_protect();
void local_clear_all();

enum LocalFileError : uint8_t { file_error_memory = 0, file_error_open = 1, file_error_read = 2 };
void local_file_error(int kind, const char* name);

void video_hook(pc::Regs& r);
void dos_hook(pc::Regs& r);
// The vectors as they were before start-up hooked them: the hooks chain to
// them.
extern pc::Handler saved_video_vector;
extern pc::Handler saved_dos_vector;
