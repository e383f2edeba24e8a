// SPDX-License-Identifier: MIT
// The machine's options as a Linux user gives them: --help and --version
// end the parse, --log names the log, and a bad option still lets a later
// --log be read so the failure reaches it. The door's words pass through as
// they were typed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pc/board/options.h"
#include "test_names.h"

namespace pc {
namespace {

// Runs parse_command_line on lists of words and compares the resulting CommandLine or the start of
// the error message with what is expected. The parser leaves pointers to the words in the
// CommandLine, so the result carries the strings along with it; they sit behind a shared pointer
// so that copying or returning a result never moves them. One group of tests spells out its cases
// by hand, the other runs a table of door lines through a single parameterised test.
struct Parsed {
    bool ok;
    CommandLine cl;
    std::string message;
    std::shared_ptr<std::vector<std::string>> args;  // what cl's pointers point into
};

// The program name goes in before any pointer is taken: inserting at the front moves the strings,
// and a short string keeps its characters inside the object, so pointers taken earlier would show
// the wrong words.
Parsed parse(std::vector<std::string> words) {
    Parsed p;
    p.args = std::make_shared<std::vector<std::string>>(std::move(words));
    p.args->insert(p.args->begin(), "quorvath");
    std::vector<char*> argv;
    for (auto& a : *p.args) argv.push_back(a.data());
    char message[512] = "";
    p.ok = parse_command_line(static_cast<int>(argv.size()), argv.data(), p.cl, message, sizeof message);
    p.message = message;
    return p;
}

TEST(CommandLine, HelpAndVersionEndTheParse) {
    EXPECT_TRUE(parse({"--help"}).cl.help);
    EXPECT_TRUE(parse({"--version"}).cl.version);
    // --help wins even over an error already met: the bad option stands first, yet the parse
    // succeeds.
    const Parsed after_bad = parse({"--bogus", "--help", "DOOR.SYS"});
    EXPECT_TRUE(after_bad.ok);
    EXPECT_TRUE(after_bad.cl.help);
    EXPECT_EQ(after_bad.cl.words[0], nullptr);  // nothing after --help is taken
    EXPECT_FALSE(parse({"DOOR.SYS"}).cl.help);
}

TEST(CommandLine, LogNamesTheFile) {
    const Parsed p = parse({"--log=/var/log/quorvath.log", "DOOR.SYS"});
    ASSERT_TRUE(p.ok);
    EXPECT_STREQ(p.cl.config.log, "/var/log/quorvath.log");
    EXPECT_EQ(parse({"DOOR.SYS"}).cl.config.log, nullptr);
}

TEST(CommandLine, TheFirstBadOptionIsReportedAndALaterLogIsStillRead) {
    const Parsed p = parse({"--baud=fast", "--bogus", "--log=door.log", "DOOR.SYS"});
    EXPECT_FALSE(p.ok);
    // rfind with position 0 can match only at the very start, so this is a "begins with" check. It
    // shows that the --baud error is kept although --bogus is wrong as well.
    EXPECT_EQ(p.message.rfind("quorvath: bad speed 'fast'\nusage: quorvath", 0), 0u) << p.message;
    EXPECT_STREQ(p.cl.config.log, "door.log");

    // Every kind of bad value, the character set too.
    const Parsed charset = parse({"--charset=latin1", "--log=door.log", "DOOR.SYS"});
    EXPECT_FALSE(charset.ok);
    EXPECT_EQ(charset.message.rfind("quorvath: unknown character set 'latin1'\nusage: quorvath", 0), 0u)
        << charset.message;
    EXPECT_STREQ(charset.cl.config.log, "door.log");
}

TEST(CommandLine, TheHelpTextNamesEveryOptionOfTheUsage) {
    const std::string usage = usage_text;
    const std::string help = help_text;
    // Walks the bracketed options of the usage text. For "[--charset=cp437|utf8]" p is the
    // bracket, end is the '=' ten characters on, and the nine characters between them give
    // "--charset". Going on from p + 1 keeps the search from finding the same bracket again.
    for (size_t p = usage.find("[--"); p != std::string::npos; p = usage.find("[--", p + 1)) {
        const size_t end = usage.find_first_of("=]", p);
        const std::string option = usage.substr(p + 1, end - p - 1);
        // The two blanks in front are part of the match, so a mention after a single blank in
        // running text does not count as the option's entry.
        EXPECT_NE(help.find("  " + option), std::string::npos) << option;
    }
}

TEST(CommandLine, DoorWordsPassThroughUntouched) {
    const Parsed p = parse({"--line=sim", "DOOR.SYS", "PORT:0200:055", "extra"});
    ASSERT_TRUE(p.ok) << p.message;
    EXPECT_STREQ(p.cl.words[0], "DOOR.SYS");
    EXPECT_STREQ(p.cl.words[1], "PORT:0200:055");
    // The PORT word is the door's to read; the options place no UART for it.
    EXPECT_EQ(p.cl.config.port_irq, -1);
    // The "--" itself is not kept as a door word: the word after it lands in words[0], and the
    // slot behind that stays null.
    const Parsed q = parse({"--", "--not-an-option"});
    ASSERT_TRUE(q.ok) << q.message;
    EXPECT_STREQ(q.cl.words[0], "--not-an-option");
    EXPECT_EQ(q.cl.words[1], nullptr);
}

TEST(CommandLine, UartModelsByTheirNames) {
    // Taking the names from the table means that a model added there is tested here without a new
    // line.
    for (const UartModel& m : uart_models) {
        const Parsed p = parse({std::string("--uart=") + m.name, "DOOR.SYS"});
        ASSERT_TRUE(p.ok) << p.message;
        EXPECT_EQ(p.cl.config.uart, m.kind) << m.name;
    }
    EXPECT_EQ(parse({"--uart=16550A"}).cl.config.uart, UartKind::ns16550a);
    // One letter short of the name accepted above: a partial model name is refused, unlike a
    // partial option name, which AnUnambiguousPrefix below accepts.
    const Parsed bad = parse({"--uart=16550"});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.message.find("unknown UART '16550'"), std::string::npos) << bad.message;
    EXPECT_NE(bad.message.find("usage: quorvath"), std::string::npos) << bad.message;
}

TEST(CommandLine, TheDoorsOwnOptions) {
    const Parsed plain = parse({"DOOR.SYS"});
    EXPECT_EQ(plain.cl.door.ansi, AnsiPreset::from_drop_file);
    EXPECT_EQ(plain.cl.door.player_name, PlayerName::drop_file_default);
    // "auto" gives the same preset as leaving the option out, as the plain parse above shows.
    const std::vector<std::pair<std::string, AnsiPreset>> ansi = {
        {"auto", AnsiPreset::from_drop_file}, {"on", AnsiPreset::on}, {"off", AnsiPreset::off}};
    for (const auto& [word, preset] : ansi) EXPECT_EQ(parse({"--ansi=" + word, "DOOR.SYS"}).cl.door.ansi, preset) << word;
    EXPECT_EQ(parse({"--player-name=alias", "DOOR.SYS"}).cl.door.player_name, PlayerName::alias);
    // The value stands as a word of its own here, so DOOR.SYS must still be taken as the drop file
    // and not as the value.
    EXPECT_EQ(parse({"--player-name", "real", "DOOR.SYS"}).cl.door.player_name, PlayerName::real);
    const Parsed bad_ansi = parse({"--ansi=yes", "DOOR.SYS"});
    EXPECT_FALSE(bad_ansi.ok);
    EXPECT_EQ(bad_ansi.message.rfind("quorvath: bad ANSI mode 'yes'\nusage: quorvath", 0), 0u) << bad_ansi.message;
    const Parsed bad_name = parse({"--player-name=handle", "DOOR.SYS"});
    EXPECT_FALSE(bad_name.ok);
    EXPECT_EQ(bad_name.message.rfind("quorvath: bad player name 'handle'\nusage: quorvath", 0), 0u)
        << bad_name.message;
}

// How getopt_long reads the door's line: a value after '=' or as the next
// word, options anywhere, '--', the short options, and the errors.
struct DoorLine {
    std::string name;
    std::vector<std::string> words;
    std::string says = {};  // "": taken; else the message begins "quorvath: " and this
    std::string line = {};  // --line's value
    std::string dir = {};
    std::string drop_file = {};
    // Compared on the rows that parse, so a row that leaves this or the version flag out also
    // states that the flag must stay off.
    bool help = false;
    bool version = false;
};

// googletest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const DoorLine& c, std::ostream* os) { *os << c.name; }

// Members left out of a row keep their defaults, and those defaults are checked too. ShortHelp,
// for instance, also says that no line, directory or drop file was taken. On a row with .says the
// other expectations are not looked at, so setting them there would test nothing.
std::vector<DoorLine> door_lines() {
    return {
        {.name = "ValuesAfterEquals", .words = {"--line=stdio", "--dir=/bbs", "DOOR.SYS"}, .line = "stdio",
         .dir = "/bbs", .drop_file = "DOOR.SYS"},
        {.name = "ValuesAfterABlank", .words = {"--line", "stdio", "--dir", "/bbs", "DOOR.SYS"}, .line = "stdio",
         .dir = "/bbs", .drop_file = "DOOR.SYS"},
        {.name = "OptionsAfterTheDropFile", .words = {"DOOR.SYS", "--line=stdio"}, .line = "stdio",
         .drop_file = "DOOR.SYS"},
        {.name = "AnUnambiguousPrefix", .words = {"--li=stdio", "DOOR.SYS"}, .line = "stdio", .drop_file = "DOOR.SYS"},
        {.name = "DashesBeforeADropFileOfADash", .words = {"--", "-h.sys"}, .drop_file = "-h.sys"},
        {.name = "ShortHelp", .words = {"-h"}, .help = true},
        {.name = "ShortVersion", .words = {"-V", "DOOR.SYS"}, .version = true},
        {.name = "UnknownOption", .words = {"--bogus", "DOOR.SYS"}, .says = "unknown option '--bogus'"},
        {.name = "UnknownShortOption", .words = {"-x", "DOOR.SYS"}, .says = "unknown option '-x'"},
        {.name = "MissingValue", .words = {"DOOR.SYS", "--line"}, .says = "option '--line' needs a value"},
        {.name = "ValueNotTaken", .words = {"--telnet=yes", "DOOR.SYS"}, .says = "option '--telnet' takes no value"},
        {.name = "AmbiguousPrefix", .words = {"--l=x", "DOOR.SYS"}, .says = "ambiguous option '--l=x' (--line, --log)"},
        {.name = "BadValueAfterABlank", .words = {"--baud", "fast", "DOOR.SYS"}, .says = "bad speed 'fast'"},
    };
}

// Adds nothing but the parameter type, which TEST_P needs to hand out rows through GetParam().
class DoorCommandLine : public ::testing::TestWithParam<DoorLine> {};

TEST_P(DoorCommandLine, ReadsOrSaysWhatIsWrong) {
    const DoorLine& c = GetParam();
    const Parsed p = parse(c.words);
    if (!c.says.empty()) {
        EXPECT_FALSE(p.ok);
        // The text must match from "quorvath: " through the line break and on into the usage line,
        // so extra words after the expected message fail as well.
        EXPECT_EQ(p.message.rfind("quorvath: " + c.says + "\nusage: quorvath", 0), 0u) << p.message;
        return;
    }
    ASSERT_TRUE(p.ok) << p.message;
    // An option that was not given leaves a null pointer, and a std::string must not be compared
    // with a null char pointer. Null is therefore turned into empty text, which is also the
    // default in DoorLine.
    EXPECT_EQ(p.cl.config.line ? p.cl.config.line : "", c.line);
    EXPECT_EQ(p.cl.config.dir ? p.cl.config.dir : "", c.dir);
    EXPECT_EQ(p.cl.words[0] ? p.cl.words[0] : "", c.drop_file);
    EXPECT_EQ(p.cl.help, c.help);
    EXPECT_EQ(p.cl.version, c.version);
}

// Without this the TEST_P above would run no rows. The table is built while tests are being
// registered, before any fixture exists, so door_lines() must not lean on state that a test sets
// up.
INSTANTIATE_TEST_SUITE_P(Lines, DoorCommandLine, ::testing::ValuesIn(door_lines()), test_names::ByName());

}  // namespace
}  // namespace pc
