// SPDX-License-Identifier: MIT
// A browser's side of the page's WebSocket, for tests: the handshake and
// frames (RFC 6455) written out plainly, and a bridge that turns the frames
// into a plain line for CallerLine, so a web visitor plays as any caller.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "support/door_program.h"

namespace web_client {

using door_program::Fd;

constexpr uint8_t op_binary = 0x2, op_close = 0x8;
constexpr uint8_t fin_bit = 0x80, mask_bit = 0x80;
constexpr uint8_t length_16 = 126, length_64 = 127;
constexpr uint8_t mask_key[4] = {0x37, 0xfa, 0x21, 0x3d};

inline bool send_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the blank line after the headers, or the close.
inline std::string read_head(int fd, int timeout_ms = 20000) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) break;
        char c;
        if (recv(fd, &c, 1, 0) != 1) break;
        head += c;
    }
    return head;
}

inline std::string upgrade_request(int port, const std::string& origin) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    return "GET / HTTP/1.1\r\nHost: " + host + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           "Sec-WebSocket-Protocol: quorvath\r\n" + (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n";
}

inline std::string own_origin(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// A frame's header as a client sends it (masked), for a payload of `length`.
inline std::string frame_head(uint8_t opcode, uint64_t length) {
    std::string h(1, static_cast<char>(fin_bit | opcode));
    if (length < length_16) {
        h += static_cast<char>(mask_bit | length);
    } else if (length <= 0xFFFF) {
        h += static_cast<char>(mask_bit | length_16);
        for (int shift = 8; shift >= 0; shift -= 8) h += static_cast<char>((length >> shift) & 0xFF);
    } else {
        h += static_cast<char>(mask_bit | length_64);
        for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((length >> shift) & 0xFF);
    }
    h.append(reinterpret_cast<const char*>(mask_key), sizeof mask_key);
    return h;
}

// The payload masked as the frame's header says; `from` is its offset in the frame.
inline std::string masked(const std::string& payload, uint64_t from = 0) {
    std::string m = payload;
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<char>(m[i] ^ mask_key[(from + i) % sizeof mask_key]);
    return m;
}

inline std::string frame(uint8_t opcode, const std::string& payload) {
    return frame_head(opcode, payload.size()) + masked(payload);
}

// A server's frames, taken off the front of `buf` as they are whole.
struct Frame {
    uint8_t opcode = 0;
    std::string payload;
};

inline bool next_frame(std::string& buf, Frame& out) {
    if (buf.size() < 2) return false;
    const auto b1 = static_cast<uint8_t>(buf[1]);
    uint64_t length = b1 & 0x7F;
    size_t at = 2;
    const size_t extra = length == length_16 ? 2 : length == length_64 ? 8 : 0;
    if (buf.size() < at + extra) return false;
    if (extra) {
        length = 0;
        for (size_t i = 0; i < extra; ++i) length = (length << 8) | static_cast<uint8_t>(buf[at + i]);
        at += extra;
    }
    if (buf.size() < at + length) return false;
    out.opcode = static_cast<uint8_t>(buf[0]) & 0x0F;
    out.payload = buf.substr(at, length);
    buf.erase(0, at + length);
    return true;
}

// A visitor connected and upgraded; its bytes on a plain line for the test.
class Visitor {
public:
    Visitor(int port, const std::string& origin) : socket_(door_program::connect_tcp(port)) {
        if (!socket_.valid() || !send_all(socket_.get(), upgrade_request(port, origin))) return;
        head_ = read_head(socket_.get());
        if (head_.rfind("HTTP/1.1 101", 0) != 0) return;
        door_program::Ends ends = door_program::socket_pair();
        line_ = door_program::CallerLine(std::move(ends.caller));
        bridge_end_ = std::move(ends.door);
        bridge_ = std::thread([this] { run(); });
    }
    ~Visitor() {
        stop_ = true;
        if (bridge_.joinable()) bridge_.join();
    }
    Visitor(const Visitor&) = delete;
    Visitor& operator=(const Visitor&) = delete;

    bool upgraded() const { return bridge_.joinable(); }
    const std::string& head() const { return head_; }
    door_program::CallerLine& line() { return line_; }
    // The close code the server sent, 0 before one came.
    int close_code() const { return close_code_.load(); }
    // The tab closed: the socket goes without a close frame.
    void vanish() {
        stop_ = true;
        if (bridge_.joinable()) bridge_.join();
        socket_.reset();
    }

private:
    void run() {
        std::string incoming;
        char buf[4096];
        while (!stop_) {
            pollfd p[2] = {{socket_.get(), POLLIN, 0}, {bridge_end_.get(), POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            if (p[0].revents) {
                const ssize_t n = recv(socket_.get(), buf, sizeof buf, 0);
                if (n <= 0) break;
                incoming.append(buf, static_cast<size_t>(n));
                Frame f;
                while (next_frame(incoming, f)) {
                    if (f.opcode == op_close) {
                        close_code_ = f.payload.size() >= 2
                                          ? (static_cast<uint8_t>(f.payload[0]) << 8) | static_cast<uint8_t>(f.payload[1])
                                          : 1005;
                    } else {
                        send_all(bridge_end_.get(), f.payload);
                    }
                }
                if (close_code_) break;
            }
            if (p[1].revents) {
                const ssize_t n = read(bridge_end_.get(), buf, sizeof buf);
                if (n <= 0) break;
                send_all(socket_.get(), frame(op_binary, std::string(buf, static_cast<size_t>(n))));
            }
        }
        // The line closes as the page's call does.
        bridge_end_.reset();
    }

    Fd socket_;
    Fd bridge_end_;
    std::string head_;
    door_program::CallerLine line_;
    std::thread bridge_;
    std::atomic<bool> stop_{false};
    std::atomic<int> close_code_{0};
};

}  // namespace web_client
