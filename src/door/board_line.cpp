// A DOOR32.SYS names the call's descriptor instead of a COM port: the
// machine puts it on the cable, and the port the door opens carries it.
#include "door/board_line.h"

#include <cstdio>

#include "console/local_screen.h"
#include "door/state.h"
#include "pc/line/serial_boot.h"

namespace {

constexpr int16_t comm_type_local = 0;
constexpr uint16_t first_port = 1;  // COM1: 3F8h, IRQ 4
// One row of the local screen, so the row that reaches standard error
// holds all of it.
constexpr int message_size = 80;
constexpr int reason_size = 96;

void start_failure(const char* text) {
    local_puts("\a\r\n");
    local_puts(text);
}

// The file names no port: the standard first one carries the call.
uint16_t carried_on_first_port() {
    caller.port = first_port;
    return 0;
}

}  // namespace

uint16_t door_attach_board_line() {
    if (caller.drop_kind != DropKind::door32 || caller.comm_type == comm_type_local) return 0;
    // A line given on the command line wins over the file's handle.
    if (pc::serial_line_attached()) return carried_on_first_port();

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
    if (pc::serial_attach_descriptor(caller.comm_handle, reason, sizeof reason)) return carried_on_first_port();
    std::snprintf(text, sizeof text, "ERROR: DOOR32.SYS handle %ld: %.40s", handle, reason);
    start_failure(text);
    return 1;
}
