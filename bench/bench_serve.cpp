#include "bench_serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "bench_door.h"

namespace bench {

namespace {

constexpr double start_timeout_s = 20;
constexpr double menu_timeout_s = 180;
constexpr double end_timeout_s = 120;
constexpr size_t read_chunk = 65536;
constexpr const char* farewell = "Sysop has requested your return to the board...";
// Started as root the server wants a user to serve as; the node is handed over to it.
constexpr const char* bench_user = "nobody";
constexpr const char* ssh_program = "/usr/bin/ssh";
constexpr const char* keygen_program = "/usr/bin/ssh-keygen";

struct Step {
    std::string expect;
    std::string reply;
};

// A caller on a socket (telnet), or OpenSSH's client on pipes: `fd` is
// what the caller reads, `in` what it types into (the socket itself when
// -1), `pid` the client's process.
struct TelnetCaller {
    int fd = -1;
    int in = -1;
    pid_t pid = -1;
    std::string seen;
    size_t mark = 0;
    std::vector<Step> steps;
    size_t next = 0;
    bool closed = false;
    bool done() const { return next == steps.size(); }
    ~TelnetCaller() {
        if (fd >= 0) close(fd);
        if (in >= 0) close(in);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool type(const std::string& r) const {
        return write(in >= 0 ? in : fd, r.data(), r.size()) == static_cast<ssize_t>(r.size());
    }
    // Takes what has arrived, answering telnet negotiations by doing nothing:
    // a client that says nothing back keeps the door's defaults.
    void take() {
        char buf[read_chunk];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                seen.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0) closed = true;
            return;
        }
    }
};

int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

// OpenSSH's client for caller `i`, from a loopback address of its own (a
// source may have only two SSH handshakes under way), logged in with `key`.
bool ssh_caller(TelnetCaller& c, int port, int i, const std::string& key) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 2);
        close_range(3, ~0U, 0);
        const std::string from = "127.0.1." + std::to_string(1 + i % 250);
        const std::string user = "SSH PLAYER " + std::to_string(i + 1);
        const std::string p = std::to_string(port);
        execl(ssh_program, ssh_program, "-F", "/dev/null", "-T", "-p", p.c_str(), "-b", from.c_str(), "-i",
              key.c_str(), "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=no",
              "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-l", user.c_str(), "127.0.0.1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    c.in = in[1];
    c.fd = out[0];
    fcntl(c.fd, F_SETFL, O_NONBLOCK);
    return c.pid > 0;
}

bool is_bridge(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
    std::string program, first;
    std::getline(f, program, '\0');
    std::getline(f, first, '\0');
    return first == "bridge";  // quorvath-ssh bridge; a door is quorvath itself
}

bool run_all(std::vector<std::unique_ptr<TelnetCaller>>& callers, double timeout_s) {
    const auto start = Clock::now();
    std::vector<pollfd> fds(callers.size());
    for (;;) {
        size_t waiting = 0;
        for (size_t i = 0; i < callers.size(); ++i) {
            TelnetCaller& c = *callers[i];
            while (!c.done()) {
                const size_t at = c.seen.find(c.steps[c.next].expect, c.mark);
                if (at == std::string::npos) break;
                c.mark = at + c.steps[c.next].expect.size();
                const std::string& r = c.steps[c.next].reply;
                if (!r.empty() && !c.type(r)) c.closed = true;
                ++c.next;
            }
            const bool wait = !c.done() && !c.closed;
            fds[i] = {wait ? c.fd : -1, POLLIN, 0};
            if (wait) ++waiting;
        }
        if (waiting == 0) return true;
        if (seconds_since(start) > timeout_s) return false;
        if (poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (size_t i = 0; i < callers.size(); ++i)
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) callers[i]->take();
    }
}

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> out;
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t p;
    while (f >> p) out.push_back(p);
    return out;
}

std::vector<std::string> user_options(const std::filesystem::path& dir) {
    const passwd* pw = geteuid() == 0 ? getpwnam(bench_user) : nullptr;
    if (!pw) return {};
    std::error_code ec;
    // A node the user cannot have is run as root: the server then refuses and says so.
    bool handed_over = lchown(dir.c_str(), pw->pw_uid, pw->pw_gid) == 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec))
        handed_over = lchown(entry.path().c_str(), pw->pw_uid, pw->pw_gid) == 0 && handed_over;
    if (!handed_over) return {};
    return {std::string("--user=") + bench_user};
}

}  // namespace

ServeResult serve_run(int callers, double idle_s, ServeKind kind) {
    ServeResult r;
    r.callers = callers;
    const bool ssh = kind == ServeKind::ssh;
    if (ssh && (access(ssh_program, X_OK) != 0 || access(keygen_program, X_OK) != 0)) {
        r.problems = "SKIP: no OpenSSH client (openssh-client)";
        return r;
    }
    Node node;
    const std::vector<std::string> user = user_options(node.dir);
    // One key for every caller: the first key that plays a name owns it.
    const std::string key = (node.dir / "bench_key").string();
    if (ssh && std::system((std::string(keygen_program) + " -q -t ed25519 -N '' -f " + key).c_str()) != 0) {
        r.problems = "ssh-keygen failed";
        return r;
    }
    int err[2];
    if (pipe(err) != 0) return r;
    const pid_t server = fork();
    if (server == 0) {
        close(err[0]);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err[1], 2);
        std::vector<std::string> args = {QUORVATH_BINARY,
                                         "serve",
                                         ssh ? "--ssh=127.0.0.1:0" : "--listen=127.0.0.1:0",
                                         "--dir=" + node.dir.string(),
                                         "--nodes=" + std::to_string(callers),
                                         "--log=" + (node.dir / "serve.log").string()};
        args.insert(args.end(), user.begin(), user.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(err[1]);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    std::string said;
    int port = -1;
    const auto t_start = Clock::now();
    const std::string what = ssh ? "ssh callers on 127.0.0.1:" : "telnet callers on 127.0.0.1:";
    while (port < 0 && seconds_since(t_start) < start_timeout_s) {
        char buf[1024];
        const ssize_t n = read(err[0], buf, sizeof buf);
        if (n > 0) said.append(buf, static_cast<size_t>(n));
        const size_t at = said.find(what);
        const size_t eol = at == std::string::npos ? at : said.find('\n', at);
        if (eol != std::string::npos) port = std::stoi(said.substr(at + what.size(), eol - at - what.size()));
        else usleep(10000);
    }
    close(err[0]);
    if (port < 0) {
        r.problems = "the server did not say where it listens";
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        return r;
    }

    std::vector<std::unique_ptr<TelnetCaller>> list;
    const auto t_connect = Clock::now();
    for (int i = 0; i < callers; ++i) {
        auto c = std::make_unique<TelnetCaller>();
        if (ssh ? !ssh_caller(*c, port, i, key) : (c->fd = connect_to(port)) < 0) {
            r.problems = "a connect failed";
            break;
        }
        const std::string name = "SERVE PLAYER " + std::to_string(i + 1);
        // An SSH caller's name is its log-in, and its ANSI is on.
        if (ssh)
            c->steps = {{"Press (Enter) to continue", "\r"}};
        else
            c->steps = {{"Please enter first and last name (MAX 25) -> ", name + "\r"},
                        {"Press (Enter) to continue", "\r"},
                        {"(C)=continue / any other key to Quit >> ", "C\r"}};
        c->steps.insert(c->steps.end(), {{"WELCOME To The Zelphar,", ""},
                                         {"Press (Enter) to continue", "\r"},
                                         {"Which Series of Questions", "Q\r"},
                                         {"Your Choice ?? >>", ""}});
        // The server takes 32 handshakes at once: each SSH caller is in
        // (its door has spoken) before the next one calls.
        for (const auto t = Clock::now(); ssh && c->seen.empty() && !c->closed && seconds_since(t) < start_timeout_s;) {
            pollfd p {c->fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) c->take();
        }
        list.push_back(std::move(c));
    }
    run_all(list, menu_timeout_s);
    r.seconds_to_menu = seconds_since(t_connect);
    for (const auto& c : list)
        if (c->done()) ++r.at_menu;

    usleep(1000000);  // the doors' start-up work settles
    std::vector<pid_t> doors, bridges;
    for (pid_t child : children_of(server)) (is_bridge(child) ? bridges : doors).push_back(child);
    double doors_before = 0, bridges_before = 0;
    for (pid_t d : doors) doors_before += cpu_seconds(d);
    for (pid_t b : bridges) bridges_before += cpu_seconds(b);
    const double server_before = cpu_seconds(server);
    const auto t_idle = Clock::now();
    usleep(static_cast<useconds_t>(idle_s * 1e6));
    r.idle_s = seconds_since(t_idle);
    double doors_after = 0;
    for (pid_t d : doors) {
        doors_after += cpu_seconds(d);
        r.door_peak_max_mib = std::max(r.door_peak_max_mib, peak_rss_kib(d) / 1024.0);
    }
    r.server_cpu_share = (cpu_seconds(server) - server_before) / r.idle_s;
    r.doors_cpu_share = (doors_after - doors_before) / r.idle_s;
    double bridges_after = 0;
    for (pid_t b : bridges) {
        bridges_after += cpu_seconds(b);
        r.bridge_peak_max_mib = std::max(r.bridge_peak_max_mib, peak_rss_kib(b) / 1024.0);
    }
    r.bridges_cpu_share = (bridges_after - bridges_before) / r.idle_s;
    r.server_peak_mib = peak_rss_kib(server) / 1024.0;

    // SIGTERM: every caller is sent back with the sysop's farewell.
    kill(server, SIGTERM);
    for (auto& c : list) {
        c->steps.push_back({farewell, ""});
        c->closed = false;
    }
    run_all(list, end_timeout_s);
    for (const auto& c : list)
        if (c->seen.find(farewell) != std::string::npos) ++r.farewells;
    int status = 0;
    const auto t_end = Clock::now();
    while (seconds_since(t_end) < end_timeout_s) {
        if (waitpid(server, &status, WNOHANG) == server) {
            r.server_ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            break;
        }
        usleep(20000);
    }
    if (!r.server_ended) {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        if (r.problems.empty()) r.problems = "the server did not end after SIGTERM";
    }
    return r;
}

}  // namespace bench
