// The door's second word as the machine reads it: a valid PORT word puts a
// UART at its base and IRQ.
#include <gtest/gtest.h>

#include <string>

#include "pc/core/options.h"

namespace pc {
namespace {

TEST(PortWord, ValidWordsGiveBaseAndIrq) {
    struct Row {
        const char* word;
        int base;  // -1: no PORT option for the machine
        int irq;
    };
    const Row rows[] = {
        {"PORT:03F8:4", 0x3F8, 4},
        {"port:2f8:3", 0x2F8, 3},
        {"PORT:3F8:4", 0x3F8, 4},
        {"PORT:12345:4", 0x1234, 4},  // only the first four digits count
        {"PORT:2A0:07", 0x2A0, 7},
        {"PORT:03F8:8", -1, -1},      // IRQ above 7
        {"PORT:03F8", -1, -1},        // one colon
        {"PORT:03F8:4:", -1, -1},     // three colons
        {"PORT::4", -1, -1},          // no base
        {"PORT:3G8:4", -1, -1},       // not hexadecimal
        {"PORT:3F8:", -1, -1},        // no IRQ
        {"PORT:3F8:x", -1, -1},
        {"XPORT:3F8:4", -1, -1},      // PORT not at the start
        {"NOPORT", -1, -1},
        {"PORT:123456789A:4", -1, -1},  // the IRQ falls beyond the 15 characters read
    };
    for (const Row& r : rows) {
        std::string drop = "DOOR.SYS";
        std::string word = r.word;
        char* argv[] = {const_cast<char*>("quorvath"), drop.data(), word.data(), nullptr};
        CommandLine cl;
        char message[256];
        ASSERT_TRUE(parse_command_line(3, argv, cl, message, sizeof message)) << message;
        EXPECT_STREQ(cl.words[1], r.word);  // the door still sees its word
        if (r.base < 0) {
            EXPECT_EQ(cl.config.port_irq, -1) << r.word;
        } else {
            EXPECT_EQ(cl.config.port_base, r.base) << r.word;
            EXPECT_EQ(cl.config.port_irq, r.irq) << r.word;
        }
    }
}

TEST(PortWord, OnlyTheSecondWordCounts) {
    std::string drop = "PORT:2F8:3";
    char* argv[] = {const_cast<char*>("quorvath"), drop.data(), nullptr};
    CommandLine cl;
    char message[256];
    ASSERT_TRUE(parse_command_line(2, argv, cl, message, sizeof message));
    EXPECT_EQ(cl.config.port_irq, -1);
}

}  // namespace
}  // namespace pc
