#include "server/telnet_probe.h"

#include <cctype>
#include <cstring>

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

// IAC WILL/WONT/DO/DONT option.
void negotiation(TelnetProbe& p, uint8_t command, uint8_t option, uint8_t (&answer)[probe_answer_bytes],
                 size_t& answer_len) {
    if (option != opt_terminal_type) return;  // the door offers its own options when it starts
    if (command == tn::will && !p.type_offered) {
        p.type_offered = true;
        const uint8_t send[probe_answer_bytes] = {tn::iac, tn::sb, opt_terminal_type, type_send, tn::iac, tn::se};
        std::memcpy(answer, send, sizeof send);
        answer_len = sizeof send;
    } else if (command == tn::wont) {
        p.type_settled = true;
    }
}

// IAC SB ... IAC SE starting at data[0].
Unit subnegotiation(TelnetProbe& p, const uint8_t* data, size_t n, size_t& length) {
    for (size_t i = 2; i + 1 < n && i < max_sub_bytes; ++i) {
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

Unit next_unit(TelnetProbe& p, const uint8_t* data, size_t n, size_t& length,
               uint8_t (&answer)[probe_answer_bytes], size_t& answer_len) {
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
    negotiation(p, command, data[2], answer, answer_len);
    length = 3;
    return Unit::whole;
}

bool finished(const TelnetProbe& p) {
    return p.typing_seen || (p.cursor_answered && (!p.type_offered || p.type_settled));
}

}  // namespace

void telnet_probe_reset(TelnetProbe& p) { p = TelnetProbe{}; }

ProbeState telnet_probe_feed(TelnetProbe& p, const uint8_t* data, size_t n, size_t& used,
                             uint8_t (&answer)[probe_answer_bytes], size_t& answer_len) {
    used = 0;
    answer_len = 0;
    while (used < n && !finished(p)) {
        size_t length = 0;
        const Unit unit = next_unit(p, data + used, n - used, length, answer, answer_len);
        if (unit == Unit::partial) return ProbeState::need_more;
        if (unit == Unit::typing) {
            p.typing_seen = true;
            break;
        }
        used += length;
    }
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
