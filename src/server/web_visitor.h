// SPDX-License-Identifier: MIT
// A web visitor passed from the web front to the server: the visitor's
// address, with the door's end of its socket pair as the message's
// descriptor, on a SOCK_SEQPACKET socket between the two.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

namespace server {

struct WebVisitor {
    sockaddr_storage address;
};

// Sends `fd` with `address`, without waiting; false when the server
// cannot take it now or has gone.
bool web_pass_visitor(int control_fd, int fd, const sockaddr_storage& address);

// Takes one visitor the front passed: its socket, or -1 (none waiting, or
// the front has ended: `ended` set).
int web_take_visitor(int control_fd, sockaddr_storage& address, bool& ended);

}  // namespace server
