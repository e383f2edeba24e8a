// SPDX-License-Identifier: MIT
// The server's web front through the built program on loopback: a browser's
// WebSocket plays as a caller, the score list as HTML and JSON, and
// requests that are refused without harm to the next one.
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "calls/harness.h"
#include "calls/serve_process.h"
#include "calls/web_client.h"

namespace {

using namespace serve_process;
using web_client::Visitor;

constexpr int max_share = 250;

bool is_front(pid_t pid) { return door_program::command_line(pid).find("quorvath-web") != std::string::npos; }

// The web front among the server's children, or -1.
pid_t front_of(Server& s) {
    for (pid_t p : s.doors())
        if (is_front(p)) return p;
    return -1;
}

class WebCalls : public ::testing::Test {
protected:
    void SetUp() override { node.copy_demo(); }
    std::string log() { return node.read("serve.log"); }
    std::vector<std::string> options(int nodes = 2) {
        std::vector<std::string> o = {"--listen=127.0.0.1:0", "--http=127.0.0.1:0", "--web=" QUORVATH_WEB_FILES,
                                      "--dir=" + node.path(), "--nodes=" + std::to_string(nodes),
                                      "--log=" + node.path() + "/serve.log", "--per-source=" + std::to_string(max_share)};
        for (const std::string& u : harness::serve_user_options(node)) o.push_back(u);
        return o;
    }
    // One request on a connection of its own; the whole answer.
    static std::string get(int port, const std::string& request) {
        door_program::Fd c = door_program::connect_tcp(port);
        if (!c.valid() || !web_client::send_all(c.get(), request)) return "";
        std::string answer = web_client::read_head(c.get());
        const size_t at = answer.find("content-length: ");
        if (at == std::string::npos) return answer;
        size_t length = std::stoul(answer.substr(at + 16));
        char buf[4096];
        while (length > 0) {
            const ssize_t n = recv(c.get(), buf, length < sizeof buf ? length : sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
            length -= static_cast<size_t>(n);
        }
        return answer;
    }
    static std::string get_path(int port, const std::string& path) {
        return get(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }
    harness::NodeDir node;
};

// The door runs with ANSI on: no question of it on the way to the menu.
TEST_F(WebCalls, AVisitorPlaysToTheMenuAndClosingTheTabHangsUp) {
    Server s(options());
    ASSERT_GT(s.web_port(), 0) << s.err();
    Visitor v(s.web_port(), web_client::own_origin(s.web_port()));
    ASSERT_TRUE(v.upgraded()) << v.head();
    CallerLine& c = v.line();
    ASSERT_TRUE(c.to_menu({.name = "WREN TALLIS"})) << c.seen();
    EXPECT_NE(log().find("kind=web name=- pid="), std::string::npos) << log();
    v.vanish();
    ASSERT_TRUE(wait_until([&] { return log().find("name=WREN TALLIS pid=") != std::string::npos &&
                                        log().find(" ended=") != std::string::npos; },
                           end_timeout_ms))
        << log();
}

// The door's UTF-8 on the wire; then the sysop's farewell comes before the
// page's call is closed, as a call that ended.
TEST_F(WebCalls, SigtermsFarewellReachesThePageBeforeTheClose) {
    Server s(options());
    Visitor v(s.web_port(), web_client::own_origin(s.web_port()));
    ASSERT_TRUE(v.line().to_menu({.name = "WREN TALLIS"})) << v.line().seen();
    EXPECT_NE(v.line().seen().find("\xE2\x95\x94"), std::string::npos);  // the menu frame's corner in UTF-8
    kill(s.pid(), SIGTERM);
    EXPECT_TRUE(v.line().wait_for("Sysop has requested your return to the board...")) << v.line().seen();
    EXPECT_TRUE(v.line().wait_closed(end_timeout_ms));
    EXPECT_EQ(v.close_code(), 1000);
    EXPECT_EQ(s.exit_code(), 0) << s.err();
}

// One node: the second visitor hears it is full and the call is closed;
// the first plays on.
TEST_F(WebCalls, AVisitorBeyondTheNodesIsToldAllAreBusy) {
    Server s(options(1));
    Visitor a(s.web_port(), web_client::own_origin(s.web_port()));
    ASSERT_TRUE(a.line().wait_for("Please enter first and last name")) << a.line().seen();
    Visitor b(s.web_port(), web_client::own_origin(s.web_port()));
    ASSERT_TRUE(b.upgraded()) << b.head();
    EXPECT_TRUE(b.line().wait_for("All nodes are busy, call again later.")) << b.line().seen();
    EXPECT_TRUE(b.line().wait_closed());
    a.line().type("ALICE ARDEN\r");
    EXPECT_TRUE(a.line().wait_for("Press (Enter) to continue")) << a.line().seen();
    EXPECT_NE(log().find("kind=web name=- ended=all nodes busy"), std::string::npos) << log();
}

// While a door rewrites the list (its lock held), the last list read is
// served, or none at all before the first: never a list half written.
TEST_F(WebCalls, TheScoreListIsNeverReadWhileADoorHoldsItsLock) {
    node.write("index.hs", "000100" + std::string(27, ' ') + "SELA LOW\r\n");
    node.write("index.lck", "");
    Server s(options());
    const int lock = open((node.path() + "/index.lck").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    ASSERT_EQ(fcntl(lock, F_OFD_SETLK, &fl), 0);
    EXPECT_EQ(get_path(s.web_port(), "/scores.json").rfind("HTTP/1.1 503", 0), 0u);
    fl.l_type = F_UNLCK;
    ASSERT_EQ(fcntl(lock, F_OFD_SETLK, &fl), 0);
    EXPECT_NE(get_path(s.web_port(), "/scores.json").find("SELA LOW"), std::string::npos);
    fl.l_type = F_WRLCK;
    ASSERT_EQ(fcntl(lock, F_OFD_SETLK, &fl), 0);
    node.write("index.hs", "000200");  // a list half written
    const std::string held = get_path(s.web_port(), "/scores.json");
    EXPECT_NE(held.find("{\"rank\":1,\"name\":\"SELA LOW\",\"points\":100}"), std::string::npos) << held;
    close(lock);
}

// A visitor who types on but never reads: the door waits on its full
// line, the front on the door, and the visitor's own socket fills; the
// front holds a frame each way, not the call's output, and serves on.
TEST_F(WebCalls, AVisitorWhoStopsReadingHoldsTheDoorNotTheFront) {
    Server s(options());
    door_program::Fd raw = door_program::connect_tcp(s.web_port());
    const std::string origin = web_client::own_origin(s.web_port());
    ASSERT_TRUE(web_client::send_all(raw.get(), web_client::upgrade_request(s.web_port(), origin)));
    ASSERT_EQ(web_client::read_head(raw.get()).rfind("HTTP/1.1 101", 0), 0u);
    ASSERT_TRUE(web_client::send_all(raw.get(), web_client::frame(web_client::op_binary, "ODA VANE\r\r\rQ\r")));
    fcntl(raw.get(), F_SETFL, fcntl(raw.get(), F_GETFL) | O_NONBLOCK);
    // Help and the menu again, over and over: a few KB of screen each.
    const std::string keys = web_client::frame(web_client::op_binary, "H\r\r");
    constexpr size_t cap = 64u << 20;
    size_t sent = 0;
    bool held = false;
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (!held && sent < cap && Clock::now() < until) {
        const ssize_t n = send(raw.get(), keys.data(), keys.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        ASSERT_EQ(errno, EAGAIN) << "the call was closed after " << sent << " bytes";
        // Full: held back once the door stops taking keys, not a moment's lag.
        pollfd p{raw.get(), POLLOUT, 0};
        held = poll(&p, 1, 2000) == 0;
    }
    EXPECT_TRUE(held) << sent << " bytes sent";
    EXPECT_EQ(get_path(s.web_port(), "/").rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(s.doors().size(), 2u);  // the front and the door, still on the call
}

// A page elsewhere may not open a call in its visitor's name.
TEST_F(WebCalls, AWebSocketFromAnotherOriginIsRefused) {
    Server s(options());
    for (const std::string& origin : {std::string("http://evil.example"), std::string()}) {
        Visitor v(s.web_port(), origin);
        EXPECT_FALSE(v.upgraded()) << origin << "\n" << v.head();
    }
    EXPECT_EQ(log().find("kind=web"), std::string::npos) << log();
}

TEST_F(WebCalls, OnlyTheFixedFilesAreServed) {
    Server s(options());
    EXPECT_EQ(get_path(s.web_port(), "/").rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_NE(get_path(s.web_port(), "/xterm.js").find("content-type: text/javascript"), std::string::npos);
    for (const char* path : {"/index.html", "/../qzuser.fil", "/qzuser.fil", "/web/", "/scores/", "//etc/passwd"})
        EXPECT_EQ(get_path(s.web_port(), path).rfind("HTTP/1.1 404", 0), 0u) << path;
}

// Refused, each on its own connection, and the next request is served.
TEST_F(WebCalls, MalformedAndOversizedRequestsLeaveTheServerServing) {
    Server s(options());
    const std::string long_header = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(16384, 'a') + "\r\n\r\n";
    for (const std::string& bad : {std::string("\x16\x03\x01 not HTTP at all\r\n\r\n"), std::string("GET\r\n\r\n"),
                                   long_header}) {
        const std::string answer = get(s.web_port(), bad);
        EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
        EXPECT_EQ(get_path(s.web_port(), "/").rfind("HTTP/1.1 200", 0), 0u);
    }
    // A frame of 10 MB: closed with "message too big" before it has all come.
    Visitor v(s.web_port(), web_client::own_origin(s.web_port()));
    ASSERT_TRUE(v.upgraded()) << v.head();
    ASSERT_TRUE(v.line().wait_for("Please enter first and last name")) << v.line().seen();
    door_program::Fd raw = door_program::connect_tcp(s.web_port());
    ASSERT_TRUE(web_client::send_all(raw.get(), web_client::upgrade_request(s.web_port(),
                                                                            web_client::own_origin(s.web_port()))));
    ASSERT_EQ(web_client::read_head(raw.get()).rfind("HTTP/1.1 101", 0), 0u);
    constexpr uint64_t ten_mb = 10u << 20;
    web_client::send_all(raw.get(), web_client::frame_head(web_client::op_binary, ten_mb));
    const std::string chunk = web_client::masked(std::string(65536, 'k'));
    uint64_t sent = 0;
    while (sent < ten_mb && web_client::send_all(raw.get(), chunk)) sent += chunk.size();
    std::string back;
    char buf[4096];
    ssize_t n;
    while ((n = recv(raw.get(), buf, sizeof buf, 0)) > 0) back.append(buf, static_cast<size_t>(n));
    web_client::Frame f;
    while (web_client::next_frame(back, f) && f.opcode != web_client::op_close) {
    }
    ASSERT_EQ(f.opcode, web_client::op_close);
    ASSERT_GE(f.payload.size(), 2u);
    EXPECT_EQ((static_cast<uint8_t>(f.payload[0]) << 8) | static_cast<uint8_t>(f.payload[1]), 1009);
    // The first visitor plays on.
    v.line().type("ODA VANE\r");
    EXPECT_TRUE(v.line().wait_for("ODA")) << v.line().seen();
    EXPECT_EQ(get_path(s.web_port(), "/").rfind("HTTP/1.1 200", 0), 0u);
}

// The player of a web call beside one already on the list, in order, the
// name that holds markup shown as text.
TEST_F(WebCalls, TheScoreListAfterTwoPlayersInOrderWithNamesEscaped) {
    node.write("index.hs", "000100" + std::string(27, ' ') + "SELA LOW\r\n");
    Server s(options());
    Visitor v(s.web_port(), web_client::own_origin(s.web_port()));
    ASSERT_TRUE(v.upgraded()) << v.head();
    give_name(v.line(), "<script>x</script>");
    play_a_test(v.line(), false);
    const std::string html = get_path(s.web_port(), "/scores");
    EXPECT_NE(html.find("cache-control: max-age="), std::string::npos) << html;
    EXPECT_NE(html.find("etag: \""), std::string::npos) << html;
    const size_t first = html.find("<tr><td>1</td><td>&lt;SCRIPT&gt;X&lt;/SCRIPT&gt;</td><td>");
    const size_t second = html.find("<tr><td>2</td><td>SELA LOW</td><td>100</td></tr>");
    EXPECT_NE(first, std::string::npos) << html;
    EXPECT_NE(second, std::string::npos) << html;
    EXPECT_EQ(html.find("<SCRIPT>"), std::string::npos) << html;
    const std::string json = get_path(s.web_port(), "/scores.json");
    EXPECT_NE(json.find("{\"rank\":1,\"name\":\"\\u003cSCRIPT\\u003eX\\u003c/SCRIPT\\u003e\",\"points\":"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"rank\":2,\"name\":\"SELA LOW\",\"points\":100}"), std::string::npos) << json;
}

// The front outlives a killed server only while a visitor plays: it ends
// once the last has left, however the others went (refused for their
// origin, refused because the server is gone).
TEST_F(WebCalls, TheFrontEndsWithItsLastVisitorAfterTheServerIsKilled) {
    struct Case {
        const char* name;
        bool refused_before_kill;  // visitors from another origin, before the server goes
        bool playing;              // a visitor on a call when it goes, who leaves after
    };
    const Case cases[] = {
        {"refused for their origin, then killed", true, false},
        {"killed with a visitor on, another refused, then the visitor leaves", false, true},
        {"both", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server s(options());
        ASSERT_GT(s.web_port(), 0) << s.err();
        const std::string own = web_client::own_origin(s.web_port());
        if (c.refused_before_kill) {
            for (const std::string& origin : {std::string("http://evil.example"), std::string()})
                EXPECT_FALSE(Visitor(s.web_port(), origin).upgraded());
        }
        std::optional<Visitor> on;
        if (c.playing) {
            on.emplace(s.web_port(), own);
            ASSERT_TRUE(on->line().wait_for("Please enter first and last name")) << on->line().seen();
        }
        const pid_t front = front_of(s);
        ASSERT_GT(front, 0);
        kill(s.pid(), SIGKILL);
        ASSERT_NE(s.exit_code(), -1);
        if (c.playing) {
            // Turned away now the server is gone, at the upgrade or just after it.
            Visitor late(s.web_port(), own);
            EXPECT_TRUE(!late.upgraded() || late.line().wait_closed()) << late.head();
            on->line().type("ODA VANE\r");
            EXPECT_TRUE(on->line().wait_for("ODA VANE")) << on->line().seen();
            EXPECT_TRUE(is_front(front));
            on->vanish();
        }
        EXPECT_TRUE(wait_until([&] { return !is_front(front); }, end_timeout_ms));
    }
}

// Idle page loads fill the front's table; a visitor whose own socket still
// fits but whose pair does not is told to try later, and no door is started
// on a pair that nobody reads: the one node is free for the next visitor.
TEST_F(WebCalls, AVisitorTheFullFrontCannotTakeStartsNoDoor) {
    Server s(options(1));
    ASSERT_GT(s.web_port(), 0) << s.err();
    // Each answered and kept open until the front closes the next at once.
    const std::string ask = "GET /none HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<door_program::Fd> idle;
    constexpr size_t most = 1000;
    for (;;) {
        ASSERT_LT(idle.size(), most);
        door_program::Fd c = door_program::connect_tcp(s.web_port());
        ASSERT_TRUE(c.valid());
        if (!web_client::send_all(c.get(), ask) || web_client::read_head(c.get()).rfind("HTTP/1.1 404", 0) != 0) break;
        idle.push_back(std::move(c));
    }
    idle.pop_back();
    // Room for one socket now, once the front has seen the close.
    const std::string own = web_client::own_origin(s.web_port());
    std::optional<Visitor> refused;
    for (size_t tries = 0; tries < most && !(refused && refused->upgraded()); ++tries) refused.emplace(s.web_port(), own);
    ASSERT_TRUE(refused->upgraded());
    EXPECT_TRUE(refused->line().wait_closed());
    EXPECT_EQ(refused->close_code(), 1013);
    idle.clear();
    Visitor v(s.web_port(), own);
    ASSERT_TRUE(v.upgraded()) << v.head();
    EXPECT_TRUE(v.line().wait_for("Please enter first and last name")) << v.line().seen();
}

}  // namespace
