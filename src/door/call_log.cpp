// SPDX-License-Identifier: MIT
#include "door/call_log.h"

#include <cstdio>
#include <cstdlib>

#include "comm/port_select.h"
#include "comm/serial.h"
#include "call/state.h"
#include "monitor/time_keeping.h"
#include "pc/dos/node_lock.h"
#include "pc/host/report.h"
#include "pc/board/serial_boot.h"

namespace {

constexpr int log_text_size = 160;
constexpr int node_text_size = 12;  // a 32-bit number and its terminator
constexpr int node_chars_from_file = 2;
// The node a server that started the door gave it: its drop file, a
// GENERIC.SYS, has no line for one.
constexpr const char* server_node_setting = "QUORVATH_NODE";
constexpr uint16_t first_port = 1;
constexpr uint16_t last_port = 4;

const char* const exit_reason_name[] = {
    "normal",            // exit_normal: the caller quit, or another reason
    "carrier lost",      // exit_carrier
    "keyboard timeout",  // exit_inactivity
    "sysop's return",    // exit_sysop
    "time expired",      // exit_time
};
constexpr int exit_reason_count = sizeof exit_reason_name / sizeof exit_reason_name[0];

// The whole node number, else the node text without its blanks, else the
// server's node; "?" without any.
void node_text(char* out) {
    if (caller.node_number >= 0) {
        std::snprintf(out, node_text_size, "%ld", static_cast<long>(caller.node_number));
        return;
    }
    int n = 0;
    for (int i = 0; caller.node[i] && n < node_chars_from_file; ++i)
        if (caller.node[i] != ' ') out[n++] = caller.node[i];
    const char* given = n == 0 ? std::getenv(server_node_setting) : nullptr;
    for (; given && *given >= '0' && *given <= '9' && n < node_text_size - 1; ++given) out[n++] = *given;
    if (n == 0) out[n++] = '?';
    out[n] = '\0';
}

// The drop file's kind as the sysop names it.
const char* drop_kind_name(DropKind kind) {
    switch (kind) {
    case DropKind::pcboard:
        return "PCBOARD.SYS";
    case DropKind::callinfo:
        return "CALLINFO.BBS";
    case DropKind::dorinfo:
        return "DORINFOx.DEF";
    case DropKind::generic:
        return "GENERIC.SYS";
    case DropKind::door32:
        return "DOOR32.SYS";
    case DropKind::door_sys:
        return "DOOR.SYS";
    }
    return "DOOR.SYS";
}

}  // namespace

void door_log_start() {
    char node[node_text_size];
    node_text(node);
    const char* line = pc::serial_line_name();
    char where[64];
    if (on(local_mode))
        std::snprintf(where, sizeof where, "local");
    else if (on(port_option_given) || (caller.port >= first_port && caller.port <= last_port))
        std::snprintf(where, sizeof where, "line %.32s at %03Xh", line ? line : "none",
                      static_cast<unsigned>(com_base));
    else
        std::snprintf(where, sizeof where, "no port");
    // A GENERIC.SYS caller who gave no name, or hung up before giving one.
    const char* who = caller.full_name;
    if (!who[0]) who = on(carrier_lost) ? "(caller gone at the name prompt)" : "(no name given)";
    // A server that started the door names the caller in its own line too.
    pc::node_lock_note(caller.full_name);
    char text[log_text_size];
    std::snprintf(text, sizeof text, "node %s start: %s, %s, %s", node, who,
                  drop_kind_name(caller.drop_kind), where);
    pc::log_line(text);
    // Should the program end without door_exit, the log still closes the call.
    std::snprintf(text, sizeof text, "node %s end: ended during the call", node);
    pc::log_at_exit(text);
}

void door_log_node_not_held() {
    char node[node_text_size];
    node_text(node);
    char text[log_text_size];
    std::snprintf(text, sizeof text, "node %s: the node's lock is not held (another call has it, or %s cannot be made)",
                  node, pc::node_lock_name);
    pc::log_line(text);
}

void door_log_end() {
    char node[node_text_size];
    node_text(node);
    const char* reason = exit_reason < exit_reason_count ? exit_reason_name[exit_reason] : "normal";
    char text[log_text_size];
    std::snprintf(text, sizeof text, "node %s end: %s, %d minutes used", node, reason,
                  static_cast<int>(minutes_in_door()));
    pc::log_at_exit(text);
}
