#include "server/serve_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/line/line_tcp.h"

namespace server {

namespace {

constexpr int max_minutes = 32767;  // the door's minutes are 16-bit

const char* value_of(const char* arg, const char* name) {
    const size_t len = std::strlen(name);
    if (std::strncmp(arg, name, len) == 0 && arg[len] == '=') return arg + len + 1;
    return nullptr;
}

bool whole_number(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

bool split_host_port(const char* spec, char* host, size_t host_n, char* port, size_t port_n) {
    // The split is the line's own (tcp:, listen:); a listener also wants a
    // port number, not a service name.
    int number = 0;
    return pc::split_host_port(spec, host, host_n, port, port_n) && whole_number(port, 0, 65535, number);
}

bool serve_parse(int argc, char** argv, ServeOptions& out, char* message, size_t n) {
    out = ServeOptions{};
    bool rlogin_alone = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = nullptr;
        if (std::strcmp(a, "--help") == 0) {
            out.help = true;
        } else if ((v = value_of(a, "--listen"))) {
            out.listen = v;
        } else if ((v = value_of(a, "--dir"))) {
            out.dir = v;
        } else if ((v = value_of(a, "--charset"))) {
            if (std::strcmp(v, "cp437") != 0 && std::strcmp(v, "utf8") != 0) {
                std::snprintf(message, n, "bad --charset '%s': cp437 or utf8", v);
                return false;
            }
            out.charset = v;
        } else if ((v = value_of(a, "--log"))) {
            out.log = v;
        } else if ((v = value_of(a, "--rlogin"))) {
            out.rlogin = v;
        } else if (std::strcmp(a, "--rlogin") == 0) {
            rlogin_alone = true;
        } else if ((v = value_of(a, "--nodes"))) {
            if (!whole_number(v, 1, max_nodes, out.nodes)) {
                std::snprintf(message, n, "bad --nodes '%s': 1 to %d", v, max_nodes);
                return false;
            }
        } else if ((v = value_of(a, "--minutes"))) {
            if (!whole_number(v, 1, max_minutes, out.minutes)) {
                std::snprintf(message, n, "bad --minutes '%s': 1 to %d", v, max_minutes);
                return false;
            }
        } else if ((v = value_of(a, "--per-source"))) {
            if (!whole_number(v, 1, max_nodes, out.per_source)) {
                std::snprintf(message, n, "bad --per-source '%s': 1 to %d", v, max_nodes);
                return false;
            }
        } else if ((v = value_of(a, "--allow"))) {
            if (out.allow_count == max_allow) {
                std::snprintf(message, n, "at most %d --allow options", max_allow);
                return false;
            }
            if (!cidr_parse(v, out.allow[out.allow_count])) {
                std::snprintf(message, n, "bad --allow '%s': an address or ADDRESS/BITS", v);
                return false;
            }
            ++out.allow_count;
        } else {
            std::snprintf(message, n, "unknown option '%s'\n%s", a, serve_usage_text);
            return false;
        }
    }
    if (out.help) return true;
    char host[64], port[8];
    if (!out.listen || !split_host_port(out.listen, host, sizeof host, port, sizeof port)) {
        std::snprintf(message, n, "%s\n%s", out.listen ? "bad --listen: HOST:PORT" : "--listen=HOST:PORT is needed",
                      serve_usage_text);
        return false;
    }
    if (!out.dir) {
        std::snprintf(message, n, "--dir=DIR is needed\n%s", serve_usage_text);
        return false;
    }
    if (rlogin_alone && !out.rlogin) {
        const bool v6 = std::strchr(host, ':') != nullptr;
        std::snprintf(out.rlogin_default, sizeof out.rlogin_default, v6 ? "[%s]:%s" : "%s:%s", host,
                      default_rlogin_port);
        out.rlogin = out.rlogin_default;
    }
    if (out.rlogin && !split_host_port(out.rlogin, host, sizeof host, port, sizeof port)) {
        std::snprintf(message, n, "bad --rlogin '%s': HOST:PORT", out.rlogin);
        return false;
    }
    return true;
}

}  // namespace server
