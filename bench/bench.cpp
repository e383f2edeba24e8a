// SPDX-License-Identifier: MIT
// make bench: the door's performance figures, measured on the built binary
// over real sockets and the real clock, each printed beside its goal.
//
// BENCH_IDLE_S shortens the idle windows (default 30 s), BENCH_DOORS sets
// the scale run's doors (default 100; BENCH_DOORS=1000 is the thousand
// callers on one directory), BENCH_KEYS the keys typed at one caller and
// shared among 100 (default 100000), and BENCH_ONLY picks sections by
// name (comma-separated: throughput, console, paced, idle, scale, serve,
// ssh, echo, start, memory, hangup, limit).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <fstream>
#include <memory>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_door.h"
#include "bench_echo.h"
#include "bench_scale.h"
#include "bench_serve.h"

namespace bench {
namespace {

using door_program::CallerLine;
using door_program::DoorProgram;

constexpr int ms_per_s = 1000;
constexpr double line_rate_cps = 11520.0;  // 115200 bps, 10 bits a character
constexpr size_t display_bytes = 1400 * 1024;
constexpr int display_runs = 5;
constexpr int echo_keys = 300;
constexpr int start_runs = 21;
constexpr int limit_doors = 5;
constexpr int serve_nodes_max = 1000;  // quorvath serve's --nodes limit
constexpr int load_callers = 100;
// Idle doors' CPU together, in per cent of a core: 2 % for up to a hundred,
// 10 % for the thousand of one large board.
double doors_idle_goal(int doors) { return doors <= 100 ? 2.0 : 10.0; }
constexpr double slow_echo_us = 10000;
constexpr int echo_rounds = 4;
constexpr double floor_p50_lead_us = 50;
constexpr double floor_p99_times = 2;

// A figure and its goal; `met` is empty for a figure that could not be taken.
struct Figure {
    std::string name;
    std::string value;
    std::string goal;
    std::string met;
};
std::vector<Figure> figures;

void print(const Figure& f) {
    std::printf("%-58s %-40s goal %-22s %s\n", f.name.c_str(), f.value.c_str(), f.goal.c_str(), f.met.c_str());
    std::fflush(stdout);
}

void report(const std::string& name, const std::string& value, const std::string& goal, bool measured, bool met) {
    figures.push_back({name, value, goal, measured ? (met ? "met" : "NOT MET") : "NOT MEASURED"});
    print(figures.back());
}

// A figure another is measured against; it has no goal of its own.
void reference(const std::string& name, const std::string& value) { print({name, value, "none (reference)", ""}); }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char s[200];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(s, sizeof s, fmt, args);
    va_end(args);
    return s;
}

bool wanted(const char* section) {
    const std::string only = env_or("BENCH_ONLY", "");
    if (only.empty()) return true;
    const std::string key = "," + only + ",";
    return key.find("," + std::string(section) + ",") != std::string::npos;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, int p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() * static_cast<size_t>(p) / 100];
}

constexpr const char* end_marker = "<<< the end of the Zemlok archive >>>\r\n";

// Numbered lines of text, `bytes` long, ending in a marker found nowhere else.
std::string big_text(size_t bytes) {
    std::string s;
    int n = 0;
    const size_t body = bytes - std::strlen(end_marker);
    while (s.size() < body) {
        char line[96];
        std::snprintf(line, sizeof line, "%06d The Zelphar Gateway remembers every cadet who passed through it.\r\n", n++);
        s += line;
    }
    s.resize(body);
    return s + end_marker;
}

// One nonstop display of the text, unpaced: the seconds from the request to
// its last byte, or a negative value when it did not complete.
double door_display_seconds(const std::string& text, bool console) {
    Node node(text);
    DoorProgram door(door_call(node, {}, "DOOR.SYS", console));
    CallerLine& c = door.caller();
    if (!c.to_menu()) return -1;
    const auto t0 = Clock::now();
    c.type("H NS\r");
    const bool ok = c.wait_for(end_marker, 300 * ms_per_s);
    const double s = seconds_since(t0);
    leave(door);
    finish(door);
    return ok ? s : -1;
}

// cat of the same bytes into the same kind of socketpair: the seconds from
// its first byte to its last (its start-up is not the copy's cost).
double cat_seconds(const std::string& text) {
    Node node(text);
    int cv[2];
    socket_pair(cv);
    const fs::path file = node.dir / "ZEMLOK.HLP";
    const pid_t cat = fork();
    if (cat == 0) {
        dup2(cv[1], 1);
        close(cv[0]);
        execlp("cat", "cat", file.c_str(), nullptr);
        _exit(127);
    }
    close(cv[1]);
    char buf[65536];
    ssize_t n = read(cv[0], buf, sizeof buf);
    const auto t1 = Clock::now();
    while (n > 0) n = read(cv[0], buf, sizeof buf);
    const double s = seconds_since(t1);
    close(cv[0]);
    waitpid(cat, nullptr, 0);
    return s;
}

void throughput(bool console) {
    const std::string text = big_text(display_bytes);
    std::vector<double> door_s, cat_s, floor_s;
    for (int i = 0; i < display_runs; ++i) {
        const double d = door_display_seconds(text, console);
        if (d < 0) break;
        door_s.push_back(d);
        if (console) continue;
        cat_s.push_back(cat_seconds(text));
        floor_s.push_back(floor_display_seconds(text, end_marker));
    }
    const double bytes = static_cast<double>(text.size());
    auto times_line = [&](double s) { return bytes / s / line_rate_cps; };
    if (!console) {
        const bool ok = door_s.size() == display_runs;
        const double door = ok ? median(door_s) : 1;
        const double cat = ok ? median(cat_s) : 1;
        const double floor = ok ? median(floor_s) : 1;
        report("unpaced nonstop display (1.4 MB), socketpair, median of 5",
               format("%.0fx a 115200 line (%.1f MB/s, %.2f%% of cat, %.2f%% of the floor)", times_line(door),
                      bytes / door / 1e6, 100.0 * cat / door, 100.0 * floor / door),
               ">= 2000x", ok, times_line(door) >= 2000);
        reference("  cat of the same bytes through a socketpair, median of 5",
                  format("%.0fx a 115200 line (%.1f MB/s)", times_line(cat), bytes / cat / 1e6));
        reference("  native floor: the same request and bytes, no emulation, median of 5",
                  format("%.0fx a 115200 line (%.1f MB/s)", times_line(floor), bytes / floor / 1e6));
        return;
    }
    const bool ok = door_s.size() == display_runs;
    const double door = ok ? median(door_s) : 1;
    report("the same with the local screen on a terminal",
           format("%.0fx a 115200 line (%.1f MB/s)", times_line(door), bytes / door / 1e6), ">= 1000x", ok,
           times_line(door) >= 1000);
}

// Paced output: characters a second as a share of baud / 10.
void paced(unsigned baud, size_t bytes) {
    const std::string text = big_text(bytes);
    Node node(text);
    DoorProgram door(door_call(node, {"--baud=" + std::to_string(baud)}));
    CallerLine& c = door.caller();
    const std::string name = "paced display at " + std::to_string(baud) + " bps";
    if (!c.to_menu()) {
        report(name, "the door did not reach the menu", "1.00 of the line rate", false, false);
        return;
    }
    c.type("H NS\r");
    // Time from the first byte of the file to its last.
    const bool first = c.wait_for(text.substr(0, 20), 60 * ms_per_s);
    const auto t0 = Clock::now();
    const bool last = c.wait_for(end_marker, 600 * ms_per_s);
    const double s = seconds_since(t0);
    const double share = static_cast<double>(text.size() - 20) / s / (baud / 10.0);
    report(name, format("%.3f of the line rate", share), "0.99 to 1.01", first && last, share >= 0.99 && share <= 1.01);
}

void idle_cpu(double idle_s) {
    Node node;
    DoorProgram door(door_call(node));
    if (!door.caller().to_menu()) {
        report("idle at a prompt, CPU of one core", "the door did not reach the menu", "<= 0.02 %", false, false);
        return;
    }
    usleep(500000);  // the menu's own output settles
    const double before = cpu_seconds(door.pid());
    const auto t0 = Clock::now();
    usleep(static_cast<useconds_t>(idle_s * 1e6));
    const double used = cpu_seconds(door.pid()) - before;
    const double wall = seconds_since(t0);
    const double share = 100.0 * used / wall;
    report(format("idle at a prompt, CPU of one core over %.0f s", wall), format("%.4f %%", share), "<= 0.02 %", true,
           share <= 0.02);
}

void scale(int doors, double idle_s) {
    const ScaleResult r = scale_run(doors, idle_s);
    const std::string n = std::to_string(r.doors);
    const bool all_menu = r.at_menu == r.doors;
    report(format("%d doors, %d callers logging in at once: the last at the menu", r.doors, r.wave),
           format("%.2f s after their Enter (%d at the menu)", r.menu_after_s, r.at_menu), "<= 1 s", all_menu,
           r.menu_after_s <= 1.0);
    // A hundred doors and fewer keep the older, tighter goal.
    const double idle_goal = doors_idle_goal(r.doors);
    report(n + " doors idle at the menu: total CPU of one core over " + format("%.0f s", r.idle_s),
           format("%.3f %% (%d at the menu)", 100.0 * r.idle_cpu_share, r.at_menu), format("<= %.0f %%", idle_goal),
           all_menu, 100.0 * r.idle_cpu_share <= idle_goal);
    report("  the same: peak resident memory each",
           format("%.1f MiB at most, median %.1f MiB", r.peak_rss_max_mib, r.peak_rss_median_mib), "<= 4 MiB",
           all_menu, r.peak_rss_max_mib <= 4.0);
    report("  the same: proportional set size (PSS) each",
           format("%.2f MiB at most, mean %.2f MiB", r.pss_max_mib, r.pss_mean_mib), "<= 0.5 MiB", all_menu,
           r.pss_max_mib <= 0.5);
    report("  the same finishing a test at one moment: the last saved",
           format("%.2f s after the last answers, %d refused", r.saved_after_s, r.refused), "<= 5 s, none refused",
           all_menu, r.saved_after_s <= 5.0 && r.refused == 0);
    const bool all_saved = r.played == r.doors && r.saved == r.doors && r.bulletin_right;
    report("  the same: results saved",
           format("%d of %d played, %d saved", r.played, r.doors, r.saved) +
               (r.bulletin_right ? ", index.hs right" : ", index.hs WRONG"),
           "all, no error", all_menu, all_saved);
    if (!r.problems.empty()) std::printf("    %s\n", r.problems.c_str());
}

// SIGTERM's farewells of a serve run, and whatever went wrong in it.
void report_serve_end(const char* who, const ServeResult& r, bool all_menu) {
    report(format("  SIGTERM: every %s gets the sysop's farewell, the server exits 0", who),
           format("%d of %d%s", r.farewells, r.callers, r.server_ended ? ", exited 0" : ", did NOT exit 0"), "all",
           all_menu, r.farewells == r.callers && r.server_ended);
    if (!r.problems.empty()) std::printf("    %s\n", r.problems.c_str());
}

void serve(int callers, double idle_s) {
    const ServeResult r = serve_run(callers, idle_s);
    const std::string n = std::to_string(r.callers);
    const bool all_menu = r.at_menu == r.callers;
    report(n + " callers through quorvath serve, each at the menu",
           format("%d of %d, the last after %.1f s", r.at_menu, r.callers, r.seconds_to_menu), "all", true, all_menu);
    report(format("  the server's own CPU of one core while they idle %.0f s", r.idle_s),
           format("%.4f %% (the %d doors together %.3f %%)", 100.0 * r.server_cpu_share, r.at_menu,
                  100.0 * r.doors_cpu_share),
           format("<= 0.1 %%, doors <= %.0f %%", doors_idle_goal(r.callers)), all_menu,
           100.0 * r.server_cpu_share <= 0.1 && 100.0 * r.doors_cpu_share <= doors_idle_goal(r.callers));
    report("  the server's peak memory, beside the doors'",
           format("%.1f MiB (each door at most %.1f MiB)", r.server_peak_mib, r.door_peak_max_mib),
           "<= 4 MiB each", all_menu, r.server_peak_mib <= 4.0 && r.door_peak_max_mib <= 4.0);
    report_serve_end("caller", r, all_menu);
}

void serve_web(int callers, double idle_s) {
    const ServeResult r = serve_run(callers, idle_s, ServeKind::web);
    const std::string n = std::to_string(r.callers);
    const bool all_menu = r.at_menu == r.callers;
    report(n + " WebSocket callers through quorvath serve --http",
           format("%d of %d at the menu, the last after %.1f s", r.at_menu, r.callers, r.seconds_to_menu), "all",
           true, all_menu);
    report(format("  the server's own CPU of one core while they idle %.0f s", r.idle_s),
           format("%.4f %% (the web front %.3f %%, doors %.3f %%)", 100.0 * r.server_cpu_share,
                  100.0 * r.bridges_cpu_share, 100.0 * r.doors_cpu_share),
           "<= 0.1 %, front <= 0.1 %", all_menu,
           100.0 * r.server_cpu_share <= 0.1 && 100.0 * r.bridges_cpu_share <= 0.1);
    report("  the server's peak memory, beside the web front's and a door's",
           format("%.1f MiB (front %.1f MiB, door %.1f MiB at most)", r.server_peak_mib, r.bridge_peak_max_mib,
                  r.door_peak_max_mib),
           "<= 4 MiB, front <= 16 MiB", all_menu, r.server_peak_mib <= 4.0 && r.bridge_peak_max_mib <= 16.0);
    report_serve_end("WebSocket caller", r, all_menu);
}

void serve_ssh(int callers, double idle_s) {
    const ServeResult r = serve_run(callers, idle_s, ServeKind::ssh);
    const std::string n = std::to_string(r.callers);
    const bool all_menu = r.at_menu == r.callers;
    report(n + " SSH callers (OpenSSH's client) through quorvath serve",
           format("%d of %d at the menu, the last after %.1f s", r.at_menu, r.callers, r.seconds_to_menu), "all",
           true, all_menu);
    report(format("  the server's own CPU of one core while they idle %.0f s", r.idle_s),
           format("%.4f %% (bridges %.3f %%, doors %.3f %%)", 100.0 * r.server_cpu_share,
                  100.0 * r.bridges_cpu_share, 100.0 * r.doors_cpu_share),
           "< 1 %", all_menu, 100.0 * r.server_cpu_share < 1.0);
    report("  the server's peak memory, beside a bridge's and a door's",
           format("%.1f MiB (bridge %.1f MiB, door %.1f MiB at most)", r.server_peak_mib, r.bridge_peak_max_mib,
                  r.door_peak_max_mib),
           "< 8 MiB", all_menu, r.server_peak_mib < 8.0);
    report_serve_end("SSH caller", r, all_menu);
}

// Keystroke to echo at the menu prompt: a letter, then its erasure.
std::vector<double> echo_times(CallerLine& c) {
    std::vector<double> us;
    for (int i = 0; i < echo_keys; ++i) {
        const auto t0 = Clock::now();
        c.type("A");
        if (!c.wait_for("A", 5 * ms_per_s)) break;
        us.push_back(seconds_since(t0) * 1e6);
        c.type("\b");
        if (!c.wait_for("\b \b", 5 * ms_per_s)) break;
    }
    return us;
}

void echo_socketpair() {
    Node node;
    DoorProgram door(door_call(node));
    std::vector<double> us;
    if (door.caller().to_menu()) us = echo_times(door.caller());
    leave(door);
    const bool ok = us.size() == echo_keys;
    report("keystroke to echo, socketpair, p99 of 300",
           format("%.0f us (p50 %.0f us)", percentile(us, 99), percentile(us, 50)), "<= 200 us", ok,
           percentile(us, 99) <= 200);
}

void echo_tcp() {
    Node node;
    // Find a free port, then let the door listen on it.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    close(probe);
    DoorProgram door(door_call(node, {"--line=listen:127.0.0.1:" + std::to_string(port)}));
    door_program::Fd line;
    for (int i = 0; i < 100 && !line.valid(); ++i) {
        line = door_program::connect_tcp(port);
        if (!line.valid()) usleep(20000);
    }
    std::vector<double> us;
    if (line.valid()) {
        int one = 1;
        setsockopt(line.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        door.set_caller(CallerLine(std::move(line)));
        if (door.caller().to_menu()) us = echo_times(door.caller());
        leave(door);
    }
    const bool ok = us.size() == echo_keys;
    report("keystroke to echo, TCP on loopback, p99 of 300",
           format("%.0f us (p50 %.0f us)", percentile(us, 99), percentile(us, 50)), "<= 200 us, as a socketpair", ok,
           percentile(us, 99) <= 200);
}

// Keys at the menu prompt from every caller at once, against the native
// floor's echoes of the same keys: how many echo late, and what the door
// adds to the floor.
void echo_under_load(int callers, size_t keys_each) {
    // The door and the floor by turns, each round a share of the keys: the
    // machine's speed drifts over a run, and turns give both the same drift.
    EchoTimes door{{}, true}, floor{{}, true};
    const auto add = [](EchoTimes& all, const EchoTimes& round) {
        all.us.insert(all.us.end(), round.us.begin(), round.us.end());
        all.complete = all.complete && round.complete;
    };
    for (int round = 0; round < echo_rounds; ++round) {
        const size_t keys = keys_each / echo_rounds + (round < static_cast<int>(keys_each % echo_rounds) ? 1 : 0);
        add(door, door_echo_times(callers, keys));
        add(floor, floor_echo_times(callers, keys));
    }
    const auto shape = [](const std::vector<double>& us) {
        return format("p50 %.0f us, p99 %.0f us, max %.0f us", percentile(us, 50), percentile(us, 99),
                      us.empty() ? 0.0 : *std::max_element(us.begin(), us.end()));
    };
    const auto slow = std::count_if(door.us.begin(), door.us.end(), [](double us) { return us > slow_echo_us; });
    report(format("keystroke to echo slower than 10 ms, %zu keys at %d caller%s", keys_each * callers, callers,
                  callers == 1 ? "" : "s"),
           format("%td (%s)", slow, shape(door.us).c_str()), "0", door.complete, slow == 0);
    reference("  native floor, the same keys", shape(floor.us));
    const double lead = percentile(door.us, 50) - percentile(floor.us, 50);
    const double times = percentile(floor.us, 99) > 0 ? percentile(door.us, 99) / percentile(floor.us, 99) : 0;
    report("  the door's own: p50 over the floor's, p99 beside the floor's", format("%+.0f us, %.2fx", lead, times),
           "<= +50 us, <= 2x", door.complete && floor.complete, lead <= floor_p50_lead_us && times <= floor_p99_times);
}

// From fork and exec to the first byte on the caller's line.
void start_up() {
    Node node;
    std::vector<double> ms;
    for (int i = 0; i < start_runs; ++i) {
        const auto t0 = Clock::now();
        DoorProgram door(door_call(node));
        pollfd p{door.caller().fd(), POLLIN, 0};
        const bool came = poll(&p, 1, 10000) == 1;
        const double t = seconds_since(t0) * 1e3;
        door.kill_now();  // its farewell is not what is measured
        if (!came) break;
        ms.push_back(t);
    }
    const bool ok = ms.size() == start_runs;
    report("exec to first byte on the caller's line, median of 21",
           format("%.2f ms (best %.2f ms)", median(ms), ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end())),
           "<= 2 ms", ok, median(ms) <= 2.0);
    // What fork and exec alone cost here, started the same way.
    std::vector<double> floor_ms;
    for (int i = 0; i < start_runs; ++i) {
        const double t = floor_start_ms();
        if (t < 0) break;
        floor_ms.push_back(t);
    }
    reference("  native floor: exec to its echo of a key typed at once, median of 21",
              format("%.2f ms (best %.2f ms)", median(floor_ms),
                     floor_ms.empty() ? 0 : *std::min_element(floor_ms.begin(), floor_ms.end())));
}

// VmHWM of the running door, at the thank-you screen: exec gave it a
// memory of its own (the rusage of a forked child would count the bench's).
void whole_call_memory() {
    Node node;
    DoorProgram door(door_call(node));
    CallerLine& c = door.caller();
    long kib = -1;
    const bool ok = c.to_menu() && c.play({{"", "H\r"}, {"Press (Enter)", "\r"}, {"Your Choice ?? >>", "Q\r"},
                                           {"THANK YOU", ""}}) &&
                    (kib = peak_rss_kib(door.pid())) > 0 && c.play({{"", "\r"}, {"Returning to", ""}}) &&
                    c.wait_closed(10 * ms_per_s);
    finish(door);
    report("peak resident memory of a whole call", format("%.1f MiB", static_cast<double>(kib) / 1024.0), "<= 4 MiB",
           ok, kib <= 4 * 1024);
}

// Seconds from the caller's hang-up (the socket closed) to the door's
// exit, or a negative value when it did not end within a minute.
double exit_after_hangup(DoorProgram& door) {
    door.caller().hang_up();
    const auto t0 = Clock::now();
    while (door.poll_exit() < 0) {
        if (seconds_since(t0) > 60) return -1;
        usleep(500);
    }
    return seconds_since(t0);
}

// A socket's end of file is a certain hang-up: the door runs its whole
// ending (carrier tests, a test's empty guesses, the save, the modem
// hang-up) without waiting in real time.
void hang_up_figures() {
    {
        Node node;
        DoorProgram door(door_call(node));
        const double s = door.caller().to_menu() ? exit_after_hangup(door) : -1;
        report("caller's hang-up at the menu to the door's exit, socketpair", format("%.3f s", s), "<= 0.5 s", s >= 0,
               s >= 0 && s <= 0.5);
    }
    Node node;
    DoorProgram door(door_call(node));
    CallerLine& c = door.caller();
    const bool in_test =
        c.to_menu() && c.play({{"", "A\r"}, {"the Zelphar Gateway remembers.", "\r"}, {"Captain Sundholm", ""}});
    const double s = in_test ? exit_after_hangup(door) : -1;
    report("caller's hang-up in a test question to the door's exit", format("%.3f s", s), "<= 0.5 s", s >= 0,
           s >= 0 && s <= 0.5);
}

// Seconds from now to the next turn of the wall clock's minute.
double seconds_to_next_minute() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double s = std::chrono::duration<double>(now).count();
    return 60.0 - std::fmod(s, 60.0);
}

// Doors with no minute left, each waiting at the menu's prompt: the minute's
// turn ends every call. How late each farewell reaches its caller after
// the turn, on the real clock (a tick and the idle loop's one second of
// catch-up allow about 1.06 s).
void time_limit_lateness() {
    // Far enough from the turn that every door starts and reaches the menu
    // in the minute before it.
    constexpr double lead_s = 8.0;
    if (seconds_to_next_minute() < lead_s) usleep(static_cast<useconds_t>((seconds_to_next_minute() + 0.5) * 1e6));
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::unique_ptr<DoorProgram>> doors;
    const auto turn = std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          std::chrono::duration<double>(seconds_to_next_minute()));
    bool ready = true;
    for (int i = 0; i < limit_doors; ++i) {
        nodes.push_back(std::make_unique<Node>());
        // DOOR.SYS line 19: the minutes left.
        std::string drop = slurp(nodes.back()->dir / "DOOR.SYS");
        size_t at = 0;
        for (int line = 1; line < 19; ++line) at = drop.find("\r\n", at) + 2;
        drop.replace(at, drop.find("\r\n", at) - at, "0");
        std::ofstream(nodes.back()->dir / "DOOR.SYS", std::ios::binary) << drop;
        doors.push_back(std::make_unique<DoorProgram>(door_call(*nodes.back())));
        ready = ready && doors.back()->caller().to_menu();
    }
    std::vector<double> late;
    std::vector<bool> done(doors.size(), false);
    const auto give_up = turn + std::chrono::seconds(10);
    while (ready && late.size() < doors.size() && std::chrono::system_clock::now() < give_up) {
        for (size_t i = 0; i < doors.size(); ++i) {
            CallerLine& c = doors[i]->caller();
            if (done[i]) continue;
            c.take_available();  // the farewell may come with the line's end
            if (!c.arrived("time Expired!")) continue;
            done[i] = true;
            late.push_back(std::chrono::duration<double>(std::chrono::system_clock::now() - turn).count());
        }
        usleep(1000);
    }
    for (auto& d : doors) finish(*d);
    const bool ok = ready && late.size() == doors.size();
    const double worst = late.empty() ? 0 : *std::max_element(late.begin(), late.end());
    report(format("time limit: farewell after the minute turns, worst of %d", limit_doors),
           format("%.2f s (median %.2f s)", worst, median(late)), "<= 1.1 s", ok, worst <= 1.1);
}

}  // namespace
}  // namespace bench

int main() {
    using namespace bench;
    signal(SIGPIPE, SIG_IGN);
    const double idle_s = env_number("BENCH_IDLE_S", 30);
    const int doors = static_cast<int>(env_number("BENCH_DOORS", 100));
    std::printf("quorvath bench on %ld cores (idle windows %.0f s; BENCH_IDLE_S, BENCH_DOORS, BENCH_ONLY)\n",
                sysconf(_SC_NPROCESSORS_ONLN), idle_s);
    std::fflush(stdout);
    if (wanted("throughput")) throughput(false);
    if (wanted("console")) throughput(true);
    if (wanted("paced")) {
        paced(2400, 2048);
        paced(115200, 64 * 1024);
    }
    if (wanted("idle")) idle_cpu(idle_s);
    if (wanted("scale")) scale(doors, idle_s);
    // The server takes so many nodes at most; the thousand run is the
    // scale section's.
    if (wanted("serve")) serve(std::min(doors, serve_nodes_max), idle_s);
    if (wanted("ssh")) serve_ssh(std::min(doors, serve_nodes_max), idle_s);
    if (wanted("web")) serve_web(std::min(doors, serve_nodes_max), idle_s);
    if (wanted("echo")) {
        echo_socketpair();
        echo_tcp();
        const size_t keys = static_cast<size_t>(env_number("BENCH_KEYS", 100000));
        echo_under_load(1, keys);
        echo_under_load(load_callers, keys / load_callers);
    }
    if (wanted("start")) start_up();
    if (wanted("memory")) whole_call_memory();
    if (wanted("hangup")) hang_up_figures();
    if (wanted("limit")) time_limit_lateness();

    std::printf("\nsummary (%ld cores):\n", sysconf(_SC_NPROCESSORS_ONLN));
    int missed = 0;
    for (const Figure& f : figures) {
        std::printf("  %-8s %s: %s (goal %s)\n", f.met.c_str(), f.name.c_str(), f.value.c_str(), f.goal.c_str());
        if (f.met != "met") ++missed;
    }
    std::printf("%d of %zu figures meet their goals\n", static_cast<int>(figures.size()) - missed, figures.size());
}
