// SPDX-License-Identifier: MIT
// The web front: a program of its own (quorvath-web), started by the
// server, that runs libwebsockets' loop for the --http port, so the door
// (the quorvath program) loads no web library. It serves the fixed files of
// the page, the score list, and for each WebSocket visitor makes a socket
// pair: one end goes to the server, which treats it as a telnet caller's
// socket (a node, the limits, a door on it); the other it bridges to the
// visitor's frames. Its own loop may block; the server's never waits on it.
#pragma once

namespace server {

struct WebSettings {
    int listen_fd = -1;        // the --http socket, bound and listening
    int control_fd = -1;       // to the server: one visitor's socket a message
    const char* files = nullptr;   // the page's folder, absolute
    const char* origin = nullptr;  // --http-origin; null: the page's own host
    int visitors = 0;              // WebSockets at once: the nodes, and some over to hear they are full
};

// How the server starts the front: its two sockets at these descriptors,
// then the words FILES VISITORS [ORIGIN].
constexpr int web_listen_child_fd = 3;
constexpr int web_control_child_fd = 4;
constexpr const char* web_front_name = "quorvath-web";

// Runs the front until the server has gone and every visitor with it; the
// exit code.
int web_main(const WebSettings& settings);

}  // namespace server
