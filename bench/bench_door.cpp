#include "bench_door.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

// The descriptor the door finds its line on, above anything the bench opens.
constexpr int door_line_fd = 20;
constexpr unsigned short screen_rows = 25;
constexpr unsigned short screen_cols = 80;
constexpr size_t read_chunk = 65536;
constexpr int poll_step_ms = 100;

void drain(int fd, uint64_t& count) {
    char buf[read_chunk];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return;
        count += static_cast<uint64_t>(n);
    }
}

}  // namespace

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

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

Door::Door(const Node& node, const DoorOptions& options) {
    int sv[2];
    socket_pair(sv);
    fd = sv[0];
    const int door_end = sv[1];
    const char* slave_name = nullptr;
    if (options.console) {
        screen = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (screen < 0 || grantpt(screen) != 0 || unlockpt(screen) != 0 || !(slave_name = ptsname(screen))) {
            std::perror("pseudo-terminal");
            std::exit(1);
        }
        winsize ws{};
        ws.ws_row = screen_rows;
        ws.ws_col = screen_cols;
        ioctl(screen, TIOCSWINSZ, &ws);
    }
    const std::string slave = slave_name ? slave_name : "";
    pid = fork();
    if (pid == 0) {
        // The caller's end may sit on the door's number: out of the way first.
        close(fd);
        if (door_end != door_line_fd) {
            dup2(door_end, door_line_fd);
            close(door_end);
        } else {
            fcntl(door_line_fd, F_SETFD, 0);
        }
        const int devnull = open("/dev/null", O_RDWR);
        if (options.console) {
            // A session of its own, whose controlling terminal is the screen.
            setsid();
            const int tty = open(slave.c_str(), O_RDWR);
            close(screen);
            dup2(tty, 0);
            dup2(tty, 1);
        } else {
            dup2(devnull, 0);
            dup2(devnull, 1);
        }
        dup2(devnull, 2);
        std::vector<std::string> args = {QUORVATH_BINARY, options.console ? "--console=on" : "--console=off",
                                         "--dir=" + node.dir.string(), "--line=fd:" + std::to_string(door_line_fd)};
        args.insert(args.end(), options.extra.begin(), options.extra.end());
        args.push_back(options.drop_file);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(door_end);
    if (screen >= 0) fcntl(screen, F_SETFL, fcntl(screen, F_GETFL) | O_NONBLOCK);
}

Door::~Door() {
    if (pid > 0) finish();
    if (screen >= 0) close(screen);
}

bool Door::take_available() {
    char buf[read_chunk];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            seen.append(buf, static_cast<size_t>(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

bool Door::wait_for(const std::string& text, double timeout_s) {
    const auto start = Clock::now();
    // Only the new bytes (and the text's length before them) are searched.
    size_t from = mark;
    size_t at;
    while ((at = seen.find(text, from)) == std::string::npos) {
        if (seconds_since(start) > timeout_s) return false;
        pollfd p[2] = {{fd, POLLIN, 0}, {screen, POLLIN, 0}};
        if (poll(p, screen >= 0 ? 2 : 1, poll_step_ms) <= 0) continue;
        if (screen >= 0 && (p[1].revents & POLLIN)) drain(screen, screen_bytes);
        if (!(p[0].revents & (POLLIN | POLLHUP))) continue;
        char buf[read_chunk];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        from = std::max(mark, seen.size() >= text.size() ? seen.size() - text.size() + 1 : size_t{0});
        seen.append(buf, static_cast<size_t>(n));
    }
    mark = at + text.size();
    return true;
}

bool Door::quit() {
    // A line the caller may have left unfinished is ended first.
    type("\rQ\r");
    return wait_for("Press (Enter)", 5) && (type("\r"), wait_end());
}

bool Door::wait_end(double timeout_s) {
    const auto start = Clock::now();
    while (seconds_since(start) < timeout_s) {
        pollfd p[2] = {{fd, POLLIN, 0}, {screen, POLLIN, 0}};
        if (poll(p, screen >= 0 ? 2 : 1, poll_step_ms) <= 0) continue;
        if (screen >= 0 && (p[1].revents & POLLIN)) drain(screen, screen_bytes);
        if (!(p[0].revents & (POLLIN | POLLHUP))) continue;
        char buf[read_chunk];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return true;
        seen.append(buf, static_cast<size_t>(n));
    }
    return false;
}

void Door::type(const std::string& s) {
    if (::write(fd, s.data(), s.size()) < 0) std::perror("write");
}

bool Door::to_menu() {
    return wait_for("Press (Enter)") && (type("\r"), wait_for("WELCOME To The Zelphar,")) &&
           wait_for("Press (Enter)") && (type("\r"), wait_for("Which Series of Questions")) &&
           (type("Q\r"), wait_for("Your Choice ?? >>"));
}

int Door::finish() {
    if (fd >= 0) close(fd);
    fd = -1;
    int status = 0;
    // The hang-up ends the call; a door that hangs is not waited for forever.
    pid_t ended = 0;
    for (int i = 0; i < 100 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i) {
        if (screen >= 0) drain(screen, screen_bytes);
        usleep(10000);
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Door::kill_now() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

double cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long on_cpu_ns = 0;
    f >> on_cpu_ns;
    return static_cast<double>(on_cpu_ns) / 1e9;
}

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
    return end && !*end && d > 0 ? d : fallback;
}

}  // namespace bench
