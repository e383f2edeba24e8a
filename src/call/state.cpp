#include "call/state.h"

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
