// make bench: the door's performance figures, measured on the built
// binary over real sockets and the real clock, one line a figure.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double line_rate_cps = 11520.0;  // 115200 bps, 10 bits a character
constexpr size_t big_file_bytes = 256 * 1024;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A node directory: the demo node with a drop file that names COM1.
struct Node {
    fs::path dir;
    explicit Node(const std::string& help_text = "") {
        char templ[] = "/tmp/quorvath-bench-XXXXXX";
        dir = mkdtemp(templ);
        for (const auto& e : fs::directory_iterator(fs::path(QUORVATH_SOURCE_DIR) / "demo"))
            fs::copy_file(e.path(), dir / e.path().filename());
        std::string door = slurp(dir / "DOOR.SYS");
        door.replace(0, door.find("\r\n"), "COM1:");
        std::ofstream(dir / "DOOR.SYS", std::ios::binary) << door;
        if (!help_text.empty()) std::ofstream(dir / "ZEMLOK.HLP", std::ios::binary) << help_text;
    }
    ~Node() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// The descriptor the door finds its line on, above anything the bench opens.
constexpr int door_line_fd = 20;
const std::string door_line_option = "--line=fd:" + std::to_string(door_line_fd);

// The door as a child process with one end of the caller's line.
struct Door {
    pid_t pid = -1;
    int fd = -1;  // the caller's end
    std::string seen;

    Door(const Node& node, const std::vector<std::string>& extra, int caller_end, int door_end) {
        fd = caller_end;
        pid = fork();
        if (pid == 0) {
            if (door_end >= 0) {
                dup2(door_end, door_line_fd);
                close(door_end);
            }
            if (caller_end >= 0) close(caller_end);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            std::vector<std::string> args = {QUORVATH_BINARY, "--console=off", "--dir=" + node.dir.string()};
            args.insert(args.end(), extra.begin(), extra.end());
            args.push_back("DOOR.SYS");
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (door_end >= 0) close(door_end);
    }

    // Reads until `text` has arrived (after what was seen before), or the
    // line closes, or the time is up. Answers nothing: the door's XON/XOFF
    // is the only flow control here.
    bool wait_for(const std::string& text, double timeout_s = 30) {
        const auto start = Clock::now();
        // Only the new bytes (and the text's length before them) are searched.
        size_t from = mark;
        size_t at;
        while ((at = seen.find(text, from)) == std::string::npos) {
            if (seconds_since(start) > timeout_s) return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[65536];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            from = std::max(mark, seen.size() >= text.size() ? seen.size() - text.size() + 1 : size_t{0});
            seen.append(buf, static_cast<size_t>(n));
        }
        mark = at + text.size();
        return true;
    }
    void type(const std::string& s) {
        if (::write(fd, s.data(), s.size()) < 0) std::perror("write");
    }
    // Plays from the opening screen to the main menu's prompt.
    bool to_menu() {
        return wait_for("Press (Enter)") && (type("\r"), wait_for("WELCOME To The Zelphar,")) &&
               wait_for("Press (Enter)") && (type("\r"), wait_for("Which Series of Questions")) &&
               (type("Q\r"), wait_for("Your Choice ?? >>"));
    }
    int finish(rusage* usage = nullptr) {
        close(fd);
        int status = 0;
        rusage ru{};
        wait4(pid, &status, 0, &ru);
        if (usage) *usage = ru;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    size_t mark = 0;
};

void socket_pair(int sv[2]) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        std::perror("socketpair");
        std::exit(1);
    }
}

constexpr const char* end_marker = "<<< the end of the Zemlok archive >>>\r\n";

// Numbered lines of text, `bytes` long, ending in a marker found nowhere else.
std::string big_text(size_t bytes = big_file_bytes) {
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

// One nonstop display of the text, unpaced; the seconds it took, or a
// negative value when it did not complete.
double door_display_seconds(const std::string& text) {
    Node node(text);
    int sv[2];
    socket_pair(sv);
    Door door(node, {door_line_option}, sv[0], sv[1]);
    if (!door.to_menu()) return -1;
    const auto t0 = Clock::now();
    door.type("H NS\r");
    const bool ok = door.wait_for(end_marker);
    const double s = seconds_since(t0);
    door.type("\rQ\r");
    door.wait_for("Press (Enter)", 5);
    door.type("\r");
    door.finish();
    return ok ? s : -1;
}

double cat_seconds(const std::string& text) {
    Node node(text);
    int cv[2];
    socket_pair(cv);
    const fs::path file = node.dir / "ZEMLOK.HLP";
    const auto t1 = Clock::now();
    const pid_t cat = fork();
    if (cat == 0) {
        dup2(cv[1], 1);
        close(cv[0]);
        execlp("cat", "cat", file.c_str(), nullptr);
        _exit(127);
    }
    close(cv[1]);
    char buf[65536];
    while (read(cv[0], buf, sizeof buf) > 0) {
    }
    const double s = seconds_since(t1);
    close(cv[0]);
    waitpid(cat, nullptr, 0);
    return s;
}

// Output of a nonstop display, unpaced, beside cat of the same bytes; the
// median and the best of a few runs, since a shared machine varies.
void throughput() {
    constexpr int runs = 5;
    const std::string text = big_text();
    std::vector<double> door_s, cat_s;
    for (int i = 0; i < runs; ++i) {
        const double d = door_display_seconds(text);
        if (d < 0) {
            std::printf("throughput: the display did not complete\n");
            return;
        }
        door_s.push_back(d);
        cat_s.push_back(cat_seconds(text));
    }
    std::sort(door_s.begin(), door_s.end());
    std::sort(cat_s.begin(), cat_s.end());
    const double bytes = static_cast<double>(text.size());
    auto mbps = [&](double s) { return bytes / s / 1e6; };
    auto times_line = [&](double s) { return bytes / s / line_rate_cps; };
    std::printf("throughput: door %.1f MB/s = %.0fx the 115200 bps line rate (median of %d; best %.1f MB/s = %.0fx); "
                "cat %.1f MB/s\n",
                mbps(door_s[runs / 2]), times_line(door_s[runs / 2]), runs, mbps(door_s[0]), times_line(door_s[0]),
                mbps(cat_s[runs / 2]));
}

// Paced output: characters a second as a share of baud / 10.
void paced(unsigned baud, size_t bytes) {
    const std::string text = big_text(bytes);
    Node node(text);
    int sv[2];
    socket_pair(sv);
    Door door(node, {door_line_option, "--baud=" + std::to_string(baud)}, sv[0], sv[1]);
    if (!door.to_menu()) {
        std::printf("paced %u: the door did not reach the menu\n", baud);
        return;
    }
    door.type("H NS\r");
    // Time from the first byte of the file to its last.
    const bool first = door.wait_for(text.substr(0, 20), 60);
    const auto t0 = Clock::now();
    const bool last = door.wait_for(end_marker, 600);
    const double s = seconds_since(t0);
    door.finish();
    const double cps = static_cast<double>(text.size() - 20) / s;
    std::printf("paced %u bps: %.1f characters/s = %.3f of the line rate%s\n", baud, cps, cps / (baud / 10.0),
                first && last ? "" : " (INCOMPLETE)");
}

double cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), {});
    const size_t close_paren = stat.rfind(')');
    std::istringstream ss(stat.substr(close_paren + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && ss >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void idle_cpu() {
    Node node;
    int sv[2];
    socket_pair(sv);
    Door door(node, {door_line_option}, sv[0], sv[1]);
    if (!door.to_menu()) {
        std::printf("idle: the door did not reach the menu\n");
        return;
    }
    const double before = cpu_seconds(door.pid);
    const auto t0 = Clock::now();
    sleep(10);
    const double used = cpu_seconds(door.pid) - before;
    const double wall = seconds_since(t0);
    door.finish();
    std::printf("idle at a prompt: %.3f%% of one core over %.1f s\n", 100.0 * used / wall, wall);
}

// Keystroke to echo at the menu prompt: a letter, then its erasure.
void latency(const char* name, Door& door) {
    std::vector<double> us;
    for (int i = 0; i < 300; ++i) {
        const auto t0 = Clock::now();
        door.type("A");
        if (!door.wait_for("A", 5)) break;
        us.push_back(seconds_since(t0) * 1e6);
        door.type("\b");
        if (!door.wait_for("\b \b", 5)) break;
    }
    if (us.empty()) {
        std::printf("echo latency over %s: no echo\n", name);
        return;
    }
    std::sort(us.begin(), us.end());
    std::printf("echo latency over %s: p50 %.0f us, p99 %.0f us (%zu keys)\n", name, us[us.size() / 2],
                us[us.size() * 99 / 100], us.size());
}

void latency_socketpair() {
    Node node;
    int sv[2];
    socket_pair(sv);
    Door door(node, {door_line_option}, sv[0], sv[1]);
    if (door.to_menu()) latency("a socketpair", door);
    door.type("\rQ\r");
    door.finish();
}

void latency_tcp() {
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
    Door door(node, {"--line=listen:127.0.0.1:" + std::to_string(port)}, -1, -1);
    int fd = -1;
    for (int i = 0; i < 100 && fd < 0; ++i) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
            usleep(20000);
        }
    }
    if (fd < 0) {
        std::printf("echo latency over TCP: could not connect\n");
        door.finish();
        return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    door.fd = fd;
    if (door.to_menu()) latency("TCP on loopback", door);
    door.type("\rQ\r");
    door.finish();
}

void peak_memory() {
    Node node;
    int sv[2];
    socket_pair(sv);
    Door door(node, {door_line_option}, sv[0], sv[1]);
    const bool ok = door.to_menu() && (door.type("H\r"), door.wait_for("Press (Enter)")) &&
                    (door.type("\r"), door.wait_for("Your Choice ?? >>")) && (door.type("Q\r"), door.wait_for("THANK YOU")) &&
                    (door.type("\r"), door.wait_for("Returning to"));
    rusage ru{};
    door.finish(&ru);
    std::printf("peak resident memory of a whole call: %.1f MiB%s\n", static_cast<double>(ru.ru_maxrss) / 1024.0,
                ok ? "" : " (INCOMPLETE)");
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    throughput();
    paced(2400, 2048);
    paced(115200, 64 * 1024);
    idle_cpu();
    latency_socketpair();
    latency_tcp();
    peak_memory();
}
