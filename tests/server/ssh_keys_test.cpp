// SPDX-License-Identifier: MIT
// The SSH listener's keys and names: host keys made once and kept private,
// names bound to the first key, the caller's charset, the player's name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/ssh/ssh_bridge.h"
#include "server/ssh/ssh_keys.h"
#include "test_names.h"

namespace {

// Each test in a scratch directory of its own, as the server stands in DIR.
class InScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(home_, sizeof home_), nullptr);
        char pattern[] = "/tmp/quorvath-ssh-XXXXXX";
        // mkdtemp writes the real name over the X's, so pattern has to be a writable array and is
        // copied to dir_ after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The code under test works with bare file names, so the working directory decides where
        // its files land. That directory belongs to the whole process, which rules out running two
        // of these tests side by side in threads.
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(home_), 0);
        std::filesystem::remove_all(dir_);
    }
    static std::string read(const char* name) {
        std::ifstream f(name, std::ios::binary);
        std::ostringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    char home_[PATH_MAX] = {};
    std::string dir_;
};

using HostKeys = InScratchDir;

TEST_F(HostKeys, AreMadeOncePrivateAndRefusedWhenOthersMayReadThem) {
    // made comes from the run that creates the files, again from a later run that may not create
    // them; equal fingerprints show that the keys came back from disk.
    server::HostKey made[server::max_host_keys], again[server::max_host_keys];
    char message[512] = "";
    ASSERT_EQ(server::host_keys_load(nullptr, false, made, message, sizeof message), -1);
    EXPECT_NE(std::string(message).find("no host key ssh_host_ed25519_key yet"), std::string::npos) << message;
    // The result is the number of keys loaded, or -1 with the reason in message. The loop below
    // indexes two entries, so a lower count has to end the test here.
    ASSERT_EQ(server::host_keys_load(nullptr, true, made, message, sizeof message), 2) << message;
    ASSERT_EQ(server::host_keys_load(nullptr, false, again, message, sizeof message), 2) << message;
    for (int i = 0; i < 2; ++i) {
        struct stat st {};
        ASSERT_EQ(stat(made[i].path, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << made[i].path;
        EXPECT_EQ(std::string(made[i].fingerprint).rfind("SHA256:", 0), 0u);
        EXPECT_STREQ(made[i].fingerprint, again[i].fingerprint);  // kept, not made anew
        ssh_key_free(made[i].key);
        ssh_key_free(again[i].key);
    }
    EXPECT_STREQ(made[0].type, "ssh-ed25519");
    EXPECT_STREQ(made[1].type, "ssh-rsa");
    EXPECT_EQ(std::filesystem::exists("ssh_host_rsa_key.tmp"), false);

    // 0640 adds read for the group alone, and that is already enough for a refusal, even though
    // this call may create keys.
    ASSERT_EQ(chmod("ssh_host_rsa_key", 0640), 0);
    EXPECT_EQ(server::host_keys_load(nullptr, true, again, message, sizeof message), -1);
    EXPECT_NE(std::string(message).find("ssh_host_rsa_key may be read by others (mode 640)"), std::string::npos)
        << message;
    // The failed load leaves again[0] for the caller to free. again[1] was freed in the loop above
    // and must not be freed twice.
    ssh_key_free(again[0].key);
}

TEST_F(HostKeys, AGivenFileIsTheOneKeyAndALinkIsNotFollowed) {
    server::HostKey keys[server::max_host_keys];
    char message[512] = "";
    ASSERT_EQ(server::host_keys_load("mine", true, keys, message, sizeof message), 1) << message;
    EXPECT_STREQ(keys[0].type, "ssh-ed25519");
    ssh_key_free(keys[0].key);
    // The link leads to a key file that loaded a moment ago, so the link itself is left as the
    // reason for the -1.
    ASSERT_EQ(symlink("mine", "linked"), 0);
    EXPECT_EQ(server::host_keys_load("linked", true, keys, message, sizeof message), -1);
}

using NameOwners = InScratchDir;

TEST_F(NameOwners, TheFirstSignedKeyOwnsANameAndOnlyItPlaysItAfter) {
    using server::NameOwner;
    const char* first = "SHA256:first";
    const char* other = "SHA256:other";
    struct Step {
        const char* name;
        const char* key;
        bool bind;
        NameOwner owner;
    };
    // The rows run in order on one names file, so each sees what the earlier ones bound. Swapping
    // the third and the fifth would give the name to the other key.
    const Step steps[] = {
        {"MIRA QUELL", first, false, NameOwner::free},     // only offered: nothing bound
        {"MIRA QUELL", "", true, NameOwner::free},         // no key binds nothing
        {"MIRA QUELL", first, true, NameOwner::this_key},  // signed: bound
        {"MIRA QUELL", first, false, NameOwner::this_key},
        {"MIRA QUELL", other, true, NameOwner::other_key},
        {"MIRA QUELL", "", false, NameOwner::other_key},
        {"MIRA", other, true, NameOwner::this_key},  // a name is matched whole
        {"BRAN BOLL", "", false, NameOwner::free},
    };
    for (const Step& s : steps)
        EXPECT_EQ(server::name_owner(s.name, s.key, s.bind), s.owner) << s.name << " " << s.key << " " << s.bind;
    // Each binding is one line: the key, a space, then the name, which may hold spaces itself. Two
    // of the eight steps bind; repeats and refusals add no line.
    EXPECT_EQ(read(server::ssh_names_file), "SHA256:first MIRA QUELL\nSHA256:other MIRA\n");
    struct stat st {};
    ASSERT_EQ(stat(server::ssh_names_file, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(NameOwners, AFileThatIsNoPlainFileIsNeitherReadNorReplaced) {
    // A plain open of a FIFO for reading waits for a writer, and none comes here, so code that did
    // that would hang the test.
    ASSERT_EQ(mkfifo(server::ssh_names_file, 0600), 0);
    EXPECT_EQ(server::name_owner("MIRA QUELL", "SHA256:first", true), server::NameOwner::unknown);
}

struct CharsetCase {
    std::string name;
    const char* term;
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
};

void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }

class SshCharset : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(SshCharset, FollowsTheTerminalTypeThenTheLocale) {
    const CharsetCase& c = GetParam();
    EXPECT_EQ(server::ssh_wants_utf8(c.term, c.lc_all, c.lc_ctype, c.lang), c.utf8);
}

// The terminal type decides first: ansi gives false even beside en_US.UTF-8. Its match ignores
// case, and ansiterm does not count as ansi. Otherwise the locale settings decide in the order
// LC_ALL, LC_CTYPE, LANG, so C.UTF-8 in the first beats C in the last.
INSTANTIATE_TEST_SUITE_P(Callers, SshCharset,
                         ::testing::Values(CharsetCase{"NothingSaid", "", "", "", "", true},
                                           CharsetCase{"Xterm", "xterm-256color", "", "", "", true},
                                           CharsetCase{"Ansi", "ansi", "", "", "en_US.UTF-8", false},
                                           CharsetCase{"AnsiBbs", "ANSI-BBS", "", "", "", false},
                                           CharsetCase{"PcAnsi", "pcansi", "", "", "", false},
                                           CharsetCase{"ScoAnsi", "scoansi", "", "", "", false},
                                           CharsetCase{"AnsiWordInside", "ansiterm", "", "", "", true},
                                           CharsetCase{"LangUtf8", "xterm", "", "", "de_DE.utf8", true},
                                           CharsetCase{"LangLatin1", "xterm", "", "", "de_DE.ISO-8859-1", false},
                                           CharsetCase{"LangC", "xterm", "", "", "C", false},
                                           CharsetCase{"LcAllOverLang", "xterm", "C.UTF-8", "", "C", true},
                                           CharsetCase{"LcCtypeOverLang", "xterm", "", "POSIX", "C.UTF-8", false}),
                         test_names::ByName());

TEST(SshPlayerName, IsCleanedCutAndUpperCased) {
    // Control bytes go but the printable ones behind them stay, so ESC [2J leaves [2J. Blanks at
    // the ends are dropped and inner ones kept. The third name has 31 characters and is cut to 25.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mira quell", "MIRA QUELL"},
        {"  Bran\x1b[2J Boll ", "BRAN[2J BOLL"},
        {"a-very-long-user-name-beyond-25", "A-VERY-LONG-USER-NAME-BEY"},
        {"\x01\x7f", ""},
    };
    for (const auto& [user, name] : cases) {
        // One more than the longest name, for the closing null; the returned length leaves that
        // null out.
        char out[server::caller_name_chars + 1];
        EXPECT_EQ(server::ssh_player_name(user.c_str(), out), name.size()) << user;
        EXPECT_EQ(std::string(out), name) << user;
    }
}

}  // namespace
