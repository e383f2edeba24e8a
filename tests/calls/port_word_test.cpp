// SPDX-License-Identifier: MIT
// The PORT word through the built program: the machine places its UART
// where the door's own reading of the word puts the port, so every word the
// door accepts carries the call, and every word it rejects gets its usage
// error.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "calls/harness.h"
#include "support/door_program.h"

namespace {

// Runs the built door once per PORT word and checks how the call ends. The fixture lays out a node
// directory for each test, and with_word() puts the case's word after the drop file's name.
// Accepted words must bring the caller to the menu; refused ones must end the program before the
// caller sees anything.
struct WordCase {
    const char* name;
    const char* word;
};

class PortWordCall : public ::testing::TestWithParam<WordCase> {
protected:
    void SetUp() override {
        node.copy_demo();
        node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    }
    door_program::Call with_word() const {
        door_program::Call o;
        o.dir = node.path();
        o.words = {"DOOR.SYS", GetParam().word};
        return o;
    }
    harness::NodeDir node;
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.word; }

// GoogleTest test names take no colons, so the word itself cannot serve; each name must be unique
// within its suite.
std::string case_name(const ::testing::TestParamInfo<WordCase>& i) { return i.param.name; }

// Exit code 1 is also what a refused word gives, so reaching the menu first is what proves the
// word was accepted.
TEST_P(PortWordCall, TheCallerReachesTheMenuAndAHangUpEndsTheCall) {
    door_program::DoorProgram door(with_word());
    ASSERT_TRUE(door.caller().to_menu()) << door.caller().seen() << door.errors();
    door.caller().hang_up();
    EXPECT_EQ(door.exit_code(), 1) << "the carrier was lost at the menu's prompt";
}

// SixBaseCharacters ends its base in Z, which is no hexadecimal digit, and must still be accepted.
INSTANTIATE_TEST_SUITE_P(Accepted, PortWordCall,
                         ::testing::Values(WordCase{"StandardBase", "PORT:03F8:4"},
                                           WordCase{"LowerCaseThreeDigits", "port:2f8:3"},
                                           WordCase{"StandardBaseOtherIrq", "PORT:2E8:5"},
                                           WordCase{"ThreeIrqDigits", "PORT:0200:055"},
                                           WordCase{"SixBaseCharacters", "PORT:02000Z:5"},
                                           WordCase{"FiveBaseDigits", "PORT:12345:4"},
                                           WordCase{"IrqSevenTwoDigits", "PORT:2A0:07"},
                                           WordCase{"IrqTwo", "PORT:2A0:2"}),
                         case_name);

// A suite of its own: it inherits the set-up but not the test registered for PortWordCall, so
// malformed words are not sent through the menu test.
class PortWordRefused : public PortWordCall {};

TEST_P(PortWordRefused, TheDoorGivesItsUsageError) {
    door_program::DoorProgram door(with_word());
    EXPECT_EQ(door.exit_code(), 1);
    EXPECT_NE(door.errors().find("Error in \"PORT\" usage: PORT:03F8:4"), std::string::npos) << door.errors();
    EXPECT_EQ(door.caller().seen(), "") << "nothing reaches the caller";
}

// IRQ 8 is one past the highest accepted above, 7.
INSTANTIATE_TEST_SUITE_P(Malformed, PortWordRefused,
                         ::testing::Values(WordCase{"IrqEight", "PORT:03F8:8"}, WordCase{"OneColon", "PORT:03F8"},
                                           WordCase{"NotHexadecimal", "PORT:3G8:4"},
                                           WordCase{"PortNotFirst", "XPORT:3F8:4"}),
                         case_name);

}  // namespace
