// SPDX-License-Identifier: MIT
#include "server/serve_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/host/command_line.h"
#include "pc/line/line_tcp.h"

namespace server {

namespace {

// Reads the command line of the server into a ServeOptions and checks it. serve_parse first walks
// the options, checking numbers, the character set and allowed sources as they come; addresses and
// settings that depend on each other wait until the loop is over, so the order of the options does
// not matter for them. Errors come back as text in the caller's buffer, and nothing is opened or
// printed here.
constexpr int max_minutes = 32767;  // the door's minutes are 16-bit
constexpr int max_port = 65535;

// These values serve as case labels beside 'h' and 'V' in serve_parse, so they must stay distinct
// from those letters.
enum LongOption {
    opt_listen = pc::first_long_option,
    opt_dir,
    opt_nodes,
    opt_minutes,
    opt_rlogin,
    opt_allow,
    opt_charset,
    opt_log,
    opt_user,
    opt_per_source,
    opt_ssh,
    opt_host_key,
    opt_ssh_open,
    opt_show_host_key,
    opt_http,
    opt_http_origin,
    opt_web,
};

constexpr char short_options[] = ":hV";  // ':' first: a missing value is told apart

// getopt_long finds the end of the table by the zeroed last entry, so new options go above it.
constexpr option long_options[] = {
    {"listen", required_argument, nullptr, opt_listen},
    {"dir", required_argument, nullptr, opt_dir},
    {"nodes", required_argument, nullptr, opt_nodes},
    {"minutes", required_argument, nullptr, opt_minutes},
    {"rlogin", optional_argument, nullptr, opt_rlogin},
    {"allow", required_argument, nullptr, opt_allow},
    {"charset", required_argument, nullptr, opt_charset},
    {"log", required_argument, nullptr, opt_log},
    {"user", required_argument, nullptr, opt_user},
    {"per-source", required_argument, nullptr, opt_per_source},
    {"ssh", required_argument, nullptr, opt_ssh},
    {"host-key", required_argument, nullptr, opt_host_key},
    {"ssh-open", no_argument, nullptr, opt_ssh_open},
    {"show-host-key", no_argument, nullptr, opt_show_host_key},
    {"http", required_argument, nullptr, opt_http},
    {"http-origin", required_argument, nullptr, opt_http_origin},
    {"web", required_argument, nullptr, opt_web},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Accepts a decimal number only if it fills the whole text and lies in low to high: "12x" leaves
// `*end` at 'x' and is refused, and so is an empty text. strtol clamps a number too big for a
// long, which the range test then refuses. `out` is untouched on failure.
bool whole_number(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < low || v > high) return false;
    out = v;
    return true;
}

bool whole_number(const char* text, int low, int high, int& out) {
    long v = 0;
    if (!whole_number(text, low, high, v)) return false;
    out = static_cast<int>(v);
    return true;
}

// An address option's value, or false with the message.
bool check_address(const char* option_name, const char* address, char* message, size_t n) {
    char host[host_chars], port[port_chars], why[address_why_chars];
    if (split_address(address, host, sizeof host, port, sizeof port, why, sizeof why)) return true;
    std::snprintf(message, n, "bad %s address: %s", option_name, why);
    return false;
}

}  // namespace

bool split_address(const char* address, char* host, size_t host_n, char* port, size_t port_n, char* why,
                   size_t why_n) {
    // The split is the line's own (tcp:, listen:); a listener also wants a
    // port number, not a service name.
    if (!pc::split_host_port(address, host, host_n, port, port_n)) {
        std::snprintf(why, why_n, "'%s' is not HOST:PORT or [IPv6]:PORT", address);
        return false;
    }
    // strtol would also take a sign or leading blanks, so "+80" is refused here by asking for
    // digits alone. The first test catches an empty port, for which both lengths would be 0.
    if (!*port || std::strspn(port, "0123456789") != std::strlen(port)) {
        std::snprintf(why, why_n, "port '%s' is not a number", port);
        return false;
    }
    long number = 0;
    if (whole_number(port, 0, max_port, number)) return true;
    std::snprintf(why, why_n, "port %s is out of range 1-%d (or 0 for any free port)", port, max_port);
    return false;
}

// The options point into `argv` rather than copying it, so `argv` must outlive `out`. After
// --rlogin alone, `out.rlogin` points into `out` itself, so a copy of the struct would still point
// at the first one's buffer.
bool serve_parse(int argc, char** argv, ServeOptions& out, char* message, size_t n, bool sockets_passed) {
    out = ServeOptions{};
    bool rlogin_alone = false;
    pc::options_begin();
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        const char* v = optarg;
        switch (c) {
        case 'h':
            // Help and version end the parse at once: later options are not looked at, and
            // required ones may be absent.
            out.help = true;
            return true;
        case 'V':
            out.version = true;
            return true;
        case opt_listen:
            out.listen = v;
            break;
        case opt_dir:
            out.dir = v;
            break;
        case opt_charset:
            if (std::strcmp(v, "cp437") != 0 && std::strcmp(v, "utf8") != 0) {
                std::snprintf(message, n, "bad --charset '%s': cp437 or utf8", v);
                return false;
            }
            out.charset = v;
            break;
        case opt_log:
            out.log = v;
            break;
        case opt_user:
            out.user = v;
            break;
        case opt_ssh:
            out.ssh = v;
            break;
        case opt_host_key:
            out.host_key = v;
            break;
        case opt_ssh_open:
            out.ssh_open = true;
            break;
        case opt_show_host_key:
            out.show_host_key = true;
            break;
        case opt_http:
            out.http = v;
            break;
        case opt_http_origin:
            out.http_origin = v;
            break;
        case opt_web:
            out.web_files = v;
            break;
        case opt_rlogin:
            // The value is null unless it was joined with '=', so only the wish is noted here; the
            // address needs --listen, which may come later.
            if (v) out.rlogin = v;
            else rlogin_alone = true;
            break;
        case opt_nodes:
            // The server's node table is sized by max_nodes, so this bound keeps each node number
            // inside it.
            if (!whole_number(v, 1, max_nodes, out.nodes)) {
                std::snprintf(message, n, "bad --nodes '%s': 1 to %d", v, max_nodes);
                return false;
            }
            break;
        case opt_minutes:
            if (!whole_number(v, 1, max_minutes, out.minutes)) {
                std::snprintf(message, n, "bad --minutes '%s': 1 to %d", v, max_minutes);
                return false;
            }
            break;
        case opt_per_source:
            if (!whole_number(v, 1, max_nodes, out.per_source)) {
                std::snprintf(message, n, "bad --per-source '%s': 1 to %d", v, max_nodes);
                return false;
            }
            break;
        case opt_allow:
            if (out.allow_count == max_allow) {
                std::snprintf(message, n, "at most %d --allow options", max_allow);
                return false;
            }
            // The entry is parsed straight into the next free slot, which exists because of the
            // test above. The count goes up only after success, so a bad entry is never counted.
            if (!cidr_parse(v, out.allow[out.allow_count])) {
                std::snprintf(message, n, "bad --allow '%s': an address or ADDRESS/BITS", v);
                return false;
            }
            ++out.allow_count;
            break;
        default: {
            char why[address_why_chars];
            pc::option_problem(c, long_options, argv, why, sizeof why);
            std::snprintf(message, n, "%s\n%s", why, serve_usage_text);
            return false;
        }
        }
    }
    if (optind < argc) {
        std::snprintf(message, n, "unexpected word '%s': every setting is an option\n%s", argv[optind],
                      serve_usage_text);
        return false;
    }
    if (out.show_host_key && !out.dir && !out.host_key) {
        std::snprintf(message, n, "--show-host-key needs --dir=DIR or --host-key=FILE\n%s", serve_usage_text);
        return false;
    }
    // Showing the keys needs no listener, so the address checks below are skipped.
    if (out.show_host_key) return true;
    if (!out.listen && !out.ssh && !sockets_passed) {
        std::snprintf(message, n, "--listen=ADDRESS or --ssh=ADDRESS is needed (or sockets passed by systemd)\n%s",
                      serve_usage_text);
        return false;
    }
    if (out.http && !check_address("--http", out.http, message, n)) return false;
    if (out.listen && !check_address("--listen", out.listen, message, n)) return false;
    if (out.ssh && !check_address("--ssh", out.ssh, message, n)) return false;
    if (!out.dir) {
        std::snprintf(message, n, "--dir=DIR is needed\n%s", serve_usage_text);
        return false;
    }
    // An explicit --rlogin=ADDRESS wins over a bare --rlogin, whichever came first.
    if (rlogin_alone && !out.rlogin) {
        if (!out.listen) {
            std::snprintf(message, n, "--rlogin alone listens on the --listen host: give --rlogin=ADDRESS");
            return false;
        }
        char host[host_chars], port[port_chars];
        // The result can be ignored because check_address has already split this same text with
        // buffers of the same size.
        pc::split_host_port(out.listen, host, sizeof host, port, sizeof port);
        const bool v6 = std::strchr(host, ':') != nullptr;
        std::snprintf(out.rlogin_default, sizeof out.rlogin_default, v6 ? "[%s]:%s" : "%s:%s", host,
                      default_rlogin_port);
        out.rlogin = out.rlogin_default;
    }
    // A built address goes through the same check as a given one; without rlogin there is nothing
    // left to check.
    return !out.rlogin || check_address("--rlogin", out.rlogin, message, n);
}

}  // namespace server
