// SPDX-License-Identifier: MIT
// A door killed at any moment leaves every file whole: the built program
// plays a new player's test and is killed with SIGKILL just before its
// k-th change to a file of the node, for every k. Each node is then
// checked (no record lost or torn, each list the old one or the new) and
// played on by the next caller.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calls/harness.h"
#include "game/file_checks.h"
#include "support/door_program.h"

namespace {

constexpr int doors_at_once = 8;

const char* const q1 = "What starship does Captain Sundholm command?";
const char* const q2 = "Name the larger of Quorvath's two moons.";
const char* const q3 = "Name the smaller of Quorvath's two moons.";

const std::string blanks27(27, ' ');
const std::string old_list = "015000" + blanks27 + "BREN ODAL\r\n" + "009000" + blanks27 + "ARIN\r\n" + "001000" +
                             blanks27 + "CADE\r\n";
const std::string old_users =
    file_checks::player_record("ARIN", 1, "12/20/26", "9000", file_checks::new_position) +
    file_checks::player_record("BREN ODAL", 2, "12/21/26", "15000", std::string("6\0  \0", 5));

void make_node(const harness::NodeDir& node) {
    node.copy_demo();
    node.write("qzuser.fil", old_users);
    node.write("index.hs", old_list);
    node.write("zemlok.hs", file_checks::bulletin_for(old_list));
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}, {10, "TALIA VORNE"}}));
}

// A new player's call with a test of three right answers, as far as the
// door lives.
void play(door_program::CallerLine& c) {
    const std::vector<door_program::Step> test = {{"", "A\r"},
                                                  {"the Zelphar Gateway remembers.", "\r"},
                                                  {q1, "CORVANTIS\r"},
                                                  {q2, "VARN\r"},
                                                  {q3, "ITHE\r"},
                                                  {"Please wait while I update the High Score Bulletin", ""},
                                                  {"Press (Enter) to continue", "\r"},
                                                  {"Your Choice ?? >>", ""}};
    if (c.to_menu() && c.play(test)) c.quit();
}

// The door on the node, traced; killed before its kill_at-th file change.
door_program::Call traced_call(const harness::NodeDir& node, int kill_at = 0) {
    door_program::Call call;
    call.dir = node.path();
    call.traced = true;
    call.kill_at = kill_at;
    return call;
}

struct Files {
    std::string users, list, bulletin;
};

Files files_of(const harness::NodeDir& node) {
    return {node.read("qzuser.fil"), node.read("index.hs"), node.read("zemlok.hs")};
}

// What a node may hold after a kill: every file the old one or the new,
// in the order the door writes them, and the new player's record, if
// there, whole: as appended at log-in or as saved after the test.
std::string problems_after_kill(const Files& now, const Files& fresh) {
    if (const std::string p = file_checks::player_file_problems(now.users); !p.empty()) return "qzuser.fil: " + p;
    if (now.users.compare(0, old_users.size(), old_users) != 0) return "an old record changed";
    std::string appended = fresh.users.substr(old_users.size());
    appended.replace(40, 26, "0000" + std::string(22, '\0'));
    appended.replace(73, 5, file_checks::new_position);
    const std::string mine = now.users.substr(old_users.size());
    if (!mine.empty() && mine != appended && mine != fresh.users.substr(old_users.size())) return "the new record";
    const bool saved = now.users == fresh.users;
    if (now.list != old_list && now.list != fresh.list) return "index.hs neither old nor new";
    const bool listed = now.list == fresh.list;
    const std::string old_bulletin = file_checks::bulletin_for(old_list);
    if (now.bulletin != old_bulletin && now.bulletin != fresh.bulletin) return "zemlok.hs neither old nor new";
    if (listed && !saved) return "the list was written before the record was saved";
    if (now.bulletin == fresh.bulletin && !listed) return "the bulletin was written before the list";
    return "";
}

// The next caller on a node a door died on: the lock and whatever the
// killed door left beside the files must not be in the way.
std::string next_caller_plays(const harness::NodeDir& node) {
    node.write("NEXT.SYS", harness::door_sys({{10, "NEXT CALLER"}}));
    harness::Call c;
    c.start = harness::december_2026(22, 0);
    c.dir = node.path();
    c.args = {"NEXT.SYS"};
    using harness::keys;
    using harness::when_local;
    c.script = harness::to_menu(harness::Side::local);
    const std::vector<harness::Step> test = {when_local("Your Choice ?? >>", keys("A\r")),
                                             when_local("the Zelphar Gateway remembers.", keys("\r")),
                                             when_local(q1, keys("X\rCORVANTIS\r")),
                                             when_local(q2, keys("VARN\r")),
                                             when_local(q3, keys("ITHE\r")),
                                             when_local("Please wait while I update the High Score Bulletin", keys("\r"))};
    c.script.insert(c.script.end(), test.begin(), test.end());
    const std::vector<harness::Step> out = harness::quit(harness::Side::local);
    c.script.insert(c.script.end(), out.begin(), out.end());
    const harness::Result r = harness::run(c);
    if (r.exit_code != 0 || r.script_steps_done != static_cast<int>(c.script.size())) {
        return "the next call did not play through: " + r.screen();
    }
    const Files now = files_of(node);
    if (const std::string p = file_checks::player_file_problems(now.users); !p.empty()) return "qzuser.fil: " + p;
    if (now.users.compare(0, old_users.size(), old_users) != 0) return "an old record changed";
    if (now.users.find("NEXT CALLER") == std::string::npos) return "no record for the next caller";
    if (const std::string p = file_checks::score_list_problems(now.list); !p.empty()) return "index.hs: " + p;
    const auto names = file_checks::list_names(now.list);
    if (std::find(names.begin(), names.end(), "NEXT CALLER") == names.end()) return "the next caller is not listed";
    for (const char* old_name : {"BREN ODAL", "ARIN", "CADE"}) {
        if (std::find(names.begin(), names.end(), old_name) == names.end()) return std::string(old_name) + " lost";
    }
    if (now.bulletin != file_checks::bulletin_for(now.list)) return "zemlok.hs does not show index.hs";
    return "";
}

TEST(Kills, ADoorKilledAtAnyFileChangeLeavesEveryFileWhole) {
    harness::NodeDir dry;
    make_node(dry);
    int changes = 0;
    {
        door_program::DoorProgram d(traced_call(dry));
        play(d.caller());
        const int code = d.exit_code();
        if (code == door_program::cannot_trace_exit_code && d.caller().seen().empty()) {
            GTEST_SKIP() << "this system lets no process trace another (ptrace)";
        }
        ASSERT_EQ(code, 0) << d.caller().seen();
        changes = d.file_changes();
    }
    const Files fresh = files_of(dry);
    ASSERT_EQ(file_checks::score_list_problems(fresh.list), "");
    ASSERT_NE(fresh.list, old_list);
    ASSERT_EQ(fresh.bulletin, file_checks::bulletin_for(fresh.list));
    // The append, the save, and the two lists written and renamed.
    ASSERT_GE(changes, 6);

    // The doors run side by side, each on a node of its own; the next
    // callers, forked from this process, come after them.
    std::vector<std::unique_ptr<harness::NodeDir>> nodes;
    std::vector<std::string> reports(static_cast<size_t>(changes));
    for (int k = 1; k <= changes; ++k) {
        nodes.push_back(std::make_unique<harness::NodeDir>());
        make_node(*nodes.back());
    }
    for (int first = 1; first <= changes; first += doors_at_once) {
        std::vector<std::thread> runs;
        for (int k = first; k < first + doors_at_once && k <= changes; ++k) {
            runs.emplace_back([k, &nodes, &reports] {
                door_program::DoorProgram d(traced_call(*nodes[static_cast<size_t>(k - 1)], k));
                play(d.caller());
                const int code = d.exit_code();
                if (!d.killed_at_change() || code != 128 + SIGKILL) {
                    const std::string& seen = d.caller().seen();
                    reports[static_cast<size_t>(k - 1)] =
                        "not killed (exit code " + std::to_string(code) + " after " +
                        std::to_string(d.file_changes()) + " changes), the caller's last: " +
                        seen.substr(seen.size() > 400 ? seen.size() - 400 : 0) + "; its errors: " + d.errors();
                }
            });
        }
        for (auto& t : runs) t.join();
    }
    for (int k = 1; k <= changes; ++k) {
        std::string& report = reports[static_cast<size_t>(k - 1)];
        const harness::NodeDir& node = *nodes[static_cast<size_t>(k - 1)];
        if (report.empty()) report = problems_after_kill(files_of(node), fresh);
        if (report.empty()) report = next_caller_plays(node);
        EXPECT_EQ(report, "") << "killed before file change " << k << " of " << changes;
    }
    RecordProperty("file_changes", changes);
}

}  // namespace
