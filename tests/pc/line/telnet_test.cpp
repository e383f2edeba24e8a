// SPDX-License-Identifier: MIT
// The telnet filter over bytes alone: what reaches the door of a client's
// input, what the filter answers, and how the ECHO option is kept.
#include "pc/line/telnet.h"

#include <gtest/gtest.h>

#include <string>

namespace pc {
namespace {

const std::string iac = "\xFF";
const std::string will = "\xFB", wont = "\xFC", do_ = "\xFD", dont = "\xFE";
const std::string sb = "\xFA", se = "\xF0";
const std::string echo = "\x01", sga = "\x03", ttype = "\x18", naws = "\x1F";

// A filter that has sent its offers (WILL ECHO, WILL SGA, DO SGA).
class Telnet : public ::testing::Test {
protected:
    void SetUp() override {
        filter_.start();
        ASSERT_EQ(answers(), iac + will + echo + iac + will + sga + iac + do_ + sga);
    }
    // The client's bytes at now_us; what the door gets.
    std::string feed(const std::string& bytes, uint64_t now_us = 0) {
        std::string got;
        for (char c : bytes) {
            uint8_t b = 0;
            if (filter_.decode(static_cast<uint8_t>(c), now_us, b)) got += static_cast<char>(b);
        }
        return got;
    }
    std::string answers() {
        uint8_t out[TelnetFilter::answer_bytes];
        const size_t n = filter_.take_own_output(out, sizeof out);
        return std::string(reinterpret_cast<const char*>(out), n);
    }
    TelnetFilter filter_;
};

struct InputCase {
    const char* name;
    std::string client;   // what the client sends after the offers
    std::string door;     // what the door receives
    std::string answers;  // what the filter sends back
};

class TelnetInput : public Telnet, public ::testing::WithParamInterface<InputCase> {};

TEST_P(TelnetInput, DoorGetsTheTypingAndTheClientItsAnswers) {
    const InputCase& c = GetParam();
    EXPECT_EQ(feed(c.client), c.door);
    EXPECT_EQ(answers(), c.answers);
}

const std::string filler_63(63, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetInput,
    ::testing::Values(
        InputCase{"PlainTyping", "Q\rhello", "Q\rhello", ""},
        InputCase{"CrNulAndCrLfAreCr", std::string("A\r\0B\r\nC\rD\r\r\n", 12), "A\rB\rC\rD\r\r", ""},
        InputCase{"DoubledIacIsOneDataByte", iac + iac + "x", "\xFFx", ""},
        InputCase{"CommandsAreTakenOut", "A" + iac + "\xF1" + "B" + iac + "\xF6" + "C" + iac + "\xF9", "ABC", ""},
        InputCase{"AgreementToOurOffersNeedsNoAnswer", iac + do_ + echo + iac + do_ + sga + iac + will + sga, "", ""},
        InputCase{"OtherOptionsAreRefused", iac + will + naws + iac + do_ + ttype, "", iac + dont + naws + iac + wont + ttype},
        InputCase{"RefusalsOfWhatIsOffNeedNoAnswer", iac + wont + naws + iac + dont + ttype, "", ""},
        InputCase{"WindowSizeSubnegotiationIsTakenOut",
                  iac + sb + naws + std::string("\0\x50\0\x18", 4) + iac + se + "x", "x", ""},
        InputCase{"DoubledIacInsideASubnegotiation",
                  iac + sb + naws + std::string("\0", 1) + iac + iac + std::string("\0\x18", 2) + iac + se + "y", "y", ""},
        InputCase{"ACommandCutsASubnegotiationShort", iac + sb + ttype + "\x01" + iac + will + naws + "z", "z",
                  iac + dont + naws},
        // The bound: 64 bytes are the subnegotiation's, the 65th is typing.
        InputCase{"SubnegotiationWithoutEndIsBoundedByBytes", iac + sb + ttype + filler_63 + "keys", "keys", ""},
        InputCase{"SubnegotiationJustBelowTheBoundStillTakesItsByte", iac + sb + ttype + filler_63.substr(1) + "keys",
                  "eys", ""}),
    [](const ::testing::TestParamInfo<InputCase>& i) { return std::string(i.param.name); });

TEST_F(Telnet, SubnegotiationWithoutEndIsBoundedInTime) {
    EXPECT_EQ(feed(iac + sb + ttype, 0), "");
    EXPECT_EQ(feed("lost", TelnetFilter::max_subnegotiation_us), "");
    EXPECT_EQ(feed("kept", TelnetFilter::max_subnegotiation_us + 1), "kept");
}

// A client that turned its own echo on with DONT ECHO used to get no answer:
// it waited for WONT ECHO, echoing every key itself on top of the door's echo,
// and could never ask for the door's echo back (its DO ECHO was taken for an
// answer to the first offer). Now each change is confirmed once, and the door
// claims the echo only when asked.
TEST_F(Telnet, TheClientTurnsItsEchoOnAndOffAgain) {
    feed(iac + do_ + echo);
    EXPECT_TRUE(filter_.door_echoes());
    EXPECT_EQ(feed(iac + dont + echo), "");
    EXPECT_EQ(answers(), iac + wont + echo);
    EXPECT_FALSE(filter_.door_echoes());
    feed(iac + dont + echo);  // said twice: no second answer, no loop
    EXPECT_EQ(answers(), "");
    feed(iac + do_ + echo);   // and back: the door echoes alone again
    EXPECT_EQ(answers(), iac + will + echo);
    EXPECT_TRUE(filter_.door_echoes());
    feed(iac + do_ + echo);
    EXPECT_EQ(answers(), "");
}

TEST_F(Telnet, AClientThatRefusesTheEchoOfferIsAnsweredAndNeverOfferedItAgain) {
    feed(iac + dont + echo + iac + do_ + sga + iac + will + sga);
    EXPECT_EQ(answers(), iac + wont + echo);
    EXPECT_FALSE(filter_.door_echoes());
    feed(iac + dont + echo + iac + do_ + sga + "typing");
    EXPECT_EQ(answers(), "");
}

TEST_F(Telnet, SuppressGoAheadFollowsTheSameRules) {
    feed(iac + dont + sga + iac + wont + sga);  // both refused while offered
    EXPECT_EQ(answers(), iac + wont + sga + iac + dont + sga);
    feed(iac + will + sga + iac + do_ + sga);   // and asked for afresh
    EXPECT_EQ(answers(), iac + do_ + sga + iac + will + sga);
}

TEST_F(Telnet, OnlyIacIsDoubledOnOutput) {
    for (int b = 0; b < 256; ++b) {
        uint8_t out[ByteFilter::max_encoded];
        const size_t n = filter_.encode(static_cast<uint8_t>(b), out);
        ASSERT_EQ(n, b == 0xFF ? 2u : 1u) << b;
        EXPECT_EQ(out[0], b);
        if (n == 2) {
            EXPECT_EQ(out[1], 0xFF);
        }
    }
}

TEST_F(Telnet, AnswersLeaveWholeOrNotAtAll) {
    feed(iac + do_ + ttype + iac + do_ + naws);
    uint8_t out[8];
    EXPECT_EQ(filter_.take_own_output(out, 2), 0u);
    EXPECT_EQ(filter_.take_own_output(out, 5), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 3), iac + wont + ttype);
    EXPECT_EQ(answers(), iac + wont + naws);
    // A flood with no room on the wire keeps whole answers and drops the rest.
    for (int i = 0; i < 100; ++i) feed(iac + do_ + naws);
    const std::string kept = answers();
    EXPECT_EQ(kept.size(), TelnetFilter::answer_bytes);
    for (size_t i = 0; i < kept.size(); i += 3) EXPECT_EQ(kept.substr(i, 3), iac + wont + naws);
}

TEST_F(Telnet, StartForgetsTheLastConnection) {
    feed(iac + dont + echo + iac + sb + ttype);
    answers();
    filter_.start();
    EXPECT_EQ(answers(), iac + will + echo + iac + will + sga + iac + do_ + sga);
    EXPECT_EQ(feed("typed"), "typed");
}

}  // namespace
}  // namespace pc
