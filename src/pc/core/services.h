// SPDX-License-Identifier: MIT
// Names of the BIOS and DOS services, the fixed I/O ports and the key words
// of the IBM PC that the door programs against.
#pragma once

#include <cstdint>

namespace pc {

// Interrupt vectors.
constexpr uint8_t vec_timer = 0x08;     // IRQ0, 18.2 ticks a second
constexpr uint8_t vec_video = 0x10;     // BIOS video services
constexpr uint8_t vec_serial = 0x14;    // BIOS serial services
constexpr uint8_t vec_keyboard = 0x16;  // BIOS keyboard services
constexpr uint8_t vec_user_tick = 0x1C;  // run by the BIOS tick handler at every tick
constexpr uint8_t vec_dos = 0x21;       // DOS services
constexpr uint8_t vec_break = 0x23;     // DOS Ctrl-C / Ctrl-Break handler
constexpr uint8_t irq_base_vector = 0x08;  // master 8259: vector = IRQ + 8

// BIOS video (int 10h), function in AH.
namespace video_fn {
constexpr uint8_t set_cursor = 0x02;      // BH page, DH row, DL column
constexpr uint8_t read_cursor = 0x03;     // -> DH row, DL column, CX shape
constexpr uint8_t scroll_up = 0x06;       // AL lines (0 clears), BH fill, CH/CL top-left, DH/DL bottom-right
constexpr uint8_t read_char_attr = 0x08;  // -> AL character, AH attribute
constexpr uint8_t write_char_attr = 0x09; // AL character, BL attribute, CX count; cursor stays
constexpr uint8_t teletype = 0x0E;        // AL character
}  // namespace video_fn

constexpr int screen_rows = 25;
constexpr int screen_cols = 80;

// BIOS keyboard (int 16h), function in AH.
namespace keyboard_fn {
constexpr uint8_t read_key = 0x00;  // waits; -> AX key word (scan << 8 | character)
constexpr uint8_t peek_key = 0x01;  // -> ZF set when no key; else AX the waiting key word
// This machine's own: -> AL a terminal_status, whether the sysop's terminal
// that feeds the keyboard is still there.
constexpr uint8_t terminal_status = 0xF0;
}  // namespace keyboard_fn

// A BIOS without the function leaves AL as it was given: present.
namespace terminal_status {
constexpr uint8_t present = 0x00;  // there, or the machine never had one
constexpr uint8_t gone = 0x01;     // its input ended or it hung up
}  // namespace terminal_status

// BIOS serial services (int 14h), function in AH.
namespace serial_fn {
// This machine's own: -> AL a caller_echo value, who shows the caller what
// the caller types.
constexpr uint8_t caller_echo = 0xF0;
}  // namespace serial_fn

// A BIOS without the function leaves AL as it was given: the door echoes.
namespace caller_echo {
constexpr uint8_t door = 0x00;
constexpr uint8_t caller = 0x01;  // the caller's terminal does (telnet line mode)
}  // namespace caller_echo

// DOS (int 21h), function in AH.
namespace dos_fn {
constexpr uint8_t display_output = 0x02;  // DL character
constexpr uint8_t set_vector = 0x25;      // AL vector, vec handler
constexpr uint8_t get_date = 0x2A;        // -> CX year, DH month, DL day, AL weekday
constexpr uint8_t get_time = 0x2C;        // -> CH hour, CL minute, DH second, DL hundredths
constexpr uint8_t get_vector = 0x35;      // AL vector -> vec handler
constexpr uint8_t create = 0x3C;          // ptr name, CX attributes -> AX handle
constexpr uint8_t open = 0x3D;            // ptr name, AL access | sharing -> AX handle
constexpr uint8_t close = 0x3E;           // BX handle
constexpr uint8_t read = 0x3F;            // BX handle, CX count, ptr buffer -> AX count
constexpr uint8_t write = 0x40;           // BX handle, CX count, ptr buffer -> AX count
constexpr uint8_t remove = 0x41;          // ptr name
constexpr uint8_t seek = 0x42;            // BX handle, AL origin, CX:DX offset -> DX:AX position
constexpr uint8_t exec = 0x4B;            // ptr program name (COMSPEC), waits until it ends
constexpr uint8_t rename = 0x56;          // ptr old name, ptr2 new name; an existing new name is replaced
constexpr uint8_t create_new = 0x5B;      // ptr name, CX attributes -> AX handle; fails when the name exists
constexpr uint8_t lock_region = 0x5C;     // AL lock_fn, BX handle, CX:DX offset, SI:DI length
constexpr uint8_t commit = 0x68;          // BX handle: its data reaches the disk
}  // namespace dos_fn

// DOS open mode byte (AL of function 3Dh): access in bits 0-2, sharing in bits 4-6.
namespace open_mode {
constexpr uint8_t access_read = 0x00;
constexpr uint8_t access_write = 0x01;
constexpr uint8_t access_read_write = 0x02;
constexpr uint8_t access_mask = 0x07;
constexpr uint8_t share_compat = 0x00;
constexpr uint8_t share_deny_all = 0x10;
constexpr uint8_t share_deny_write = 0x20;
constexpr uint8_t share_deny_read = 0x30;
constexpr uint8_t share_deny_none = 0x40;
constexpr uint8_t share_mask = 0x70;
}  // namespace open_mode

// Subfunctions of lock_region (AL).
namespace lock_fn {
constexpr uint8_t lock = 0x00;
constexpr uint8_t unlock = 0x01;
}  // namespace lock_fn

// Seek origins (AL of function 42h).
namespace seek_origin {
constexpr uint8_t start = 0;
constexpr uint8_t current = 1;
constexpr uint8_t end = 2;
}  // namespace seek_origin

// DOS error codes, returned in AX with the carry flag set.
namespace dos_error {
constexpr uint16_t invalid_function = 0x01;
constexpr uint16_t file_not_found = 0x02;
constexpr uint16_t path_not_found = 0x03;
constexpr uint16_t too_many_open = 0x04;
constexpr uint16_t access_denied = 0x05;
constexpr uint16_t invalid_handle = 0x06;
constexpr uint16_t invalid_access = 0x0C;
constexpr uint16_t sharing_violation = 0x20;
constexpr uint16_t lock_violation = 0x21;
constexpr uint16_t file_exists = 0x50;
}  // namespace dos_error

// Standard DOS handles.
constexpr uint16_t handle_stdin = 0;
constexpr uint16_t handle_stdout = 1;
constexpr uint16_t handle_stderr = 2;

// Master 8259 interrupt controller.
namespace pic_port {
constexpr uint16_t command = 0x20;
constexpr uint16_t mask = 0x21;
}  // namespace pic_port
constexpr uint8_t pic_eoi = 0x20;  // non-specific end of interrupt

// BIOS key words: scan code in the high byte, character in the low byte.
namespace key {
constexpr uint16_t esc = 0x011B;
constexpr uint16_t backspace = 0x0E08;
constexpr uint16_t tab = 0x0F09;
constexpr uint16_t enter = 0x1C0D;
constexpr uint16_t ctrl_c = 0x2E03;
constexpr uint16_t f1 = 0x3B00, f2 = 0x3C00, f3 = 0x3D00, f4 = 0x3E00, f5 = 0x3F00;
constexpr uint16_t f6 = 0x4000, f7 = 0x4100, f8 = 0x4200, f9 = 0x4300, f10 = 0x4400;
constexpr uint16_t home = 0x4700, up = 0x4800, page_up = 0x4900;
constexpr uint16_t left = 0x4B00, right = 0x4D00;
constexpr uint16_t end = 0x4F00, down = 0x5000, page_down = 0x5100;
constexpr uint16_t insert = 0x5200, del = 0x5300;
// Alt-letter: character 0, scan code of the letter's key.
constexpr uint16_t alt_h = 0x2300, alt_n = 0x3100, alt_x = 0x2D00;
}  // namespace key

}  // namespace pc
