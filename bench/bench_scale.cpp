// SPDX-License-Identifier: MIT
#include "bench_scale.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "bench_door.h"

namespace bench {

namespace {

constexpr int questions_per_test = 3;
constexpr int tries_per_question = 3;
constexpr int first_try_points = 3000;
constexpr int points_per_miss = 1000;
constexpr size_t question_record_bytes = 80;
constexpr size_t question_text_bytes = 50;
constexpr size_t answer_bytes = 28;
constexpr size_t player_record_bytes = 81;
constexpr int bulletin_entries = 10;
constexpr double menu_timeout_s = 120;
// Callers that log in at once; a larger run arrives in several such waves.
constexpr int arrival_wave = 250;
// The bulletin lock's wait gives up after 10 s and the caller is refused.
constexpr double lock_wait_s = 10;
constexpr double play_timeout_s = 300;
// Start-up work of the doors settles before the idle window opens.
constexpr unsigned settle_us = 1000000;

struct Caller {
    std::unique_ptr<door_program::DoorProgram> door;
    std::string name;
    Scripted script;
    int expected_points = 0;
};

// Runs the scripts of callers [from, to) side by side.
bool run_all(std::vector<Caller>& callers, size_t from, size_t to, double timeout_s) {
    std::vector<Scripted*> scripts;
    for (size_t i = from; i < to; ++i) scripts.push_back(&callers[i].script);
    return run_all(scripts, timeout_s);
}

bool run_all(std::vector<Caller>& callers, double timeout_s) { return run_all(callers, 0, callers.size(), timeout_s); }

// Types `now` for callers [from, to) at one moment and gives them their
// next steps; the moment.
Clock::time_point all_at_once(std::vector<Caller>& callers, size_t from, size_t to, const std::string& now,
                              const std::vector<door_program::Step>& steps) {
    for (size_t i = from; i < to; ++i) callers[i].door->caller().type(now);
    const auto moment = Clock::now();
    for (size_t i = from; i < to; ++i) {
        callers[i].script.steps = steps;
        callers[i].script.next = 0;
    }
    return moment;
}

// The door's share of the memory it maps with others, in KiB.
long pss_kib(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
    return -1;
}

// The answers of the first questions of the radio series, which every new
// player is asked in order.
std::vector<std::string> first_answers(const Node& node) {
    const std::string file = slurp(node.dir / "BRANX.DAT");
    std::vector<std::string> answers;
    for (int q = 0; q < questions_per_test; ++q) {
        std::string a = file.substr(q * question_record_bytes + question_text_bytes, answer_bytes);
        a.erase(a.find_last_not_of(' ') + 1);
        answers.push_back(a);
    }
    return answers;
}

// MM/DD/YY of today, as the door writes it.
std::string today() {
    const time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    char s[16];
    std::snprintf(s, sizeof s, "%02d/%02d/%02d", t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
    return s;
}

int leading_number(const std::string& s) {
    int v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') break;
        v = v * 10 + (ch - '0');
    }
    return v;
}

void note(ScaleResult& r, const std::string& what) {
    if (r.problems.size() < 1200) r.problems += (r.problems.empty() ? "" : "; ") + what;
}

// Every caller's record: named once, numbered by its place, dated today,
// holding the points that caller won.
void check_players(const Node& node, const std::vector<Caller>& callers, ScaleResult& r) {
    const std::string file = slurp(node.dir / "qzuser.fil");
    if (file.size() != callers.size() * player_record_bytes) {
        std::ostringstream s;
        s << "qzuser.fil holds " << file.size() << " bytes for " << callers.size() << " players";
        note(r, s.str());
    }
    std::map<std::string, int> seen;
    const std::string date = today();
    for (size_t at = 0; at + player_record_bytes <= file.size(); at += player_record_bytes) {
        const std::string rec = file.substr(at, player_record_bytes);
        const std::string name = rec.substr(0, rec.find('\0'));
        ++seen[name];
        const int number = leading_number(rec.substr(26, 5));
        if (number != static_cast<int>(at / player_record_bytes) + 1) note(r, name + " has a wrong record number");
        for (const Caller& c : callers) {
            if (c.name != name) continue;
            const int points = leading_number(rec.substr(40, 25));
            if (points == c.expected_points && rec.substr(31, 8) == date && seen[name] == 1) ++r.saved;
            else note(r, name + " holds " + std::to_string(points) + " points, not " + std::to_string(c.expected_points));
        }
    }
    for (const Caller& c : callers)
        if (seen[c.name] != 1) note(r, c.name + " has " + std::to_string(seen[c.name]) + " records");
}

// index.hs: the ten best results, best first, each the points its caller won.
void check_bulletin(const Node& node, const std::vector<Caller>& callers, ScaleResult& r) {
    std::istringstream in(slurp(node.dir / "index.hs"));
    std::map<std::string, int> expected;
    std::vector<int> all;
    for (const Caller& c : callers) {
        expected[c.name] = c.expected_points;
        all.push_back(c.expected_points);
    }
    std::sort(all.rbegin(), all.rend());
    all.resize(std::min<size_t>(all.size(), bulletin_entries));
    std::vector<int> listed;
    std::map<std::string, int> names;
    std::string line;
    bool right = true;
    while (std::getline(in, line)) {
        // The newest entry ends CR LF CR: the next line starts with a CR.
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        if (line.empty()) continue;
        const int points = leading_number(line);
        const std::string name = line.substr(line.find_first_not_of(' ', line.find(' ')));
        listed.push_back(points);
        if (++names[name] > 1 || !expected.count(name) || expected[name] != points) right = false;
    }
    if (listed != all) right = false;
    if (!right) note(r, "index.hs does not hold the ten best results");
    r.bulletin_right = right;
}

}  // namespace

ScaleResult scale_run(int doors, double idle_s) {
    ScaleResult r;
    r.doors = doors;
    Node node;
    const std::vector<std::string> answers = first_answers(node);
    std::vector<Caller> callers(static_cast<size_t>(doors));
    for (int i = 0; i < doors; ++i) {
        Caller& c = callers[static_cast<size_t>(i)];
        char name[32], file[32];
        // Names of one length: the log-in matches a name as a prefix.
        std::snprintf(name, sizeof name, "CADET %03d", i + 1);
        std::snprintf(file, sizeof file, "NODE%03d.SYS", i + 1);
        c.name = name;
        node.add_drop_file(file, name);
        c.door = std::make_unique<door_program::DoorProgram>(door_call(node, {}, file));
    }
    // A wave's doors show their opening screens, and then all their callers
    // press Enter at once: the log-ins meet on qzuser.fil.
    const std::vector<door_program::Step> to_menu = door_program::to_menu_steps();
    const door_program::Step opening{to_menu.front().expect, ""};
    const std::vector<door_program::Step> after_opening(to_menu.begin() + 1, to_menu.end());
    r.wave = std::min(doors, arrival_wave);
    bool menu_ok = true;
    for (size_t from = 0; from < callers.size(); from += static_cast<size_t>(r.wave)) {
        const size_t to = std::min(callers.size(), from + static_cast<size_t>(r.wave));
        for (size_t i = from; i < to; ++i) callers[i].script = {&callers[i].door->caller(), {opening}};
        menu_ok = run_all(callers, from, to, menu_timeout_s) && menu_ok;
        const auto moment = all_at_once(callers, from, to, to_menu.front().reply, after_opening);
        menu_ok = run_all(callers, from, to, menu_timeout_s) && menu_ok;
        r.menu_after_s = std::max(r.menu_after_s, seconds_since(moment));
    }
    for (const Caller& c : callers) r.at_menu += c.script.done() ? 1 : 0;
    if (!menu_ok) note(r, "not every caller reached the menu");

    usleep(settle_us);
    std::vector<double> before;
    for (const Caller& c : callers) before.push_back(cpu_seconds(c.door->pid()));
    const auto t0 = Clock::now();
    usleep(static_cast<useconds_t>(idle_s * 1e6));
    double used = 0;
    std::vector<double> rss;
    for (size_t i = 0; i < callers.size(); ++i) {
        used += cpu_seconds(callers[i].door->pid()) - before[i];
        rss.push_back(static_cast<double>(peak_rss_kib(callers[i].door->pid())) / 1024.0);
        const double pss = static_cast<double>(pss_kib(callers[i].door->pid())) / 1024.0;
        r.pss_mean_mib += pss / static_cast<double>(callers.size());
        r.pss_max_mib = std::max(r.pss_max_mib, pss);
    }
    r.idle_s = seconds_since(t0);
    r.idle_cpu_share = used / r.idle_s;
    std::sort(rss.begin(), rss.end());
    r.peak_rss_max_mib = rss.back();
    r.peak_rss_median_mib = rss[rss.size() / 2];

    // Every caller plays a test at once, to the last try of the last
    // question. Caller i answers question q right at try 1 + (i / 3^q) % 3,
    // so the points spread over 3000 to 9000, and every test's last try is
    // the last question's answer.
    for (int i = 0; i < doors; ++i) {
        Caller& c = callers[static_cast<size_t>(i)];
        std::vector<door_program::Step>& steps = c.script.steps;
        steps = {{"", "A\r"}, {"Press (Enter)", "\r"}};
        c.script.next = 0;
        int spread = i;
        for (int q = 0; q < questions_per_test; ++q) {
            const int right_at = 1 + spread % tries_per_question;
            spread /= tries_per_question;
            for (int t = 1; t <= right_at; ++t)
                steps.push_back(
                    {"Enter your guess", t == right_at ? answers[static_cast<size_t>(q)] + "\r" : "WRONG\r"});
            c.expected_points += first_try_points - (right_at - 1) * points_per_miss;
        }
        steps.back().reply.clear();
    }
    if (!run_all(callers, play_timeout_s)) note(r, "not every test reached its last try");
    // The last answers arrive together: every door saves at the same moment.
    // A caller not past the update when the lock's wait would have ended
    // counts as refused.
    const auto answered = all_at_once(callers, 0, callers.size(), answers.back() + "\r",
                                      {{"Please wait while I update the High Score Bulletin", ""}, {"Press (Enter)", ""}});
    if (!run_all(callers, lock_wait_s)) {
        for (const Caller& c : callers) r.refused += c.script.done() ? 0 : 1;
        if (!run_all(callers, play_timeout_s)) note(r, "not every bulletin update ended");
    }
    r.saved_after_s = seconds_since(answered);
    std::vector<door_program::Step> out = {{"", "\r"}, {"Your Choice ?? >>", ""}};
    const std::vector<door_program::Step> quit = door_program::quit_steps();
    out.insert(out.end(), quit.begin(), quit.end());
    out.push_back({"Returning to", ""});
    for (Caller& c : callers) {
        c.script.steps = out;
        c.script.next = 0;
    }
    if (!run_all(callers, play_timeout_s)) note(r, "not every caller left the door");
    for (Caller& c : callers) {
        const bool finished = c.script.done() && c.door->caller().wait_closed(10000);
        const int code = finish(*c.door);
        if (finished && code == 0) {
            ++r.played;
            continue;
        }
        // The end of what the caller saw, printable, tells where it stopped.
        const std::string& seen = c.door->caller().seen();
        std::string tail = seen.substr(seen.size() > 160 ? seen.size() - 160 : 0);
        for (char& ch : tail)
            if (static_cast<unsigned char>(ch) < ' ' || static_cast<unsigned char>(ch) > '~') ch = '.';
        note(r, c.name + "'s door ended with code " + std::to_string(code) + " after \"" + tail + "\"");
    }
    check_players(node, callers, r);
    check_bulletin(node, callers, r);
    return r;
}

}  // namespace bench
