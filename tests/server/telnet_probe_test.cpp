// SPDX-License-Identifier: MIT
// The telnet caller's terminal, asked before the door starts: which bytes
// the server takes from the front of what the caller sent, what it answers,
// when it stops waiting and what it concludes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/telnet_probe.h"
#include "test_names.h"

namespace {

using namespace std::string_literals;

// 0xFF opens a telnet command; FB to FE are WILL, WONT, DO and DONT, and the option follows. Of
// the strings below, type_send, wont_echo and wont_sga are what the server sends; the others come
// from the client.
const std::string will_type = "\xFF\xFB\x18";
const std::string wont_type = "\xFF\xFC\x18";
const std::string type_send = "\xFF\xFA\x18\x01\xFF\xF0";
const std::string do_echo = "\xFF\xFD\x01", do_sga = "\xFF\xFD\x03";
const std::string dont_echo = "\xFF\xFE\x01", dont_sga = "\xFF\xFE\x03";
const std::string wont_echo = "\xFF\xFC\x01", wont_sga = "\xFF\xFC\x03";
// The zero byte is joined as a string of its own, since a literal turned into std::string ends at
// its first zero.
std::string type_is(const std::string& name) { return "\xFF\xFA\x18" + std::string(1, '\0') + name + "\xFF\xF0"; }

struct ProbeCase {
    std::string name;
    std::vector<std::string> arrivals;  // fed one after another, each after what was taken before
    std::string left;                   // what stays in the socket for the door
    bool done;
    // The conclusion so far. It can be true while done is false, as when an ANSI name has come but
    // no cursor report.
    bool ansi;
    std::string answered = {};          // what the server sends back, in all
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

// Feeds as the server does: the unread rest of the socket with each new
// arrival behind it.
class TelnetProbeFeed : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(TelnetProbeFeed, TakesOnlyWholeAnswersFromTheFront) {
    const ProbeCase& c = GetParam();
    server::TelnetProbe p;
    std::string socket;
    std::string answered;
    server::ProbeState state = server::ProbeState::need_more;
    for (const std::string& a : c.arrivals) {
        socket += a;
        // used and answer start anew for each arrival. used counts the bytes taken from the front;
        // an unfinished answer, such as a lone ESC, is not counted and is seen again next time.
        size_t used = 0;
        server::ProbeAnswer answer;
        state = server::telnet_probe_feed(p, reinterpret_cast<const uint8_t*>(socket.data()), socket.size(), used,
                                          answer);
        ASSERT_LE(used, socket.size());
        socket.erase(0, used);
        answered.append(reinterpret_cast<const char*>(answer.bytes), answer.length);
    }
    EXPECT_EQ(socket, c.left);
    EXPECT_EQ(state == server::ProbeState::done, c.done);
    EXPECT_EQ(server::telnet_probe_ansi(p), c.ansi);
    EXPECT_EQ(answered, c.answered);
}

// The line mode case shows the whole exchange: the client's DO echo, DO sga and WILL type bring
// type_send; its name and cursor report bring both WONTs; its two DONTs then end the probe. With
// one DONT missing the state stays need_more. Typing ends the wait at once: for J followed by a
// report, both stay in the socket and ansi is false. The row with zero bytes needs its s suffix,
// or the string would stop at the first of them.
INSTANTIATE_TEST_SUITE_P(
    Answers, TelnetProbeFeed,
    ::testing::Values(
        ProbeCase{"ACursorReportOnARawSocket", {"\x1B[24;80R"}, "", true, true},
        ProbeCase{"AReportInTwoPieces", {"\x1B[2", "4;80R"}, "", true, true},
        ProbeCase{"TypingAfterTheReportStaysForTheDoor", {"\x1B[1;1RJON\r"}, "JON\r", true, true},
        ProbeCase{"TypingBeforeAnyAnswerEndsTheWait", {"J", "\x1B[1;1R"}, "J\x1B[1;1R", true, false},
        ProbeCase{"AnArrowKeyIsTyping", {"\x1B[A"}, "\x1B[A", true, false},
        ProbeCase{"ALoneEscapeWaitsForWhatFollows", {"\x1B"}, "\x1B", false, false},
        ProbeCase{"TerminalTypeAskedForThenNamed",
                  {will_type, type_is("XTERM-256COLOR"), "\x1B[24;80R"}, "", true, true, type_send},
        ProbeCase{"ANamedAnsiTerminalThatSendsNoReportStillWaits",
                  {will_type, type_is("ANSI")}, "", false, true, type_send},
        ProbeCase{"TheReportBeforeTheNameWaitsForTheName", {will_type + "\x1B[5;5R"}, "", false, true, type_send},
        ProbeCase{"ADumbTerminal", {will_type, type_is("DUMB")}, "", false, false, type_send},
        ProbeCase{"TheClientRefusesTheType", {wont_type + "\x1B[3;9R"}, "", true, true},
        ProbeCase{"TheClientsOwnNegotiationsAreTakenOut",
                  {"\xFF\xFB\x1F\xFF\xFD\x05\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0\xFF\xF1"s, "\x1B[1;1R"}, "", true,
                   true},
        ProbeCase{"ALineModeClientIsPutInCharacterModeAndGivenItBack",
                  {do_echo + do_sga + will_type, type_is("XTERM") + "\x1B[3;1R", dont_echo + dont_sga}, "", true,
                   true, type_send + wont_echo + wont_sga},
        ProbeCase{"TheGivingBackWaitsForTheConfirmations", {do_echo + do_sga, "\x1B[3;1R", dont_echo}, "", false,
                   true, wont_echo + wont_sga},
        ProbeCase{"AnAgreementAfterTheReportIsLeftForTheDoor", {"\x1B[3;1R", do_echo}, do_echo, true, true},
        ProbeCase{"ARefusedOfferNeedsNoGivingBack", {dont_echo + do_sga + "\x1B[3;1R", dont_sga}, "", true, true,
                   wont_sga},
        ProbeCase{"TypingLeavesTheClientInCharacterMode", {do_echo + do_sga + "J"}, "J", true, false},
        ProbeCase{"AnEscapedFFIsTyping", {"\xFF\xFF"}, "\xFF\xFF", true, false},
        ProbeCase{"AHalfNegotiationWaits", {"\xFF\xFB"}, "\xFF\xFB", false, false}),
    test_names::ByName());

TEST(TelnetProbe, TerminalTypesThatDrawWithAnsi) {
    // Case does not matter, and a suffix after a hyphen is accepted, as in xterm-256color. A
    // longer word is not: XTERMINAL fails though it begins with XTERM. VT102 passes and VT52 does
    // not.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"ANSI", true},     {"ansi-bbs", true}, {"XTERM", true},    {"xterm-256color", true}, {"VT102", true},
        {"LINUX", true},    {"SCREEN", true},   {"tmux-256color", true}, {"SYNCTERM", true}, {"PUTTY", true},
        {"DUMB", false},    {"UNKNOWN", false}, {"NETWORK", false}, {"", false},              {"XTERMINAL", false},
        {"VT52", false},
    };
    for (const auto& [type, ansi] : cases) EXPECT_EQ(server::terminal_type_is_ansi(type), ansi) << type;
}

TEST(TelnetProbe, ALongTerminalNameIsCutAndControlBytesDropped) {
    server::TelnetProbe p;
    // Without the ESC the name has 4 + 45 = 49 characters. What exceeds terminal_type_chars is
    // dropped, yet the whole answer counts as used, so no tail of it reaches the door as typing.
    const std::string is = type_is("AN\x1BSI" + std::string(45, 'X'));
    size_t used = 0;
    server::ProbeAnswer answer;
    server::telnet_probe_feed(p, reinterpret_cast<const uint8_t*>(is.data()), is.size(), used, answer);
    EXPECT_EQ(used, is.size());
    EXPECT_EQ(std::string(p.terminal), "ANSI" + std::string(server::terminal_type_chars - 4, 'X'));
}

// A terminal that never answers: when the time is up, what the client
// agreed to goes back, and the door waits for the confirmation.
TEST(TelnetProbe, TimeUpGivesBackWhatWasAgreed) {
    server::TelnetProbe silent;
    server::ProbeAnswer answer;
    // Nothing was agreed, so there is nothing to give back and the probe ends at once.
    EXPECT_EQ(server::telnet_probe_time_up(silent, answer), server::ProbeState::done) << "a raw socket";
    EXPECT_EQ(answer.length, 0u);

    server::TelnetProbe p;
    // DUMB is no ANSI terminal and no cursor report follows, so the probe is still waiting when
    // the time runs out.
    const std::string agreed = do_echo + do_sga + will_type + type_is("DUMB");
    size_t used = 0;
    EXPECT_EQ(server::telnet_probe_feed(p, reinterpret_cast<const uint8_t*>(agreed.data()), agreed.size(), used,
                                        answer),
              server::ProbeState::need_more);
    EXPECT_EQ(server::telnet_probe_time_up(p, answer), server::ProbeState::need_more);
    // The same answer object serves each call, and here it must hold the two WONTs alone, without
    // the type request from the feed before.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.bytes), answer.length), wont_echo + wont_sga);
    const std::string confirmed = dont_echo + dont_sga;
    EXPECT_EQ(server::telnet_probe_feed(p, reinterpret_cast<const uint8_t*>(confirmed.data()), confirmed.size(),
                                        used, answer),
              server::ProbeState::done);
    EXPECT_EQ(used, confirmed.size());
    EXPECT_FALSE(server::telnet_probe_ansi(p));
}

}  // namespace
