// TCP lines: `tcp:HOST:PORT` calls out; `listen:HOST:PORT` waits for one
// caller and speaks enough telnet for a person with the telnet program.
// Both are connections the door opened itself: a DTR drop hangs them up.
// TCP_NODELAY is set, so a keystroke's echo leaves at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/line/line_stream.h"

namespace pc {

// Splits "HOST:PORT" (HOST may be "[v6 address]"). False when malformed.
bool split_host_port(const char* spec, char* host, size_t host_n, char* port, size_t port_n);

// Telnet commands and options the listening line speaks.
namespace telnet {
constexpr uint8_t se = 240;    // end of subnegotiation
constexpr uint8_t sb = 250;    // subnegotiation
constexpr uint8_t will = 251;
constexpr uint8_t wont = 252;
constexpr uint8_t do_ = 253;
constexpr uint8_t dont = 254;
constexpr uint8_t iac = 255;   // interpret as command
constexpr uint8_t opt_echo = 1;
constexpr uint8_t opt_sga = 3;  // suppress go-ahead
}  // namespace telnet

class ListenLine final : public StreamLine {
public:
    // Binds and listens; port 0 takes a free one (see port()).
    bool open(const char* spec, char* message, size_t n);
    uint16_t port() const { return port_; }
    bool waiting_for_caller() const { return listen_fd_ >= 0; }
    // Blocks until a caller connects or timeout_ms passes (-1: no limit).
    bool wait_for_caller(int timeout_ms);

    void poll(uint64_t now_us) override;
    int wait_fds(WaitFd* out, int max) override;
    void restore() override;

protected:
    void on_input(const uint8_t* bytes, size_t n) override;
    void on_output(uint8_t byte) override;
    size_t output_bytes_per_byte() const override { return 2; }  // 0xFF is doubled

private:
    bool accept_caller();
    void answer_option(uint8_t command, uint8_t option);

    enum class In { data, cr, iac, option, sub, sub_iac };
    In state_ = In::data;
    uint8_t command_ = 0;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
};

Line* open_tcp_line(const char* spec, char* message, size_t n);
// The listening line, not yet connected: boot waits for its caller.
ListenLine* open_listen_line(const char* spec, char* message, size_t n);

}  // namespace pc
