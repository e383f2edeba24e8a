// SPDX-License-Identifier: MIT
// The built door server in a hostile world: a killed server and a second
// server on the same door directory, broken node directories, names planted
// at the temporary names, a descriptor table that runs full, one source
// that wants every node, and a descriptor the server itself inherited.
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calls/harness.h"
#include "calls/serve_process.h"
#include "test_names.h"

namespace {

using namespace serve_process;

constexpr const char* name_prompt = "Please enter first and last name";
constexpr const char* busy = "All nodes are busy, call again later.";

class HostileServer : public ::testing::Test {
protected:
    void SetUp() override { node.copy_demo(); }
    std::string log() { return node.read("serve.log"); }
    std::vector<std::string> options(int nodes, int per_source = 250) {
        std::vector<std::string> o = {"--listen=127.0.0.1:0", "--dir=" + node.path(), "--nodes=" + std::to_string(nodes),
                                      "--log=" + node.path() + "/serve.log", "--per-source=" + std::to_string(per_source)};
        for (const std::string& u : harness::serve_user_options(node)) o.push_back(u);
        return o;
    }
    // How many of the log's lines hold every one of `parts`.
    int lines_with(const std::vector<std::string>& parts) {
        std::istringstream in(log());
        int n = 0;
        for (std::string line; std::getline(in, line);) {
            bool all = true;
            for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
            n += all ? 1 : 0;
        }
        return n;
    }
    harness::NodeDir node;
    harness::NodeDir outside;  // where planted links lead: must stay as it is
};

// The name prompt: a door took the call (false at once on the busy line,
// which closes the connection).
bool prompted(TcpCaller& c) { return c.wait_for(name_prompt, answer_timeout_ms); }

TEST_F(HostileServer, AServerKilledWithCallsRunningLeavesItsNodesToItsDoors) {
    std::vector<std::unique_ptr<TcpCaller>> old_callers;
    Server first(options(2));
    for (int i = 0; i < 2; ++i) {
        old_callers.push_back(std::make_unique<TcpCaller>(first.telnet_port()));
        ASSERT_TRUE(prompted(*old_callers.back())) << old_callers.back()->seen();
    }
    ASSERT_EQ(first.doors().size(), 2u);
    kill(first.pid(), SIGKILL);
    EXPECT_EQ(first.exit_code(), 128 + SIGKILL);
    // The first server's doors play on; the new server finds both nodes taken.
    Server second(options(2));
    for (int i = 0; i < 3; ++i) {
        TcpCaller c(second.telnet_port());
        EXPECT_TRUE(c.wait_for(busy)) << i << c.seen();
        EXPECT_TRUE(c.wait_for_close()) << i;
    }
    EXPECT_TRUE(second.doors().empty());
    // Once one of the old doors has ended, its node is given out again.
    old_callers[0]->hang_up();
    bool served = false;
    for (int tries = 0; !served && tries < 40; ++tries) {
        TcpCaller again(second.telnet_port());
        served = prompted(again);
        if (!served) usleep(500000);
    }
    EXPECT_TRUE(served) << log();
    // Both servers write this log: node 1 twice, once for each server.
    EXPECT_EQ(lines_with({"node=1 kind=telnet", "started"}), 2) << log();
    EXPECT_EQ(lines_with({"node=2 kind=telnet", "started"}), 1) << log();
}

TEST_F(HostileServer, TwoServersOnOneDirectoryNeverShareANode) {
    Server a(options(2)), b(options(2));
    std::vector<std::unique_ptr<TcpCaller>> callers;
    int answered = 0, turned_away = 0;
    for (int i = 0; i < 6; ++i) {
        callers.push_back(std::make_unique<TcpCaller>(i % 2 ? b.telnet_port() : a.telnet_port()));
        TcpCaller& c = *callers.back();
        if (prompted(c)) ++answered;
        else if (c.seen().find(busy) != std::string::npos) ++turned_away;
        else ADD_FAILURE() << "neither a door nor the busy line: " << c.seen();
    }
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(turned_away, 4);
    EXPECT_EQ(a.doors().size() + b.doors().size(), 2u);
    EXPECT_EQ(lines_with({"node=1 kind=telnet", "started"}), 1) << log();
    EXPECT_EQ(lines_with({"node=2 kind=telnet", "started"}), 1) << log();
}

TEST_F(HostileServer, BrokenNodesAreSkippedAndSaidOnce) {
    std::filesystem::create_directory_symlink(outside.path(), node.path() + "/NODE1");
    node.write("NODE2", "a plain file where a directory belongs");
    Server s(options(3));
    for (int i = 0; i < 2; ++i) {
        TcpCaller c(s.telnet_port());
        ASSERT_TRUE(prompted(c)) << c.seen();
        c.hang_up();
        ASSERT_TRUE(wait_until([&] { return s.doors().empty(); }, end_timeout_ms));
    }
    EXPECT_EQ(lines_with({"node=3 kind=telnet", "started"}), 2) << log();
    EXPECT_EQ(lines_with({"node=1 skipped for"}), 1) << log();
    EXPECT_EQ(lines_with({"node=2 skipped for", "Not a directory"}), 1) << log();
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

TEST_F(HostileServer, WhenNoNodeCanBeUsedTheCallerIsToldToCallAgain) {
    node.write("NODE1", "");
    node.write("NODE2", "");
    Server s(options(2));
    TcpCaller c(s.telnet_port());
    EXPECT_TRUE(c.wait_for("The game cannot start just now, call again later.")) << c.seen();
    EXPECT_EQ(c.seen().find('/'), std::string::npos) << "a path of the server reached the caller";
    EXPECT_EQ(lines_with({"ended=not started: no node can be used"}), 1) << log();
}

// What a hostile sysop or caller leaves at a name the program writes.
enum class Planted { fifo, symlink, hard_link, directory };

struct PlantRow {
    const char* name;
    Planted what;
};

void PrintTo(const PlantRow& r, std::ostream* os) { *os << r.name; }

// Plants `what` at `path`; links lead to `target`, a file outside the node.
void plant(Planted what, const std::string& path, const std::string& target) {
    switch (what) {
    case Planted::fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case Planted::symlink:
        std::filesystem::create_symlink(target, path);
        break;
    case Planted::hard_link:
        std::filesystem::create_hard_link(target, path);
        break;
    case Planted::directory:
        std::filesystem::create_directory(path);
        std::ofstream(path + "/keep") << "x";
        break;
    }
}

class PlantedNames : public HostileServer, public ::testing::WithParamInterface<PlantRow> {
protected:
    void SetUp() override {
        HostileServer::SetUp();
        outside.write("precious", "untouched\n");
    }
    std::string target() { return outside.path() + "/precious"; }
};

// The server's drop file: whatever stands at its temporary name is
// replaced (a directory puts the node to rest and the caller gets the next).
TEST_P(PlantedNames, AtTheDropFilesTemporaryNameTheServerServesOn) {
    std::filesystem::create_directory(node.path() + "/NODE1");
    plant(GetParam().what, node.path() + "/NODE1/.GENERIC.SYS.tmp", target());
    Server s(options(2));
    for (int i = 0; i < 2; ++i) {
        TcpCaller c(s.telnet_port());
        EXPECT_TRUE(c.wait_for(name_prompt, answer_timeout_ms)) << i << c.seen();
        c.hang_up();
        ASSERT_TRUE(wait_until([&] { return s.doors().empty(); }, end_timeout_ms));
    }
    EXPECT_EQ(outside.read("precious"), "untouched\n");
    if (GetParam().what == Planted::directory) {
        EXPECT_EQ(lines_with({"node=1 skipped for"}), 1) << log();
        EXPECT_EQ(lines_with({"node=2 kind=telnet", "started"}), 2) << log();
    } else {
        EXPECT_EQ(lines_with({"node=1 kind=telnet", "started"}), 2) << log();
        EXPECT_TRUE(std::filesystem::is_regular_file(node.path() + "/NODE1/GENERIC.SYS"));
    }
}

// The door's bulletins: index.tmp and zemlok.tmp, made new through DOS.
TEST_P(PlantedNames, AtTheDoorsBulletinTemporaryNamesNothingOutsideIsWritten) {
    for (const char* temp : {"index.tmp", "zemlok.tmp"}) {
        plant(GetParam().what, node.path() + "/" + temp, target());
    }
    Server s(options(1));
    TcpCaller c(s.telnet_port());
    give_name(c, "ALICE ARDEN");
    play_a_test(c, true);
    quit(c);
    EXPECT_EQ(outside.read("precious"), "untouched\n");
    const bool replaced = GetParam().what != Planted::directory;
    EXPECT_EQ(node.read("index.hs").find("ALICE ARDEN") != std::string::npos, replaced) << node.read("index.hs");
    TcpCaller next(s.telnet_port());
    EXPECT_TRUE(next.wait_for(name_prompt)) << next.seen();
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedNames,
                         ::testing::Values(PlantRow{"Fifo", Planted::fifo}, PlantRow{"Symlink", Planted::symlink},
                                           PlantRow{"HardLink", Planted::hard_link},
                                           PlantRow{"Directory", Planted::directory}),
                         [](const auto& info) { return std::string(info.param.name); });

long cpu_ticks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return utime + stime;
}

// Handshakes the server holds until it runs out of descriptors; the rest
// wait in the listener's queue, where a server without a pause spins.
TEST_F(HostileServer, OutOfDescriptorsTheServerRestsAndServesOnOnceTheyFree) {
    constexpr rlim_t low_limit = 24;
    auto opts = options(2);
    opts.push_back("--rlogin=127.0.0.1:0");
    opts.push_back("--allow=127.0.0.1");
    Server s(opts, {}, "ulimit -n " + std::to_string(low_limit) + "; ");
    ASSERT_GT(s.rlogin_port(), 0) << s.err();
    // The warning follows the ports' announcement: it may come a moment later.
    EXPECT_TRUE(wait_until([&] { return s.err().find("descriptor limit") != std::string::npos; }, answer_timeout_ms))
        << s.err();
    std::vector<std::unique_ptr<TcpCaller>> silent;
    constexpr int tried = 40;
    for (int i = 0; i < tried; ++i) silent.push_back(std::make_unique<TcpCaller>(s.rlogin_port()));
    ASSERT_TRUE(wait_until([&] { return log().find("Too many open files") != std::string::npos; }, answer_timeout_ms))
        << log();
    const size_t log_before = log().size();
    const long ticks_before = cpu_ticks(s.pid());
    usleep(2000000);
    const long cpu_ms = (cpu_ticks(s.pid()) - ticks_before) * 1000 / sysconf(_SC_CLK_TCK);
    const size_t log_growth = log().size() - log_before;
    std::printf("descriptor limit %d: %d connections tried, %ld ms of CPU and %zu bytes of log in 2 s\n",
                static_cast<int>(low_limit), tried, cpu_ms, log_growth);
    EXPECT_LT(cpu_ms, 300);
    EXPECT_LT(log_growth, 2000u);
    silent.clear();
    const auto freed = Clock::now();
    TcpCaller c(s.telnet_port());
    EXPECT_TRUE(c.wait_for(name_prompt)) << c.seen() << log();
    std::printf("the next caller answered %lld ms after the descriptors freed\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - freed).count()));
}

// The call taken with the last descriptor cannot set up its node: that
// node is no worse for it, and the next caller gets it once there is room.
TEST_F(HostileServer, ANodeThatRanOutOfDescriptorsIsNotRested) {
    Server s(options(1));
    ASSERT_GT(s.telnet_port(), 0) << s.err();
    const std::string fd_dir = "/proc/" + std::to_string(s.pid()) + "/fd";
    const auto open_fds = [&] {
        rlim_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fd_dir)) ++n;
        return n;
    };
    rlimit plenty {};
    // Started as root the server serves as another user, whose limits only
    // a holder of CAP_SYS_RESOURCE may change: asked once it has become that
    // user (it names its port just before).
    const bool as_user = !harness::serve_user_options(node).empty();
    ASSERT_TRUE(wait_until([&] { return !as_user || log().find("serving as user") != std::string::npos; },
                           answer_timeout_ms))
        << log();
    if (prlimit(s.pid(), RLIMIT_NOFILE, nullptr, &plenty) != 0 && errno == EPERM)
        GTEST_SKIP() << "the server's descriptor limit cannot be changed from here (no CAP_SYS_RESOURCE)";
    ASSERT_EQ(prlimit(s.pid(), RLIMIT_NOFILE, nullptr, &plenty), 0);
    const rlimit one_more{open_fds() + 1, plenty.rlim_max};
    ASSERT_EQ(prlimit(s.pid(), RLIMIT_NOFILE, &one_more, nullptr), 0);
    {
        TcpCaller c(s.telnet_port());
        EXPECT_TRUE(c.wait_for("The game cannot start just now, call again later.")) << c.seen() << log();
    }
    ASSERT_EQ(prlimit(s.pid(), RLIMIT_NOFILE, &plenty, nullptr), 0);
    TcpCaller next(s.telnet_port());
    EXPECT_TRUE(prompted(next)) << next.seen() << log();
    EXPECT_EQ(lines_with({"node=1 not set up", "Too many open files"}), 1) << log();
    EXPECT_EQ(lines_with({"skipped for"}), 0) << log();
}

TEST_F(HostileServer, OneSourceHoldsNoMoreThanItsShare) {
    auto opts = options(3, 1);
    opts.push_back("--rlogin=127.0.0.1:0");
    opts.push_back("--allow=127.0.0.1");
    Server s(opts);
    TcpCaller first(s.telnet_port());
    ASSERT_TRUE(prompted(first)) << first.seen();
    for (int port : {s.telnet_port(), s.rlogin_port()}) {
        TcpCaller over(port);
        EXPECT_TRUE(over.wait_for("Too many calls from your address at once, call again later.")) << over.seen();
        EXPECT_TRUE(over.wait_for_close());
    }
    EXPECT_EQ(s.doors().size(), 1u);
    EXPECT_EQ(lines_with({"ended=refused: 1 calls from this address at once"}), 2) << log();
}

TEST_F(HostileServer, SilentHandshakesFromOneSourceHoldOnlyItsShare) {
    auto opts = options(3, 2);
    opts.push_back("--rlogin=127.0.0.1:0");
    opts.push_back("--allow=127.0.0.1");
    Server s(opts);
    TcpCaller h1(s.rlogin_port()), h2(s.rlogin_port());
    // Both handshakes are in the server's hands before the third comes.
    usleep(200000);
    TcpCaller h3(s.rlogin_port());
    EXPECT_TRUE(h3.wait_for_close()) << h3.seen();
    EXPECT_EQ(lines_with({"kind=rlogin", "ended=refused: 2 calls from this address at once"}), 1) << log();
}

TEST_F(HostileServer, ADescriptorTheServerInheritedNeverReachesADoor) {
    constexpr int inherited_fd = 1500;
    Server s(options(1), {}, "ulimit -n 2048; exec " + std::to_string(inherited_fd) + "</dev/null; ");
    TcpCaller c(s.telnet_port());
    ASSERT_TRUE(prompted(c)) << c.seen();
    const auto doors = s.doors();
    ASSERT_EQ(doors.size(), 1u);
    const auto fd_path = [&](pid_t pid) {
        return "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(inherited_fd);
    };
    EXPECT_TRUE(std::filesystem::exists(fd_path(s.pid()))) << "the server was to hold it";
    EXPECT_FALSE(std::filesystem::exists(fd_path(doors[0])));
}

}  // namespace

namespace {

// --log=syslog is a destination, not a file's name: neither the server nor
// its doors make a file of it, and the call goes on as with a file.
TEST(ServeSyslog, LogToSyslogMakesNoFileAndServes) {
    harness::NodeDir node;
    node.copy_demo();
    std::vector<std::string> opts = {"--listen=127.0.0.1:0", "--dir=" + node.path(), "--nodes=1", "--log=syslog:local3"};
    for (const std::string& u : harness::serve_user_options(node)) opts.push_back(u);
    Server s(opts);
    ASSERT_GT(s.telnet_port(), 0) << s.err();
    TcpCaller c(s.telnet_port());
    give_name(c, "ALICE ARDEN");
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue")) << c.seen();
    EXPECT_FALSE(node.exists("syslog:local3"));
    EXPECT_FALSE(std::filesystem::exists("syslog:local3"));
    EXPECT_EQ(s.err().find("cannot open the log"), std::string::npos) << s.err();
}

}  // namespace
