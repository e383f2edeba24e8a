#include "bench_serve.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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
constexpr const char* farewell = "Sysop has requested your return to the board...";
// Started as root the server wants a user to serve as; the node is handed over to it.
constexpr const char* bench_user = "nobody";

// A telnet caller. Telnet negotiations are answered by doing nothing: a
// client that says nothing back keeps the door's defaults.
struct TelnetCaller {
    door_program::CallerLine line;
    Scripted script;
};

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

ServeResult serve_run(int callers, double idle_s) {
    ServeResult r;
    r.callers = callers;
    Node node;
    std::vector<std::string> args = {door_program::program_path(), "serve", "--listen=127.0.0.1:0",
                                     "--dir=" + node.dir.string(), "--nodes=" + std::to_string(callers),
                                     // Every caller here comes from the one loopback address.
                                     "--per-source=" + std::to_string(callers),
                                     "--log=" + (node.dir / "serve.log").string()};
    const std::vector<std::string> user = user_options(node.dir);
    args.insert(args.end(), user.begin(), user.end());
    door_program::DoorProgram server({.args = args});
    int port = -1;
    const auto t_start = Clock::now();
    const std::string what = "telnet callers on 127.0.0.1:";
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
        c->line = door_program::CallerLine(door_program::connect_tcp(port));
        if (!c->line.is_open()) {
            r.problems = "a connect failed";
            break;
        }
        const std::string name = "SERVE PLAYER " + std::to_string(i + 1);
        c->script = {&c->line, door_program::to_menu_steps({.name = name, .asks_ansi = true})};
        list.push_back(std::move(c));
    }
    std::vector<Scripted*> scripts;
    for (const auto& c : list) scripts.push_back(&c->script);
    run_all(scripts, menu_timeout_s);
    r.seconds_to_menu = seconds_since(t_connect);
    for (const auto& c : list)
        if (c->script.done()) ++r.at_menu;

    usleep(1000000);  // the doors' start-up work settles
    const std::vector<pid_t> doors = children_of(server_pid);
    double doors_before = 0;
    for (pid_t d : doors) doors_before += cpu_seconds(d);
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
