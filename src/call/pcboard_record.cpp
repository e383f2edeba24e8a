// SPDX-License-Identifier: MIT
// The PCBOARD.SYS record in memory: its two layouts, the name rule and
// Microsoft Binary Format seconds. Pure functions over pcboard_record.
#include <cstring>

#include "call/pcboard_record.h"
#include "pc/core/state_reset.h"

uint8_t pcboard_record[pcboard_record_size];
Flag pcboard_float_layout = 0;

namespace {

constexpr uint8_t blank = ' ';
constexpr uint8_t layout_mark = ':';  // at byte 114: the integer layout
constexpr int layout_mark_offset = 114;
constexpr int caller_first = 9;       // bytes 9 to 28 hold the caller
constexpr int caller_last = 28;

constexpr int name_chars = 25;
constexpr int first_name_chars = 15;
constexpr int speed_chars = 5;
constexpr int float_speed_chars = 4;
constexpr int hhmm_chars = 5;
constexpr int node_chars = 2;
constexpr int seconds_per_minute = 60;

// Integer layout.
namespace integer {
constexpr int error_corrected = 9;
constexpr int graphics = 11;       // Y, N or 7
constexpr int dte_speed = 13;
constexpr int connect_speed = 18;
constexpr int user_record = 23;
constexpr int first_name = 25;
constexpr int minutes_used = 54;   // stored negated
constexpr int logon_time = 56;
constexpr int full_name = 84;
constexpr int minutes_left = pcboard_minutes_left;
constexpr int node = 111;
constexpr int event_time = 112;
constexpr int event_active = 117;
constexpr int event_slide = 119;
constexpr int port = 125;          // a digit, 0 for none
}  // namespace integer

// Float layout.
namespace floating {
constexpr int connect_speed = 10;
constexpr int full_name = 14;
constexpr int first_name = 41;
constexpr int graphics = 56;
constexpr int user_record = 70;
constexpr int seconds_allowed = 76;  // MBF single
constexpr int logon_time = 84;
constexpr int error_corrected = 125;
}  // namespace floating

// MBF single: mantissa bytes 0, 1 and the low 7 bits of byte 2 below an
// implied 1, sign in bit 7 of byte 2, exponent in byte 3 with bias 128.
constexpr int mbf_exponent_bias = 128;
constexpr int mbf_mantissa_bits = 24;
constexpr uint8_t mbf_sign_bit = 0x80;
constexpr uint8_t mbf_implied_one = 0x80;
constexpr uint8_t mbf_high_mask = 0x7F;
constexpr int mbf_integer_bits = 16;  // past this the value is far beyond 32767

// A switch ("-1" on, " 0" off): on when its first byte's code is odd.
Flag switch_at(int offset) { return pcboard_record[offset] & 1; }

uint16_t word_at(int offset) {
    return static_cast<uint16_t>(pcboard_record[offset] | (pcboard_record[offset + 1] << 8));
}

// The field's characters before its first blank, all of them without one.
void word_field(int offset, int width, char* out) {
    int n = 0;
    while (n < width && pcboard_record[offset + n] != blank && pcboard_record[offset + n] != 0) {
        out[n] = static_cast<char>(pcboard_record[offset + n]);
        ++n;
    }
    out[n] = '\0';
}

// Node numbers of three digits keep their first two.
void node_text(uint8_t number, char* out) {
    char digits[4];
    int n = 0;
    if (number >= 100) digits[n++] = static_cast<char>('0' + number / 100);
    if (number >= 10) digits[n++] = static_cast<char>('0' + number / 10 % 10);
    digits[n++] = static_cast<char>('0' + number % 10);
    if (n > node_chars) n = node_chars;
    std::memcpy(out, digits, static_cast<size_t>(n));
    out[n] = '\0';
}

void decode_integer_layout() {
    using namespace integer;
    caller.error_corrected = switch_at(error_corrected);
    // Y (89) has bit 1 clear; N (78) and 7 (55) have it set.
    ansi_enabled = (pcboard_record[graphics] & 2) ? 0 : 1;
    word_field(dte_speed, speed_chars, caller.dte_speed);
    word_field(connect_speed, speed_chars, caller.connect_speed);
    caller.user_record = word_at(user_record);
    word_field(first_name, first_name_chars, caller.first_name);
    // The board stores the minutes used as a negative number; -32768 has
    // no positive twin in 16 bits and is held at 32767.
    const int32_t used = -static_cast<int32_t>(static_cast<int16_t>(word_at(minutes_used)));
    caller.minutes_used_before = static_cast<int16_t>(used > INT16_MAX ? INT16_MAX : used);
    word_field(logon_time, hhmm_chars, caller.logon_time);
    pcboard_name(&pcboard_record[full_name], caller.full_name);
    caller.minutes_left = static_cast<int16_t>(word_at(minutes_left));
    node_text(pcboard_record[node], caller.node);
    caller.node_number = pcboard_record[node];
    word_field(event_time, hhmm_chars, caller.event_time);
    caller.event_active = switch_at(event_active);
    caller.event_slide = switch_at(event_slide);
    const uint8_t digit = pcboard_record[port];
    caller.port = (digit >= '0' && digit <= '9') ? static_cast<uint16_t>(digit - '0') : 0;
}

void decode_float_layout() {
    using namespace floating;
    word_field(connect_speed, float_speed_chars, caller.connect_speed);
    if (caller.connect_speed[0] == 'L') {
        std::strcpy(caller.connect_speed, "Local");
        caller.port = 0;
    } else {
        // This layout names no port: the first one carries the call.
        caller.port = 1;
    }
    pcboard_name(&pcboard_record[full_name], caller.full_name);
    word_field(first_name, first_name_chars, caller.first_name);
    ansi_enabled = switch_at(graphics);
    caller.user_record = word_at(user_record);
    caller.time_allowed = static_cast<int16_t>(mbf_seconds(&pcboard_record[seconds_allowed]) / seconds_per_minute);
    word_field(logon_time, hhmm_chars, caller.logon_time);
    caller.error_corrected = pcboard_record[error_corrected] & 1;
}

}  // namespace

bool pcboard_holds_caller(int bytes_read) {
    for (int i = caller_first; i <= caller_last; ++i)
        if (i < bytes_read && pcboard_record[i] != blank) return true;
    return false;
}

void pcboard_decode() {
    local_display = switch_at(pcboard_switch_display);
    caller.printer_on = switch_at(pcboard_switch_printer);
    caller.page_bell = switch_at(pcboard_switch_page_bell);
    caller.caller_alarm = switch_at(pcboard_switch_caller_alarm);
    pcboard_float_layout = pcboard_record[layout_mark_offset] == layout_mark ? 0 : 1;
    if (on(pcboard_float_layout))
        decode_float_layout();
    else
        decode_integer_layout();
}

int16_t mbf_seconds(const uint8_t* value) {
    const int exponent = value[3];
    if (exponent == 0) return 0;  // the value 0
    const bool negative = (value[2] & mbf_sign_bit) != 0;
    // value = 0.1mmm... (binary) * 2^bits: the integer part has `bits` bits.
    const int bits = exponent - mbf_exponent_bias;
    uint32_t whole = 0;
    if (bits > mbf_integer_bits) {
        whole = UINT32_MAX;  // 32768 or more
    } else if (bits > 0) {
        const uint32_t mantissa = (static_cast<uint32_t>(mbf_implied_one | (value[2] & mbf_high_mask)) << 16) |
                                  (static_cast<uint32_t>(value[1]) << 8) | value[0];
        whole = mantissa >> (mbf_mantissa_bits - bits);
    }
    if (negative) return whole >= 32768u ? INT16_MIN : static_cast<int16_t>(-static_cast<int32_t>(whole));
    return whole > static_cast<uint32_t>(INT16_MAX) ? INT16_MAX : static_cast<int16_t>(whole);
}

void pcboard_name(const uint8_t* field, char* full_name) {
    int in = 0;
    int out = 0;
    while (in < name_chars && field[in] != blank) full_name[out++] = static_cast<char>(field[in++]);
    if (in < name_chars) {
        // The blank after the first word, then the second word.
        full_name[out++] = ' ';
        ++in;
        while (in < name_chars && field[in] != blank) full_name[out++] = static_cast<char>(field[in++]);
    }
    full_name[out] = '\0';
}

void pcboard_put_word(int16_t value, int offset) {
    if (offset < 0 || offset + 1 >= pcboard_record_size) return;
    const uint16_t bits = static_cast<uint16_t>(value);
    pcboard_record[offset] = static_cast<uint8_t>(bits & 0xFF);
    pcboard_record[offset + 1] = static_cast<uint8_t>(bits >> 8);
}

namespace {

void pcboard_record_reset() {
    std::memset(pcboard_record, 0, sizeof pcboard_record);
    pcboard_float_layout = 0;
}

const pc::ResetEntry pcboard_record_reset_entry{pc::ResetRank::door, pcboard_record_reset};

}  // namespace
