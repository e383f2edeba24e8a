// SPDX-License-Identifier: MIT
// The rlogin handshake, read as its bytes arrive.
#include "server/rlogin.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Feeds handshake bytes to the rlogin parser and checks what it stores, where it stops and what it
// refuses. The bytes are a NUL, then client user, server user and terminal, each closed by a NUL.
// A handshake is reset before its first feed and then carries its progress from call to call,
// while used reports what a single call consumed.
server::RloginState feed_all(server::RloginHandshake& h, const std::string& bytes, size_t& used) {
    return server::rlogin_feed(h, bytes.data(), bytes.size(), used);
}

TEST(Rlogin, ReadsTheThreeNamesAndLeavesTheCallersBytes) {
    server::RloginHandshake h;
    server::rlogin_reset(h);
    // The length must be given, since the text starts with a NUL and would otherwise be empty: 1 +
    // 7 + 1 + 10 + 1 + 14 + 1 = 35.
    const std::string hs("\0bbsuser\0Mira Quell\0ansi-bbs/38400\0", 35);
    const std::string all = hs + "AB";
    size_t used = 0;
    ASSERT_EQ(feed_all(h, all, used), server::RloginState::done);
    EXPECT_EQ(used, hs.size());
    EXPECT_STREQ(h.client_user, "bbsuser");
    EXPECT_STREQ(h.server_user, "Mira Quell");
    EXPECT_STREQ(h.terminal, "ansi-bbs/38400");
}

TEST(Rlogin, ByteByByteGivesTheSameAnswer) {
    server::RloginHandshake h;
    server::rlogin_reset(h);
    const std::string hs("\0a\0Bo\0xterm/9600\0", 17);
    server::RloginState st = server::RloginState::need_more;
    for (size_t i = 0; i < hs.size(); ++i) {
        size_t used = 0;
        st = server::rlogin_feed(h, &hs[i], 1, used);
        EXPECT_EQ(used, 1u);
        if (i + 1 < hs.size()) {
            EXPECT_EQ(st, server::RloginState::need_more) << i;
        }
    }
    ASSERT_EQ(st, server::RloginState::done);
    EXPECT_STREQ(h.server_user, "Bo");
    EXPECT_FALSE(server::rlogin_terminal_is_ansi(h.terminal));
}

TEST(Rlogin, RefusesNoLeadingNulAndEndlessNames) {
    server::RloginHandshake h;
    server::rlogin_reset(h);
    size_t used = 0;
    EXPECT_EQ(feed_all(h, "GET / HTTP/1.0\r\n", used), server::RloginState::bad);

    server::rlogin_reset(h);
    // The leading NUL is valid, so this refusal comes from the length and not from the first byte.
    std::string endless(1, '\0');
    endless += std::string(10000, 'x');
    EXPECT_EQ(feed_all(h, endless, used), server::RloginState::bad);
    EXPECT_LE(h.length, server::rlogin_max_bytes);
}

TEST(Rlogin, TerminalTypesNamingAnsi) {
    EXPECT_TRUE(server::rlogin_terminal_is_ansi("ansi/38400"));
    EXPECT_TRUE(server::rlogin_terminal_is_ansi("ANSI-BBS/115200"));
    EXPECT_TRUE(server::rlogin_terminal_is_ansi("pc-ansi"));
    EXPECT_FALSE(server::rlogin_terminal_is_ansi("vt100/9600"));
    EXPECT_FALSE(server::rlogin_terminal_is_ansi("dumb/ansi"));  // the speed part names nothing
    EXPECT_FALSE(server::rlogin_terminal_is_ansi(""));
}

}  // namespace
