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

const std::string will_type = "\xFF\xFB\x18";
const std::string wont_type = "\xFF\xFC\x18";
const std::string type_send = "\xFF\xFA\x18\x01\xFF\xF0";
std::string type_is(const std::string& name) { return "\xFF\xFA\x18" + std::string(1, '\0') + name + "\xFF\xF0"; }

struct ProbeCase {
    std::string name;
    std::vector<std::string> arrivals;  // fed one after another, each after what was taken before
    std::string left;                   // what stays in the socket for the door
    bool done;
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
        size_t used = 0;
        uint8_t answer[server::probe_answer_bytes];
        size_t answer_len = 0;
        state = server::telnet_probe_feed(p, reinterpret_cast<const uint8_t*>(socket.data()), socket.size(), used,
                                          answer, answer_len);
        ASSERT_LE(used, socket.size());
        socket.erase(0, used);
        answered.append(reinterpret_cast<const char*>(answer), answer_len);
    }
    EXPECT_EQ(socket, c.left);
    EXPECT_EQ(state == server::ProbeState::done, c.done);
    EXPECT_EQ(server::telnet_probe_ansi(p), c.ansi);
    EXPECT_EQ(answered, c.answered);
}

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
                  {"\xFF\xFB\x1F\xFF\xFD\x01\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0\xFF\xF1"s, "\x1B[1;1R"}, "", true,
                   true},
        ProbeCase{"AnEscapedFFIsTyping", {"\xFF\xFF"}, "\xFF\xFF", true, false},
        ProbeCase{"AHalfNegotiationWaits", {"\xFF\xFB"}, "\xFF\xFB", false, false}),
    test_names::ByName());

TEST(TelnetProbe, TerminalTypesThatDrawWithAnsi) {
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
    const std::string is = type_is("AN\x1BSI" + std::string(45, 'X'));
    size_t used = 0;
    uint8_t answer[server::probe_answer_bytes];
    size_t answer_len = 0;
    server::telnet_probe_feed(p, reinterpret_cast<const uint8_t*>(is.data()), is.size(), used, answer, answer_len);
    EXPECT_EQ(used, is.size());
    EXPECT_EQ(std::string(p.terminal), "ANSI" + std::string(server::terminal_type_chars - 4, 'X'));
}

}  // namespace
