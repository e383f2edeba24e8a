// SPDX-License-Identifier: MIT
#include "server/rlogin.h"

#include <cctype>
#include <cstring>

namespace server {

namespace {

// Gathers the opening bytes of an rlogin connection until the fourth NUL, then points three names
// into the same buffer. rlogin_reset comes before each new handshake, because rlogin_feed carries
// on from the stored length.
constexpr int handshake_fields = 4;  // the leading empty field and three names

}  // namespace

void rlogin_reset(RloginHandshake& h) {
    h.length = 0;
    h.client_user = h.server_user = h.terminal = nullptr;
}

RloginState rlogin_feed(RloginHandshake& h, const char* data, size_t n, size_t& used) {
    used = 0;
    int nuls = 0;
    // NULs are counted again from the stored bytes, so a handshake may arrive split over several
    // calls.
    for (size_t i = 0; i < h.length; ++i)
        if (h.bytes[i] == '\0') ++nuls;
    while (used < n) {
        if (h.length == rlogin_max_bytes) return RloginState::bad;
        const char c = data[used++];
        if (h.length == 0 && c != '\0') return RloginState::bad;  // it must open with NUL
        h.bytes[h.length++] = c;
        if (c != '\0') continue;
        if (++nuls < handshake_fields) continue;
        // For NUL, bob, NUL, ANN, NUL, ansi/38400, NUL the views become bob, ANN and ansi/38400.
        const char* p = h.bytes + 1;
        h.client_user = p;
        p += std::strlen(p) + 1;
        h.server_user = p;
        p += std::strlen(p) + 1;
        h.terminal = p;
        return RloginState::done;
    }
    return RloginState::need_more;
}

void rlogin_name_upper(char* name) {
    for (; *name; ++name)
        if (*name >= 'a' && *name <= 'z') *name = static_cast<char>(*name - 'a' + 'A');
}

bool rlogin_terminal_is_ansi(const char* terminal) {
    constexpr char word[] = "ansi";
    constexpr size_t word_len = sizeof word - 1;
    // The search ends at the slash, so the speed is not looked at.
    for (const char* p = terminal; *p && *p != '/'; ++p) {
        size_t i = 0;
        while (i < word_len && p[i] && std::tolower(static_cast<unsigned char>(p[i])) == word[i]) ++i;
        if (i == word_len) return true;
    }
    return false;
}

}  // namespace server
