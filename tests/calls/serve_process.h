// SPDX-License-Identifier: MIT
// The built door server as a child process with its standard error read
// back, and callers on loopback sockets: for tests of whole calls through
// `quorvath serve`. It runs on the one program runner of the tests.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/door_program.h"

namespace serve_process {

using door_program::CallerLine;
using Clock = std::chrono::steady_clock;

// Bounds that only catch a hang: a working door answers in well under a
// second, and notices a caller who hung up within about 8 s.
constexpr int answer_timeout_ms = 20000;
constexpr int end_timeout_ms = 40000;

inline bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (Clock::now() > end) return false;
        usleep(20000);
    }
    return true;
}

// A caller who dials the server's port.
class TcpCaller : public CallerLine {
public:
    explicit TcpCaller(int port) : CallerLine(door_program::connect_tcp(port)) {}
    bool connected() const { return is_open(); }
    bool wait_for_close(int timeout_ms = answer_timeout_ms) { return wait_closed(timeout_ms); }
    void read_some(int ms) { pump(ms); }
};

// Listening sockets handed over as systemd does (from descriptor 3, named
// in LISTEN_FDNAMES), and where the server is to say it is ready.
struct Activation {
    std::vector<int> sockets = {};
    std::string names = {};
    std::string notify_socket = {};
};

// The server on its options, and the ports it says it listens on.
class Server {
public:
    // `prelude`: shell commands the server's process runs before it starts
    // (a limit to set, a descriptor to leave open).
    explicit Server(const std::vector<std::string>& options, const Activation& activation = {},
                    const std::string& prelude = {})
        : program_(launch(options, activation, prelude)) {
        telnet_port_ = port_of("telnet callers on ");
        if (has_option(options, "--rlogin") || activation.names.find("rlogin") != std::string::npos)
            rlogin_port_ = port_of("rlogin callers on ");
        if (has_option(options, "--http=")) web_port_ = port_of("web callers on ");
    }
    ~Server() {
        program_.kill_now();
        // Doors outlive a killed server only until their callers are gone.
        for (pid_t d : doors_seen_) kill(d, SIGKILL);
    }

    int telnet_port() const { return telnet_port_; }
    int rlogin_port() const { return rlogin_port_; }
    int web_port() const { return web_port_; }
    pid_t pid() const { return program_.pid(); }
    // A caller on port; its waits read the server's standard error too.
    CallerLine call(int port) { return CallerLine(door_program::connect_tcp(port), program_); }

    // The door processes running now.
    std::vector<pid_t> doors() {
        const std::vector<pid_t> out = door_program::child_pids(pid());
        doors_seen_.insert(doors_seen_.end(), out.begin(), out.end());
        return out;
    }
    // The server's exit code, or -1 when it did not end in time.
    int exit_code(int timeout_ms = end_timeout_ms) { return program_.exit_code(timeout_ms); }
    const std::string& err() { return program_.errors(); }

private:
    static door_program::Launch launch(const std::vector<std::string>& options, const Activation& activation,
                                       const std::string& prelude) {
        constexpr int first_passed = 3;
        door_program::Launch l;
        // systemd names the process that owns the sockets: the shell's own PID,
        // which the server keeps across exec.
        std::string script = prelude;
        if (!activation.sockets.empty()) script += "export LISTEN_PID=$$; ";
        if (!script.empty())
            l.args = {"/bin/bash", "-c", script + "exec \"$0\" \"$@\"", door_program::program_path(), "serve"};
        else
            l.args = {door_program::program_path(), "serve"};
        l.args.insert(l.args.end(), options.begin(), options.end());
        for (size_t i = 0; i < activation.sockets.size(); ++i)
            l.fds.push_back({first_passed + static_cast<int>(i), activation.sockets[i]});
        if (!activation.sockets.empty()) {
            l.env.push_back("LISTEN_FDS=" + std::to_string(activation.sockets.size()));
            if (!activation.names.empty()) l.env.push_back("LISTEN_FDNAMES=" + activation.names);
        }
        if (!activation.notify_socket.empty()) l.env.push_back("NOTIFY_SOCKET=" + activation.notify_socket);
        return l;
    }
    static bool has_option(const std::vector<std::string>& o, const std::string& name) {
        for (const auto& s : o)
            if (s.rfind(name, 0) == 0) return true;
        return false;
    }
    int port_of(const std::string& what) {
        int port = -1;
        wait_until(
            [&] {
                const std::string& e = err();
                const size_t at = e.find(what);
                if (at == std::string::npos) return program_.poll_exit() >= 0;  // a server that could not start says so at once
                const size_t colon = e.find(':', at + what.size());
                const size_t eol = e.find('\n', at);
                if (colon == std::string::npos || eol == std::string::npos) return false;
                port = std::stoi(e.substr(colon + 1, eol - colon - 1));
                return true;
            },
            answer_timeout_ms);
        return port;
    }

    door_program::DoorProgram program_;
    int telnet_port_ = -1;
    int rlogin_port_ = -1;
    int web_port_ = -1;
    std::vector<pid_t> doors_seen_;
};

inline std::string rlogin_handshake(const std::string& name, const std::string& terminal = "ansi/38400") {
    std::string h(1, '\0');
    h += "boarduser";
    h += '\0';
    h += name;
    h += '\0';
    h += terminal;
    h += '\0';
    return h;
}

inline const char* const q1 = "What starship does Captain Sundholm command?";
inline const char* const q2 = "Name the larger of Quorvath's two moons.";
inline const char* const q3 = "Name the smaller of Quorvath's two moons.";

// From the opening screen to the menu as a new player, a test with every
// answer right at the first try, then the menu once more. A telnet caller's
// GENERIC.SYS says nothing of ANSI, so the door asks for it.
inline void play_a_test(CallerLine& c, bool asked_for_ansi) {
    ASSERT_TRUE(c.to_menu({.asks_ansi = asked_for_ansi})) << c.seen();
    ASSERT_TRUE(c.play({{"", "A\r"},
                        {"the Zelphar Gateway remembers.", "\r"},
                        {q1, "CORVANTIS\r"},
                        {q2, "VARN\r"},
                        {q3, "ITHE\r"},
                        {"Please wait while I update the High Score Bulletin", "\r"},
                        {"Your Choice ?? >>", ""}}))
        << c.seen();
}

inline void quit(CallerLine& c) {
    ASSERT_TRUE(c.quit()) << c.seen();
    EXPECT_TRUE(c.wait_closed(end_timeout_ms)) << c.seen();
}

inline void give_name(CallerLine& c, const std::string& name) {
    ASSERT_TRUE(c.wait_for("Please enter first and last name (MAX 25) -> ")) << c.seen();
    c.type(name + "\r");
}

// A telnet caller from the name prompt to the main menu, asked for ANSI
// on the way.
inline void telnet_caller_to_menu(CallerLine& a, const std::string& name) {
    ASSERT_TRUE(a.to_menu({.name = name, .asks_ansi = true})) << a.seen();
}

}  // namespace serve_process
