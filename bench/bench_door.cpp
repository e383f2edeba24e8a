// SPDX-License-Identifier: MIT
#include "bench_door.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

// The longest run_all sleeps before it looks at its time limit again, so silent lines delay a
// timeout by about this much at most.
constexpr int poll_step_ms = 100;
// The door's end after its farewell, and after a hang-up.
constexpr int end_wait_ms = 10000;
constexpr int hang_up_wait_ms = 1000;

}  // namespace

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

Node::Node(const std::string& help_text) {
    char templ[] = "/tmp/quorvath-bench-XXXXXX";
    dir = mkdtemp(templ);
    for (const auto& e : fs::directory_iterator(fs::path(QUORVATH_SOURCE_DIR) / "demo"))
        fs::copy_file(e.path(), dir / e.path().filename());
    std::string door = slurp(dir / "DOOR.SYS");
    door.replace(0, door.find("\r\n"), "COM1:");
    std::ofstream(dir / "DOOR.SYS", std::ios::binary) << door;
    if (!help_text.empty()) std::ofstream(dir / "ZEMLOK.HLP", std::ios::binary) << help_text;
}

Node::~Node() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do; a failed removal leaves the directory behind.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void Node::add_drop_file(const std::string& file, const std::string& caller_name) const {
    // DOOR.SYS line 10 is the caller's name.
    std::string door = slurp(dir / "DOOR.SYS");
    size_t at = 0;
    for (int line = 1; line < 10; ++line) at = door.find("\r\n", at) + 2;
    door.replace(at, door.find("\r\n", at) - at, caller_name);
    std::ofstream(dir / file, std::ios::binary) << door;
}

// Close-on-exec: a door must not inherit the other callers' ends, or their
// hang-ups would never reach their doors.
void socket_pair(int sv[2]) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        std::perror("socketpair");
        std::exit(1);
    }
}

door_program::Call door_call(const Node& node, const std::vector<std::string>& machine, const std::string& drop_file,
                             bool console) {
    door_program::Call call;
    call.dir = node.dir.string();
    call.machine = machine;
    call.words = {drop_file};
    call.console = console;
    return call;
}

bool leave(door_program::DoorProgram& door) {
    door_program::CallerLine& c = door.caller();
    // A line the caller may have left unfinished is ended first.
    return c.type("\r") && c.quit() && c.wait_closed(end_wait_ms);
}

int finish(door_program::DoorProgram& door) {
    door.caller().hang_up();
    const int code = door.exit_code(hang_up_wait_ms);
    // A negative code means the door has not ended by itself within the wait; it is killed, and
    // the negative value still goes back to the caller.
    if (code < 0) door.kill_now();
    return code;
}

bool run_all(const std::vector<Scripted*>& callers, double timeout_s) {
    const auto start = Clock::now();
    std::vector<pollfd> fds(callers.size());
    for (;;) {
        size_t waiting = 0;
        for (size_t i = 0; i < callers.size(); ++i) {
            Scripted& c = *callers[i];
            // Loops because bytes already taken in may satisfy several steps in a row, and poll
            // would not wake again for them.
            while (!c.done() && c.line->arrived(c.steps[c.next].expect)) {
                const std::string& reply = c.steps[c.next].reply;
                if (!reply.empty()) c.line->type(reply);
                ++c.next;
            }
            const bool wait = !c.done() && c.line->is_open();
            // poll ignores a negative descriptor, so finished and closed lines keep their slot and
            // fds[i] still matches callers[i].
            fds[i] = {wait ? c.line->fd() : -1, POLLIN, 0};
            if (wait) ++waiting;
        }
        // Also true when a line closed in the middle of its script; done() tells which callers got
        // through.
        if (waiting == 0) return true;
        if (seconds_since(start) > timeout_s) return false;
        if (poll(fds.data(), fds.size(), poll_step_ms) <= 0) continue;
        for (size_t i = 0; i < callers.size(); ++i)
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) callers[i]->line->take_available();
    }
}

double cpu_seconds(pid_t pid) {
    // The first field is nanoseconds on the CPU: 1500000000 gives 1.5. If the file cannot be read,
    // the result is 0.
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long on_cpu_ns = 0;
    f >> on_cpu_ns;
    return static_cast<double>(on_cpu_ns) / 1e9;
}

// strtol skips the blanks after the label and stops before the unit. Without a VmHWM line, as when
// the process has ended, the result is -1.
long peak_rss_kib(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

double env_number(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    // The whole string must be a number above zero: "2.5" is taken, while "30s", "0" and "-5" give
    // the fallback.
    return end && !*end && d > 0 ? d : fallback;
}

}  // namespace bench
