// SPDX-License-Identifier: MIT
// The server's side of its SSH callers. libssh lives only in the helper
// program quorvath-ssh, so that neither the server nor any door loads it:
// the server runs the helper to make and name the host keys, and forks
// and runs it once per SSH connection as that call's bridge. The bridge
// does the key exchange and log-in, then sends one message (who the
// caller is) on its control socket and turns the channel into the byte
// stream the door takes as its line.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "server/node_files.h"

namespace server {

// "SHA256:" and 43 characters of base64, as OpenSSH shows a key.
constexpr size_t ssh_fingerprint_chars = 64;
constexpr size_t ssh_helper_path_chars = 4096;

// A caller without a key answers one question within it; the server ends a
// bridge that takes longer, and the bridge, on its own, gives up then too.
constexpr int ssh_handshake_timeout_s = 30;

// Where the bridge keeps the descriptors the server hands it.
constexpr int bridge_tcp_fd = 3;
constexpr int bridge_control_fd = 4;
constexpr int bridge_door_fd = 5;

// The bridge's word to the server once its caller is logged in and asked
// for a shell, as one message on the control socket.
struct SshHello {
    char name[caller_name_chars + 1] = {};
    char key[ssh_fingerprint_chars] = {};  // empty: a caller without a key
    bool utf8 = true;
};

struct SshBridge {
    pid_t pid = 0;
    int control = -1;  // the server's end: the hello comes in, the door's exit status goes out
    int door = -1;     // the door's line; the bridge holds the other end
};

// The helper beside the program `self` (a build tree), else in
// ../libexec/quorvath/ from its directory (an installed one).
void ssh_helper_path(const char* self, char (&out)[ssh_helper_path_chars]);

// Forks the bridge for the accepted connection `fd`, which is closed here:
// the helper `helper` with --open (every name free) and --host-key=FILE
// when given. False with errno set.
bool ssh_bridge_start(const char* helper, int fd, bool open_names, const char* host_key, SshBridge& out);

// The hello, read without waiting: 1 when read, 0 when not here yet, -1
// when the bridge is gone without one.
int ssh_read_hello(int control, SshHello& out);

// Tells the bridge how the door ended, so the caller's client hears it.
void ssh_send_exit(int control, int code);

}  // namespace server
