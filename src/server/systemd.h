// SPDX-License-Identifier: MIT
// The server under systemd: listening sockets passed by socket activation
// and the readiness messages of Type=notify, written by hand (the protocol
// is a few environment variables and one datagram), so the package needs
// no library for it.
#pragma once

#include <cstddef>

namespace server {

constexpr int max_passed_sockets = 16;

enum class PassedKind { telnet, rlogin, ssh };

struct PassedSocket {
    int fd = -1;
    PassedKind kind = PassedKind::telnet;
};

// Takes the sockets systemd passed this process (LISTEN_PID is ours,
// LISTEN_FDS of them from descriptor 3, named by LISTEN_FDNAMES: "rlogin"
// for rlogin clients, "ssh" for SSH callers, any other name or none for
// telnet callers), each
// made close-on-exec and non-blocking. The variables are removed either
// way, so no door inherits them. Returns how many, or -1 with a message
// when one is not a listening stream socket or there are too many.
int take_passed_sockets(PassedSocket (&out)[max_passed_sockets], char* message, size_t n);

// Reads NOTIFY_SOCKET once and removes it from the environment; notify
// then sends to it ("READY=1", "STOPPING=1"). Without it nothing is sent.
void notify_begin();
void notify(const char* state);

}  // namespace server
