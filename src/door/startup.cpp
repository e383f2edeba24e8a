// SPDX-License-Identifier: MIT
// Door start-up: the drop file, the port option, the file buffer, the
// clock stamps, the serial line and every hook, the GENERIC.SYS log-in,
// the status line and the event. Door exit: the PCBOARD.SYS write-back,
// the exit reason, the farewell on the side that can still see it, and
// the serial shut-down and every hooked vector put back.
#include "door/startup.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "comm/line_control.h"
#include "comm/port_select.h"
#include "comm/serial.h"
#include "screen/local_screen.h"
#include "console/status_line.h"
#include "door/board_line.h"
#include "door/call_log.h"
#include "door/dropfile_text.h"
#include "door/hooks.h"
#include "door/pcboard.h"
#include "monitor/clock_text.h"
#include "monitor/time_keeping.h"
#include "pc/board/boot.h"
#include "pc/core/cpu.h"
#include "pc/dos/crt.h"
#include "pc/dos/node_lock.h"
#include "pc/core/machine.h"
#include "pc/core/services.h"
#include "pc/host/host.h"
#include "terminal/file_display.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "pc/core/state_reset.h"

char normal_exit_text[normal_exit_text_size] = "Returning to system, Please wait...      \r\n";
char drop_path[drop_path_size] = "";
pc::DoorOptions door_options;

namespace {

constexpr int exit_start_failed = 1;
constexpr uint8_t plain_attribute = 7;  // grey on black
constexpr int name_prompt_chars = 45;   // "Please enter first and last name (MAX 25) -> "
constexpr int name_field_width = 25;    // the prompt's MAX 25
constexpr int full_name_chars = 25;

constexpr char dorinfo_name[] = "DORINFO";

const char* const farewell_text[] = {
    nullptr,  // exit_normal: normal_exit_text, which the game rewrites
    "\r\n\aCARRIER LOST!!",
    "\r\n\aAutomatic disconnect, Keyboard Timeout!",
    "\r\n\aSysop has requested your return to the board...",
    "\r\n\a Returning to system, time Expired!",
};
constexpr int farewell_count = sizeof farewell_text / sizeof farewell_text[0];
// The line end and the colour escape sent before the farewell.
constexpr size_t farewell_lead_room = 16;
// After it, the caller's terminal is left in its own colours on a line of
// its own, for whatever the board or the client prints next.
constexpr char farewell_end_ansi[] = "\x1b[0m\r\n";
constexpr char farewell_end_plain[] = "\r\n";
constexpr size_t farewell_end_room = sizeof farewell_end_ansi - 1;

void discard_pending_output() {
    pc::InterruptsOff guard;
    tx_queue.pending = 0;
    tx_queue.write_index = 0;
    tx_queue.read_index = 0;
    tx_paused = 0;
}

const char* farewell_for(uint8_t reason) {
    return (reason != exit_normal && reason < farewell_count) ? farewell_text[reason] : normal_exit_text;
}

void upper_case(char* s) {
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

// DORINFOx.DEF: the node is the character after DORINFO in the file's
// name (the last DORINFO in the path, so a folder named so does not count).
void dorinfo_node(const char* upper_path) {
    const char* found = nullptr;
    for (const char* p = std::strstr(upper_path, dorinfo_name); p; p = std::strstr(p + 1, dorinfo_name)) found = p;
    if (!found) return;
    const char number = found[sizeof dorinfo_name - 1];
    if (number == '\0') return;
    caller.node[0] = number;
    caller.node[1] = ' ';
    caller.node[2] = '\0';
    if (number >= '0' && number <= '9') caller.node_number = number - '0';
}

[[noreturn]] void start_failed(int code) { pc::program_exit(code); }

// Runs a shut-down step with exit_requested cleared, then puts it back.
// The drains inside stop at once while the flag is on: the final drain
// would cut off the farewell, and the hang-up's modem command would go out
// without waiting for each byte to leave, losing the end of "ATH1\r".
void with_exit_request_held(void (*step)()) {
    const Flag requested = exit_requested;
    exit_requested = 0;
    step();
    exit_requested = requested;
}

void close_line() {
    com_close();
    door_vectors_unhook();
}

// GENERIC.SYS names no caller: ask for the name on both sides. The prompt
// is still the line-input buffer's start text.
void generic_login() {
    term_newline();
    term_puts(input_buffer);
    term_input_erase(name_prompt_chars, name_field_width);
    generic_login_names(input_buffer);
}

}  // namespace

DropKind drop_kind_for(const char* upper_path) {
    if (std::strstr(upper_path, "PCBOARD.SYS")) return DropKind::pcboard;
    if (std::strstr(upper_path, "CALLINFO.BBS")) return DropKind::callinfo;
    if (std::strstr(upper_path, dorinfo_name)) return DropKind::dorinfo;
    if (std::strstr(upper_path, "GENERIC.SYS")) return DropKind::generic;
    if (std::strstr(upper_path, "DOOR32.SYS")) return DropKind::door32;
    return DropKind::door_sys;
}

void generic_login_names(const char* answer) {
    std::strncpy(caller.full_name, answer, full_name_chars);
    caller.full_name[full_name_chars] = '\0';
    first_name_from(caller.full_name, caller.first_name);
}

uint8_t exit_reason_for(uint8_t current) {
    uint8_t reason = current;
    if (on(sysop_return)) reason = exit_sysop;
    if (on(inactivity_expired)) reason = exit_inactivity;
    if (on(time_expired)) reason = exit_time;
    return reason;
}

void door_init(const char* path, const char* second_word) {
    door_hooks_connect();
    local_set_attribute(plain_attribute);

    const char* word = path ? path : "";
    const size_t length = std::strlen(word);
    std::strncpy(drop_path, word, drop_path_size - 1);
    drop_path[drop_path_size - 1] = '\0';
    upper_case(drop_path);
    if (length >= static_cast<size_t>(drop_path_size)) {
        // No file has so long a name; say so with what the door kept of it.
        local_file_error(file_error_open, drop_path);
        pc::boot_report_drop_file_trouble(word);
        start_failed(exit_start_failed);
    }

    caller.drop_kind = drop_kind_for(drop_path);
    if (caller.drop_kind == DropKind::dorinfo) dorinfo_node(drop_path);

    const uint16_t read_result =
        caller.drop_kind == DropKind::pcboard ? read_pcboard_sys(drop_path) : read_text_dropfile(drop_path);
    if (read_result != 0) {
        pc::boot_report_drop_file_trouble(word);
        start_failed(read_result);
    }
    // Held until the program ends, so a server sees the node taken however
    // the door was started; a node someone else holds is the sysop's to hear of.
    const bool node_held = pc::node_lock_hold(drop_path);

    // A board or the server that knows the caller's terminal better than
    // the drop file says so on the command line.
    if (door_options.ansi == pc::AnsiPreset::on) ansi_enabled = 1;
    if (door_options.ansi == pc::AnsiPreset::off) ansi_enabled = 0;

    local_mode = std::strchr(caller.connect_speed, 'L') ? 1 : 0;
    // A local call has the sysop's screen as its only side: on a terminal
    // too small to show it, nobody could see or answer the game.
    if (on(local_mode) && pc::host::refused_for_size()) {
        char text[96];
        std::snprintf(text, sizeof text, "\a\r\nA local call needs a terminal of at least %d x %d\n", pc::screen_cols,
                      pc::host::min_terminal_rows);
        term_local_puts(text);
        start_failed(exit_start_failed);
    }

    if (com_parse_port_option(second_word ? second_word : "") == 0) start_failed(exit_start_failed);
    if (door_attach_board_line() != 0) start_failed(exit_start_failed);

    read_buffer = new (std::nothrow) uint8_t[read_buffer_size];
    if (!read_buffer) {
        term_local_puts("Unable to allocate memory\n");
        start_failed(exit_start_failed);
    }

    clock_date_text(start_date);
    clock_time_text(current_time);
    clock_time_text(door_start_time);

    // Without a carrier this sets carrier_lost and exit_requested; the
    // game's first check then ends the call through door_exit.
    com_open(static_cast<uint8_t>(caller.port));
    door_vectors_hook();

    if (caller.drop_kind == DropKind::generic) generic_login();

    status_clear();
    input_buffer[0] = '\0';
    status_busy = 0;
    status_refresh();

    event_adjust();
    term_newline();

    if (caller.drop_kind == DropKind::pcboard && on(pcboard_float_layout))
        caller.minutes_left = float_layout_minutes();
    door_log_start();
    if (!node_held) door_log_node_not_held();
}

void farewell(uint8_t reason) {
    const char* text = farewell_for(reason);
    if (on(carrier_lost)) {
        term_local_puts(text);
        return;
    }
    for (const char* p = text; *p; ++p) term_putc(static_cast<uint8_t>(*p));
    term_remote_puts(on(ansi_enabled) ? farewell_end_ansi : farewell_end_plain);
}

void door_exit() {
    // The board reads the record back; a failed write cannot be helped now.
    if (caller.drop_kind == DropKind::pcboard) pcboard_write_back();
    if (drop_file_handle >= 0) {
        pc::crt_close(drop_file_handle);
        drop_file_handle = -1;
    }

    // Output that could not leave would only hold up the shut-down.
    if (on(tx_stalled)) discard_pending_output();

    if (!on(carrier_lost)) {
        exit_reason = exit_reason_for(exit_reason);
        // A full queue would drop the farewell (and the exit request would
        // cut its line end short): room is made for all of it first, while
        // the caller reads. What a caller who reads nothing never took is
        // given up, so the farewell still goes in behind it.
        const size_t room = farewell_lead_room + std::strlen(farewell_for(exit_reason)) + farewell_end_room;
        if (!com_make_room(static_cast<uint16_t>(room))) discard_pending_output();
        term_newline();
        if (on(ansi_enabled)) term_color(exit_color);
    } else if (!on(tx_stalled)) {
        exit_reason = exit_carrier;
        local_display = 1;
        if (on(hangup_on_carrier_loss)) with_exit_request_held(com_hangup);
    }

    farewell(exit_reason);
    door_log_end();
    with_exit_request_held(close_line);
}

namespace {

void startup_reset() {
    std::memset(normal_exit_text, 0, sizeof normal_exit_text);
    std::strcpy(normal_exit_text, door_normal_exit_text);
    // The buffer belongs to whoever set it, who frees it.
    read_buffer = nullptr;
    std::memset(drop_path, 0, sizeof drop_path);
    door_options = pc::DoorOptions{};
}

const pc::ResetEntry startup_reset_entry{pc::ResetRank::door, startup_reset};

}  // namespace
