// SPDX-License-Identifier: MIT
#include "bench_echo.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "bench_door.h"

namespace bench {

namespace {

using door_program::CallerLine;
using door_program::DoorProgram;
using door_program::Fd;

// The descriptor number on which the floor's process finds its line; start_floor maps its end of
// the socketpair there.
constexpr int floor_line_fd = 3;
constexpr double echo_timeout_s = 600;
constexpr double menu_timeout_s = 120;
constexpr int display_timeout_ms = 300000;
constexpr int end_wait_ms = 5000;
// What the doors still send after the menu prompt (its last colours)
// settles before the first key.
constexpr unsigned settle_us = 300000;
// With no line speaking, poll still returns after this long, so echo_load gets to check
// echo_timeout_s again.
constexpr int poll_slice_ms = 100;
constexpr char letter[] = "A";
constexpr char erasure[] = "\b";
constexpr char erasure_echo[] = "\b \b";

// One caller's side: the key it typed last, when, and what came since.
struct Typist {
    int fd = -1;
    size_t typed = 0;
    std::string expect;
    // Gathers what came since the last key, so an echo split over several reads is still found.
    std::string seen;
    Clock::time_point sent;
    bool failed = false;
};

// An even count types the letter and an odd one erases it, so the input never grows past one
// letter. The clock is read before the write, which puts the write's own time into the sample.
// False when the byte could not be written.
bool type_next(Typist& t) {
    const bool erase = t.typed % 2 == 1;
    t.expect = erase ? erasure_echo : letter;
    t.seen.clear();
    t.sent = Clock::now();
    ++t.typed;
    const char* key = erase ? erasure : letter;
    return write(t.fd, key, 1) == 1;
}

// Reads until nothing is waiting or the line has ended. A leftover "A" from the menu would
// otherwise pass for the first key's echo.
void drain(int fd) {
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) == 1 && read(fd, buf, sizeof buf) > 0) {
    }
}

// The lines side by side, one poll over all of them.
EchoTimes echo_load(const std::vector<int>& lines, size_t keys_each) {
    EchoTimes r;
    usleep(settle_us);
    std::vector<Typist> typists(lines.size());
    std::vector<pollfd> fds(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        drain(lines[i]);
        typists[i].fd = lines[i];
        fds[i] = {lines[i], POLLIN, 0};
        // The first key goes out here, before any count is checked, so keys_each must be at least
        // 1.
        typists[i].failed = !type_next(typists[i]);
    }
    r.us.reserve(lines.size() * keys_each);
    const auto start = Clock::now();
    size_t busy = lines.size();
    while (busy > 0 && seconds_since(start) < echo_timeout_s) {
        if (poll(fds.data(), fds.size(), poll_slice_ms) < 0) break;
        // Counted afresh on each pass. A line that finishes in this pass still counts, so the loop
        // ends one pass later; the samples are already taken by then.
        busy = 0;
        for (size_t i = 0; i < typists.size(); ++i) {
            Typist& t = typists[i];
            if (t.failed || fds[i].fd < 0) continue;
            ++busy;
            // A hang-up counts as readable too: the read then returns 0 or less once the data is
            // used up, and the caller is marked failed.
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[256];
            const ssize_t n = read(t.fd, buf, sizeof buf);
            if (n <= 0) {
                t.failed = true;
                continue;
            }
            t.seen.append(buf, static_cast<size_t>(n));
            if (t.seen.find(t.expect) == std::string::npos) continue;
            r.us.push_back(seconds_since(t.sent) * 1e6);
            // poll skips negative descriptors, so -1 retires a finished line and also marks it for
            // the check at the top of the loop.
            if (t.typed == keys_each) fds[i].fd = -1;
            else t.failed = !type_next(t);
        }
    }
    // Two lines of 100 keys need 200 samples; a failed line or the timeout leaves fewer.
    r.complete = r.us.size() == lines.size() * keys_each;
    return r;
}

// Turns the index from 0 into a number from 1: "ECHO%03d.SYS" with i = 0 gives ECHO001.SYS.
std::string node_file(const char* pattern, int i) {
    char s[32];
    std::snprintf(s, sizeof s, pattern, i + 1);
    return s;
}

// A native floor on its own socketpair, answering from file.
std::unique_ptr<DoorProgram> start_floor(const fs::path& file) {
    int sv[2];
    socket_pair(sv);
    Fd door_end(sv[1]);
    door_program::Launch launch;
    launch.args = {QUORVATH_NATIVE_FLOOR, file.string()};
    launch.fds = {{floor_line_fd, sv[1]}};
    return std::make_unique<DoorProgram>(launch, CallerLine(Fd(sv[0])));
}

}  // namespace

EchoTimes door_echo_times(int callers, size_t keys_each) {
    Node node;
    std::vector<std::unique_ptr<DoorProgram>> doors;
    // Sized once and never grown, because `all` keeps pointers to its elements.
    std::vector<Scripted> scripts(static_cast<size_t>(callers));
    std::vector<Scripted*> all;
    for (int i = 0; i < callers; ++i) {
        const std::string file = node_file("ECHO%03d.SYS", i);
        // Names of one length: the log-in matches a name as a prefix.
        node.add_drop_file(file, node_file("TYPIST %03d", i));
        doors.push_back(std::make_unique<DoorProgram>(door_call(node, {}, file)));
        scripts[static_cast<size_t>(i)] = {&doors.back()->caller(), door_program::to_menu_steps()};
        all.push_back(&scripts[static_cast<size_t>(i)]);
    }
    EchoTimes r;
    // If a caller misses the menu nothing is typed, and the result stays empty and not complete.
    if (run_all(all, menu_timeout_s)) {
        std::vector<int> lines;
        for (auto& d : doors) lines.push_back(d->caller().fd());
        r = echo_load(lines, keys_each);
    }
    // All lines hang up before the first wait, so the doors end side by side instead of one after
    // another.
    for (auto& d : doors) d->caller().hang_up();
    for (auto& d : doors)
        if (d->exit_code(end_wait_ms) < 0) d->kill_now();
    return r;
}

EchoTimes floor_echo_times(int callers, size_t keys_each) {
    Node node;
    std::vector<std::unique_ptr<DoorProgram>> floors;
    std::vector<int> lines;
    for (int i = 0; i < callers; ++i) {
        // A floor has no menu to pass, so its line goes straight to echo_load.
        floors.push_back(start_floor(node.dir / "ZEMLOK.HLP"));
        lines.push_back(floors.back()->caller().fd());
    }
    EchoTimes r = echo_load(lines, keys_each);
    for (auto& f : floors) f->caller().hang_up();
    for (auto& f : floors)
        if (f->exit_code(end_wait_ms) < 0) f->kill_now();
    return r;
}

double floor_display_seconds(const std::string& text, const std::string& end_marker) {
    Node node(text);
    std::unique_ptr<DoorProgram> floor = start_floor(node.dir / "ZEMLOK.HLP");
    CallerLine& c = floor->caller();
    const auto t0 = Clock::now();
    c.type("\r");
    const bool ok = c.wait_for(end_marker, display_timeout_ms);
    // Taken before the hang-up, so the floor's ending is not part of the figure.
    const double s = seconds_since(t0);
    c.hang_up();
    if (floor->exit_code(end_wait_ms) < 0) floor->kill_now();
    return ok ? s : -1;
}

double floor_start_ms() {
    Node node;
    // Starts after the node is set up but before the socketpair and the launch, which both count.
    const auto t0 = Clock::now();
    std::unique_ptr<DoorProgram> floor = start_floor(node.dir / "ZEMLOK.HLP");
    pollfd p{floor->caller().fd(), POLLIN, 0};
    // The key is typed without waiting for the floor to be ready and lies in the socket until it
    // is read. The first byte back is taken as the echo.
    const bool came = floor->caller().type(letter) && poll(&p, 1, end_wait_ms) == 1;
    const double ms = seconds_since(t0) * 1e3;
    floor->kill_now();
    return came ? ms : -1;
}

}  // namespace bench
