// SPDX-License-Identifier: MIT
// The door's shared state: the caller's record, the exit reason and the
// flags that interrupt handlers and the main line share. Each flag is one
// 16-bit word, on when its low bit is 1, read afresh at every test.
#pragma once

#include <cstdint>

using Flag = uint16_t;

constexpr bool on(Flag f) { return (f & 1) != 0; }

enum class DropKind : uint8_t { pcboard, callinfo, dorinfo, generic, door32, door_sys };

// Text fields hold at most the number of characters in their name's
// comment; each buffer is one byte longer for the terminator.
struct CallerInfo {
    char full_name[26] = "";     // 25
    char first_name[16] = "";    // 15
    char city[25] = "";          // 24
    char connect_speed[6] = "";  // 5; "Local" at the board's own keyboard
    char dte_speed[6] = "";      // 5
    Flag error_corrected = 0;
    char node[3] = "  ";         // 2
    // The whole node number where the drop file gives one (nodes above 99
    // do not fit `node`); -1 when it gives none.
    int32_t node_number = -1;
    char security[6] = "";       // 5
    char logon_time[6] = "";     // 5, HH:MM
    uint16_t user_record = 0;    // 1 is the sysop
    uint16_t port = 0;           // 0 to 9; 0 means no port
    Flag printer_on = 0;
    Flag page_bell = 0;
    Flag caller_alarm = 0;
    int16_t minutes_left = 0;
    int16_t minutes_used_before = 0;
    int16_t time_allowed = 0;
    char event_time[6] = "";     // 5, HH:MM
    Flag event_active = 0;
    Flag event_slide = 0;
    DropKind drop_kind = DropKind::door_sys;
    // DOOR32.SYS only: 0 a local call, 1 serial, 2 telnet; and the board's
    // descriptor for the call (0 or less names none).
    int16_t comm_type = 0;
    int32_t comm_handle = 0;
};

extern CallerInfo caller;

enum ExitReason : uint8_t {
    exit_normal = 0,
    exit_carrier = 1,
    exit_inactivity = 2,
    exit_sysop = 3,
    exit_time = 4,
};

extern uint8_t exit_reason;

// Shared flags.
extern Flag ansi_enabled;
extern Flag local_display;
extern Flag local_mode;
extern Flag carrier_lost;
extern Flag exit_requested;
extern Flag inactivity_expired;
extern Flag time_expired;
extern Flag sysop_return;
extern Flag tx_stalled;
extern Flag minute_tick;
// Set by the sysop's chat and DOS shell, which overwrite the caller's
// screen; the series box redraws and clears it.
extern Flag screen_disturbed;

// The file display's flags, which the serial driver honours for Ctrl-K.
extern Flag display_active;
extern Flag display_abort;

// The timer tick's idle count, reset by every key and received byte, and
// its suspension flag (set for the sysop's DOS shell).
extern uint8_t idle_seconds;
extern uint8_t idle_minutes;
extern Flag supervision_suspended;

// Lines per page of the file display; 0 never pauses.
extern uint8_t page_length;
constexpr uint8_t default_page_length = 23;

// Door options the program flow sets before start-up.
extern uint8_t exit_color;
constexpr uint8_t door_default_exit_color = 13;
extern Flag hangup_on_carrier_loss;
