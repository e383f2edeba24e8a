// The built program as a board runs it, for tests that need more than a
// caller on a socketpair: a caller who reads at a set rate or stops
// reading, and a sysop at a console on a pseudo-terminal. Everything the
// door writes (to the caller, the console and standard error) is read
// while the test waits, so no side of the door ever blocks on a full pipe
// unless the test means it to.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace calls {

class DoorSession {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int door_line_fd = 20;
    static constexpr unsigned short console_rows = 25;
    static constexpr unsigned short console_cols = 80;

    struct Options {
        std::string dir;
        std::vector<std::string> words = {"DOOR.SYS"};  // the door's words, after the machine's options
        std::vector<std::string> machine;               // more machine options (--uart=..., --baud=...)
        bool console = false;  // a sysop's terminal on a pty; otherwise --console=off
        // The caller's socket buffers, in bytes (0: the system's); small ones
        // make the door meet a full socket sooner.
        int socket_buffer = 0;
    };

    explicit DoorSession(const Options& o) {
        int sv[2];
        // Close-on-exec everywhere: tests start doors from several threads,
        // and no door may inherit another's descriptors.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
        caller_ = sv[0];
        const int door_end = sv[1];
        if (o.socket_buffer > 0) {
            for (int fd : sv) {
                setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &o.socket_buffer, sizeof o.socket_buffer);
                setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &o.socket_buffer, sizeof o.socket_buffer);
            }
        }
        int console_end = -1;
        if (o.console) {
            console_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            grantpt(console_);
            unlockpt(console_);
            char name[64];
            if (ptsname_r(console_, name, sizeof name) == 0) console_end = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            winsize ws{};
            ws.ws_row = console_rows;
            ws.ws_col = console_cols;
            ioctl(console_end, TIOCSWINSZ, &ws);
        }
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) err[0] = err[1] = -1;
        err_ = err[0];

        std::vector<std::string> args = {QUORVATH_BINARY, o.console ? "--console=on" : "--console=off",
                                         "--dir=" + o.dir, "--line=fd:" + std::to_string(door_line_fd)};
        args.insert(args.end(), o.machine.begin(), o.machine.end());
        args.insert(args.end(), o.words.begin(), o.words.end());
        // Everything the child needs is made before the fork: tests run
        // several doors from threads, and a child must not allocate.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string term = "TERM=xterm";
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).substr(0, 5) != "TERM=") envp.push_back(*e);
        envp.push_back(term.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            close(caller_);
            if (console_ >= 0) close(console_);
            if (err[0] >= 0) close(err[0]);
            // Standard input, output and error first: any of the descriptors
            // may itself be number door_line_fd.
            if (console_end >= 0) {
                setsid();
                ioctl(console_end, TIOCSCTTY, 0);
                dup2(console_end, 0);
                dup2(console_end, 1);
            } else {
                const int null = open("/dev/null", O_RDWR);
                dup2(null, 0);
                dup2(null, 1);
            }
            if (err[1] >= 0) dup2(err[1], 2);
            if (door_end != door_line_fd) {
                dup2(door_end, door_line_fd);
            } else {
                fcntl(door_end, F_SETFD, 0);  // keep it across exec
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(door_end);
        if (console_end >= 0) close(console_end);
        if (err[1] >= 0) close(err[1]);
        last_read_ = Clock::now();
    }

    ~DoorSession() {
        for (int fd : {caller_, console_, err_})
            if (fd >= 0) close(fd);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    DoorSession(const DoorSession&) = delete;
    DoorSession& operator=(const DoorSession&) = delete;

    // How the caller reads: bytes a second (0: as fast as it can), or not at all.
    void read_rate(size_t bytes_per_s) {
        rate_ = bytes_per_s;
        last_read_ = Clock::now();
        allowance_ = 0;
    }
    void stop_reading() { reading_ = false; }
    void resume_reading() {
        reading_ = true;
        last_read_ = Clock::now();
        allowance_ = 0;
    }

    // Reads what the door writes for ms milliseconds.
    void pump(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) pump_once(end);
    }

    // Waits until text shows on the caller's side after the last text waited
    // for; false after timeout_ms or when the line is gone.
    bool wait_for(const std::string& text, int timeout_ms = 20000) {
        return wait_in(caller_seen_, caller_mark_, text, timeout_ms);
    }
    // The same on the sysop's console (its raw output, escapes and all).
    bool wait_local(const std::string& text, int timeout_ms = 20000) {
        return wait_in(console_seen_, console_mark_, text, timeout_ms);
    }

    void type(const std::string& s) { write_all(caller_, s); }
    void sysop_type(const std::string& s) { write_all(console_, s); }
    void hang_up() {
        if (caller_ >= 0) close(caller_);
        caller_ = -1;
    }

    // The exit code (128 + the signal for a killed program), or -1 when it
    // did not end within timeout_ms.
    int exit_code(int timeout_ms = 30000) {
        if (reaped_) return code_;
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (Clock::now() < end) {
            pump_once(std::min(end, Clock::now() + std::chrono::milliseconds(20)));
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                // What was still on its way is there to be read.
                while (read_into(caller_, caller_seen_, SIZE_MAX) > 0) {
                }
                while (read_into(err_, err_seen_, SIZE_MAX) > 0) {
                }
                return code_;
            }
        }
        return -1;
    }

    const std::string& seen() const { return caller_seen_; }
    const std::string& local_seen() const { return console_seen_; }
    const std::string& errors() const { return err_seen_; }
    pid_t pid() const { return pid_; }

private:
    static void write_all(int fd, const std::string& s) {
        size_t done = 0;
        while (fd >= 0 && done < s.size()) {
            const ssize_t n = write(fd, s.data() + done, s.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    // Reads at most limit bytes; returns what read returned.
    static ssize_t read_into(int fd, std::string& to, size_t limit) {
        if (fd < 0 || limit == 0) return 0;
        char buf[65536];
        const ssize_t n = recv_or_read(fd, buf, std::min(limit, sizeof buf));
        if (n > 0) to.append(buf, static_cast<size_t>(n));
        return n;
    }
    static ssize_t recv_or_read(int fd, char* buf, size_t n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return -1;
        return read(fd, buf, n);
    }

    // What the caller may read now at its rate.
    size_t caller_budget() {
        if (!reading_) return 0;
        if (rate_ == 0) return SIZE_MAX;
        const auto now = Clock::now();
        const double s = std::chrono::duration<double>(now - last_read_).count();
        last_read_ = now;
        allowance_ = std::min(allowance_ + s * static_cast<double>(rate_), static_cast<double>(rate_) / 10);
        return static_cast<size_t>(allowance_);
    }

    void read_caller() {
        const size_t budget = caller_budget();
        const ssize_t got = read_into(caller_, caller_seen_, budget);
        if (got > 0 && rate_) allowance_ -= static_cast<double>(got);
        if (got == 0 && budget > 0) {
            close(caller_);  // the door hung up
            caller_ = -1;
        }
    }

    void pump_once(Clock::time_point until) {
        // A paced reader looks every few milliseconds and is never woken by
        // its own unread bytes; the other sides are read as they come.
        const bool paced = rate_ && reading_ && caller_ >= 0;
        pollfd p[3];
        int n = 0;
        if (caller_ >= 0 && reading_ && !paced) p[n++] = {caller_, POLLIN, 0};
        if (console_ >= 0) p[n++] = {console_, POLLIN, 0};
        if (err_ >= 0) p[n++] = {err_, POLLIN, 0};
        const int step_ms = paced ? 2 : 20;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        const int wait_ms = static_cast<int>(std::max<long long>(0, std::min<long long>(left, step_ms)));
        int ready = 0;
        if (n > 0) ready = poll(p, static_cast<nfds_t>(n), wait_ms);
        else usleep(static_cast<useconds_t>(wait_ms) * 1000);
        if (paced) read_caller();
        for (int i = 0; i < n && ready > 0; ++i) {
            if (!p[i].revents) continue;
            if (p[i].fd == caller_) {
                read_caller();
            } else if (p[i].fd == console_) {
                if (read_into(console_, console_seen_, SIZE_MAX) <= 0) {
                    close(console_);
                    console_ = -1;
                }
            } else if (read_into(err_, err_seen_, SIZE_MAX) <= 0) {
                close(err_);
                err_ = -1;
            }
        }
    }

    bool wait_in(std::string& seen, size_t& mark, const std::string& text, int timeout_ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (seen.find(text, mark) == std::string::npos) {
            if (Clock::now() > end) return false;
            if (&seen == &caller_seen_ && caller_ < 0) return false;
            pump_once(std::min(end, Clock::now() + std::chrono::milliseconds(20)));
        }
        mark = seen.find(text, mark) + text.size();
        return true;
    }

    int caller_ = -1, console_ = -1, err_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int code_ = -1;
    bool reading_ = true;
    size_t rate_ = 0;
    double allowance_ = 0;
    Clock::time_point last_read_;
    std::string caller_seen_, console_seen_, err_seen_;
    size_t caller_mark_ = 0, console_mark_ = 0;
};

}  // namespace calls
