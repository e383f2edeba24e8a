// SPDX-License-Identifier: MIT
#include "pc/line/line_tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/core/state_reset.h"

namespace pc {

namespace {

// Holds for each address tried, not for the whole call: a name with three silent addresses can
// take 90 s.
constexpr int connect_timeout_ms = 30000;
constexpr int listen_backlog = 1;
constexpr size_t max_host = 256;
// Room for seven characters and the terminating zero; the longest port in range, 65535, needs
// five.
constexpr size_t max_port_text = 8;
constexpr long max_tcp_port = 65535;

StreamLine tcp_line;
ListenLine listen_line;

// Without this option TCP may hold small writes back to join them, which would delay single typed
// or echoed characters.
bool set_nodelay(int fd, char* message, size_t n) {
    const int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        line_error(message, n, "cannot set TCP_NODELAY", errno);
        return false;
    }
    return true;
}

// Resolves HOST:PORT; port 0 is allowed only when listening.
addrinfo* resolve(const char* kind, const char* address, bool passive, char* message, size_t n) {
    char host[max_host];
    char port[max_port_text];
    if (!split_host_port(address, host, sizeof host, port, sizeof port)) {
        std::snprintf(message, n, "bad %s line '%s': expected %s:HOST:PORT", kind, address, kind);
        return nullptr;
    }
    char* end = nullptr;
    const long p = std::strtol(port, &end, 10);
    // split_host_port() has already refused an empty port, so *end is non-zero just when something
    // follows the number: "23x" stops at the x and is refused.
    if (*end || p < (passive ? 0 : 1) || p > max_tcp_port) {
        std::snprintf(message, n, "bad port '%s' in %s:%s", port, kind, address);
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(host, port, &hints, &res);
    if (rc != 0) {
        std::snprintf(message, n, "cannot resolve '%s': %s", host, gai_strerror(rc));
        return nullptr;
    }
    // The list belongs to the caller, who must free it with freeaddrinfo().
    return res;
}

// A non-blocking connect with a time limit, so a host that never answers
// does not hang the door's start.
int connect_with_timeout(const addrinfo* a, int& err) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    // EINPROGRESS is the normal answer of a non-blocking connect that is still under way; anything
    // else is a failure of this address.
    if (errno != EINPROGRESS) {
        err = errno;
        close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, connect_timeout_ms);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
        err = ETIMEDOUT;
        close(fd);
        return -1;
    }
    // A writable socket only means that the attempt has ended. Whether it succeeded is in
    // SO_ERROR, which is 0 for a connection.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (rc < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error != 0) {
        // Takes the reason from the step that failed: poll, the connection itself, or getsockopt.
        // It is read before close(), which may change errno.
        err = rc < 0 ? errno : (so_error ? so_error : errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Splits at the last colon, or after the bracket when the host is in brackets: "[::1]:23" gives
// "::1" and "23", and so does "::1:23". Both buffers are written only on success, and an empty or
// too long part is refused, never cut short.
bool split_host_port(const char* address, char* host, size_t host_n, char* port, size_t port_n) {
    const char* colon = nullptr;
    const char* host_start = address;
    size_t host_len = 0;
    if (address[0] == '[') {
        const char* close = std::strchr(address, ']');
        if (!close || close[1] != ':') return false;
        host_start = address + 1;
        host_len = static_cast<size_t>(close - host_start);
        colon = close + 1;
    } else {
        colon = std::strrchr(address, ':');
        if (!colon) return false;
        host_len = static_cast<size_t>(colon - address);
    }
    const size_t port_len = std::strlen(colon + 1);
    if (host_len == 0 || host_len >= host_n || port_len == 0 || port_len >= port_n) return false;
    std::memcpy(host, host_start, host_len);
    host[host_len] = '\0';
    std::memcpy(port, colon + 1, port_len + 1);
    return true;
}

// Tries the addresses in the order the resolver gave them and keeps the first that connects. If
// none does, the message carries the error of the last attempt.
Line* open_tcp_line(const char* address, char* message, size_t n) {
    addrinfo* res = resolve("tcp", address, false, message, n);
    if (!res) return nullptr;
    int fd = -1;
    int err = 0;
    for (const addrinfo* a = res; a && fd < 0; a = a->ai_next) fd = connect_with_timeout(a, err);
    freeaddrinfo(res);
    if (fd < 0) {
        char what[320];
        std::snprintf(what, sizeof what, "cannot connect to %s", address);
        line_error(message, n, what, err);
        return nullptr;
    }
    if (!set_nodelay(fd, message, n) || !tcp_line.start(fd, fd, true, message, n)) {
        // A failed start() leaves the descriptor open even when it was passed as owned, so it is
        // closed here.
        close(fd);
        return nullptr;
    }
    return &tcp_line;
}

ListenLine* open_listen_line(const char* address, char* message, size_t n) {
    if (!listen_line.open(address, message, n)) return nullptr;
    return &listen_line;
}

bool ListenLine::open(const char* address, char* message, size_t n) {
    // The loop below runs only while listen_fd_ is negative, so an earlier listening socket has to
    // be let go first.
    restore();
    addrinfo* res = resolve("listen", address, true, message, n);
    if (!res) return false;
    int err = 0;
    for (const addrinfo* a = res; a && listen_fd_ < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
        const int one = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, listen_backlog) != 0) {
            err = errno;
            close(fd);
            continue;
        }
        listen_fd_ = fd;
    }
    freeaddrinfo(res);
    if (listen_fd_ < 0) {
        char what[320];
        std::snprintf(what, sizeof what, "cannot listen on %s", address);
        line_error(message, n, what, err);
        return false;
    }
    // For port 0 the kernel picks a free port, so the number is read back from the socket instead
    // of from the address text.
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        if (addr.ss_family == AF_INET) port_ = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
        else if (addr.ss_family == AF_INET6) port_ = ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    }
    return true;
}

// Makes one attempt without waiting. No caller, a signal, or a caller who left before being
// accepted passes without a report. If the new connection cannot be set up, only that one is
// closed and the listening socket stays open for the next caller.
bool ListenLine::accept_caller() {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
            std::fprintf(stderr, "quorvath: accepting a caller: %s\n", std::strerror(errno));
        return false;
    }
    char message[160];
    if (!set_nodelay(fd, message, sizeof message) || !start(fd, fd, true, message, sizeof message)) {
        std::fprintf(stderr, "quorvath: %s\n", message);
        close(fd);
        return false;
    }
    // One caller only: later ones are refused.
    close(listen_fd_);
    // From here on poll() and wait_fds() treat the line as an ordinary stream, because a negative
    // listen_fd_ is what marks the end of listening.
    listen_fd_ = -1;
    return true;
}

// Blocks until a caller is connected. The timeout counts for each wait, so it starts again after a
// signal or a failed accept; a negative one waits without limit. When the line no longer listens,
// it answers at once whether the connection is open.
bool ListenLine::wait_for_caller(int timeout_ms) {
    while (listen_fd_ >= 0) {
        pollfd p{listen_fd_, POLLIN, 0};
        const int rc = ::poll(&p, 1, timeout_ms);
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        accept_caller();
    }
    return connected();
}

void ListenLine::poll(uint64_t now) {
    if (listen_fd_ >= 0) {
        // The listening socket is a wait descriptor: a caller wakes the
        // machine, and only then is accept worth a try.
        if (woke_) {
            // Cleared before the accept, because start() sets it again for the new connection,
            // whose first poll() then does its input and output at once.
            woke_ = false;
            accept_caller();
        }
        return;
    }
    StreamLine::poll(now);
}

int ListenLine::wait_fds(WaitFd* out, int max) {
    if (listen_fd_ >= 0) {
        if (max < 1) return 0;
        out[0] = {listen_fd_, true, false};
        return 1;
    }
    return StreamLine::wait_fds(out, max);
}

// The listening socket is closed here, ahead of the base class, because StreamLine::release()
// returns early on a line that no caller ever reached.
void ListenLine::release() {
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        listen_fd_ = -1;
    }
    StreamLine::release();
}

namespace {

// Both lines close what they opened; the objects then are as loaded.
void line_tcp_reset() {
    // Calls release() and not restore(), so a reset does not wait for a slow peer; output still
    // queued is dropped.
    tcp_line.release();
    listen_line.release();
    reload(tcp_line);
    reload(listen_line);
}

const ResetEntry line_tcp_reset_entry{ResetRank::devices, line_tcp_reset};

}  // namespace

}  // namespace pc
