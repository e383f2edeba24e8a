// SPDX-License-Identifier: MIT
// The server's side of telnet, as a filter between the UART and a raw
// socket: 0xFF in the door's output is doubled; commands, negotiations and
// subnegotiations are taken out of the caller's input; CR NUL and CR LF are
// read as CR. The door echoes and sends characters one at a time, so the
// filter offers ECHO and SUPPRESS-GO-AHEAD and refuses every other option.
// Negotiation keeps both ends' view of each option the same (the "Q method"
// of RFC 1143): a request that changes an option is confirmed once, one
// that changes nothing is not answered, so no two ends can loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/line/line_filter.h"

namespace pc {

namespace telnet {
constexpr uint8_t se = 240;    // end of subnegotiation
constexpr uint8_t nop = 241;   // no operation
constexpr uint8_t sb = 250;    // subnegotiation
constexpr uint8_t will = 251;
constexpr uint8_t wont = 252;
constexpr uint8_t do_ = 253;
constexpr uint8_t dont = 254;
constexpr uint8_t iac = 255;   // interpret as command
constexpr uint8_t opt_echo = 1;
constexpr uint8_t opt_sga = 3;  // suppress go-ahead
}  // namespace telnet

class TelnetFilter final : public ByteFilter {
public:
    // A subnegotiation still open after this many bytes or this long is
    // taken as broken (a client that never sends IAC SE, or a 0xFF it did
    // not double): what follows is the caller's typing again. Every
    // subnegotiation a client sends unasked (a window size) is far shorter
    // and arrives at once.
    static constexpr size_t max_subnegotiation_bytes = 64;
    static constexpr uint64_t max_subnegotiation_us = 1000000;
    // Answers waiting for room on the wire; beyond that a flood of requests
    // loses whole answers, never a part of one.
    static constexpr size_t answer_bytes = 48;

    // The offers: WILL ECHO, WILL SGA, DO SGA.
    void start() override;
    size_t encode(uint8_t byte, uint8_t* out) override;
    bool decode(uint8_t byte, uint64_t now_us, uint8_t& out) override;
    size_t take_own_output(uint8_t* out, size_t room) override;

    // The client agreed that the door echoes (it does not echo itself).
    bool door_echoes() const { return our_echo_ == Option::yes; }
    // The client said DONT ECHO (telnet line mode): it shows what the
    // caller types itself, until it asks for the door's echo with DO ECHO.
    bool caller_echoes() const { return our_echo_ == Option::no; }

private:
    // One end's side of an option: off, on, or offered and not yet answered.
    enum class Option : uint8_t { no, yes, offered };
    enum class In : uint8_t { data, cr, iac, option, sub, sub_iac };

    // Our side of an option (DO/DONT ask about it) or the client's
    // (WILL/WONT); null for an option the door does not speak.
    Option* our_option(uint8_t option);
    Option* their_option(uint8_t option);
    void negotiate(uint8_t command, uint8_t option);
    void answer(uint8_t command, uint8_t option);
    // The byte after IAC; true with a data byte (an escaped 0xFF).
    bool command(uint8_t byte, uint64_t now_us, uint8_t& out);
    bool subnegotiation_overdue(uint64_t now_us) const;

    In state_ = In::data;
    uint8_t command_ = 0;
    size_t sub_bytes_ = 0;
    uint64_t sub_started_us_ = 0;
    // Offered from the start: no client echoes before it says so.
    Option our_echo_ = Option::offered;
    Option our_sga_ = Option::no;
    Option their_sga_ = Option::no;
    uint8_t answers_[answer_bytes];
    size_t answer_len_ = 0;
};

}  // namespace pc
