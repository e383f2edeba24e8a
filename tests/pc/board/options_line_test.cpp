// SPDX-License-Identifier: MIT
// The command line's options for the caller's end of the line: --telnet
// and --charset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/board/options.h"

namespace pc {
namespace {

// Feeds option words to parse_command_line and checks the telnet flag, the character set and the
// error text that come back. The helper puts a program name in front as argv[0], builds an array
// of pointers into its own copy of the words and copies the message out of a fixed buffer. That
// copy of the words is gone on return, so the tests built on it look at plain values in the
// CommandLine and not at its string pointers.
bool parse(std::vector<std::string> args, CommandLine& cl, std::string& message) {
    args.insert(args.begin(), "quorvath");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char m[512] = "";
    const bool ok = parse_command_line(static_cast<int>(args.size()), argv.data(), cl, m, sizeof m);
    message = m;
    return ok;
}

TEST(LineOptions, DefaultsAreCodePage437WithoutTelnet) {
    CommandLine cl;
    std::string m;
    ASSERT_TRUE(parse({"DOOR.SYS"}, cl, m)) << m;
    EXPECT_FALSE(cl.config.telnet);
    EXPECT_EQ(cl.config.charset, Charset::cp437);
}

TEST(LineOptions, TelnetAndCharsetAreTaken) {
    CommandLine cl;
    std::string m;
    ASSERT_TRUE(parse({"--line=fd:3", "--telnet", "--charset=utf8", "DOOR.SYS"}, cl, m)) << m;
    EXPECT_TRUE(cl.config.telnet);
    EXPECT_EQ(cl.config.charset, Charset::utf8);
    ASSERT_TRUE(parse({"--charset=utf8", "--charset=cp437", "DOOR.SYS"}, cl, m)) << m;
    EXPECT_EQ(cl.config.charset, Charset::cp437);  // the last one counts
}

TEST(LineOptions, BadValuesAreUsageErrors) {
    // A bare --charset takes the next word as its value, so here DOOR.SYS itself is read as the
    // character set and refused.
    for (const char* bad : {"--charset=latin1", "--charset=", "--charset", "--telnet=yes"}) {
        CommandLine cl;
        std::string m;
        EXPECT_FALSE(parse({bad, "DOOR.SYS"}, cl, m)) << bad;
        EXPECT_NE(m.find("usage: quorvath"), std::string::npos) << m;
        EXPECT_NE(m.find("[--telnet] [--charset=cp437|utf8]"), std::string::npos) << m;
    }
}

}  // namespace
}  // namespace pc
