// SPDX-License-Identifier: MIT
#include "bench_serve.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "bench_door.h"
#include "calls/web_client.h"

namespace bench {

namespace {

constexpr double start_timeout_s = 20;
constexpr double menu_timeout_s = 180;
constexpr double end_timeout_s = 120;
constexpr const char* farewell = "Sysop has requested your return to the board...";
// Started as root the server wants a user to serve as; the node is handed over to it.
constexpr const char* bench_user = "nobody";

constexpr const char* ssh_program = "/usr/bin/ssh";
constexpr const char* keygen_program = "/usr/bin/ssh-keygen";

// A telnet caller, or OpenSSH's client on two pipes with its process.
// Telnet negotiations are answered by doing nothing: a client that says
// nothing back keeps the door's defaults.
struct TelnetCaller {
    door_program::CallerLine line;
    Scripted script;
    std::unique_ptr<door_program::DoorProgram> client;
    std::unique_ptr<web_client::Visitor> visitor;  // a WebSocket caller's frames bridged to `line`
};

// OpenSSH's client as caller `i`, logged in with `key`; its bytes on `c`'s line.
bool ssh_caller(TelnetCaller& c, int port, int i, const std::string& key) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    const std::vector<std::string> args = {ssh_program, "-F", "/dev/null", "-T", "-p", std::to_string(port), "-i", key,
                                           "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes",
                                           "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                           "-o", "LogLevel=ERROR", "-l", "SSH PLAYER " + std::to_string(i + 1),
                                           "127.0.0.1"};
    c.client = std::make_unique<door_program::DoorProgram>(
        door_program::Launch{.args = args, .fds = {{0, in[0]}, {1, out[1]}}});
    close(in[0]);
    close(out[1]);
    c.line = door_program::CallerLine(door_program::Fd(out[0]), door_program::Fd(in[1]));
    return c.client->pid() > 0;
}

bool is_bridge(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
    std::string program, first;
    std::getline(f, program, '\0');
    std::getline(f, first, '\0');
    // quorvath-ssh bridge, or the web front; a door is quorvath itself
    return first == "bridge" || program.find("quorvath-web") != std::string::npos;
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
    bool handed = lchown(dir.c_str(), pw->pw_uid, pw->pw_gid) == 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec))
        handed = lchown(entry.path().c_str(), pw->pw_uid, pw->pw_gid) == 0 && handed;
    if (!handed) std::fprintf(stderr, "bench: the node could not be handed to %s\n", bench_user);
    return {std::string("--user=") + bench_user};
}

}  // namespace

ServeResult serve_run(int callers, double idle_s, ServeKind kind) {
    ServeResult r;
    r.callers = callers;
    const bool ssh = kind == ServeKind::ssh;
    const bool web = kind == ServeKind::web;
    if (ssh && (access(ssh_program, X_OK) != 0 || access(keygen_program, X_OK) != 0)) {
        r.problems = "SKIP: no OpenSSH client (openssh-client)";
        return r;
    }
    Node node;
    // One key for every SSH caller: the first key that plays a name owns it.
    const std::string key = (node.dir / "bench_key").string();
    if (ssh && std::system((std::string(keygen_program) + " -q -t ed25519 -N '' -f " + key).c_str()) != 0) {
        r.problems = "ssh-keygen failed";
        return r;
    }
    std::vector<std::string> args = {door_program::program_path(), "serve", ssh ? "--ssh=127.0.0.1:0" : "--listen=127.0.0.1:0",
                                     "--dir=" + node.dir.string(), "--nodes=" + std::to_string(callers),
                                     // Every caller here comes from the one loopback address.
                                     "--per-source=" + std::to_string(callers),
                                     "--log=" + (node.dir / "serve.log").string()};
    if (web) {
        args.push_back("--http=127.0.0.1:0");
        args.push_back("--web=" QUORVATH_WEB_FILES);
    }
    const std::vector<std::string> user = user_options(node.dir);
    args.insert(args.end(), user.begin(), user.end());
    door_program::DoorProgram server({.args = args});
    int port = -1;
    const auto t_start = Clock::now();
    const std::string what = ssh   ? "ssh callers on 127.0.0.1:"
                             : web ? "web callers on 127.0.0.1:"
                                   : "telnet callers on 127.0.0.1:";
    while (port < 0 && seconds_since(t_start) < start_timeout_s) {
        const std::string& said = server.errors();
        const size_t at = said.find(what);
        const size_t eol = at == std::string::npos ? at : said.find('\n', at);
        if (eol != std::string::npos) port = std::stoi(said.substr(at + what.size(), eol - at - what.size()));
        else usleep(10000);
    }
    if (port < 0) {
        r.problems = "the server did not say where it listens";
        return r;
    }
    const pid_t server_pid = server.pid();

    std::vector<std::unique_ptr<TelnetCaller>> list;
    const auto t_connect = Clock::now();
    for (int i = 0; i < callers; ++i) {
        auto c = std::make_unique<TelnetCaller>();
        if (ssh) {
            // The server takes 32 handshakes at once: each SSH caller is in
            // (its door has spoken) before the next one calls.
            if (!ssh_caller(*c, port, i, key) || !c->line.wait_for("\x1b", static_cast<int>(start_timeout_s * 1000))) {
                r.problems = "an SSH caller did not get in";
                break;
            }
        } else if (web) {
            c->visitor = std::make_unique<web_client::Visitor>(port, web_client::own_origin(port));
            if (c->visitor->upgraded()) c->line = std::move(c->visitor->line());
        } else {
            c->line = door_program::CallerLine(door_program::connect_tcp(port));
        }
        if (!c->line.is_open()) {
            r.problems = "a connect failed";
            break;
        }
        // An SSH caller's name is its log-in, and its drop file says ANSI.
        const std::string name = ssh ? "" : "SERVE PLAYER " + std::to_string(i + 1);
        // The page's door has ANSI on too.
        c->script = {&c->line, door_program::to_menu_steps({.name = name, .asks_ansi = !ssh && !web})};
        list.push_back(std::move(c));
    }
    std::vector<Scripted*> scripts;
    for (const auto& c : list) scripts.push_back(&c->script);
    run_all(scripts, menu_timeout_s);
    r.seconds_to_menu = seconds_since(t_connect);
    for (const auto& c : list)
        if (c->script.done()) ++r.at_menu;

    usleep(1000000);  // the doors' start-up work settles
    std::vector<pid_t> doors, bridges;
    for (pid_t child : children_of(server_pid)) (is_bridge(child) ? bridges : doors).push_back(child);
    double doors_before = 0, bridges_before = 0;
    for (pid_t d : doors) doors_before += cpu_seconds(d);
    for (pid_t b : bridges) bridges_before += cpu_seconds(b);
    const double server_before = cpu_seconds(server_pid);
    const auto t_idle = Clock::now();
    usleep(static_cast<useconds_t>(idle_s * 1e6));
    r.idle_s = seconds_since(t_idle);
    double doors_after = 0;
    for (pid_t d : doors) {
        doors_after += cpu_seconds(d);
        r.door_peak_max_mib = std::max(r.door_peak_max_mib, peak_rss_kib(d) / 1024.0);
    }
    r.server_cpu_share = (cpu_seconds(server_pid) - server_before) / r.idle_s;
    r.doors_cpu_share = (doors_after - doors_before) / r.idle_s;
    double bridges_after = 0;
    for (pid_t b : bridges) {
        bridges_after += cpu_seconds(b);
        r.bridge_peak_max_mib = std::max(r.bridge_peak_max_mib, peak_rss_kib(b) / 1024.0);
    }
    r.bridges_cpu_share = (bridges_after - bridges_before) / r.idle_s;
    r.server_peak_mib = peak_rss_kib(server_pid) / 1024.0;

    // SIGTERM: every caller is sent back with the sysop's farewell.
    kill(server_pid, SIGTERM);
    for (auto& c : list) c->script.steps.push_back({farewell, ""});
    run_all(scripts, end_timeout_s);
    for (const auto& c : list)
        if (c->line.seen().find(farewell) != std::string::npos) ++r.farewells;
    r.server_ended = server.exit_code(static_cast<int>(end_timeout_s * 1000)) == 0;
    if (!r.server_ended && r.problems.empty()) r.problems = "the server did not end after SIGTERM";
    return r;
}

}  // namespace bench
