// SPDX-License-Identifier: MIT
// quorvath-web: the server's web front, started by `quorvath serve --http`
// with its sockets in place (see web.h); not a program to run by hand.
#include <cstdio>
#include <cstdlib>

#include "server/web.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "quorvath-web: started by quorvath serve --http, not by hand\n");
        return 2;
    }
    server::WebSettings w;
    w.listen_fd = server::web_listen_child_fd;
    w.control_fd = server::web_control_child_fd;
    w.files = argv[1];
    w.visitors = std::atoi(argv[2]);
    w.origin = argc == 4 ? argv[3] : nullptr;
    return server::web_main(w);
}
