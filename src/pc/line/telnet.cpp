// SPDX-License-Identifier: MIT
#include "pc/line/telnet.h"

#include <cstring>

namespace pc {

namespace {

constexpr uint8_t nul = 0x00;
constexpr uint8_t lf = 0x0A;
constexpr uint8_t cr = 0x0D;
constexpr size_t answer_size = 3;  // IAC, command, option

}  // namespace

void TelnetFilter::start() {
    state_ = In::data;
    command_ = 0;
    sub_bytes_ = 0;
    sub_started_us_ = 0;
    answer_len_ = 0;
    // The door echoes, and characters go one at a time.
    our_echo_ = Option::offered;
    our_sga_ = Option::offered;
    their_sga_ = Option::offered;
    answer(telnet::will, telnet::opt_echo);
    answer(telnet::will, telnet::opt_sga);
    answer(telnet::do_, telnet::opt_sga);
}

size_t TelnetFilter::encode(uint8_t byte, uint8_t* out) {
    out[0] = byte;
    if (byte != telnet::iac) return 1;
    out[1] = telnet::iac;  // a data 0xFF is doubled
    return 2;
}

TelnetFilter::Option* TelnetFilter::our_option(uint8_t option) {
    if (option == telnet::opt_echo) return &our_echo_;
    if (option == telnet::opt_sga) return &our_sga_;
    return nullptr;
}

TelnetFilter::Option* TelnetFilter::their_option(uint8_t option) {
    return option == telnet::opt_sga ? &their_sga_ : nullptr;
}

void TelnetFilter::answer(uint8_t command, uint8_t option) {
    if (answer_bytes - answer_len_ < answer_size) return;
    answers_[answer_len_++] = telnet::iac;
    answers_[answer_len_++] = command;
    answers_[answer_len_++] = option;
}

void TelnetFilter::negotiate(uint8_t command, uint8_t option) {
    // DO and DONT are about what the door does, WILL and WONT about the client.
    const bool ours = command == telnet::do_ || command == telnet::dont;
    const bool enable = command == telnet::do_ || command == telnet::will;
    Option* side = ours ? our_option(option) : their_option(option);
    if (!side) {
        // Refused; asking to keep it off needs no answer.
        if (enable) answer(ours ? telnet::wont : telnet::dont, option);
        return;
    }
    if (enable) {
        // An answer to our offer is the agreement itself; a request out of
        // the blue (the client asks for the door's echo back) is granted.
        if (*side == Option::no) answer(ours ? telnet::will : telnet::do_, option);
        *side = Option::yes;
        return;
    }
    // Off it goes, confirmed, whether it was on or only offered; a client
    // that refused our WILL ECHO thus hears WONT ECHO, and we never claim
    // the echo again unless it asks with DO ECHO.
    if (*side != Option::no) answer(ours ? telnet::wont : telnet::dont, option);
    *side = Option::no;
}

bool TelnetFilter::subnegotiation_overdue(uint64_t now_us) const {
    return sub_bytes_ >= max_subnegotiation_bytes || now_us - sub_started_us_ > max_subnegotiation_us;
}

bool TelnetFilter::command(uint8_t byte, uint64_t now_us, uint8_t& out) {
    state_ = In::data;
    if (byte == telnet::iac) {
        out = byte;  // an escaped 0xFF
        return true;
    }
    if (byte >= telnet::will) {
        command_ = byte;
        state_ = In::option;
    } else if (byte == telnet::sb) {
        state_ = In::sub;
        sub_bytes_ = 0;
        sub_started_us_ = now_us;
    }
    // NOP, AYT, GA, a stray SE and the like: nothing for the door.
    return false;
}

bool TelnetFilter::decode(uint8_t byte, uint64_t now_us, uint8_t& out) {
    switch (state_) {
    case In::data:
        break;
    case In::cr:
        // The telnet end of line is CR NUL or CR LF; the door wants CR.
        state_ = In::data;
        if (byte == nul || byte == lf) return false;
        break;
    case In::iac:
        return command(byte, now_us, out);
    case In::option:
        negotiate(command_, byte);
        state_ = In::data;
        return false;
    case In::sub:
    case In::sub_iac:
        if (subnegotiation_overdue(now_us)) {
            state_ = In::data;
            break;
        }
        if (state_ == In::sub) {
            if (byte == telnet::iac) state_ = In::sub_iac;
            else ++sub_bytes_;
            return false;
        }
        if (byte == telnet::iac) {  // a doubled 0xFF inside
            ++sub_bytes_;
            state_ = In::sub;
            return false;
        }
        if (byte == telnet::se) {
            state_ = In::data;
            return false;
        }
        // Another command: the subnegotiation was cut short, the command counts.
        return command(byte, now_us, out);
    }
    if (byte == telnet::iac) {
        state_ = In::iac;
        return false;
    }
    if (byte == cr) state_ = In::cr;
    out = byte;
    return true;
}

size_t TelnetFilter::take_own_output(uint8_t* out, size_t room) {
    size_t n = room / answer_size * answer_size;
    if (n > answer_len_) n = answer_len_;
    std::memcpy(out, answers_, n);
    std::memmove(answers_, answers_ + n, answer_len_ - n);
    answer_len_ -= n;
    return n;
}

}  // namespace pc
