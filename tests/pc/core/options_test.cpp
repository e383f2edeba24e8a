// The machine's options come off the command line; the door's words pass
// through as they were typed.
#include "pc/core/options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pc {
namespace {

// The words live on in `args`, as argv does for the program's life.
bool parse(std::vector<std::string> words, CommandLine& cl, std::string& message) {
    static std::vector<std::string> args;
    args = std::move(words);
    args.insert(args.begin(), "quorvath");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char buf[512];
    buf[0] = '\0';
    const bool ok = parse_command_line(static_cast<int>(args.size()), argv.data(), cl, buf, sizeof buf);
    message = buf;
    return ok;
}

TEST(CommandLineOptions, DoorWordsPassThroughUntouched) {
    CommandLine cl;
    std::string message;
    ASSERT_TRUE(parse({"--line=sim", "DOOR.SYS", "PORT:0200:055", "extra"}, cl, message)) << message;
    EXPECT_STREQ(cl.words[0], "DOOR.SYS");
    EXPECT_STREQ(cl.words[1], "PORT:0200:055");
    // The PORT word is the door's to read; the options place no UART for it.
    EXPECT_EQ(cl.config.port_irq, -1);
    ASSERT_TRUE(parse({"--", "--not-an-option"}, cl, message)) << message;
    EXPECT_STREQ(cl.words[0], "--not-an-option");
    EXPECT_EQ(cl.words[1], nullptr);
}

TEST(CommandLineOptions, UartModelsByTheirNames) {
    for (const UartModel& m : uart_models) {
        CommandLine cl;
        std::string message;
        ASSERT_TRUE(parse({std::string("--uart=") + m.name, "DOOR.SYS"}, cl, message)) << message;
        EXPECT_EQ(cl.config.uart, m.kind) << m.name;
    }
    CommandLine cl;
    std::string message;
    ASSERT_TRUE(parse({"--uart=16550A"}, cl, message));
    EXPECT_EQ(cl.config.uart, UartKind::ns16550a);
    EXPECT_FALSE(parse({"--uart=16550"}, cl, message));
    EXPECT_NE(message.find("unknown UART '16550'"), std::string::npos) << message;
    EXPECT_NE(message.find("usage: quorvath"), std::string::npos) << message;
}

}  // namespace
}  // namespace pc
