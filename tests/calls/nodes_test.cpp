// SPDX-License-Identifier: MIT
// Nodes of one board side by side: the built program on eight nodes that
// share one door directory, every caller a new player finishing a test at
// the same moment as the others.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "calls/harness.h"
#include "game/file_checks.h"
#include "support/door_program.h"

namespace {

constexpr int nodes = 8;
constexpr int rounds = 2;

const char* const q1 = "What starship does Captain Sundholm command?";
const char* const q2 = "Name the larger of Quorvath's two moons.";
const char* const q3 = "Name the smaller of Quorvath's two moons.";

// A caller's tries, question by question, and the score they give. The
// last try is sent by the test at the moment every node is ready for it.
struct Play {
    std::vector<std::pair<const char*, std::vector<std::string>>> questions;
    uint32_t score;
};
const Play plays[nodes] = {
    {{{q1, {"CORVANTIS"}}, {q2, {"VARN"}}, {q3, {"ITHE"}}}, 9000},
    {{{q1, {"CORVANTIS"}}, {q2, {"VARN"}}, {q3, {"X", "ITHE"}}}, 8000},
    {{{q1, {"CORVANTIS"}}, {q2, {"VARN"}}, {q3, {"X", "Y", "ITHE"}}}, 7000},
    {{{q1, {"CORVANTIS"}}, {q2, {"X", "VARN"}}, {q3, {"X", "Y", "ITHE"}}}, 6000},
    {{{q1, {"CORVANTIS"}}, {q2, {"X", "Y", "VARN"}}, {q3, {"X", "Y", "ITHE"}}}, 5000},
    {{{q1, {"X", "CORVANTIS"}}, {q2, {"X", "Y", "VARN"}}, {q3, {"X", "Y", "ITHE"}}}, 4000},
    {{{q1, {"X", "Y", "CORVANTIS"}}, {q2, {"X", "Y", "VARN"}}, {q3, {"X", "Y", "ITHE"}}}, 3000},
    {{{q1, {"X", "CORVANTIS"}}, {q2, {"X", "Y", "QQQQ"}}}, 2000},  // the third miss ends the test
};

std::string caller_name(int round, int node) {
    return "ROUND " + std::to_string(round + 1) + " NODE " + std::to_string(node + 1);
}

// Plays from the opening screen to the last try, leaving its last word
// typed and waiting for Enter. Runs beside the other nodes' callers, so it
// reports what it did not see instead of asserting.
std::string play_to_the_last_try(door_program::CallerLine& c, const Play& p) {
    std::vector<door_program::Step> steps = {{"", "A\r"}, {"the Zelphar Gateway remembers.", "\r"}};
    for (const auto& [question, tries] : p.questions) {
        std::string typed;
        for (const std::string& t : tries) typed += t + "\r";
        steps.push_back({question, typed});
    }
    const std::string last = p.questions.back().second.back();
    steps.back().reply.resize(steps.back().reply.size() - 1);  // all but the last Enter
    steps.push_back({last, ""});  // its echo: the door is at the last try
    if (!c.to_menu() || !c.play(steps)) return "no \"" + c.missed() + "\" in: " + c.seen();
    return "";
}

std::string finish(door_program::DoorProgram& d) {
    door_program::CallerLine& c = d.caller();
    const std::vector<door_program::Step> steps = {{"Please wait while I update the High Score Bulletin", ""},
                                                   {"Press (Enter) to continue", "\r"},
                                                   {"Your Choice ?? >>", ""}};
    if (!c.play(steps) || !c.quit()) return "no \"" + c.missed() + "\" in: " + c.seen();
    const int code = d.exit_code();
    return code == 0 ? "" : "exit code " + std::to_string(code);
}

// Runs fn for every node at once; the nodes' reports, in node order.
template <typename Fn>
std::vector<std::string> on_every_node(std::vector<std::unique_ptr<door_program::DoorProgram>>& doors, Fn fn) {
    std::vector<std::string> reports(doors.size());
    std::vector<std::thread> callers;
    for (size_t n = 0; n < doors.size(); ++n) callers.emplace_back([&, n] { reports[n] = fn(*doors[n], n); });
    for (auto& t : callers) t.join();
    return reports;
}

TEST(Nodes, EightNodesFinishingTestsAtOnceLoseNothing) {
    harness::NodeDir node;
    node.copy_demo();
    std::map<std::string, uint32_t> scores;  // every result so far, by player
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<door_program::DoorProgram>> doors;
        for (int n = 0; n < nodes; ++n) {
            const std::string drop = "NODE" + std::to_string(n + 1) + ".SYS";
            node.write(drop, harness::door_sys({{1, "COM1:"}, {10, caller_name(round, n)}}));
            door_program::Call call;
            call.dir = node.path();
            call.words = {drop};
            doors.push_back(std::make_unique<door_program::DoorProgram>(call));
        }
        const auto ready = on_every_node(doors, [](door_program::DoorProgram& d, size_t n) {
            return play_to_the_last_try(d.caller(), plays[n]);
        });
        for (int n = 0; n < nodes; ++n) ASSERT_EQ(ready[n], "") << "node " << n + 1;
        for (auto& d : doors) d->caller().type("\r");  // every test ends now
        const auto done = on_every_node(doors, [](door_program::DoorProgram& d, size_t) { return finish(d); });
        for (int n = 0; n < nodes; ++n) EXPECT_EQ(done[n], "") << "node " << n + 1;
        for (int n = 0; n < nodes; ++n) scores[caller_name(round, n)] = plays[n].score;

        const std::string users = node.read("qzuser.fil");
        EXPECT_EQ(file_checks::player_file_problems(users), "") << "round " << round + 1;
        ASSERT_EQ(users.size(), scores.size() * file_checks::record_size);
        for (size_t place = 0; place < scores.size(); ++place) {
            const std::string rec = users.substr(place * file_checks::record_size, file_checks::record_size);
            const std::string name(rec.c_str());
            ASSERT_EQ(scores.count(name), 1u) << name;
            EXPECT_EQ(std::string(rec.c_str() + 40), std::to_string(scores[name])) << name;
        }

        const std::string list = node.read("index.hs");
        EXPECT_EQ(file_checks::score_list_problems(list), "") << list;
        EXPECT_EQ(node.read("zemlok.hs"), file_checks::bulletin_for(list));
        // The ten best are due; the scores are chosen so that no tie
        // straddles the tenth place.
        std::multiset<uint32_t> due;
        for (const auto& [name, score] : scores) due.insert(score);
        while (due.size() > file_checks::list_entries) due.erase(due.begin());
        std::multiset<uint32_t> listed;
        for (const std::string& name : file_checks::list_names(list)) {
            ASSERT_EQ(scores.count(name), 1u) << name;
            listed.insert(scores[name]);
        }
        EXPECT_EQ(listed, due) << list;
    }
}

// A returning player is let in while another node appends, and a new
// player appends once that node is done, after its record.
TEST(Nodes, AReturningPlayerLogsInWhileAnotherNodeAppends) {
    harness::NodeDir node;
    node.copy_demo();
    const std::string arin = file_checks::player_record("ARIN", 1, "12/20/26", "3000", file_checks::new_position);
    node.write("qzuser.fil", arin);
    // Not inherited: the doors started below must not keep the lock alive.
    const int appending = ::open((node.path() + "/qzuser.fil").c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 0xFFFFFFFF;  // every place a record may take
    ASSERT_EQ(fcntl(appending, F_OFD_SETLK, &fl), 0);

    door_program::Call call;
    call.dir = node.path();
    node.write("ARIN.SYS", harness::door_sys({{1, "COM1:"}, {10, "ARIN"}}));
    call.words = {"ARIN.SYS"};
    door_program::DoorProgram returning(call);
    ASSERT_TRUE(returning.caller().play({{"Press (Enter) to continue", "\r"}, {"WELCOME Back,", ""}}))
        << returning.caller().seen();
    EXPECT_EQ(returning.caller().seen().find("ERROR"), std::string::npos) << returning.caller().seen();

    node.write("NEW.SYS", harness::door_sys({{1, "COM1:"}, {10, "TALIA VORNE"}}));
    call.words = {"NEW.SYS"};
    door_program::DoorProgram new_player(call);
    ASSERT_TRUE(new_player.caller().play({{"Press (Enter) to continue", "\r"}}));
    ::close(appending);  // the other node's append is done
    EXPECT_TRUE(new_player.caller().wait_for("WELCOME To The Zelphar,")) << new_player.caller().seen();
    EXPECT_EQ(new_player.caller().seen().find("ERROR"), std::string::npos) << new_player.caller().seen();
    for (door_program::DoorProgram* d : {&returning, &new_player}) {
        door_program::CallerLine& c = d->caller();
        EXPECT_TRUE(c.play({{"Press (Enter) to continue", "\r"}, {"Which Series of Questions", "Q\r"},
                            {"Your Choice ?? >>", ""}}) &&
                    c.quit())
            << c.seen();
        EXPECT_EQ(d->exit_code(), 0);
    }
    const std::string users = node.read("qzuser.fil");
    EXPECT_EQ(file_checks::player_file_problems(users), "");
    ASSERT_EQ(users.size(), 2 * file_checks::record_size);
    EXPECT_EQ(users.substr(0, file_checks::record_size), arin);
    EXPECT_EQ(std::string(users.c_str() + file_checks::record_size), "TALIA VORNE");
}

}  // namespace
