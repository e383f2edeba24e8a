// The command line of `quorvath serve`.
#pragma once

#include <cstddef>

#include "server/cidr.h"

namespace server {

constexpr int max_nodes = 250;
constexpr int max_allow = 32;
constexpr int default_nodes = 8;
constexpr int default_minutes = 60;
constexpr int default_per_source = 2;
constexpr const char* default_rlogin_port = "513";

constexpr const char* serve_usage_text =
    "usage: quorvath serve --listen=HOST:PORT --dir=DIR [--nodes=N] [--minutes=M]\n"
    "                      [--rlogin[=HOST:PORT]] [--allow=CIDR ...] [--charset=cp437|utf8] [--log=FILE|syslog]\n"
    "                      [--per-source=N]   nodes and handshakes one address may hold (default 2)";

struct ServeOptions {
    const char* listen = nullptr;        // telnet callers
    const char* rlogin = nullptr;        // boards' rlogin clients; null: none
    char rlogin_default[80] = {};        // --rlogin alone: the listen host, port 513
    const char* dir = nullptr;
    const char* log = nullptr;
    const char* charset = nullptr;       // passed to every door: cp437 or utf8
    int nodes = default_nodes;
    int minutes = default_minutes;
    int per_source = default_per_source;
    Cidr allow[max_allow];
    int allow_count = 0;
    bool help = false;
};

// argv[0] is "serve". False with a message for an unknown or bad option.
bool serve_parse(int argc, char** argv, ServeOptions& out, char* message, size_t n);

// Splits "HOST:PORT" or "[v6]:PORT"; false when it is neither.
bool split_host_port(const char* spec, char* host, size_t host_n, char* port, size_t port_n);

}  // namespace server
