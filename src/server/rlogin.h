// SPDX-License-Identifier: MIT
// The rlogin handshake (RFC 1282) as a board's client sends it:
//   NUL, client user name, NUL, server user name, NUL, terminal/speed, NUL.
// A pure reader over the bytes, fed as they arrive.
#pragma once

#include <cstddef>

namespace server {

// The whole handshake is small; a longer one is refused rather than held.
constexpr size_t rlogin_max_bytes = 1024;

enum class RloginState { need_more, done, bad };

struct RloginHandshake {
    char bytes[rlogin_max_bytes];
    size_t length = 0;
    // Valid once done: NUL-terminated views into `bytes`.
    const char* client_user = nullptr;
    const char* server_user = nullptr;
    const char* terminal = nullptr;
};

void rlogin_reset(RloginHandshake& h);

// Takes the next bytes. `used` tells how many belonged to the handshake; any
// after it are the caller's first keys.
RloginState rlogin_feed(RloginHandshake& h, const char* data, size_t n, size_t& used);

// Upper-cases a caller's name as the door's name log-in upper-cases a typed
// one, so a caller is one player whether the name came by rlogin or was
// typed at the prompt. Letters a to z only.
void rlogin_name_upper(char* name);

// A terminal type such as "ansi/38400" or "ANSI-BBS/115200" names ANSI.
bool rlogin_terminal_is_ansi(const char* terminal);

}  // namespace server
