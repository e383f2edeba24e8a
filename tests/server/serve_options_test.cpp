// SPDX-License-Identifier: MIT
// The command line of `quorvath serve` as getopt_long reads it: values
// after '=' or a blank, '--', -h and -V, and every error in words that say
// what is wrong.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "server/serve_options.h"
#include "test_names.h"

namespace {

// Runs command lines through serve_parse and checks either the options it fills in or the message
// it gives. One table drives most cases: a row's words are put after "serve", and its says field
// decides whether the line must be refused or taken. Two further tests use argv_of, whose static
// buffers hold one command line at a time. A separate check holds the usage text against the help
// text, so an option can't be named in the first and left out of the second.
struct ServeCase {
    std::string name;
    std::vector<std::string> words;  // after "serve"
    // Passed straight to serve_parse. When true, a line without --listen or --ssh is accepted, as
    // the sockets are already there.
    bool sockets_passed = false;
    std::string says = {};  // "": the line is taken; else its message holds this
    // An empty string here and in the next three fields means the option must stay unset. A row
    // that leaves them out therefore still checks that nothing was filled in.
    std::string listen = {};
    std::string rlogin = {};
    std::string user = {};
    std::string ssh = {};
    int nodes = server::default_nodes;
    bool help = false;
    bool version = false;
};

// gtest finds this by argument-dependent lookup and prints the name in a failure; without it the
// struct would be shown as raw bytes.
void PrintTo(const ServeCase& c, std::ostream* os) { *os << c.name; }

const std::string bad_port = "bad --listen address: port 99999 is out of range 1-65535";

// Designated initializers must keep the order in which ServeCase declares its fields, or the row
// does not compile. Fields left out take the defaults above.
std::vector<ServeCase> cases() {
    // Some rows depend on how options combine. A bare --rlogin borrows the host of --listen and
    // adds port 513, so [::1]:23 gives [::1]:513; with passed sockets and no --listen there is no
    // host to borrow and the line is refused. A shortened name is taken if it fits one option, as
    // --http-o does, but --l fits both --listen and --log. After "--" even --nodes=3 is a plain
    // word, and --help wins over a bad option that follows it.
    return {
        {.name = "ValuesAfterEquals", .words = {"--listen=127.0.0.1:23", "--dir=d", "--nodes=3"},
         .listen = "127.0.0.1:23", .nodes = 3},
        {.name = "ValuesAfterABlank", .words = {"--listen", "127.0.0.1:23", "--dir", "d", "--nodes", "3"},
         .listen = "127.0.0.1:23", .nodes = 3},
        {.name = "AUserToServeAs", .words = {"--listen=h:23", "--dir=d", "--user", "bbs"}, .listen = "h:23",
         .user = "bbs"},
        {.name = "RloginAloneTakesTheListenHost", .words = {"--listen=[::1]:23", "--dir=d", "--rlogin"},
         .listen = "[::1]:23", .rlogin = "[::1]:513"},
        {.name = "SshAloneNeedsNoListen", .words = {"--ssh=127.0.0.1:2222", "--dir=d"}, .ssh = "127.0.0.1:2222"},
        {.name = "SshPortOutOfRange", .words = {"--ssh=h:65536", "--dir=d"},
         .says = "bad --ssh address: port 65536 is out of range"},
        {.name = "ShowHostKeyNeedsNoListen", .words = {"--show-host-key", "--dir=d"}},
        {.name = "ShowHostKeyNeedsWhereTheKeysAre", .words = {"--show-host-key"}, .says = "needs --dir=DIR or --host-key"},
        {.name = "SocketsFromSystemdNeedNoListen", .words = {"--dir=d"}, .sockets_passed = true},
        {.name = "ShortHelp", .words = {"-h"}, .help = true},
        {.name = "HelpBeforeAnythingElse", .words = {"--help", "--bogus"}, .help = true},
        {.name = "ShortVersion", .words = {"-V"}, .version = true},
        {.name = "Version", .words = {"--version"}, .version = true},
        {.name = "DashesEndTheOptions", .words = {"--listen=h:23", "--dir=d", "--", "--nodes=3"},
         .says = "unexpected word '--nodes=3'"},
        {.name = "UnknownOption", .words = {"--listen=h:23", "--dir=d", "--bogus"},
         .says = "unknown option '--bogus'\nusage: quorvath serve"},
        {.name = "UnknownShortOption", .words = {"-x"}, .says = "unknown option '-x'"},
        {.name = "AmbiguousPrefix", .words = {"--l=x"}, .says = "ambiguous option '--l=x' (--listen, --log)"},
        {.name = "MissingValue", .words = {"--dir=d", "--listen"}, .says = "option '--listen' needs a value"},
        {.name = "ValueNotTaken", .words = {"--help=yes"}, .says = "option '--help' takes no value"},
        {.name = "ListenNeeded", .words = {"--dir=d"}, .says = "--listen=ADDRESS or --ssh=ADDRESS is needed"},
        {.name = "DirNeeded", .words = {"--listen=h:23"}, .says = "--dir=DIR is needed"},
        {.name = "PortOutOfRange", .words = {"--listen=127.0.0.1:99999", "--dir=d"}, .says = bad_port},
        {.name = "HttpPortOutOfRange", .words = {"--listen=h:23", "--dir=d", "--http=127.0.0.1:70000"},
         .says = "bad --http address: port 70000 is out of range"},
        {.name = "HttpOriginByAPrefixBesideHttp", .words = {"--listen=h:23", "--dir=d", "--http-o=x", "--http=h:80"},
         .listen = "h:23"},
        {.name = "PortNotANumber", .words = {"--listen=127.0.0.1:telnet", "--dir=d"},
         .says = "bad --listen address: port 'telnet' is not a number"},
        {.name = "NoPortAtAll", .words = {"--listen=nohost", "--dir=d"},
         .says = "bad --listen address: 'nohost' is not HOST:PORT or [IPv6]:PORT"},
        {.name = "RloginPortOutOfRange", .words = {"--listen=h:23", "--dir=d", "--rlogin=h:70000"},
         .says = "bad --rlogin address: port 70000 is out of range 1-65535"},
        {.name = "RloginAloneWithoutListen", .words = {"--dir=d", "--rlogin"}, .sockets_passed = true,
         .says = "give --rlogin=ADDRESS"},
        {.name = "NodesOutOfRange", .words = {"--listen=h:23", "--dir=d", "--nodes", "1001"},
         .says = "bad --nodes '1001': 1 to 1000"},
    };
}

class ServeCommandLine : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeCommandLine, ReadsOrSaysWhatIsWrong) {
    const ServeCase& c = GetParam();
    // Owns writable copies of the words, since argv needs char* and not const text. It must be
    // complete before the loop below takes pointers, because a growing vector may move its
    // strings.
    std::vector<std::string> storage = {"serve"};
    storage.insert(storage.end(), c.words.begin(), c.words.end());
    std::vector<char*> argv;
    for (auto& w : storage) argv.push_back(w.data());
    // Ends argv as main's is ended. The null is not counted, which is why argc comes from storage
    // and not from argv.
    argv.push_back(nullptr);
    server::ServeOptions o;
    char message[512] = "";
    const bool ok = server::serve_parse(static_cast<int>(storage.size()), argv.data(), o, message, sizeof message,
                                        c.sockets_passed);
    // A refused line is judged by its message alone; the options are not looked at, as parsing
    // stopped partway.
    if (!c.says.empty()) {
        EXPECT_FALSE(ok);
        // A substring is enough, so a row can give just the part that matters, and the whole
        // message is printed if it is absent.
        EXPECT_NE(std::string(message).find(c.says), std::string::npos) << message;
        return;
    }
    ASSERT_TRUE(ok) << message;
    // Unset options are null pointers, and building a std::string from null is undefined, so null
    // is turned into "" first.
    EXPECT_EQ(o.listen ? o.listen : "", c.listen);
    EXPECT_EQ(o.rlogin ? o.rlogin : "", c.rlogin);
    EXPECT_EQ(o.user ? o.user : "", c.user);
    EXPECT_EQ(o.ssh ? o.ssh : "", c.ssh);
    EXPECT_EQ(o.nodes, c.nodes);
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.version, c.version);
}

INSTANTIATE_TEST_SUITE_P(Lines, ServeCommandLine, ::testing::ValuesIn(cases()), test_names::ByName());

TEST(ServeHelp, NamesEveryOptionOfTheUsage) {
    const std::string usage = server::serve_usage_text;
    const std::string help = server::serve_help_text;
    // Walks through each "--" in the usage and cuts the name at the first delimiter, so
    // [--dir=DIR] would give --dir. If no delimiter follows, substr takes the rest of the text.
    for (size_t p = usage.find("--"); p != std::string::npos; p = usage.find("--", p + 1)) {
        const size_t end = usage.find_first_of("=[] |", p);
        const std::string option = usage.substr(p, end - p);
        // An option counts as listed when it stands after an indent of two blanks or after a
        // comma, as in "-h, --help"; a mention inside a sentence does not meet this.
        const bool listed = help.find("  " + option) != std::string::npos || help.find(", " + option) != std::string::npos;
        EXPECT_TRUE(listed) << option;
    }
}

// The options as the server reads them, and what it refuses, from the words alone.
char** argv_of(std::initializer_list<const char*> words) {
    // Static, so the pointers outlive the call, but the next call overwrites them: use one result
    // before asking for another. There is room for 16 words of 127 characters; the 17th pointer is
    // for the closing null.
    static char storage[16][128];
    static char* argv[17];
    int i = 0;
    for (const char* w : words) {
        std::snprintf(storage[i], sizeof storage[i], "%s", w);
        argv[i] = storage[i];
        ++i;
    }
    argv[i] = nullptr;
    return argv;
}

TEST(ServeOptions, ReadsEveryOptionAndFillsDefaults) {
    server::ServeOptions o;
    char msg[256];
    char** argv = argv_of({"serve", "--listen=127.0.0.1:2323", "--dir=/bbs/door", "--rlogin", "--allow=10.0.0.0/8",
                           "--allow=::1", "--log=serve.log", "--charset=utf8"});
    // 8 is the number of words given to argv_of, "serve" included, and must change with the list.
    ASSERT_TRUE(server::serve_parse(8, argv, o, msg, sizeof msg)) << msg;
    EXPECT_STREQ(o.charset, "utf8");
    EXPECT_STREQ(o.listen, "127.0.0.1:2323");
    EXPECT_STREQ(o.dir, "/bbs/door");
    // The host comes from --listen but its port 2323 does not; a bare --rlogin uses 513.
    EXPECT_STREQ(o.rlogin, "127.0.0.1:513");
    EXPECT_EQ(o.allow_count, 2);
    EXPECT_EQ(o.nodes, server::default_nodes);
    EXPECT_EQ(o.minutes, server::default_minutes);
    EXPECT_STREQ(o.log, "serve.log");
}

TEST(ServeOptions, RefusesBadWordsWithTheReason) {
    struct Bad {
        // The arrays behind these lists live as long as the cases array that holds them, so the
        // loop below can still read them.
        std::initializer_list<const char*> words;
        const char* says;
    };
    const Bad cases[] = {
        {{"serve", "--dir=d"}, "--listen"},
        {{"serve", "--listen=127.0.0.1:23"}, "--dir"},
        {{"serve", "--listen=nohost", "--dir=d"}, "--listen"},
        {{"serve", "--listen=h:70000", "--dir=d"}, "--listen"},
        {{"serve", "--listen=h:23", "--dir=d", "--nodes=0"}, "--nodes"},
        {{"serve", "--listen=h:23", "--dir=d", "--nodes=1001"}, "--nodes"},
        {{"serve", "--listen=h:23", "--dir=d", "--minutes=x"}, "--minutes"},
        {{"serve", "--listen=h:23", "--dir=d", "--allow=10.0.0.0/99"}, "--allow"},
        {{"serve", "--listen=h:23", "--dir=d", "--rlogin=nope"}, "--rlogin"},
        {{"serve", "--listen=h:23", "--dir=d", "--bogus"}, "unknown option"},
        {{"serve", "--listen=h:23", "--dir=d", "--charset=latin1"}, "--charset"},
    };
    for (const Bad& b : cases) {
        server::ServeOptions o;
        // Starts empty so that a refusal without a message fails the search below instead of
        // reading unset bytes.
        char msg[256] = "";
        char** argv = argv_of(b.words);
        EXPECT_FALSE(server::serve_parse(static_cast<int>(b.words.size()), argv, o, msg, sizeof msg));
        EXPECT_NE(std::string(msg).find(b.says), std::string::npos) << msg;
    }
}

}  // namespace
