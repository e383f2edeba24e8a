// SPDX-License-Identifier: MIT
// The SSH caller's bridge, the helper's main work: libssh for one caller
// (key exchange, log-in, the session channel), then the channel turned
// into the byte stream the door takes as its line, on the descriptors the
// server handed over (see server/ssh_link.h). A slow client or a heavy
// key exchange holds up only its own process.
#pragma once

#include <libssh/server.h>

#include <cstddef>

#include "server/node_files.h"
#include "server/ssh_link.h"

namespace server {

// Runs the call on bridge_tcp_fd, bridge_control_fd and bridge_door_fd
// with the host keys in `bind`. With `open_names` every name is free.
[[noreturn]] void ssh_bridge_run(ssh_bind bind, bool open_names);

// Whether a caller wants UTF-8: yes, unless its terminal type names a
// PC's ANSI (ansi, pcansi, scoansi) or its locale is set without UTF-8.
bool ssh_wants_utf8(const char* term, const char* lc_all, const char* lc_ctype, const char* lang);

// The player's name an SSH user name gives: cleaned and cut as a drop
// file's name, upper-cased as the door's name log-in does. The length.
size_t ssh_player_name(const char* user, char (&out)[caller_name_chars + 1]);

}  // namespace server
