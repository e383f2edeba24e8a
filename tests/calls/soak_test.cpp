// SPDX-License-Identifier: MIT
// The soak: many whole calls in simulation on one node, each by a caller
// who behaves at random: menu choices and answers, stacked words, junk and
// control bytes, over-long lines, XOFF storms, CTS drops, long idle gaps
// and hang-ups. Every call must end by itself within its time, with an
// exit code and no crash, and after every call the node's files must be
// whole, each in its own form (file_checks.h), and agree with each other.
//
// QUORVATH_SOAK_CALLS sets the number of calls (shared among the shards),
// QUORVATH_SOAK_SEED the first seed. A failure names the seed and the
// call; the same two values replay the run up to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "calls/harness.h"
#include "game/file_checks.h"

namespace {

constexpr int shards = 4;
constexpr char xoff = 0x13, xon = 0x11;
constexpr int default_calls = 100;
constexpr uint64_t default_seed = 20261222;

constexpr size_t player_record_size = 81;
constexpr size_t question_record_size = 80;
constexpr size_t question_chars = 50, answer_chars = 28;
constexpr int bulletin_entries = 10;
constexpr size_t score_blanks = 27;

// Time the door may take beyond the moment the call had to end: the end of
// a display, the drain of what is queued for a caller who holds it (it
// gives up once the line makes no progress), the modem's hang-up.
constexpr uint64_t end_slack_ms = 60000;
// Five idle minutes of the timer tick: 5 x 59 idle seconds of 19 ticks.
constexpr uint64_t keyboard_time_out_ms = 5 * 59 * 19 * 1000 * 65536ull / 1193182 + 1;
constexpr uint64_t hang_up_ms = 15000;
// Room for the steps that wait for a screen (the way to the test) on top
// of the timed ones.
constexpr uint64_t waits_for_text_ms = 30 * 60000;

const char* const caller_names[] = {"TALIA VORNE", "JOHN Q PUBLIC", "ALBERT",     "AL",
                                    "MIRA SOLVEY", "BO",            "KESTREL DAY", "VARN OSTRO"};

uint64_t env_number(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    return std::strtoull(v, nullptr, 10);
}

std::string read_demo(const char* name) {
    harness::NodeDir scratch;
    scratch.copy_demo();
    return scratch.read(name);
}

struct Question {
    std::string text, answer;  // trailing blanks removed
};

std::string trimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The records of a demo series, in order.
std::vector<Question> demo_questions(const char* file) {
    std::vector<Question> out;
    const std::string data = read_demo(file);
    for (size_t at = 0; at + question_record_size <= data.size(); at += question_record_size)
        out.push_back({trimmed(data.substr(at, question_chars)), trimmed(data.substr(at + question_chars, answer_chars))});
    return out;
}

// What the random callers know of the game: the answers of both series,
// and the radio series in order, which a player who takes the test walks.
struct Knowledge {
    std::vector<std::string> answers;
    std::vector<Question> radio;
};

Knowledge demo_knowledge() {
    Knowledge k;
    k.radio = demo_questions("BRANX.DAT");
    for (const auto& q : k.radio) k.answers.push_back(q.answer);
    for (const auto& q : demo_questions("BRANXTV.DAT")) k.answers.push_back(q.answer);
    return k;
}

// One random caller: a DOOR.SYS, a start, a baud and a script, and a
// readable account of what the script does for a failure's report.
struct CallPlan {
    std::string name;
    int minutes = 0;
    pc::DateTime start{};
    std::string door_sys;
    std::vector<std::string> args;
    std::vector<harness::Step> script;
    uint64_t script_ms = 0;  // the timed steps' time together
    bool hangs_up = false;
    std::string account;
};

class Caller {
public:
    Caller(uint64_t seed, const Knowledge& knows) : rng_(seed), knows_(knows), answers_(knows.answers) {}

    // `place` is the caller's question position in qzuser.fil, -1 for a
    // caller without a record.
    CallPlan plan(int call_index, const std::map<std::string, int>& places) {
        CallPlan p;
        p.name = caller_names[pick(std::size(caller_names))];
        p.minutes = static_cast<int>(between(2, 25));
        p.start.year = 2026;
        p.start.month = 12;
        p.start.day = 1 + (call_index / 6) % 28;  // a new day every few calls: tests again
        p.start.hour = static_cast<int>(between(8, 22));
        p.start.minute = static_cast<int>(between(0, 59));
        const char* page_lengths[] = {"23", "0", "10", "24"};
        p.door_sys = harness::door_sys({{1, "COM1:"},
                                        {10, p.name},
                                        {19, std::to_string(p.minutes)},
                                        {20, chance(10) ? "NG" : "GR"},
                                        {21, page_lengths[pick(std::size(page_lengths))]}});
        const char* bauds[] = {"2400", "9600", "38400"};
        p.args = {"--line=sim", std::string("--baud=") + bauds[pick(std::size(bauds))], "DOOR.SYS"};
        note(p, "caller " + p.name + ", " + std::to_string(p.minutes) + " min, " + p.args[1]);

        // Some callers go straight for the test, answering what they know.
        if (chance(35)) {
            const auto at = places.find(p.name);
            take_the_test(p, at == places.end() ? 0 : at->second);
        }

        const int steps = static_cast<int>(between(10, 120));
        const int hang_up_step = chance(15) ? static_cast<int>(between(0, steps - 1)) : -1;
        bool cts_low = false;
        for (int i = 0; i < steps && !p.hangs_up; ++i) {
            harness::Step s;
            s.ms = pause();
            p.script_ms += s.ms;
            const int roll = static_cast<int>(between(0, 99));
            if (i == hang_up_step) {
                s.dcd = false;
                p.hangs_up = true;
            } else if (roll < 40) {
                s.caller_bytes = word() + "\r";
            } else if (roll < 55) {
                s.caller_bytes = stacked() + "\r";
            } else if (roll < 63) {
                s.caller_bytes = answers_[pick(answers_.size())] + "\r";
            } else if (roll < 70) {
                s.caller_bytes = junk();
            } else if (roll < 76) {
                s.caller_bytes = xoff_storm();
            } else if (roll < 80) {
                cts_low = !cts_low;
                s.cts = !cts_low;
            } else if (roll < 84) {
                s.ms = static_cast<uint32_t>(between(60000, 400000));  // a long idle gap
                p.script_ms += s.ms;
            } else {
                s.caller_bytes = "\r";
            }
            describe(p, s);
            p.script.push_back(std::move(s));
        }
        // A caller who let CTS drop mostly raises it again before going quiet.
        if (cts_low && !p.hangs_up && chance(70)) {
            harness::Step s;
            s.ms = pause();
            p.script_ms += s.ms;
            s.cts = true;
            describe(p, s);
            p.script.push_back(std::move(s));
        }
        return p;
    }

private:
    void take_the_test(CallPlan& p, int place) {
        note(p, "goes for the test");
        auto wait_for = [&](const char* text, const std::string& bytes) {
            p.script.push_back(harness::when_caller(text, bytes));
            note(p, std::string("on \"") + text + "\" types \"" + printable(bytes) + "\"");
        };
        wait_for("Press (Enter) to continue", "\r");
        wait_for("WELCOME", "\r");
        wait_for("Which Series of Questions", "Q\r");
        wait_for("Your Choice ?? >>", "A\r");
        wait_for("the Zelphar Gateway remembers.", "\r");
        const int records = static_cast<int>(knows_.radio.size());
        for (int k = 1; k <= 3; ++k) {
            const Question& q = knows_.radio[static_cast<size_t>((place + k - 1) % records)];
            wait_for(q.text.c_str(), (chance(75) ? q.answer : word()) + "\r");
        }
    }

    uint64_t between(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_); }
    size_t pick(size_t n) { return static_cast<size_t>(between(0, n - 1)); }
    bool chance(int percent) { return between(0, 99) < static_cast<uint64_t>(percent); }

    uint32_t pause() {
        if (chance(30)) return static_cast<uint32_t>(between(0, 40));  // typed ahead
        return static_cast<uint32_t>(between(100, 6000));
    }

    std::string word() {
        static const char* const words[] = {"A", "T", "Q", "H", "B", "S", "C", "R", "1", "2", "3", "Y",
                                            "N", "X", "",  "a", "t", "q", "b", "s", "?", "CORVANTIS"};
        return words[pick(std::size(words))];
    }

    std::string stacked() {
        static const char* const separators[] = {" ", ";", "  ", "; "};
        std::string line;
        const int n = static_cast<int>(between(2, 6));
        for (int i = 0; i < n; ++i) {
            if (i) line += separators[pick(std::size(separators))];
            line += chance(30) ? answers_[pick(answers_.size())] : word();
        }
        return line;
    }

    // Printable junk, over-long lines, editing keys and control bytes.
    std::string junk() {
        static const char controls[] = {0x0B /* Ctrl-K */, 0x08 /* BS */, 0x7F /* DEL */, 0x1B /* ESC */,
                                        0x00 /* NUL */,    0x03 /* Ctrl-C */, 0x0A /* LF */, 0x09 /* TAB */,
                                        0x1A /* Ctrl-Z */, 0x07 /* BEL */};
        std::string out;
        const size_t n = chance(20) ? between(128, 300) : between(1, 20);
        for (size_t i = 0; i < n; ++i) {
            const int kind = static_cast<int>(between(0, 9));
            if (kind < 6) out += static_cast<char>(between(0x20, 0x7E));
            else if (kind < 8) out += controls[pick(sizeof controls)];
            else out += static_cast<char>(between(0x80, 0xFF));
        }
        if (chance(50)) out += '\r';
        return out;
    }

    // XOFF and XON, mostly ending in XOFF: output is held until the next byte.
    std::string xoff_storm() {
        std::string out;
        const size_t n = between(1, 60);
        for (size_t i = 0; i < n; ++i) out += chance(60) ? xoff : xon;
        return out;
    }

    static std::string printable(const std::string& bytes) {
        std::string out;
        for (unsigned char c : bytes) {
            if (c == '\r') out += "\\r";
            else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
            else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            }
        }
        return out;
    }

    static void note(CallPlan& p, const std::string& line) { p.account += "  " + line + "\n"; }

    static void describe(CallPlan& p, const harness::Step& s) {
        std::string what = "+" + std::to_string(s.ms) + " ms:";
        if (!s.caller_bytes.empty()) what += " types \"" + printable(s.caller_bytes) + "\"";
        if (s.cts) what += *s.cts ? " CTS up" : " CTS down";
        if (s.dcd) what += " hangs up";
        if (s.caller_bytes.empty() && !s.cts && !s.dcd) what += " waits";
        note(p, what);
    }

    std::mt19937_64 rng_;
    const Knowledge& knows_;
    const std::vector<std::string>& answers_;
};

// ---------------------------------------------------------------- checks

// What the node's files say, or the first thing wrong with them.
struct NodeFiles {
    std::map<std::string, uint32_t> points;  // by player
    std::map<std::string, int> places;       // question positions, by player
    size_t entries = 0;                      // in index.hs
    std::string fault;
};

bool digits_then(const std::string& field, char filler_a, char filler_b, uint32_t& value) {
    size_t i = 0;
    value = 0;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9') value = value * 10 + (field[i++] - '0');
    if (i == 0) return false;
    for (; i < field.size(); ++i)
        if (field[i] != filler_a && field[i] != filler_b) return false;
    return true;
}

void check_players(const std::string& file, NodeFiles& out) {
    if (file.size() % player_record_size) {
        out.fault = "qzuser.fil is not whole records: " + std::to_string(file.size()) + " bytes";
        return;
    }
    const std::set<std::string> known(std::begin(caller_names), std::end(caller_names));
    for (size_t r = 0; r < file.size() / player_record_size; ++r) {
        const std::string rec = file.substr(r * player_record_size, player_record_size);
        const std::string where = "qzuser.fil record " + std::to_string(r + 1) + ": ";
        const std::string name = rec.substr(0, rec.find('\0'));
        uint32_t number = 0, points = 0, position = 0;
        const std::string date = rec.substr(31, 8);
        const bool date_ok = date.size() == 8 && date[2] == '/' && date[5] == '/' &&
                             std::all_of(date.begin(), date.end(), [](char c) { return c == '/' || (c >= '0' && c <= '9'); });
        if (!known.count(name) || rec.find_first_not_of('\0', name.size()) < 26)
            out.fault = where + "no caller's name";
        else if (out.points.count(name))
            out.fault = where + name + " has a second record";
        else if (!digits_then(rec.substr(26, 4), ' ', '\0', number) || rec[30] != '\0' || number != r + 1)
            out.fault = where + "number field does not hold its place";
        else if (!date_ok || rec[39] != ' ')
            out.fault = where + "date field";
        else if (!digits_then(rec.substr(40, 26), '\0', '\0', points) || points % 1000 != 0)
            out.fault = where + "points field";
        else if (rec.substr(66, 7) != std::string(7, '\0'))
            out.fault = where + "reserved bytes";
        else if (!digits_then(rec.substr(73, 4), ' ', '\0', position) || rec[77] != '\0')
            out.fault = where + "question position field";
        else if (rec.substr(78) != "Q\r\n")
            out.fault = where + "end mark and line end";
        if (!out.fault.empty()) return;
        out.points[name] = points;
        out.places[name] = static_cast<int>(position);
    }
}

// index.hs and zemlok.hs against each other and against the players'
// totals: best first, each entry a total its player has reached, and every
// player whose total beats the list's lowest in it.
void check_bulletin(const std::string& index, const std::string& bulletin, NodeFiles& files) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < index.size(); ++i) {
        if (index[i] == '\r') continue;
        if (index[i] != '\n') {
            line += index[i];
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    if (!line.empty()) return void(files.fault = "index.hs: a last line without its line end");
    if (lines.size() > bulletin_entries) return void(files.fault = "index.hs holds more than ten entries");
    std::vector<uint32_t> scores;
    std::map<std::string, uint32_t> best;
    for (const std::string& e : lines) {
        uint32_t score = 0;
        const size_t digits = e.find(' ');
        if (digits == std::string::npos || !digits_then(e.substr(0, digits), '\0', '\0', score) ||
            e.compare(digits, score_blanks, std::string(score_blanks, ' ')) != 0)
            return void(files.fault = "index.hs: not an entry: \"" + e + "\"");
        const std::string name = e.substr(digits + score_blanks);
        if (!files.points.count(name)) return void(files.fault = "index.hs: an entry of no player: " + name);
        if (score > files.points[name]) return void(files.fault = "index.hs: " + name + " above their total");
        if (!scores.empty() && score > scores.back()) return void(files.fault = "index.hs is not best first");
        scores.push_back(score);
        best[name] = std::max(best[name], score);
    }
    for (const auto& [name, points] : files.points) {
        const bool beats_lowest = lines.size() < bulletin_entries || points > scores.back();
        if (points > 0 && beats_lowest && best[name] != points)
            return void(files.fault = "index.hs: " + name + "'s total of " + std::to_string(points) + " is missing");
    }
    files.entries = lines.size();
    if (lines.empty()) return;
    std::string shown;
    for (char c : bulletin)
        if (c != '\r') shown += c;
    size_t at = 0;
    for (int title = 0; title < 4 && at != std::string::npos; ++title) at = shown.find('\n', at) + 1;
    for (const std::string& e : lines) {
        const std::string expected = std::string(14, ' ') + e + "\n";
        if (shown.compare(at, expected.size(), expected) != 0)
            return void(files.fault = "zemlok.hs does not list index.hs's entries: " + e);
        at += expected.size();
    }
}

// The checks themselves: each damage is named.
TEST(SoakChecks, DamagedFilesAreCaught) {
    std::string rec(81, '\0');
    rec.replace(0, 6, "ALBERT");
    rec.replace(26, 5, std::string("1\0  \0", 5));
    rec.replace(31, 9, "12/01/26 ");
    rec.replace(40, 4, "6000");
    rec.replace(73, 5, std::string("3\0  \0", 5));
    rec.replace(78, 3, "Q\r\n");
    const std::string entry = "006000" + std::string(27, ' ') + "ALBERT\r\n";
    const std::string title = "t\r\nt\r\nt\r\nt\r\n";
    const std::string bulletin = title + "\r              006000" + std::string(27, ' ') + "ALBERT\r\n";
    NodeFiles good;
    check_players(rec, good);
    check_bulletin(entry, bulletin, good);
    EXPECT_EQ(good.fault, "");

    struct Damage {
        const char* what;
        std::string players, index, shown;
        const char* named;  // in the fault's text
    };
    auto with = [&](size_t at, const std::string& bytes) { return std::string(rec).replace(at, bytes.size(), bytes); };
    const std::vector<Damage> damages = {
        {"torn record", rec.substr(0, 80), entry, bulletin, "not whole records"},
        {"two records of one name", rec + with(26, std::string("2\0  \0", 5)), entry, bulletin, "second record"},
        {"number not its place", with(26, "7"), entry, bulletin, "number field"},
        {"points not a test total", with(40, "6500"), entry, bulletin, "points field"},
        {"no end mark", with(78, "X"), entry, bulletin, "end mark"},
        {"entry above the total", rec, "009000" + std::string(27, ' ') + "ALBERT\r\n", bulletin, "above their total"},
        {"the total missing", rec, "", title, "is missing"},
        {"glued entries", rec, entry.substr(0, entry.size() - 2) + entry, bulletin, "no player"},
        {"list not best first",
         rec + with(0, std::string("AL\0\0\0\0", 6)).replace(26, 5, std::string("2\0  \0", 5)),
         "003000" + std::string(27, ' ') + "ALBERT\r\n" + entry, bulletin, "best first"},
        {"zemlok.hs behind", rec, entry, title, "zemlok.hs"},
    };
    for (const Damage& d : damages) {
        NodeFiles files;
        check_players(d.players, files);
        if (files.fault.empty()) check_bulletin(d.index, d.shown, files);
        EXPECT_NE(files.fault.find(d.named), std::string::npos) << d.what << ": " << files.fault;
    }
}

// ---------------------------------------------------------------- the run

class Soak : public ::testing::TestWithParam<int> {};

TEST_P(Soak, RandomCallersEndAndLeaveWholeFiles) {
    const int shard = GetParam();
    const uint64_t total = env_number("QUORVATH_SOAK_CALLS", default_calls);
    const uint64_t seed = env_number("QUORVATH_SOAK_SEED", default_seed) + static_cast<uint64_t>(shard);
    const int calls = static_cast<int>(total / shards + (static_cast<uint64_t>(shard) < total % shards ? 1 : 0));
    const Knowledge knows = demo_knowledge();
    ASSERT_FALSE(knows.radio.empty());

    harness::NodeDir node;
    node.copy_demo();
    const std::string demo_files[] = {"BRANX.DAT", "BRANXTV.DAT", "branx.cfg", "BRANX.OPG", "TESTING.RM"};
    std::map<std::string, std::string> unchanged;
    for (const std::string& f : demo_files) unchanged[f] = node.read(f);

    Caller caller(seed, knows);
    NodeFiles files;
    std::map<int, int> exit_codes;
    uint64_t sim_ms = 0, most_over_ms = 0;
    int hang_ups = 0;
    for (int i = 0; i < calls; ++i) {
        const CallPlan p = caller.plan(i, files.places);
        node.write("DOOR.SYS", p.door_sys);
        harness::Call c;
        c.start = p.start;
        c.dir = node.path();
        c.args = p.args;
        c.script = p.script;
        // A backstop well past any due moment (below), for a door that hangs.
        c.sim_limit_ms = p.script_ms + waits_for_text_ms + keyboard_time_out_ms + 2 * end_slack_ms;
        const harness::Result r = harness::run(c);
        // The call has to end once its caller has been quiet for five
        // minutes. (Its time limit is looked at only while a line is read:
        // a press-Enter prompt or output the caller holds waits past it.)
        // A hang-up ends it within ten carrier tests and the modem's hang-up.
        const bool whole_script = r.script_steps_done == static_cast<int>(p.script.size());
        uint64_t due_ms = r.last_step_ms + keyboard_time_out_ms;
        if (p.hangs_up && whole_script) due_ms = std::min(due_ms, r.last_step_ms + hang_up_ms);

        std::string fault;
        if (r.signal) fault = "ended by signal " + std::to_string(r.signal);
        else if (r.sim_limit_hit) fault = "still running after " + std::to_string(c.sim_limit_ms / 1000) + " s";
        else if (r.exit_code != 0 && r.exit_code != 1) fault = "exit code " + std::to_string(r.exit_code);
        else if (r.end_ms > due_ms + end_slack_ms)
            fault = "ended at " + std::to_string(r.end_ms / 1000) + " s, due by " + std::to_string(due_ms / 1000) + " s";
        files = NodeFiles{};
        if (fault.empty()) {
            // The files' own forms first, then how they agree with each other.
            const std::string players = node.read("qzuser.fil"), index = node.read("index.hs");
            if (const std::string f = file_checks::player_file_problems(players); !f.empty()) fault = "qzuser.fil: " + f;
            else if (const std::string g = file_checks::score_list_problems(index); !g.empty()) fault = "index.hs: " + g;
            else if (node.exists("zemlok.hs") && node.read("zemlok.hs") != file_checks::bulletin_for(index))
                fault = "zemlok.hs is not index.hs's bulletin";
        }
        if (fault.empty()) {
            check_players(node.read("qzuser.fil"), files);
            if (files.fault.empty()) check_bulletin(node.read("index.hs"), node.read("zemlok.hs"), files);
            fault = files.fault;
        }
        if (fault.empty() && node.read("DOOR.SYS") != p.door_sys) fault = "DOOR.SYS was changed";
        for (const auto& [name, bytes] : unchanged)
            if (fault.empty() && node.read(name) != bytes) fault = name + " was changed";
        ASSERT_TRUE(fault.empty()) << "call " << i + 1 << " of shard " << shard << ": " << fault
                                   << "\nreplay: QUORVATH_SOAK_SEED=" << seed - shard << " QUORVATH_SOAK_CALLS=" << total
                                   << " ctest -R 'Soak.*Shard" << shard << "$' (the shard's calls up to this one)"
                                   << "\n" << p.account << "local screen:\n" << r.screen();
        ++exit_codes[r.exit_code];
        sim_ms += r.end_ms;
        if (r.end_ms > due_ms) most_over_ms = std::max(most_over_ms, r.end_ms - due_ms);
        hang_ups += p.hangs_up;
    }
    int scored = 0;
    for (const auto& [name, points] : files.points) scored += points > 0;
    std::printf("shard %d: %d calls, %.1f simulated hours, %d hang-ups, exit 0: %d, exit 1: %d, "
                "latest end %.1f s past due; %zu players, %d with points, %zu entries in index.hs\n",
                shard, calls, sim_ms / 3.6e6, hang_ups, exit_codes[0], exit_codes[1], most_over_ms / 1000.0,
                files.points.size(), scored, files.entries);
}

INSTANTIATE_TEST_SUITE_P(Shards, Soak, ::testing::Range(0, shards),
                         [](const ::testing::TestParamInfo<int>& i) { return "Shard" + std::to_string(i.param); });

}  // namespace
