// SPDX-License-Identifier: MIT
// What the server leaves in a node's directory for the door: the drop file
// of the call, written whole and renamed into place.
#pragma once

#include <cstddef>

namespace server {

// The door keeps 25 characters of a name.
constexpr size_t caller_name_chars = 25;

// Copies a caller's name as a drop-file field may hold it: control bytes,
// DEL, C1 bytes (80h-9Fh) and FFh dropped, cut to 25 characters. Returns
// the length.
size_t clean_caller_name(const char* raw, char (&out)[caller_name_chars + 1]);

// A name as the log shows it: code page 437 in UTF-8, as the door's own
// log shows names; a control byte left in it as '?'. Returns the length.
size_t name_for_log(const char* name, char* out, size_t n);

// "NODE<n>", the node's directory under the door directory.
void node_dir_name(int node, char* out, size_t n);

// Creates the node's directory when it is missing. False with errno set.
bool node_dir_make(int dir_fd, int node);

// GENERIC.SYS for a telnet caller: the door asks the name itself.
bool write_generic_sys(int dir_fd, int node, int minutes);

// DOOR32.SYS for a caller a board vouches for, on the socket `handle`.
bool write_door32_sys(int dir_fd, int node, int handle, int minutes, const char* name, bool ansi);

}  // namespace server
