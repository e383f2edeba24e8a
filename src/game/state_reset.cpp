/*
 * Writes start values into globals that other modules own, with one helper for each layer and
 * door_state_reset as the entry that runs them in turn. Plain variables are assigned directly and
 * text buffers zeroed whole, while some layers are reset through functions of their own, such as
 * com_reset_state and timer_tick_reset. Because rooms.cpp and series.cpp also register resets for
 * values set here, a changed start value has to go into both places.
 */
#include "game/state_reset.h"

#include <cstddef>
#include <cstring>

#include "comm/line_control.h"
#include "comm/port_select.h"
#include "comm/serial.h"
#include "screen/local_screen.h"
#include "console/status_line.h"
#include "door/dropfile_text.h"
#include "door/pcboard.h"
#include "door/startup.h"
#include "call/state.h"
#include "game/config.h"
#include "game/flow.h"
#include "game/player.h"
#include "game/questions.h"
#include "game/rooms.h"
#include "game/series.h"
#include "monitor/clock_text.h"
#include "monitor/timer_tick.h"
#include "terminal/file_display.h"
#include "terminal/input.h"

namespace {

// A text buffer as loaded: every byte zero, not only the first.
template <std::size_t N>
void clear(char (&text)[N]) {
    std::memset(text, 0, N);
}

void door_layer_reset() {
    caller = CallerInfo{};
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

    clear(normal_exit_text);
    // Copied after the clear, so the bytes behind the text are zero as well.
    std::strcpy(normal_exit_text, door_normal_exit_text);
    // The buffer belongs to whoever set it, who frees it.
    read_buffer = nullptr;
    clear(drop_path);
    drop_file_handle = -1;
    std::memset(pcboard_record, 0, sizeof pcboard_record);
    pcboard_float_layout = 0;
}

void comm_reset() {
    com_reset_state();
    port_option_given = 0;
    // These assignments only forget the saved handlers and put none back, so a handler still
    // waiting to be restored is lost here.
    saved_com_vector = nullptr;
    saved_timer_vector = nullptr;
    saved_video_vector = nullptr;
    saved_dos_vector = nullptr;
    saved_break_vector = nullptr;
}

void console_reset() {
    window_bottom = window_bottom_protected;
    local_attribute = local_attribute_at_load;
    status_busy = 0;
    status_reset();
}

void game_reset() {
    clear(board_name);
    clear(sysop_name);
    saved_page_length = default_page_length;
    set_series(radio_series_name, radio_series_file);
    question_position = 0;
    player_record_number = 0;
    played_today = 0;
    practice_done = 0;
    test_done = 0;
    player_points = 0;
}

}  // namespace

void door_state_reset() {
    door_layer_reset();
    comm_reset();
    console_reset();
    clear(start_date);
    clear(current_time);
    clear(door_start_time);
    // Clears idle_seconds, idle_minutes and supervision_suspended a second time, now with
    // interrupts held off.
    timer_tick_reset();
    term_input_reset();
    clear(missing_file_text);
    game_reset();
}
