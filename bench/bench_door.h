// SPDX-License-Identifier: MIT
// The bench's side of a call: node directories, the built door run as the
// tests run it (support/door_program), callers stepping through their
// scripts side by side, and what /proc says about a door's CPU and memory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/door_program.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t);
std::string slurp(const fs::path& p);

// A node directory: a copy of the demo node whose DOOR.SYS names COM1.
struct Node {
    fs::path dir;
    explicit Node(const std::string& help_text = "");
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    // Writes a DOOR.SYS layout under `file` for a caller of that name.
    void add_drop_file(const std::string& file, const std::string& caller_name) const;
};

void socket_pair(int sv[2]);

// The door on the node with its caller on a socketpair; `machine` are more
// options before the drop file; `console` puts the local screen on a
// pseudo-terminal of 80 x 25.
door_program::Call door_call(const Node& node, const std::vector<std::string>& machine = {},
                             const std::string& drop_file = "DOOR.SYS", bool console = false);
// From the menu (or a screen that waits for Enter) out of the door, to its
// own end of the line.
bool leave(door_program::DoorProgram& door);
// Hangs up and waits a second for the door to end; its exit code, or -1
// (it is killed then).
int finish(door_program::DoorProgram& door);

// Callers working through their steps side by side: whichever line has
// shown what its caller waits for gets the reply. False when the time ran
// out first; a caller whose line closes stops where it is.
struct Scripted {
    door_program::CallerLine* line = nullptr;
    std::vector<door_program::Step> steps;
    size_t next = 0;
    bool done() const { return next == steps.size(); }
};
bool run_all(const std::vector<Scripted*>& callers, double timeout_s);

// CPU time the process has used, in seconds (/proc/PID/schedstat).
double cpu_seconds(pid_t pid);
// Peak resident memory of a running process, in KiB (VmHWM).
long peak_rss_kib(pid_t pid);

std::string env_or(const char* name, const std::string& fallback);
double env_number(const char* name, double fallback);

}  // namespace bench
