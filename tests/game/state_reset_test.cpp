// door_state_reset against a program just loaded: in a copy of the test
// program started afresh (gtest's "threadsafe" death test), every global is
// taken as loaded, scribbled over, reset, and must read as loaded again.
#include "game/state_reset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

struct Global {
    const char* name;
    void* at;
    size_t size;
};

template <class T>
Global global(const char* name, T& g) {
    return {name, &g, sizeof g};
}

// Every global with external linkage whose bytes say all of it (no padding).
const std::vector<Global> globals = {
    global("exit_reason", exit_reason), global("ansi_enabled", ansi_enabled), global("local_display", local_display),
    global("local_mode", local_mode), global("carrier_lost", carrier_lost), global("exit_requested", exit_requested),
    global("inactivity_expired", inactivity_expired), global("time_expired", time_expired),
    global("sysop_return", sysop_return), global("tx_stalled", tx_stalled), global("minute_tick", minute_tick),
    global("screen_disturbed", screen_disturbed), global("display_active", display_active),
    global("display_abort", display_abort), global("idle_seconds", idle_seconds), global("idle_minutes", idle_minutes),
    global("supervision_suspended", supervision_suspended), global("page_length", page_length),
    global("exit_color", exit_color), global("hangup_on_carrier_loss", hangup_on_carrier_loss),
    global("normal_exit_text", normal_exit_text), global("read_buffer", read_buffer), global("drop_path", drop_path),
    global("drop_file_handle", drop_file_handle), global("pcboard_record", pcboard_record),
    global("pcboard_float_layout", pcboard_float_layout), global("com_base", com_base),
    global("com_vector", com_vector), global("com_irq_mask", com_irq_mask), global("tx_burst", tx_burst),
    global("port_active", port_active), global("com_ier", com_ier), global("tx_active", tx_active),
    global("tx_paused", tx_paused), global("rx_xoff_sent", rx_xoff_sent), global("tx_overflow", tx_overflow),
    global("carrier_watch", carrier_watch), global("line_dsr", line_dsr), global("line_dcd", line_dcd),
    global("line_dtr", line_dtr), global("drain_ticks", drain_ticks), global("tx_queue", tx_queue),
    global("rx_queue", rx_queue), global("port_option_given", port_option_given),
    global("saved_com_vector", saved_com_vector), global("saved_timer_vector", saved_timer_vector),
    global("saved_video_vector", saved_video_vector), global("saved_dos_vector", saved_dos_vector),
    global("saved_break_vector", saved_break_vector), global("window_bottom", window_bottom),
    global("local_attribute", local_attribute), global("status_busy", status_busy), global("status_page", status_page),
    global("status_text", status_text), global("start_date", start_date), global("current_time", current_time),
    global("door_start_time", door_start_time), global("tick_count", tick_count),
    global("carrier_countdown", carrier_countdown), global("carrier_misses", carrier_misses),
    global("input_buffer", input_buffer), global("input_word", input_word), global("key_source", key_source),
    global("extended_key", extended_key), global("extended_key_pending", extended_key_pending),
    global("missing_file_text", missing_file_text), global("board_name", board_name), global("sysop_name", sysop_name),
    global("saved_page_length", saved_page_length), global("current_series", current_series),
    global("question_position", question_position), global("player_record_number", player_record_number),
    global("played_today", played_today), global("practice_done", practice_done), global("test_done", test_done),
    global("player_points", player_points),
};

// The caller's record field by field: its padding is no part of it.
std::string caller_text() {
    const CallerInfo& c = caller;
    char s[512];
    std::snprintf(s, sizeof s, "%s|%s|%s|%s|%s|%u|%s|%s|%s|%u|%u|%u|%u|%u|%d|%d|%d|%s|%u|%u|%u|%d|%ld", c.full_name,
                  c.first_name, c.city, c.connect_speed, c.dte_speed, c.error_corrected, c.node, c.security,
                  c.logon_time, c.user_record, c.port, c.printer_on, c.page_bell, c.caller_alarm, c.minutes_left,
                  c.minutes_used_before, c.time_allowed, c.event_time, c.event_active, c.event_slide,
                  static_cast<unsigned>(c.drop_kind), c.comm_type, static_cast<long>(c.comm_handle));
    return s;
}

std::vector<std::string> snapshot() {
    std::vector<std::string> s;
    for (const Global& g : globals) s.emplace_back(static_cast<const char*>(g.at), g.size);
    s.push_back(caller_text());
    return s;
}

constexpr uint8_t scribble = 0x5A;

// Runs in the fresh program: exits 0 when the reset gave back every value,
// else names the globals it missed.
[[noreturn]] void reset_gives_the_load_values() {
    const std::vector<std::string> loaded = snapshot();
    for (const Global& g : globals) std::memset(g.at, scribble, g.size);
    std::memset(static_cast<void*>(&caller), scribble, sizeof caller);
    door_state_reset();
    const std::vector<std::string> after = snapshot();
    int missed = 0;
    for (size_t i = 0; i < globals.size(); ++i) {
        if (after[i] == loaded[i]) continue;
        std::fprintf(stderr, "not as loaded: %s\n", globals[i].name);
        ++missed;
    }
    if (after.back() != loaded.back()) {
        std::fprintf(stderr, "not as loaded: caller\n");
        ++missed;
    }
    std::exit(missed == 0 ? 0 : 1);
}

TEST(DoorStateReset, GivesBackEveryValueTheProgramIsLoadedWith) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(reset_gives_the_load_values(), testing::ExitedWithCode(0), "");
}

}  // namespace
