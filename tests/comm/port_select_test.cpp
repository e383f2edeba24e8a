// SPDX-License-Identifier: MIT
#include "comm/port_select.h"

#include <string>

#include "comm/serial.h"
#include "call/state.h"
#include "pc/core/machine_fixture.h"
#include "test_names.h"

namespace {

constexpr const char* usage_text = "Error in \"PORT\" usage: PORT:03F8:4";

std::string screen_row(int row) {
    std::string s;
    for (int c = 0; c < pc::screen_cols; ++c) s += static_cast<char>(pc::video::cell(row, c).ch);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class PortOptionTest : public pc::test::MachineTest {};

struct OptionCase {
    const char* argument;
    uint16_t result;
    uint16_t base;
    uint8_t vector;
    uint8_t mask;
};

class PortOptionParse : public PortOptionTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(PortOptionParse, GivesThePortOrTheUsageError) {
    const OptionCase& c = GetParam();
    // The pure reading, which also places the machine's UART, agrees.
    PortWord word{};
    const PortWordKind kind = com_read_port_word(c.argument, word);
    EXPECT_EQ(kind, c.result == 1 ? PortWordKind::valid : PortWordKind::malformed);
    if (kind == PortWordKind::valid) {
        EXPECT_EQ(word.base, c.base);
        EXPECT_EQ(word.irq + pc::irq_base_vector, c.vector);
    }

    local_mode = 1;  // a "Local" drop file: a valid option overrides it
    EXPECT_EQ(com_parse_port_option(c.argument), c.result);
    if (c.result == 1) {
        EXPECT_EQ(com_base, c.base);
        EXPECT_EQ(com_vector, c.vector);
        EXPECT_EQ(com_irq_mask, c.mask);
        EXPECT_TRUE(on(port_option_given));
        EXPECT_FALSE(on(local_mode));
        EXPECT_EQ(screen_row(0), "");
    } else {
        EXPECT_FALSE(on(port_option_given));
        EXPECT_TRUE(on(local_mode));
        EXPECT_EQ(screen_row(0), usage_text);
        EXPECT_EQ(pc::video::cursor_row(), 1);  // the text ends with a line feed
        EXPECT_EQ(com_base, 0);
    }
}

constexpr uint16_t usage = 0;
constexpr uint16_t accepted = 1;

INSTANTIATE_TEST_SUITE_P(
    Table, PortOptionParse,
    ::testing::Values(
        OptionCase{"port:2f8:3", accepted, 0x2F8, 0x0B, 0x08},
        OptionCase{"PORT:3F8:4", accepted, 0x3F8, 0x0C, 0x10},
        OptionCase{"PORT:03F8:4", accepted, 0x3F8, 0x0C, 0x10},
        OptionCase{"PORT:12345:4", accepted, 0x1234, 0x0C, 0x10},  // four digits at most
        OptionCase{"PORT:2e8:0", accepted, 0x2E8, 0x08, 0x01},
        OptionCase{"PORT:A:07", accepted, 0x00A, 0x0F, 0x80},
        OptionCase{"PORT:0200:055", accepted, 0x200, 0x0D, 0x20},  // two IRQ digits at most
        OptionCase{"PORT:02000Z:5", accepted, 0x200, 0x0D, 0x20},  // what follows four digits is not read
        OptionCase{"PORT:03F8:8", usage, 0, 0, 0},   // IRQ above 7
        OptionCase{"PORT:03F8:15", usage, 0, 0, 0},  // IRQ above 7
        OptionCase{"PORT:03F8", usage, 0, 0, 0},     // one colon
        OptionCase{"PORT:03F8:4:", usage, 0, 0, 0},  // three colons
        OptionCase{"PORT::4", usage, 0, 0, 0},       // empty base
        OptionCase{"PORT:3G8:4", usage, 0, 0, 0},    // not hexadecimal
        OptionCase{"PORT:3F8:X", usage, 0, 0, 0},    // IRQ not a number
        OptionCase{"PORT:3F8:4X", usage, 0, 0, 0},   // IRQ not a number
        OptionCase{"PORT:3F8:", usage, 0, 0, 0},     // empty IRQ
        OptionCase{"PORT:3F8:-1", usage, 0, 0, 0},   // IRQ not a number
        OptionCase{"XPORT:3F8:4", usage, 0, 0, 0},   // PORT not at the start
        OptionCase{"PORT3F8:4:", usage, 0, 0, 0}),  // no colon after PORT
    [](const ::testing::TestParamInfo<OptionCase>& i) { return test_names::identifier(i.param.argument); });

TEST_F(PortOptionTest, AWordWithoutPortChangesNothing) {
    for (const char* word : {"", "COM2", "/N3", "3F8:4"}) {
        local_mode = 1;
        EXPECT_EQ(com_parse_port_option(word), 1) << word;
        EXPECT_FALSE(on(port_option_given)) << word;
        EXPECT_TRUE(on(local_mode)) << word;
    }
    PortWord word{};
    EXPECT_EQ(com_read_port_word("COM2", word), PortWordKind::absent);
    EXPECT_EQ(com_read_port_word(nullptr, word), PortWordKind::absent);
    EXPECT_EQ(com_parse_port_option(nullptr), 1);
    EXPECT_FALSE(on(port_option_given));
    EXPECT_EQ(screen_row(0), "");
}

TEST_F(PortOptionTest, OnlyTheFirstFifteenCharactersCount) {
    // The third colon is the sixteenth character: not seen. The IRQ is its
    // first two digits.
    EXPECT_EQ(com_parse_port_option("PORT:2F8:049999:"), 1);
    EXPECT_EQ(com_base, 0x2F8);
    EXPECT_EQ(com_vector, 0x0C);
    // "PORT" beyond the fifteenth character is no option at all.
    port_option_given = 0;
    EXPECT_EQ(com_parse_port_option("ABCDEFGHIJKLMNOPORT:3F8:4"), 1);
    EXPECT_FALSE(on(port_option_given));
    EXPECT_EQ(screen_row(0), "");
}

}  // namespace
