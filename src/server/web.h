// The web front: a process of its own, forked by the server, that runs
// libwebsockets' loop for the --http port. It serves the fixed files of
// the page, the score list, and for each WebSocket visitor makes a socket
// pair: one end goes to the server, which treats it as a telnet caller's
// socket (a node, the limits, a door on it); the other it bridges to the
// visitor's frames. Its own loop may block; the server's never waits on it.
#pragma once

#include <sys/socket.h>

#include <cstddef>

namespace server {

struct WebSettings {
    int listen_fd = -1;        // the --http socket, bound and listening
    int control_fd = -1;       // to the server: one visitor's socket a message
    const char* files = nullptr;   // the page's folder, absolute
    const char* origin = nullptr;  // --http-origin; null: the page's own host
    int visitors = 0;              // WebSockets at once (the nodes, and one more to hear it is full)
};

// One message on the control socket: the visitor's address, with the
// door's end of the pair as its descriptor.
struct WebVisitor {
    sockaddr_storage address;
};

// Runs the front until the server has gone and every visitor with it; the
// exit code.
int web_main(const WebSettings& settings);

// Takes one visitor the front passed: its socket, or -1 (none waiting, or
// the front has ended: `ended` set).
int web_take_visitor(int control_fd, sockaddr_storage& address, bool& ended);

}  // namespace server
