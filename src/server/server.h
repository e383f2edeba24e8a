// SPDX-License-Identifier: MIT
// `quorvath serve`: takes callers on a port (telnet) and boards' rlogin
// clients, gives each a node and runs one door process per call on the
// call's socket. A host program in front of the door, not part of it.
#pragma once

namespace server {

// argv[0] is "serve"; `door_program` is the door to run for each call.
// Returns the process's exit code.
int serve_main(int argc, char** argv, const char* door_program);

}  // namespace server
