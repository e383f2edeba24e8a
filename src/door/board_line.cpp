// SPDX-License-Identifier: MIT
// Boards on Linux often name no usable port: port 0 or COM0: for a telnet
// node, COM5: and up (a socket's number), a CALLINFO.BBS port line the
// reader does not find, or a DOOR32.SYS handle instead of a port. When the
// sysop gave the door a line, the caller on it is the caller: the standard
// first port carries it, as if PORT:03F8:4 had been given (a PORT word
// still wins). A DOOR32.SYS descriptor is put on the cable first. A drop
// file whose speed says the call is local keeps the door off the line; the
// door says so.
#include "door/board_line.h"

#include <cstdio>

#include "comm/port_select.h"
#include "comm/serial.h"
#include "screen/local_screen.h"
#include "call/state.h"
#include "pc/host/report.h"
#include "pc/board/serial_boot.h"

namespace {

constexpr int16_t comm_type_local = 0;
constexpr uint16_t first_port = 1;  // COM1: 3F8h, IRQ 4
constexpr uint16_t last_port = 4;
// One row of the local screen, so the row that reaches standard error
// holds all of it.
constexpr int message_size = 80;
constexpr int reason_size = 96;

void start_failure(const char* text) {
    local_puts("\a\r\n");
    local_puts(text);
}

// 0 when the call's descriptor is on the cable, or none is needed.
uint16_t attach_door32_handle() {
    if (caller.drop_kind != DropKind::door32 || caller.comm_type == comm_type_local) return 0;
    // A line given on the command line wins over the file's handle.
    if (pc::serial_line_attached()) return 0;

    const long handle = caller.comm_handle;
    char text[message_size];
    // Boards write 0 or -1 when they have no descriptor to give.
    if (handle <= 0 || !pc::serial_descriptor_open(caller.comm_handle)) {
        std::snprintf(text, sizeof text, "ERROR: DOOR32.SYS handle %ld is not an open descriptor: give --line=...",
                      handle);
        start_failure(text);
        return 1;
    }
    char reason[reason_size] = "";
    if (pc::serial_attach_descriptor(caller.comm_handle, reason, sizeof reason)) return 0;
    std::snprintf(text, sizeof text, "ERROR: DOOR32.SYS handle %ld: %.40s", handle, reason);
    start_failure(text);
    return 1;
}

bool usable_port(uint16_t port) { return port >= first_port && port <= last_port; }

}  // namespace

uint16_t door_attach_board_line() {
    if (attach_door32_handle() != 0) return 1;

    if (pc::serial_line_attached()) {
        if (!on(port_option_given) && !usable_port(caller.port)) {
            caller.port = first_port;
            local_mode = 0;
        }
        // A usable port with a speed of "Local" is a call at the board's
        // own keyboard: the line given stays unused, which the sysop who
        // gave it must learn from somewhere other than a silent caller.
        if (on(local_mode)) pc::report("the drop file names a local call, so the line given is not used: "
                                       "PORT:03F8:4 puts the caller on it");
        return 0;
    }
    // A call with nothing behind its port finds no carrier, or talks to
    // no one: say why, where the board's log sees it.
    if (on(local_mode)) return 0;
    char text[message_size];
    if (on(port_option_given))
        std::snprintf(text, sizeof text, "the port at %03Xh has no line attached: give --line=...",
                      static_cast<unsigned>(com_base));
    else if (caller.port != 0)
        std::snprintf(text, sizeof text, "COM%u has no line attached: give --line=...",
                      static_cast<unsigned>(caller.port));
    else
        std::snprintf(text, sizeof text, "the drop file names no port and no line is attached: give --line=...");
    pc::report(text);
    return 0;
}
