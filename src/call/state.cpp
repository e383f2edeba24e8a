// SPDX-License-Identifier: MIT
#include "call/state.h"

#include "pc/core/state_reset.h"

// Holds the single copy of the call's shared state, with the values it has before start-up fills
// it. A reset routine sets each of these variables again and is registered at door rank through a
// static entry.
CallerInfo caller;
uint8_t exit_reason = exit_normal;

Flag ansi_enabled = 0;
Flag local_display = 0;
Flag local_mode = 0;
Flag carrier_lost = 0;
Flag exit_requested = 0;
Flag inactivity_expired = 0;
Flag time_expired = 0;
Flag sysop_return = 0;
Flag tx_stalled = 0;
Flag minute_tick = 0;
Flag screen_disturbed = 0;

Flag display_active = 0;
Flag display_abort = 0;

uint8_t idle_seconds = 0;
uint8_t idle_minutes = 0;
Flag supervision_suspended = 0;

uint8_t page_length = default_page_length;

uint8_t exit_color = door_default_exit_color;
Flag hangup_on_carrier_loss = 0;

namespace {

// Repeats the initial values given above, so the two lists must change together: a variable left
// out here would keep its old value through a reset.
void state_room_reset() {
    pc::reload(caller);
    exit_reason = exit_normal;
    ansi_enabled = 0;
    local_display = 0;
    local_mode = 0;
    carrier_lost = 0;
    exit_requested = 0;
    inactivity_expired = 0;
    time_expired = 0;
    sysop_return = 0;
    tx_stalled = 0;
    minute_tick = 0;
    screen_disturbed = 0;
    display_active = 0;
    display_abort = 0;
    idle_seconds = 0;
    idle_minutes = 0;
    supervision_suspended = 0;
    page_length = default_page_length;
    exit_color = door_default_exit_color;
    hangup_on_carrier_loss = 0;
}

const pc::ResetEntry state_reset_entry{pc::ResetRank::door, state_room_reset};

}  // namespace
