// SPDX-License-Identifier: MIT
#include "server/telnet_probe.h"

#include <cctype>
#include <initializer_list>

#include "pc/line/telnet.h"

namespace server {

namespace {

namespace tn = pc::telnet;

constexpr uint8_t opt_terminal_type = 24;
constexpr uint8_t type_is = 0;     // IS: the client names its terminal
constexpr uint8_t type_send = 1;   // SEND: the server asks for the name
constexpr uint8_t esc = 0x1B;
constexpr uint8_t first_printable = 0x20;
constexpr uint8_t last_printable = 0x7E;
// A subnegotiation or a cursor report longer than this is no answer of a
// real client: what stands there is taken as the caller's typing.
constexpr size_t max_sub_bytes = 64;
constexpr size_t max_report_bytes = 16;  // ESC [ 65535 ; 65535 R fits

// One unit at the front of the bytes: whole, not yet whole, or not an
// answer at all.
enum class Unit { whole, partial, typing };

// The names of terminal families that draw with ANSI, as telnet clients
// send them (any case; a family's name may be followed by -variant).
constexpr const char* ansi_families[] = {
    "ANSI", "XTERM", "VT100", "VT102", "VT220", "VT320", "VT420", "VT520", "LINUX", "SCREEN", "TMUX",
    "PUTTY", "RXVT", "KONSOLE", "SYNCTERM", "CTERM", "NETRUNNER", "QODEM", "CYGWIN", "ST", "ALACRITTY",
    "KITTY", "FOOT", "WEZTERM",
};

bool is_command(uint8_t b) { return b == tn::will || b == tn::wont || b == tn::do_ || b == tn::dont; }

void add(ProbeAnswer& a, std::initializer_list<uint8_t> bytes) {
    if (a.length + bytes.size() > probe_answer_bytes) return;
    for (const uint8_t b : bytes) a.bytes[a.length++] = b;
}

void give_back(Offer& offer, uint8_t option, ProbeAnswer& answer) {
    add(answer, {tn::iac, tn::wont, option});
    offer = Offer::giving_back;
}

// The answers are in or the time is up: what the client agreed to goes
// back. An offer still unanswered was made to a client that does not speak
// telnet (a telnet client answers before its terminal does); should its
// DO come late, the door takes it as the answer to its own offer.
void close_offers(TelnetProbe& p, ProbeAnswer& answer) {
    p.closing = true;
    if (p.echo == Offer::on) give_back(p.echo, tn::opt_echo, answer);
    if (p.sga == Offer::on) give_back(p.sga, tn::opt_sga, answer);
    if (p.echo == Offer::asked) p.echo = Offer::off;
    if (p.sga == Offer::asked) p.sga = Offer::off;
}

Offer* offer_for(TelnetProbe& p, uint8_t option) {
    if (option == tn::opt_echo) return &p.echo;
    if (option == tn::opt_sga) return &p.sga;
    return nullptr;
}

// IAC WILL/WONT/DO/DONT option.
void negotiation(TelnetProbe& p, uint8_t command, uint8_t option, ProbeAnswer& answer) {
    if (option == opt_terminal_type) {
        if (command == tn::will && !p.type_offered) {
            p.type_offered = true;
            add(answer, {tn::iac, tn::sb, opt_terminal_type, type_send, tn::iac, tn::se});
        } else if (command == tn::wont) {
            p.type_settled = true;
        }
        return;
    }
    Offer* offer = offer_for(p, option);
    // The client's own requests are dropped: the door makes its offers
    // when it starts, and answers what the client asks then.
    if (!offer || (command != tn::do_ && command != tn::dont)) return;
    if (command == tn::dont) {
        *offer = Offer::off;  // refused, or the giving back confirmed
    } else if (*offer == Offer::asked) {
        *offer = Offer::on;
    }
}

// IAC SB ... IAC SE starting at data[0], whole within max_sub_bytes.
Unit subnegotiation(TelnetProbe& p, const uint8_t* data, size_t n, size_t& length) {
    for (size_t i = 2; i + 1 < n; ++i) {
        if (i + 2 > max_sub_bytes) return Unit::typing;  // its IAC SE would lie past the limit
        if (data[i] != tn::iac) continue;
        if (data[i + 1] == tn::iac) {
            ++i;
            continue;
        }
        if (data[i + 1] != tn::se) return Unit::typing;
        length = i + 2;
        if (length > 4 && data[2] == opt_terminal_type && data[3] == type_is) {
            size_t out = 0;
            for (size_t k = 4; k < i && out < terminal_type_chars; ++k)
                if (data[k] >= first_printable && data[k] <= last_printable) p.terminal[out++] = static_cast<char>(data[k]);
            p.terminal[out] = '\0';
            p.type_settled = true;
        }
        return Unit::whole;
    }
    return n < max_sub_bytes ? Unit::partial : Unit::typing;
}

// ESC [ digits ; digits R starting at data[0].
Unit cursor_report(TelnetProbe& p, const uint8_t* data, size_t n, size_t& length) {
    size_t i = 1;
    if (i < n && data[i] != '[') return Unit::typing;
    ++i;
    int fields = 1;
    bool digits = false;
    for (; i < n && i < max_report_bytes; ++i) {
        const uint8_t b = data[i];
        if (b >= '0' && b <= '9') {
            digits = true;
        } else if (b == ';' && digits && fields == 1) {
            ++fields;
            digits = false;
        } else if (b == 'R' && digits && fields == 2) {
            length = i + 1;
            p.cursor_answered = true;
            return Unit::whole;
        } else {
            return Unit::typing;
        }
    }
    return i < max_report_bytes ? Unit::partial : Unit::typing;
}

Unit next_unit(TelnetProbe& p, const uint8_t* data, size_t n, size_t& length, ProbeAnswer& answer) {
    if (data[0] == esc) return cursor_report(p, data, n, length);
    if (data[0] != tn::iac) return Unit::typing;
    if (n < 2) return Unit::partial;
    const uint8_t command = data[1];
    if (command == tn::iac) return Unit::typing;  // an escaped 0xFF: a key
    if (command == tn::sb) return subnegotiation(p, data, n, length);
    if (!is_command(command)) {
        length = 2;  // NOP, GA and the like
        return Unit::whole;
    }
    if (n < 3) return Unit::partial;
    negotiation(p, command, data[2], answer);
    length = 3;
    return Unit::whole;
}

bool answers_in(const TelnetProbe& p) { return p.cursor_answered && (!p.type_offered || p.type_settled); }

// The caller typing ends the wait at once, with the client left in
// character mode: a confirmation asked for now would reach the door among
// the keys.
bool finished(const TelnetProbe& p) {
    return p.typing_seen || (p.closing && p.echo != Offer::giving_back && p.sga != Offer::giving_back);
}

}  // namespace

void telnet_probe_reset(TelnetProbe& p) { p = TelnetProbe{}; }

ProbeState telnet_probe_feed(TelnetProbe& p, const uint8_t* data, size_t n, size_t& used, ProbeAnswer& answer) {
    used = 0;
    answer.length = 0;
    while (used < n && !finished(p)) {
        size_t length = 0;
        const Unit unit = next_unit(p, data + used, n - used, length, answer);
        if (unit == Unit::partial) break;
        if (unit == Unit::typing) {
            p.typing_seen = true;
            break;
        }
        used += length;
        if (!p.closing && answers_in(p)) close_offers(p, answer);
    }
    return finished(p) ? ProbeState::done : ProbeState::need_more;
}

ProbeState telnet_probe_time_up(TelnetProbe& p, ProbeAnswer& answer) {
    answer.length = 0;
    if (!p.closing) close_offers(p, answer);
    return finished(p) ? ProbeState::done : ProbeState::need_more;
}

bool telnet_probe_ansi(const TelnetProbe& p) { return p.cursor_answered || terminal_type_is_ansi(p.terminal); }

bool terminal_type_is_ansi(const char* type) {
    for (const char* family : ansi_families) {
        size_t i = 0;
        while (family[i] && type[i] && std::toupper(static_cast<unsigned char>(type[i])) == family[i]) ++i;
        if (!family[i] && (type[i] == '\0' || type[i] == '-')) return true;
    }
    return false;
}

}  // namespace server
