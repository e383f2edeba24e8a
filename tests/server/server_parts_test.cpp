// The server's pure parts: source filters, the rlogin handshake, its
// command line and the node files it writes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "server/cidr.h"
#include "server/node_files.h"
#include "server/rlogin.h"
#include "server/serve_options.h"

namespace {

// Calls the server's parsing and file-writing functions directly and compares their results with
// fixed values. Filters are parsed into a Cidr and matched against addresses built here, while
// handshake bytes pass through a struct that keeps its progress between feeds. Both option tests
// get their argv from the same static buffers, so each finishes with one command line before
// building the next. The node file test works in a fresh directory under /tmp and removes it at
// the end.
sockaddr_storage address(const char* text) {
    sockaddr_storage ss{};
    if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
        ss.ss_family = AF_INET;
    } else {
        // A fatal ASSERT can't be used in a function that returns a value, so bad test data is
        // reported and the function goes on.
        EXPECT_EQ(inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr), 1) << text;
        ss.ss_family = AF_INET6;
    }
    return ss;
}

struct CidrCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    const char* filter;
    const char* source;
    bool match;
};

class CidrMatch : public ::testing::TestWithParam<CidrCase> {};

TEST_P(CidrMatch, MatchesOnlyItsNetwork) {
    server::Cidr c;
    // Stops the test on a filter that does not parse, so that cidr_match is not asked about an
    // unfilled Cidr.
    ASSERT_TRUE(server::cidr_parse(GetParam().filter, c));
    EXPECT_EQ(server::cidr_match(c, address(GetParam().source)), GetParam().match);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CidrMatch,
    ::testing::Values(CidrCase{"HostItself", "127.0.0.1", "127.0.0.1", true},
                      CidrCase{"HostOther", "127.0.0.1", "127.0.0.2", false},
                      CidrCase{"Net24Inside", "192.0.2.0/24", "192.0.2.77", true},
                      CidrCase{"Net24Outside", "192.0.2.0/24", "192.0.3.1", false},
                      CidrCase{"OddPrefixInside", "10.0.0.0/9", "10.127.255.255", true},
                      CidrCase{"OddPrefixOutside", "10.0.0.0/9", "10.128.0.0", false},
                      CidrCase{"AllV4", "0.0.0.0/0", "203.0.113.9", true},
                      CidrCase{"MappedV4", "127.0.0.0/8", "::ffff:127.0.0.1", true},
                      CidrCase{"MappedV4Outside", "127.0.0.0/8", "::ffff:10.0.0.1", false},
                      CidrCase{"V6Loopback", "::1", "::1", true},
                      CidrCase{"V6Net", "2001:db8::/32", "2001:db8:1::5", true},
                      CidrCase{"V6NotV4", "2001:db8::/32", "192.0.2.1", false},
                      CidrCase{"MappedRuleV4Source", "::ffff:127.0.0.1", "127.0.0.1", true},
                      CidrCase{"MappedRuleV4SourceOther", "::ffff:127.0.0.1", "127.0.0.2", false},
                      CidrCase{"MappedNetV4Source", "::ffff:10.0.0.0/104", "10.200.1.1", true},
                      CidrCase{"MappedNetV4Outside", "::ffff:10.0.0.0/104", "11.0.0.1", false},
                      CidrCase{"V6NetNotV4Source", "::/0", "127.0.0.1", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CidrParse, TakesPrefixesAtTheFamilysEdges) {
    server::Cidr c;
    // Only the first element spells out std::pair, which fixes the list's type for the others. As
    // c is reused, "::/0" after a /32 passes only if the parser writes the 0 itself.
    for (const auto& [text, bits] : {std::pair{"10.0.0.0/0", 0}, {"10.0.0.0/32", 32}, {"::/0", 0}, {"::1/128", 128}}) {
        ASSERT_TRUE(server::cidr_parse(text, c)) << text;
        EXPECT_EQ(c.prefix, bits) << text;
    }
}

TEST(CidrParse, RefusesWhatIsNoNetwork) {
    server::Cidr c;
    // A number parser such as strtol would take " 8", "+8", "-0" and "08", so these rows hold the
    // prefix to bare digits without a leading zero. The others cover an absent address or prefix,
    // values beyond 32 and 128, host names and trailing text.
    for (const char* bad : {"", "/24", "127.0.0.1/33", "::1/129", "127.0.0.1/", "127.0.0.1/x", "example.org",
                            "300.0.0.1", "10.0.0.0/-1", "127.0.0.1/ 8", "127.0.0.1/+8", "127.0.0.1/08",
                            "127.0.0.1/-0", "127.0.0.1/8 ", "::1/0128", "127.0.0.1/8/8", "127.0.0.1/0x8"})
        EXPECT_FALSE(server::cidr_parse(bad, c)) << bad;
}

server::RloginState feed_all(server::RloginHandshake& h, const std::string& bytes, size_t& used) {
    return server::rlogin_feed(h, bytes.data(), bytes.size(), used);
}

TEST(Rlogin, ReadsTheThreeNamesAndLeavesTheCallersBytes) {
    server::RloginHandshake h;
    server::rlogin_reset(h);
    // The explicit 35 keeps the embedded NULs; a plain C string would end at the first one. It
    // counts 1 + 7 + 1 + 10 + 1 + 14 + 1 bytes.
    const std::string hs("\0bbsuser\0Mira Quell\0ansi-bbs/38400\0", 35);
    const std::string all = hs + "AB";
    size_t used = 0;
    ASSERT_EQ(feed_all(h, all, used), server::RloginState::done);
    // Of the 37 bytes fed, 35 are used. The "AB" behind the last NUL is already the caller's input
    // and must be left for whoever reads next.
    EXPECT_EQ(used, hs.size());
    EXPECT_STREQ(h.client_user, "bbsuser");
    EXPECT_STREQ(h.server_user, "Mira Quell");
    EXPECT_STREQ(h.terminal, "ansi-bbs/38400");
}

TEST(Rlogin, ByteByByteGivesTheSameAnswer) {
    server::RloginHandshake h;
    server::rlogin_reset(h);
    const std::string hs("\0a\0Bo\0xterm/9600\0", 17);
    server::RloginState st = server::RloginState::need_more;
    // The worst split a network can give: one byte per call. Each byte is consumed at once, and
    // done may come only with the 17th, the NUL that closes the terminal.
    for (size_t i = 0; i < hs.size(); ++i) {
        size_t used = 0;
        st = server::rlogin_feed(h, &hs[i], 1, used);
        EXPECT_EQ(used, 1u);
        if (i + 1 < hs.size()) {
            EXPECT_EQ(st, server::RloginState::need_more) << i;
        }
    }
    ASSERT_EQ(st, server::RloginState::done);
    EXPECT_STREQ(h.server_user, "Bo");
    EXPECT_FALSE(server::rlogin_terminal_is_ansi(h.terminal));
}

TEST(Rlogin, RefusesNoLeadingNulAndEndlessNames) {
    server::RloginHandshake h;
    server::rlogin_reset(h);
    size_t used = 0;
    // The first byte is 'G' and not NUL, so a web request sent to this port is refused.
    EXPECT_EQ(feed_all(h, "GET / HTTP/1.0\r\n", used), server::RloginState::bad);

    server::rlogin_reset(h);
    // Begins with a proper NUL, so that the refusal is due to the name that never ends.
    std::string endless(1, '\0');
    endless += std::string(10000, 'x');
    EXPECT_EQ(feed_all(h, endless, used), server::RloginState::bad);
    // However much arrives, the stored length stays within the limit.
    EXPECT_LE(h.length, server::rlogin_max_bytes);
}

// Only the part before the slash is searched, without regard to case, and "ansi" may stand
// anywhere in it, as in pc-ansi.
TEST(Rlogin, TerminalTypesNamingAnsi) {
    EXPECT_TRUE(server::rlogin_terminal_is_ansi("ansi/38400"));
    EXPECT_TRUE(server::rlogin_terminal_is_ansi("ANSI-BBS/115200"));
    EXPECT_TRUE(server::rlogin_terminal_is_ansi("pc-ansi"));
    EXPECT_FALSE(server::rlogin_terminal_is_ansi("vt100/9600"));
    EXPECT_FALSE(server::rlogin_terminal_is_ansi("dumb/ansi"));  // the speed part names nothing
    EXPECT_FALSE(server::rlogin_terminal_is_ansi(""));
}

TEST(CallerName, ControlBytesGoAndTheNameIsCut) {
    // One byte more than the longest name, for the closing NUL.
    char out[server::caller_name_chars + 1];
    // CR, LF and ESC are dropped, but the printable rest of the escape sequence stays: 10
    // characters of name plus "[2J" make 13.
    EXPECT_EQ(server::clean_caller_name("Mira\r\n Quell\x1b[2J", out), 13u);
    EXPECT_STREQ(out, "Mira Quell[2J");
    EXPECT_EQ(server::clean_caller_name(std::string(10000, 'Z').c_str(), out), 25u);
    EXPECT_EQ(std::string(out), std::string(25, 'Z'));
    // 0x7f counts as a control byte too. What remains is blanks, which are trimmed, so the result
    // is an empty but terminated string.
    EXPECT_EQ(server::clean_caller_name("  \x01\x7f  ", out), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(server::clean_caller_name("  Bo  ", out), 2u);
    EXPECT_STREQ(out, "Bo");
}

char** argv_of(std::initializer_list<const char*> words) {
    // The buffers outlive the call and are shared by later calls, so an earlier result is
    // overwritten. At most 16 words fit, each cut at 127 characters, with one more pointer for the
    // null.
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
    // The count is given by hand and covers "serve" and the seven options after it.
    ASSERT_TRUE(server::serve_parse(8, argv, o, msg, sizeof msg)) << msg;
    EXPECT_STREQ(o.charset, "utf8");
    EXPECT_STREQ(o.listen, "127.0.0.1:2323");
    EXPECT_STREQ(o.dir, "/bbs/door");
    // Host from --listen, port 513 by default; the 2323 is not carried over.
    EXPECT_STREQ(o.rlogin, "127.0.0.1:513");
    EXPECT_EQ(o.allow_count, 2);
    EXPECT_EQ(o.nodes, server::default_nodes);
    EXPECT_EQ(o.minutes, server::default_minutes);
    EXPECT_STREQ(o.log, "serve.log");
}

TEST(ServeOptions, RefusesBadWordsWithTheReason) {
    struct Bad {
        // Points to arrays that live as long as the cases array below, so the words are still
        // there in the loop.
        std::initializer_list<const char*> words;
        const char* says;
    };
    const Bad cases[] = {
        {{"serve", "--dir=d"}, "--listen"},
        {{"serve", "--listen=127.0.0.1:23"}, "--dir"},
        {{"serve", "--listen=nohost", "--dir=d"}, "--listen"},
        {{"serve", "--listen=h:70000", "--dir=d"}, "--listen"},
        {{"serve", "--listen=h:23", "--dir=d", "--nodes=0"}, "--nodes"},
        {{"serve", "--listen=h:23", "--dir=d", "--nodes=251"}, "--nodes"},
        {{"serve", "--listen=h:23", "--dir=d", "--minutes=x"}, "--minutes"},
        {{"serve", "--listen=h:23", "--dir=d", "--allow=10.0.0.0/99"}, "--allow"},
        {{"serve", "--listen=h:23", "--dir=d", "--rlogin=nope"}, "--rlogin"},
        {{"serve", "--listen=h:23", "--dir=d", "--bogus"}, "unknown option"},
        {{"serve", "--listen=h:23", "--dir=d", "--charset=latin1"}, "--charset"},
    };
    for (const Bad& b : cases) {
        // Fresh for each line, so no value from an earlier line can satisfy a later one.
        server::ServeOptions o;
        char msg[256] = "";
        char** argv = argv_of(b.words);
        EXPECT_FALSE(server::serve_parse(static_cast<int>(b.words.size()), argv, o, msg, sizeof msg));
        EXPECT_NE(std::string(msg).find(b.says), std::string::npos) << msg;
    }
}

std::string slurp(const std::string& path) {
    // Binary mode keeps each CR LF as written. A file that can't be opened gives an empty string,
    // which then fails the comparison.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(NodeFiles, DropFilesAreWholeDosTextInTheNodeDirectory) {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char dir[] = "/tmp/qz-node-files-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const int dir_fd = open(dir, O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(server::node_dir_make(dir_fd, 3));
    ASSERT_TRUE(server::node_dir_make(dir_fd, 3));  // an existing node directory is fine
    ASSERT_TRUE(server::write_generic_sys(dir_fd, 3, 45));
    EXPECT_EQ(slurp(std::string(dir) + "/NODE3/GENERIC.SYS"), "QUORVATH SERVE NODE 3\r\nCOM1:\r\n45\r\n");
    ASSERT_TRUE(server::write_door32_sys(dir_fd, 3, 3, 60, "Mira Quell", true));
    // Eleven lines, each closed by CR LF, the last included. The name is written twice, and the 60
    // passed in stands on the ninth line.
    EXPECT_EQ(slurp(std::string(dir) + "/NODE3/DOOR32.SYS"),
              "2\r\n3\r\n115200\r\nQuorvath serve\r\n0\r\nMira Quell\r\nMira Quell\r\n10\r\n60\r\n1\r\n3\r\n");
    // A node "directory" that is a file is an error, not a write through it.
    const int f = openat(dir_fd, "NODE5", O_CREAT | O_WRONLY, 0600);
    // Only the file's existence matters, so its descriptor is closed at once.
    close(f);
    EXPECT_FALSE(server::node_dir_make(dir_fd, 5));
    close(dir_fd);
    const std::string cleanup = std::string("rm -rf ") + dir;
    ASSERT_EQ(std::system(cleanup.c_str()), 0);
}

}  // namespace
