// SPDX-License-Identifier: MIT
#include "game/config.h"

#include <string>

#include "terminal/display_fixture.h"

namespace display_test {
namespace {

// Checks how read_config fills board_name and sysop_name from the first two lines of branx.cfg.
// The parameterised cases each write one file and compare both names; two separate tests cover a
// missing file and a file name in upper case. A line that is read gets a blank appended, while a
// line that is absent leaves its name empty.
struct ConfigCase {
    const char* name;
    std::string file;
    std::string board;
    std::string sysop;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in ConfigCase's namespace;
// failures then show the case name instead of raw bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

// Board names are cut at 36 characters and sysop names at 29, before the blank is added. In
// second_line_cut_at_239 the first line and its line end use 201 characters, leaving 38 of the
// second, still enough to fill 29.
const std::vector<ConfigCase> config_cases = {
    {"lf", "My Board\nJoe\n", "My Board ", "Joe "},
    {"cr_lf", "My Board\r\nJoe\r\n", "My Board ", "Joe "},
    {"later_lines_ignored", "My Board\nJoe\nthird line\n", "My Board ", "Joe "},
    {"one_line", "My Board\n", "My Board ", ""},
    {"one_line_without_line_end", "My Board", "My Board ", ""},
    {"second_line_without_line_end", "My Board\nJoe", "My Board ", "Joe "},
    {"empty_file", "", "", ""},
    {"empty_first_line", "\nJoe\n", " ", "Joe "},
    {"overlong_lines_are_cut", std::string(50, 'B') + "\n" + std::string(40, 'S') + "\n",
     std::string(36, 'B') + " ", std::string(29, 'S') + " "},
    // Only the first 239 characters are read: the second line starts past them.
    {"past_239_characters_ignored", std::string(250, 'B') + "\nJoe\n", std::string(36, 'B') + " ", ""},
    {"second_line_cut_at_239", std::string(200, 'B') + "\n" + std::string(60, 'S') + "\n",
     std::string(36, 'B') + " ", std::string(29, 'S') + " "},
    {"ctrl_z_ends_the_text", "My Board\nJo\x1aignored\n", "My Board ", "Jo "},
};

class ReadConfig : public DisplayTest, public ::testing::WithParamInterface<ConfigCase> {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        // Old values make the empty expectations meaningful: a name that read_config did not touch
        // would still read "stale".
        std::strcpy(board_name, "stale");
        std::strcpy(sysop_name, "stale");
    }
};

TEST_P(ReadConfig, StoresTheNames) {
    put_file("branx.cfg", GetParam().file);

    read_config();

    EXPECT_EQ(std::string(board_name), GetParam().board);
    EXPECT_EQ(std::string(sysop_name), GetParam().sysop);
    EXPECT_FALSE(screen_shows("ERROR"));
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReadConfig, ::testing::ValuesIn(config_cases),
                         [](const auto& info) { return std::string(info.param.name); });

using ReadConfigMissing = DisplayTest;

TEST_F(ReadConfigMissing, ReportsPausesAndLeavesTheNamesEmpty) {
    board_name[0] = 0;
    sysop_name[0] = 0;
    const uint64_t before = pc::now_us();

    read_config();

    EXPECT_TRUE(screen_shows("ERROR!!  Config File NOT Found"));
    // The error stays up for a pause of at least two and under three seconds, measured in
    // microseconds.
    EXPECT_GE(pc::now_us() - before, 2'000'000u);
    EXPECT_LT(pc::now_us() - before, 3'000'000u);
    EXPECT_EQ(board_name[0], 0);
    EXPECT_EQ(sysop_name[0], 0);
}

TEST_F(ReadConfigMissing, NameInAnyCaseIsFound) {
    put_file("BRANX.CFG", "Upper Board\nAnn\n");

    read_config();

    EXPECT_EQ(std::string(board_name), "Upper Board ");
}

}  // namespace
}  // namespace display_test
