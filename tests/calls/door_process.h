// The built program on one node of a board: a node directory that other
// nodes may share, a drop file, and the caller on a socketpair
// (--line=fd:N). A thread of the test starts the door and waits for its
// end; traced, it also stops the door at each system call, counts the
// calls that change a file of the node directory, and can kill the door
// with SIGKILL as the k-th of them is about to run.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace door_process {

// Generous bounds for a door that is working; they only catch a hang.
constexpr int answer_timeout_ms = 20000;
constexpr int exit_timeout_ms = 30000;
constexpr int door_line_fd = 20;
// What a door that was to be traced ends with when this system lets no
// process trace another.
constexpr int cannot_trace_exit_code = 126;

// Whether a system call about to run changes a file of `dir`: a write or
// a cut of a file there, a create, a rename or a removal. (Syncs change
// nothing that a killed process leaves behind.)
inline bool changes_a_file(pid_t pid, const __ptrace_syscall_info& call, const std::string& dir) {
    const auto nr = static_cast<long>(call.entry.nr);
    const auto arg = [&](int i) { return call.entry.args[i]; };
    const auto fd_in_dir = [&](uint64_t fd) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/%d/fd/%llu", static_cast<int>(pid), static_cast<unsigned long long>(fd));
        char target[PATH_MAX];
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) return false;
        target[n] = '\0';
        return std::strncmp(target, dir.c_str(), dir.size()) == 0 && target[dir.size()] == '/';
    };
    constexpr uint64_t creating = O_CREAT | O_TRUNC;
    switch (nr) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_ftruncate:
        return fd_in_dir(arg(0));
    case SYS_openat:
        return (arg(2) & creating) != 0;
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_unlinkat:
#ifdef SYS_open
    case SYS_rename:
    case SYS_unlink:
    case SYS_creat:
#endif
        return true;
#ifdef SYS_open
    case SYS_open:
        return (arg(1) & creating) != 0;
#endif
    default:
        return false;
    }
}

class Door {
public:
    // Starts the door in `dir` with the drop file `dropfile`. kill_at: 0
    // for none, else the number of the file change the door dies before;
    // traced counts the changes (a kill implies it).
    Door(const std::string& dir, const std::string& dropfile, bool traced = false, int kill_at = 0)
        : traced_(traced || kill_at > 0), kill_at_(kill_at) {
        char real[PATH_MAX];
        dir_ = realpath(dir.c_str(), real) ? real : dir;
        args_ = {QUORVATH_BINARY, "--console=off", "--dir=" + dir_, "--line=fd:" + std::to_string(door_line_fd),
                 dropfile};
        char err_name[] = "/tmp/quorvath-door-stderr-XXXXXX";
        err_fd_ = mkostemp(err_name, O_CLOEXEC);
        unlink(err_name);
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
        fd_ = sv[0];
        door_end_ = sv[1];
        runner_ = std::thread([this] { run(); });
        started_.get_future().wait();  // the door has its end of the line
        close(door_end_);
        door_end_ = -1;
    }
    ~Door() {
        if (fd_ >= 0) close(fd_);
        if (err_fd_ >= 0) close(err_fd_);
        if (pid_ > 0 && status_ < 0) kill(pid_, SIGKILL);
        if (runner_.joinable()) runner_.join();
    }
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;

    // Reads what the door sends until `text` has come after the last text
    // waited for. False when the door ends or falls silent first.
    bool wait_for(const std::string& text, int timeout_ms = answer_timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (seen_.find(text, mark_) == std::string::npos) {
            if (fd_ < 0 || std::chrono::steady_clock::now() > end) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            if (!read_some()) return false;
        }
        mark_ = seen_.find(text, mark_) + text.size();
        return true;
    }
    bool type(const std::string& s) {
        return fd_ >= 0 && send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    // The exit code; 128 + the signal for a door that a signal ended; -1
    // when it did not end in time (it is killed then).
    int exit_code(int timeout_ms = exit_timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (status_.load() < 0 && std::chrono::steady_clock::now() < end) {
            if (fd_ >= 0) {
                // Keep reading, so output never holds the door's exit.
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 20) > 0 && !read_some()) {
                    close(fd_);
                    fd_ = -1;
                }
            } else {
                usleep(20000);
            }
        }
        if (status_.load() < 0) {
            kill(pid_, SIGKILL);
            runner_.join();
            return -1;
        }
        runner_.join();
        const int st = status_.load();
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    const std::string& seen() const { return seen_; }
    // What the door wrote to its standard error.
    std::string errors() const {
        std::string out;
        char buf[1024];
        ssize_t n;
        for (off_t at = 0; (n = pread(err_fd_, buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    int file_changes() const { return changes_.load(); }
    bool killed_at_change() const { return killed_.load(); }

private:
    bool read_some() {
        char buf[4096];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        seen_.append(buf, static_cast<size_t>(n));
        return true;
    }

    void run() {
        std::vector<char*> argv;
        for (auto& a : args_) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Leak checking stops a traced program at its end; the kill test
        // is about files, not memory.
        char no_leak_check[] = "ASAN_OPTIONS=detect_leaks=0";
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) envp.push_back(*e);
        }
        envp.push_back(no_leak_check);
        envp.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // The line must outlive the exec; dup2 onto itself would keep
            // its close-on-exec.
            if (door_end_ == door_line_fd) fcntl(door_line_fd, F_SETFD, 0);
            else dup2(door_end_, door_line_fd);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err_fd_, 2);
            if (traced_) {
                if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == -1) _exit(cannot_trace_exit_code);
                raise(SIGSTOP);
            }
            execve(argv[0], argv.data(), traced_ ? envp.data() : environ);
            _exit(127);
        }
        pid_ = pid;
        started_.set_value();
        if (pid < 0) {
            status_ = 0;
            return;
        }
        int st = 0;
        if (!traced_) {
            while (waitpid(pid, &st, 0) == -1 && errno == EINTR) {
            }
            status_ = st;
            return;
        }
        trace(pid);
    }

    void trace(pid_t pid) {
        int st = 0;
        waitpid(pid, &st, 0);  // the stop before exec
        if (!WIFSTOPPED(st)) {
            status_ = st;
            return;
        }
        ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC));
        int deliver = 0;
        for (;;) {
            ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
            deliver = 0;
            if (waitpid(pid, &st, __WALL) == -1) {
                if (errno == EINTR) continue;
                break;
            }
            if (WIFEXITED(st) || WIFSIGNALED(st)) break;
            if (!WIFSTOPPED(st)) continue;
            const int sig = WSTOPSIG(st);
            if (sig == (SIGTRAP | 0x80)) {
                __ptrace_syscall_info info{};
                if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                    info.op == PTRACE_SYSCALL_INFO_ENTRY && changes_a_file(pid, info, dir_)) {
                    if (++changes_ == kill_at_) {
                        killed_ = true;
                        kill(pid, SIGKILL);  // the change never runs
                    }
                }
            } else if (sig != SIGTRAP) {
                deliver = sig;  // the door's own signals go on to it
            }
        }
        status_ = st;
    }

    bool traced_;
    int kill_at_;
    std::string dir_;
    std::vector<std::string> args_;
    int fd_ = -1;
    int door_end_ = -1;
    int err_fd_ = -1;
    std::thread runner_;
    std::promise<void> started_;
    std::atomic<pid_t> pid_{-1};
    std::atomic<int> status_{-1};
    std::atomic<int> changes_{0};
    std::atomic<bool> killed_{false};
    std::string seen_;
    size_t mark_ = 0;
};

}  // namespace door_process
