// SPDX-License-Identifier: MIT
// TCP lines: `tcp:HOST:PORT` calls out; `listen:HOST:PORT` waits for one
// caller (boot puts telnet in front of it, for a person with the telnet
// program). Both are connections the door opened itself: a DTR drop hangs
// them up.
// TCP_NODELAY is set, so a keystroke's echo leaves at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/line/line_stream.h"

namespace pc {

// Splits "HOST:PORT" (HOST may be "[v6 address]"). False when malformed.
bool split_host_port(const char* address, char* host, size_t host_n, char* port, size_t port_n);

class ListenLine final : public StreamLine {
public:
    // Binds and listens; port 0 takes a free one (see port()).
    bool open(const char* address, char* message, size_t n);
    uint16_t port() const { return port_; }
    bool waiting_for_caller() const { return listen_fd_ >= 0; }
    // Blocks until a caller connects or timeout_ms passes (-1: no limit).
    bool wait_for_caller(int timeout_ms);

    void poll(uint64_t now_us) override;
    int wait_fds(WaitFd* out, int max) override;
    void release() override;

private:
    bool accept_caller();

    int listen_fd_ = -1;
    uint16_t port_ = 0;
};

Line* open_tcp_line(const char* address, char* message, size_t n);
// The listening line, not yet connected: boot waits for its caller.
ListenLine* open_listen_line(const char* address, char* message, size_t n);

}  // namespace pc
