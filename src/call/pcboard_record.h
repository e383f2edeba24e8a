// SPDX-License-Identifier: MIT
// The PCBOARD.SYS record in memory, kept with the call's state: start-up
// fills it, the time keeping and the status line write into it, door exit
// hands it back to the board.
#pragma once

#include <cstdint>

#include "call/state.h"

constexpr int pcboard_record_size = 144;
extern uint8_t pcboard_record[pcboard_record_size];
extern Flag pcboard_float_layout;

// Offsets of the record that other parts of the door write.
constexpr int pcboard_switch_display = 0;  // four 2-byte switches, "-1" or " 0"
constexpr int pcboard_switch_printer = 2;
constexpr int pcboard_switch_page_bell = 4;
constexpr int pcboard_switch_caller_alarm = 6;
constexpr int pcboard_sysop_flag = 8;       // N, X or a blank
constexpr int pcboard_minutes_left = 109;   // integer layout, 16-bit little-endian

// Stores the value low byte first at that offset of pcboard_record.
void pcboard_put_word(int16_t value, int offset);

// The pure parts of the reader, over pcboard_record as it was read.

// False when bytes 9 to 28 are all blanks: the record holds no caller.
// Bytes past the `bytes_read` of a short file count as blanks here.
bool pcboard_holds_caller(int bytes_read);

// Fills caller, ansi_enabled, local_display and pcboard_float_layout from
// the switches and the layout that byte 114 names.
void pcboard_decode();

// The integer part of a Microsoft Binary Format single, held to 16 bits
// (32768 seconds or more give 32767).
int16_t mbf_seconds(const uint8_t* value);

// full_name from the 25-byte name field: the first word, one blank, the
// second word; a field without a blank is taken whole.
void pcboard_name(const uint8_t* field, char* full_name);
