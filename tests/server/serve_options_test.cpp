// The command line of quorvath serve.
#include "server/serve_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

namespace {

char** argv_of(std::initializer_list<const char*> words) {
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
    ASSERT_TRUE(server::serve_parse(8, argv, o, msg, sizeof msg)) << msg;
    EXPECT_STREQ(o.charset, "utf8");
    EXPECT_STREQ(o.listen, "127.0.0.1:2323");
    EXPECT_STREQ(o.dir, "/bbs/door");
    EXPECT_STREQ(o.rlogin, "127.0.0.1:513");
    EXPECT_EQ(o.allow_count, 2);
    EXPECT_EQ(o.nodes, server::default_nodes);
    EXPECT_EQ(o.minutes, server::default_minutes);
    EXPECT_STREQ(o.log, "serve.log");
}

TEST(ServeOptions, RefusesBadWordsWithTheReason) {
    struct Bad {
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
        server::ServeOptions o;
        char msg[256] = "";
        char** argv = argv_of(b.words);
        EXPECT_FALSE(server::serve_parse(static_cast<int>(b.words.size()), argv, o, msg, sizeof msg));
        EXPECT_NE(std::string(msg).find(b.says), std::string::npos) << msg;
    }
}

}  // namespace
