// SPDX-License-Identifier: MIT
// What a telnet caller's terminal is, asked before the door starts: a
// cursor-position request (ESC[6n), which only an ANSI terminal answers,
// and TERMINAL-TYPE (RFC 1091) where the client offers it. A pure reader
// over the bytes, fed as they arrive, as the rlogin handshake is: it takes
// only whole answers from the front of what the caller sent, and stops at
// the first byte that is the caller's typing, which stays for the door.
//
// A client in its first, line-by-line mode would hold the terminal's
// answer in its line until the caller pressed Enter, and send it with the
// name. So the request first offers ECHO and SUPPRESS-GO-AHEAD, which put
// such a client into character mode; once the answers are in, what the
// client agreed to is given back (WONT) and its confirmation taken, so the
// door starts on a client as it was and makes its own offers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace server {

// How long the caller's terminal has to answer; and, after it, how long
// the client has to confirm that the options went back.
constexpr int telnet_probe_ms = 1000;

// What the server sends at once: IAC WILL ECHO, IAC WILL SGA, IAC DO
// TERMINAL-TYPE, then ESC[6n.
constexpr char telnet_probe_request[] = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x18\x1B[6n";
constexpr size_t telnet_probe_request_size = sizeof telnet_probe_request - 1;
// Wipes what a terminal without ANSI showed of the request ("[6n" and
// perhaps the ESC's glyph) before the door's first line.
constexpr char telnet_probe_wipe[] = "\r     \r";

// RFC 1091 names are at most 40 characters.
constexpr size_t terminal_type_chars = 40;
// The most the server sends back at one time: TERMINAL-TYPE SEND (IAC SB
// TTYPE SEND IAC SE) and the two options given back (IAC WONT option).
constexpr size_t probe_answer_bytes = 12;

enum class ProbeState { need_more, done };

// One of the options the server offered: not answered yet, agreed, off
// (refused, or given back and confirmed), or given back and not yet
// confirmed.
enum class Offer : uint8_t { asked, on, off, giving_back };

struct TelnetProbe {
    bool cursor_answered = false;   // an ESC[row;colR came back
    bool type_offered = false;      // the client said WILL TERMINAL-TYPE
    bool type_settled = false;      // it said WONT, or sent its IS
    bool typing_seen = false;       // the caller's own bytes stand in front
    bool closing = false;           // the answers are in, or the time is up
    Offer echo = Offer::asked;
    Offer sga = Offer::asked;
    char terminal[terminal_type_chars + 1] = "";
};

// What the server sends back, filled by the calls below.
struct ProbeAnswer {
    uint8_t bytes[probe_answer_bytes];
    size_t length = 0;
};

void telnet_probe_reset(TelnetProbe& p);

// Takes the next bytes the caller sent. `used` tells how many whole
// answers were taken from the front; the rest stays unread (part of an
// answer is read again with the bytes that complete it). done: the door
// may start now.
ProbeState telnet_probe_feed(TelnetProbe& p, const uint8_t* data, size_t n, size_t& used, ProbeAnswer& answer);

// The terminal's time is up: what the client agreed to goes back now.
// done when nothing is left to confirm.
ProbeState telnet_probe_time_up(TelnetProbe& p, ProbeAnswer& answer);

// The caller's terminal does ANSI: it answered the cursor request, or it
// names itself as one that does.
bool telnet_probe_ansi(const TelnetProbe& p);

// A terminal type such as ANSI, XTERM-256COLOR, VT102 or SYNCTERM names
// one that draws with ANSI; DUMB, UNKNOWN and the rest do not.
bool terminal_type_is_ansi(const char* type);

}  // namespace server
