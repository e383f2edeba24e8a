// The bench's side of a call: node directories, the built door as a child
// process with a caller on a socketpair (and, when asked, the local screen
// on a pseudo-terminal), and what /proc says about the door's CPU and memory.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

struct DoorOptions {
    std::vector<std::string> extra;  // options before the drop file
    std::string drop_file = "DOOR.SYS";
    bool console = false;  // the local screen on a pseudo-terminal of 80 x 25
};

// The door as a child process. `fd` is the caller's end of the line;
// `screen` the pseudo-terminal's master when the local screen is shown.
struct Door {
    pid_t pid = -1;
    int fd = -1;
    int screen = -1;
    std::string seen;
    size_t mark = 0;  // where the next wait_for starts looking
    uint64_t screen_bytes = 0;

    Door(const Node& node, const DoorOptions& options);
    ~Door();
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;

    // Reads until `text` has arrived after the mark, the line closes or the
    // time is up; the local screen, if any, is drained meanwhile. Answers
    // nothing: the door's XON/XOFF is the only flow control here.
    bool wait_for(const std::string& text, double timeout_s = 30);
    // Reads what has arrived, without waiting; false when the line closed.
    bool take_available();
    void type(const std::string& s);
    // From the opening screen to the main menu's prompt, as a new player.
    bool to_menu();
    // From the menu's prompt: quits, and reads to the door's end.
    bool quit();
    // Reads to the door's own end of the line (it closes it as it exits);
    // false when the time ran out first.
    bool wait_end(double timeout_s = 10);
    // Hangs up and waits for the door to end; its exit code, or -1.
    int finish();
    // Ends the door at once, with SIGKILL.
    void kill_now();
};

// CPU time the process has used, in seconds (/proc/PID/schedstat).
double cpu_seconds(pid_t pid);
// Peak resident memory of a running process, in KiB (VmHWM).
long peak_rss_kib(pid_t pid);

std::string env_or(const char* name, const std::string& fallback);
double env_number(const char* name, double fallback);

}  // namespace bench
