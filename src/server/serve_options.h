// SPDX-License-Identifier: MIT
// The command line of `quorvath serve`.
#pragma once

#include <cstddef>

#include "server/cidr.h"

namespace server {

constexpr int max_nodes = 1000;  // bounded in practice by descriptors, which the server checks at start
constexpr int max_allow = 32;
constexpr int default_nodes = 8;
constexpr int default_minutes = 60;
constexpr int default_per_source = 2;
constexpr const char* default_rlogin_port = "513";
constexpr size_t host_chars = 64;
constexpr size_t port_chars = 8;
constexpr size_t address_why_chars = 160;  // what split_address says is wrong
#ifndef QUORVATH_WEB_DIR
#define QUORVATH_WEB_DIR "/usr/share/quorvath/web"
#endif
constexpr const char* default_web_files = QUORVATH_WEB_DIR;

constexpr const char* serve_usage_text =
    "usage: quorvath serve --listen=ADDRESS --dir=DIR [--nodes=N] [--minutes=M]\n"
    "                      [--rlogin[=ADDRESS]] [--allow=CIDR ...]\n"
    "                      [--per-source=N] [--charset=cp437|utf8]\n"
    "                      [--http=ADDRESS] [--http-origin=ORIGIN] [--web=DIR]\n"
    "                      [--log=FILE|syslog[:localN]] [--user=NAME]\n"
    "                      [--ssh=ADDRESS] [--host-key=FILE] [--ssh-open]\n"
    "       quorvath serve --show-host-key --dir=DIR [--host-key=FILE]\n"
    "       quorvath serve -h|--help | -V|--version";

// -h, --help: after the usage.
constexpr const char* serve_help_text =
    "\n"
    "A game server: takes telnet callers (and boards' rlogin clients) on ports of\n"
    "its own, gives each call a node and runs one door for it in DIR.\n"
    "\n"
    "  --listen=ADDRESS  telnet callers on ADDRESS: HOST:PORT or [IPv6]:PORT; port 0\n"
    "                    picks a free one, which standard error names\n"
    "  --dir=DIR         the door directory; each call's drop file goes in NODEn/\n"
    "  --nodes=N         calls at once, 1 to 1000 (default 8); one more is told all\n"
    "                    nodes are busy\n"
    "  --minutes=M       each call's time, 1 to 32767 (default 60); a door still\n"
    "                    running two minutes past it is ended\n"
    "  --rlogin[=ADDRESS]\n"
    "                    boards' rlogin clients too, which pass the caller's name;\n"
    "                    alone: port 513 on the --listen host (an ADDRESS only\n"
    "                    after the =)\n"
    "  --allow=CIDR      a source that may connect by rlogin: ADDRESS[/BITS]; up\n"
    "                    to 32, and without any every rlogin source is refused\n"
    "  --ssh=ADDRESS     SSH callers on ADDRESS; the SSH user name is the player's\n"
    "                    name, and the first key that plays a name owns it\n"
    "  --host-key=FILE   the SSH host key (mode 0600); default: an Ed25519 and an\n"
    "                    RSA key in DIR, made on the first start\n"
    "  --ssh-open        every name free to every SSH caller, with a key or none\n"
    "  --show-host-key   print the SSH host keys' fingerprints and end\n"
    "  --charset=SET     cp437 (default) or utf8, for every telnet or rlogin\n"
    "                    caller (an SSH caller gets UTF-8 unless its terminal\n"
    "                    type or locale says otherwise)\n"
    "  --http=ADDRESS    the page (a terminal in the browser, played over a\n"
    "                    WebSocket: UTF-8 and ANSI) and the score list (/scores,\n"
    "                    /scores.json) on ADDRESS, plain HTTP: put TLS in front\n"
    "  --http-origin=ORIGIN\n"
    "                    the page's address as browsers name it\n"
    "                    (https://games.example.org); default: the Host asked for\n"
    "  --web=DIR         the page's files (default " QUORVATH_WEB_DIR ")\n"
    "  --per-source=N    nodes and handshakes one source address may hold at once\n"
    "                    (default 2); a caller over it is told so and closed\n"
    "  --log=FILE        a line per connection and the doors' own lines; SIGHUP\n"
    "                    reopens it; syslog (or syslog:local0 to syslog:local7)\n"
    "                    sends them to syslog instead\n"
    "  --user=NAME       started as root: serve as this user once the ports are\n"
    "                    open (root itself is refused)\n"
    "  -h, --help        this text\n"
    "  -V, --version     the version\n"
    "\n"
    "Under systemd the listening sockets may come from socket activation\n"
    "(LISTEN_FDS): a socket named rlogin takes rlogin clients, one named ssh SSH\n"
    "callers, every other one telnet callers, and --listen is then not needed. The server tells systemd\n"
    "when it is ready and when it stops (NOTIFY_SOCKET, for Type=notify).\n"
    "\n"
    "SIGTERM sends every caller back and ends the server after the last call;\n"
    "SIGHUP reopens the log.\n"
    "\n"
    "Exit codes: 0 after SIGTERM, 1 when the server cannot start, 2 for a\n"
    "command line it does not understand.\n";

struct ServeOptions {
    const char* listen = nullptr;        // telnet callers; null: only sockets systemd passed
    const char* rlogin = nullptr;        // boards' rlogin clients; null: none
    char rlogin_default[80] = {};        // --rlogin alone: the listen host, port 513
    const char* dir = nullptr;
    const char* log = nullptr;
    const char* charset = nullptr;       // passed to every door: cp437 or utf8
    const char* user = nullptr;          // --user: who the server becomes after binding
    const char* ssh = nullptr;           // SSH callers; null: none
    const char* host_key = nullptr;      // null: the keys in DIR
    bool ssh_open = false;               // no name bound to a key
    bool show_host_key = false;
    const char* http = nullptr;          // browsers' page and WebSockets; null: none
    const char* http_origin = nullptr;   // the Origin a WebSocket must come from; null: its own Host
    const char* web_files = default_web_files;
    int nodes = default_nodes;
    int minutes = default_minutes;
    int per_source = default_per_source;
    Cidr allow[max_allow];
    int allow_count = 0;
    bool help = false;
    bool version = false;
};

// argv[0] is "serve". False with a message for an unknown or bad option.
// With sockets from systemd or --ssh, --listen may be left out.
bool serve_parse(int argc, char** argv, ServeOptions& out, char* message, size_t n, bool sockets_passed = false);

// Splits a listening address, "HOST:PORT" or "[v6]:PORT", with a port
// number of 0 to 65535; false with what is wrong with it.
bool split_address(const char* address, char* host, size_t host_n, char* port, size_t port_n, char* why,
                   size_t why_n);

}  // namespace server
