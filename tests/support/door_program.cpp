// SPDX-License-Identifier: MIT
#include "support/door_program.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string_view>
#include <utility>

namespace door_program {

namespace {

// The child's descriptors are moved up here before they are put in place,
// so no mapping overwrites a source another one still needs.
constexpr int moved_fds_base = 512;
// The most one read takes; Incoming::take keeps a buffer of this size on the stack.
constexpr size_t read_chunk = 65536;
// The longest single wait, so loops that pump look at their deadline and at the program's end at
// least about this often.
constexpr int pump_step_ms = 20;
// A paced reader looks every few milliseconds.
constexpr int paced_step_ms = 2;
// After the end: how long a stream may stay quiet before what is left in it
// counts as read.
constexpr int drain_quiet_ms = 50;
// A wait status keeps the exit code in its second byte, so this reads as a normal exit with code
// 127. A failed fork thus looks the same as a failed execve in become_program.
constexpr int exited_127 = 127 << 8;

// A program ended by a signal gets 128 plus the signal's number, as in a shell: SIGKILL gives 137.
int code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

Fd nonblocking(Fd fd) {
    if (fd.valid()) fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    return fd;
}

Clock::time_point step_until(Clock::time_point end) {
    return std::min(end, Clock::now() + std::chrono::milliseconds(pump_step_ms));
}

// Everything the child needs, made before the fork: tests start programs
// from several threads, and a child of a threaded process must not
// allocate between fork and exec.
struct Prepared {
    // argv and envp point into these strings, so neither vector may change once the pointers are
    // made.
    std::vector<std::string> arg_text, env_text;
    std::vector<char*> argv, envp;
    std::vector<Mapping> fds;
    // One slot for each entry of fds, sized before the fork, so the child merely fills in numbers.
    std::vector<int> moved;
    std::string cwd;
    // The descriptor's number in the child, after the mappings are in place; -1 for none.
    int controlling_tty = -1;
    bool traced = false;
};

// Closes every descriptor from first to last; without close_range, one by
// one as /proc/self/fd lists them (read into the stack, no allocation).
void close_fds(unsigned first, unsigned last) {
    if (close_range(first, last, 0) == 0) return;
    const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    // The kernel packs records of varying length into the buffer, so each step goes on by
    // d_reclen. The alignment lets the first record be read as a dirent64.
    alignas(dirent64) char buf[4096];
    ssize_t n;
    while ((n = getdents64(dir, buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf + at);
            at += e->d_reclen;
            unsigned fd = 0;
            bool number = e->d_name[0] != '\0';
            for (const char* c = e->d_name; *c && number; ++c) {
                number = *c >= '0' && *c <= '9';
                fd = fd * 10 + static_cast<unsigned>(*c - '0');
            }
            // The directory's own descriptor is spared while the listing still reads through it,
            // and is closed at the end. Names such as "." are no numbers and fall out here too.
            if (number && fd != static_cast<unsigned>(dir) && fd >= first && fd <= last) close(static_cast<int>(fd));
        }
    }
    close(dir);
}

[[noreturn]] void become_program(Prepared& p) {
    // A new session has no controlling terminal, and only a session leader without one can take
    // one with TIOCSCTTY below.
    setsid();
    if (!p.cwd.empty() && chdir(p.cwd.c_str()) != 0) _exit(no_directory_exit_code);
    // With the mappings 7 to 5 and then 5 to 0, direct copies would put the old 7 on 0 as well.
    // Here 7 and 5 are first copied to free numbers from 512 up, and both targets are filled from
    // those copies.
    for (size_t i = 0; i < p.fds.size(); ++i) p.moved[i] = fcntl(p.fds[i].source, F_DUPFD, moved_fds_base);
    close_fds(0, moved_fds_base - 1);
    // The descriptors made by dup2 are not close-on-exec, so they survive execve even where the
    // source was opened with O_CLOEXEC.
    for (size_t i = 0; i < p.fds.size(); ++i) dup2(p.moved[i], p.fds[i].target);
    close_fds(moved_fds_base, ~0U);
    if (p.controlling_tty >= 0) ioctl(p.controlling_tty, TIOCSCTTY, 0);
    if (p.traced) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == -1) _exit(cannot_trace_exit_code);
        // Stops the child before execve, so that trace() can set its options before the program's
        // first instruction.
        raise(SIGSTOP);
    }
    execve(p.argv[0], p.argv.data(), p.envp.data());
    // Reached when execve fails. _exit skips the exit handlers and the stdio buffers copied from
    // the test process, which exit would run and write a second time.
    _exit(127);
}

pid_t spawn(Prepared& p) {
    const pid_t pid = fork();
    if (pid == 0) become_program(p);
    return pid;
}

bool has_target(const std::vector<Mapping>& fds, int target) {
    return std::any_of(fds.begin(), fds.end(), [&](const Mapping& m) { return m.target == target; });
}

// "TERM=xterm" gives "TERM=". Keeping the equals sign is harmless to the comparison, and a setting
// without one gives an empty name, as npos + 1 wraps to 0.
std::string_view name_of(std::string_view setting) { return setting.substr(0, setting.find('=') + 1); }

// The test's environment with `over` put over it.
std::vector<std::string> environment(const std::vector<std::string>& over) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string_view have(*e);
        const bool replaced =
            std::any_of(over.begin(), over.end(), [&](const std::string& o) { return name_of(o) == name_of(have); });
        if (!replaced) out.emplace_back(have);
    }
    out.insert(out.end(), over.begin(), over.end());
    return out;
}

// The pointers lead into the strings' own buffers, so text has to outlive the result unchanged.
// The null at the end is where execve stops reading.
std::vector<char*> pointers(std::vector<std::string>& text) {
    std::vector<char*> out;
    for (std::string& t : text) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Whether a system call about to run changes a file of `dir`: a write or
// a cut of a file there, a create, a rename or a removal. (Syncs change
// nothing that a killed process leaves behind.)
bool changes_a_file(pid_t pid, const __ptrace_syscall_info& call, const std::string& dir) {
    const auto nr = static_cast<long>(call.entry.nr);
    const auto arg = [&](int i) { return call.entry.args[i]; };
    const auto fd_in_dir = [&](uint64_t fd) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/%d/fd/%llu", static_cast<int>(pid), static_cast<unsigned long long>(fd));
        char target[PATH_MAX];
        // readlink adds no null, hence the byte kept free for it. For a socket or a pipe the link
        // is no path, so writes to those are not counted.
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) return false;
        target[n] = '\0';
        // The slash after the prefix keeps a neighbour out: for /tmp/a, the file /tmp/ab/x begins
        // the same but has b at that place. Equal prefixes also mean that target is long enough
        // for the index.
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
    // Some architectures lack the older calls, hence the #ifdef. open has its flags in argument 1,
    // while openat has a directory first and its flags in argument 2.
    case SYS_open:
        return (arg(1) & creating) != 0;
#endif
    default:
        return false;
    }
}

// One wait of at most `until` over the streams given (any may be null):
// each is read as its bytes come, a paced one at its rate.
void pump_streams(Incoming* line, Incoming* console, Incoming* err, Clock::time_point until) {
    const bool paced = line && line->paced();
    pollfd p[3];
    Incoming* of[3];
    nfds_t n = 0;
    for (Incoming* s : {line, console, err}) {
        // A paced line is left out of poll: its waiting bytes would make poll return at once, over
        // and over, until its budget allowed a read. A stream that is not being read is left out
        // too, so its bytes pile up at the sender.
        if (!s || !s->live() || !s->reading || (s == line && paced)) continue;
        p[n] = {s->fd.get(), POLLIN, 0};
        of[n++] = s;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // An end already past gives a negative time, which becomes 0: the streams are still looked at
    // once, without waiting.
    const int wait_ms = static_cast<int>(std::clamp<long long>(left, 0, paced ? paced_step_ms : pump_step_ms));
    int ready = 0;
    // With nothing to poll the time is slept away, so that the callers' loops do not spin.
    if (n > 0) ready = poll(p, n, wait_ms);
    else usleep(static_cast<useconds_t>(wait_ms) * 1000);
    if (paced) line->take(line->budget());
    // Any event counts, including a hang-up or an error without data, because take() has to run to
    // notice the end of the stream.
    for (nfds_t i = 0; i < n && ready > 0; ++i)
        if (p[i].revents) of[i]->take(of[i] == line ? line->budget() : SIZE_MAX);
}

}  // namespace

const char* program_path() { return QUORVATH_BINARY; }

// Leaves -1 behind, so that one owner alone closes the descriptor.
Fd::Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

void Fd::reset() {
    if (fd_ >= 0) close(fd_);
    // A closed number may soon be given out again, to another thread perhaps; forgetting it keeps
    // a second reset from closing a stranger's descriptor.
    fd_ = -1;
}

Ends socket_pair(int buffer_bytes) {
    int sv[2];
    // Close-on-exec everywhere: tests start programs from several threads,
    // and no program may inherit another's line, or its hang-up would
    // never reach its door.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return {};
    // Both directions of both ends are set, since what fits on the line depends on the sender's
    // buffer as well as the receiver's. With 0 the system's own sizes stay.
    if (buffer_bytes > 0) {
        for (int fd : sv) {
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer_bytes, sizeof buffer_bytes);
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
        }
    }
    return {Fd(sv[0]), Fd(sv[1])};
}

Ends pseudo_terminal(bool raw, unsigned short cols, unsigned short rows) {
    // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal. On a
    // failure below, two invalid ends are returned and master closes itself.
    Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char name[64];
    if (!master.valid() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
        ptsname_r(master.get(), name, sizeof name) != 0)
        return {};
    Fd slave(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = cols;
    ioctl(slave.get(), TIOCSWINSZ, &ws);
    // Raw mode passes bytes through unchanged: no echo, no line editing, no newline translation,
    // and Ctrl-C is a byte like the others.
    if (raw) {
        termios t{};
        tcgetattr(slave.get(), &t);
        cfmakeraw(&t);
        tcsetattr(slave.get(), TCSANOW, &t);
    }
    return {std::move(master), std::move(slave)};
}

// The arguments stay separated by null bytes in the result, so a search for two words with a space
// between them will not match.
std::string command_line(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The kernel lists children by the thread that forked them, and this reads the main thread's list.
// A process that is gone gives an empty result.
std::vector<pid_t> child_pids(pid_t parent) {
    std::ifstream f("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    std::vector<pid_t> out;
    for (pid_t p; f >> p;) out.push_back(p);
    return out;
}

Fd connect_tcp(int port) {
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
    return fd;
}

const char* greeting(Walk::Player player) {
    switch (player) {
    case Walk::Player::fresh:
        return "WELCOME To The Zelphar,";
    case Walk::Player::returning:
        return "WELCOME Back,";
    case Walk::Player::either:
        break;
    }
    // Both longer greetings begin with this word, so it matches either one.
    return "WELCOME";
}

std::vector<Step> to_menu_steps(const Walk& walk) {
    std::vector<Step> steps;
    if (!walk.name.empty()) steps.push_back({"Please enter first and last name (MAX 25) -> ", walk.name + walk.enter});
    // This prompt is expected twice. Each match moves the caller's mark past it, so the second
    // step waits for a new prompt and is not met by the old one.
    steps.push_back({"Press (Enter) to continue", walk.enter});
    if (walk.asks_ansi) steps.push_back({"(C)=continue / any other key to Quit >> ", "C" + walk.enter});
    steps.push_back({greeting(walk.player), ""});
    steps.push_back({"Press (Enter) to continue", walk.enter});
    steps.push_back({"Which Series of Questions", "Q" + walk.enter});
    steps.push_back({"Your Choice ?? >>", ""});
    return steps;
}

std::vector<Step> quit_steps(const Walk& walk) {
    // The empty expect types at once, as to_menu_steps has already waited for the choice prompt.
    return {{"", "Q" + walk.enter}, {"THANK YOU", ""}, {"Press (Enter) to continue", walk.enter}};
}

size_t Incoming::budget() {
    if (!reading) return 0;
    if (rate == 0) return SIZE_MAX;
    const auto now = Clock::now();
    const double s = std::chrono::duration<double>(now - last_read).count();
    last_read = now;
    // Allowance grows with the time passed and is capped at a tenth of a second's worth. At 1000
    // bytes a second, 2 ms add 2 bytes, and a long gap gives at most 100. take() subtracts what
    // was really read, so fractions and unused bytes carry over.
    allowance = std::min(allowance + s * static_cast<double>(rate), static_cast<double>(rate) / 10);
    return allowance > 0 ? static_cast<size_t>(allowance) : 0;
}

// Returns the bytes read, 0 when there are none for now, and -1 once the stream has ended. This
// relies on a nonblocking descriptor: otherwise the loops that call it until it returns 0 would
// hang.
long Incoming::take(size_t limit) {
    if (!live()) return -1;
    if (limit == 0) return 0;
    char buf[read_chunk];
    const ssize_t n = read(fd.get(), buf, std::min(limit, sizeof buf));
    if (n > 0) {
        text.append(buf, static_cast<size_t>(n));
        if (screen) screen->feed(buf, static_cast<size_t>(n));
        if (rate) allowance -= static_cast<double>(n);
        return n;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    ended = true;  // the far end closed it (a pty's master reads EIO then)
    return -1;
}

// Copies new text without spaces and escape sequences. packed_from and in_escape outlast the call,
// so a sequence split between two reads is still dropped whole.
void Incoming::pack_new() {
    for (; packed_from < text.size(); ++packed_from) {
        const char c = text[packed_from];
        if (in_escape) {
            // A sequence ends at a byte from @ to ~, except [, which opens it. In ESC [2;5HA B the
            // H ends it, and AB is packed.
            in_escape = !(c >= '@' && c <= '~' && c != '[');
            continue;
        }
        if (c == '\x1b') {
            in_escape = true;
            continue;
        }
        if (c != ' ') packed += c;
    }
}

CallerLine::CallerLine(Fd both) { in_.fd = nonblocking(std::move(both)); }

CallerLine::CallerLine(Fd reads, Fd writes) : writes_(std::move(writes)) { in_.fd = nonblocking(std::move(reads)); }

CallerLine::CallerLine(Fd both, DoorProgram& program) : CallerLine(std::move(both)) { program_ = &program; }

void CallerLine::pump_once(Clock::time_point until) {
    // Pumping through the program also reads its console and error output, so it cannot get stuck
    // on a full one while the test waits for the line.
    if (program_) program_->pump_once(this, until);
    else pump_streams(&in_, nullptr, nullptr, until);
}

bool CallerLine::wait_for(const std::string& text, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Only the new bytes (and the text's length before them) are searched.
    size_t from = in_.mark;
    size_t at;
    while ((at = in_.text.find(text, from)) == std::string::npos) {
        // Checked after the search, so text that arrived just before the line closed is still
        // found.
        if (!in_.live() || Clock::now() > end) {
            missed_ = text;
            return false;
        }
        // A match may straddle old and new bytes. After 100 bytes without a 5-byte text the search
        // resumes at 96, since the last 4 bytes could be its beginning.
        from = std::max(in_.mark, in_.text.size() >= text.size() ? in_.text.size() - text.size() + 1 : size_t{0});
        pump_once(step_until(end));
    }
    in_.mark = at + text.size();
    return true;
}

// Looks at what has already been read and reads nothing itself; as in wait_for, a match moves the
// mark past it.
bool CallerLine::arrived(const std::string& text) {
    const size_t at = in_.text.find(text, in_.mark);
    if (at == std::string::npos) return false;
    in_.mark = at + text.size();
    return true;
}

bool CallerLine::take_available() {
    // Goes straight to take(), so neither the rate nor a pause in reading holds it back.
    while (in_.take(SIZE_MAX) > 0) {
    }
    return in_.live();
}

bool CallerLine::type(const std::string& bytes) {
    const int fd = writes_.valid() ? writes_.get() : in_.fd.get();
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed far end into an error, where SIGPIPE would end the test
        // process. A terminal is no socket and refuses send with ENOTSOCK, so it gets a plain
        // write.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        pollfd p{fd, POLLOUT, 0};
        // A full line is waited on until it has room again; a timeout or another error gives up,
        // and the result is then false though part of the bytes may have gone out.
        if (n == 0 || errno != EAGAIN || poll(&p, 1, answer_timeout_ms) <= 0) break;
    }
    return fd >= 0 && done == bytes.size();
}

void CallerLine::hang_up() {
    in_.fd.reset();
    writes_.reset();
}

bool CallerLine::wait_closed(int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (in_.live() && Clock::now() < end) pump_once(step_until(end));
    return !in_.live();
}

void CallerLine::pump(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) pump_once(end);
}

bool CallerLine::play(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        if (!s.expect.empty() && !wait_for(s.expect)) return false;
        if (!s.reply.empty() && !type(s.reply)) {
            missed_ = "room to type " + s.reply;
            return false;
        }
    }
    return true;
}

void CallerLine::read_rate(size_t bytes_per_s) {
    in_.rate = bytes_per_s;
    // The clock starts here with nothing saved up, so the time before the call does not count
    // towards the first read.
    in_.last_read = Clock::now();
    in_.allowance = 0;
}

void CallerLine::resume_reading() {
    in_.reading = true;
    // The pause earns no allowance; a paced reader resumes at its rate and not with a burst.
    in_.last_read = Clock::now();
    in_.allowance = 0;
}

DoorProgram::DoorProgram(const Call& call) {
    Launch launch;
    launch.args = {program_path(), call.console ? "--console=on" : "--console=off", "--dir=" + call.dir};
    Ends line;
    switch (call.line) {
    case Call::Line::socket:
        line = socket_pair(call.socket_buffer);
        launch.args.push_back("--line=fd:" + std::to_string(door_line_fd));
        // The program is told the number door_line_fd, and the mapping puts the door's end on that
        // number in the child.
        launch.fds.push_back({door_line_fd, line.door.get()});
        break;
    case Call::Line::stdio_pty:
        line = pseudo_terminal(true);
        launch.args.push_back("--line=stdio");
        launch.fds = {{STDIN_FILENO, line.door.get()}, {STDOUT_FILENO, line.door.get()}};
        break;
    case Call::Line::none:
        break;
    }
    launch.args.insert(launch.args.end(), call.machine.begin(), call.machine.end());
    launch.args.insert(launch.args.end(), call.words.begin(), call.words.end());
    Ends console;
    if (call.console) {
        console = pseudo_terminal(false);
        launch.fds.push_back({STDIN_FILENO, console.door.get()});
        launch.fds.push_back({STDOUT_FILENO, console.door.get()});
        if (call.console_controls) launch.controlling_tty = STDIN_FILENO;
        launch.env.push_back("TERM=xterm");
    }
    // Killing at a change needs the changes counted, which tracing does, so kill_at turns tracing
    // on by itself.
    launch.traced = call.traced || call.kill_at > 0;
    launch.kill_at = call.kill_at;
    launch.traced_dir = call.dir;
    if (line.caller.valid()) line_ = CallerLine(std::move(line.caller), *this);
    console_.fd = nonblocking(std::move(console.caller));
    // The door ends in line and console must stay open until the fork inside start(). They close
    // when this constructor returns, which leaves the child holding them, so its exit shows here
    // as the end of the stream.
    start(launch);
}

DoorProgram::DoorProgram(const Launch& launch, CallerLine line, Fd console) {
    set_caller(std::move(line));
    console_.fd = nonblocking(std::move(console));
    start(launch);
}

DoorProgram::~DoorProgram() { kill_now(); }

void DoorProgram::set_caller(CallerLine line) {
    line_ = std::move(line);
    // The line has to point at this program whatever it pointed at before, or its waits would
    // leave the console and error output unread.
    line_.program_ = this;
}

void DoorProgram::start(const Launch& launch) {
    Prepared p;
    p.arg_text = launch.args;
    std::vector<std::string> env = launch.env;
    // Leak checking stops a traced program at its end; tracing is about
    // files, not memory.
    if (launch.traced) env.push_back("ASAN_OPTIONS=detect_leaks=0");
    p.env_text = environment(env);
    p.argv = pointers(p.arg_text);
    p.envp = pointers(p.env_text);
    p.fds = launch.fds;
    p.cwd = launch.cwd;
    p.controlling_tty = launch.controlling_tty;
    p.traced = launch.traced;
    // Unmapped input and output go here. The descriptor only has to last until the fork, so it
    // closes when start() returns.
    Fd null(open("/dev/null", O_RDWR | O_CLOEXEC));
    for (int target : {STDIN_FILENO, STDOUT_FILENO})
        if (!has_target(p.fds, target)) p.fds.push_back({target, null.get()});
    // This copy of the pipe's write end closes on return. Held longer, it would keep err_ from
    // ever reaching its end.
    Fd err_write;
    if (!has_target(p.fds, STDERR_FILENO)) {
        int err[2];
        if (pipe2(err, O_CLOEXEC) == 0) {
            err_.fd = nonblocking(Fd(err[0]));
            err_write = Fd(err[1]);
        }
        p.fds.push_back({STDERR_FILENO, err_write.get()});
    }
    p.moved.assign(p.fds.size(), -1);

    traced_ = launch.traced;
    kill_at_ = launch.kill_at;
    char real[PATH_MAX];
    // The /proc links checked in changes_a_file show resolved paths, so a directory reached
    // through a symbolic link would not match as given.
    traced_dir_ = realpath(launch.traced_dir.c_str(), real) ? real : launch.traced_dir;
    if (!traced_) {
        pid_ = spawn(p);
        if (pid_ < 0) status_ = exited_127;
        return;
    }
    // The thread that forks a traced child is its tracer: it alone may
    // resume it, so it forks and then follows it.
    std::promise<pid_t> forked;
    tracer_ = std::thread([&, this] {
        const pid_t pid = spawn(p);
        forked.set_value(pid);
        if (pid > 0) trace(pid);
        else status_ = exited_127;
    });
    // Waits for the fork, because the thread uses p and the descriptors of this call by reference
    // up to then. After that it needs just its own pid and the members.
    pid_ = forked.get_future().get();
}

void DoorProgram::trace(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);  // the stop before exec
    // The child ended before it stopped, for instance because its directory was missing; its exit
    // code is kept as the program's.
    if (!WIFSTOPPED(st)) {
        status_ = st;
        return;
    }
    // TRACESYSGOOD adds 0x80 to the signal of a system call stop, which tells it from a real
    // SIGTRAP. EXITKILL ends the program should its tracer go away.
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC));
    int deliver = 0;
    for (;;) {
        // Runs the program to its next system call entry or exit, or to a signal, and hands over
        // the signal held back at the last stop.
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
            // Each call stops twice, on entry and on exit. Counting entries alone counts it once
            // and catches it before it has run: with kill_at_ 3, two changes are made and the
            // third is not.
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY && changes_a_file(pid, info, traced_dir_)) {
                if (++changes_ == kill_at_) {
                    killed_ = true;
                    kill(pid, SIGKILL);  // the change never runs
                }
            }
        } else if (sig != SIGTRAP) {
            deliver = sig;  // the program's own signals go on to it
        }
    }
    // Set when the loop is over, so poll_exit() reports a traced program as ended only after its
    // tracer has stopped following it.
    status_ = st;
}

void DoorProgram::pump_once(CallerLine* line, Clock::time_point until) {
    pump_streams(line ? &line->in_ : nullptr, &console_, &err_, until);
}

bool DoorProgram::wait_local(const std::string& text, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t at;
    while ((at = console_.text.find(text, console_.mark)) == std::string::npos) {
        if (!console_.live() || Clock::now() > end) return false;
        pump_once(&line_, step_until(end));
    }
    console_.mark = at + text.size();
    return true;
}

bool DoorProgram::local_shows(const std::string& text, int timeout_ms) {
    // Spaces are left out of the wanted text as in packed, so words match whether the program put
    // spaces or cursor movements between them.
    std::string want;
    for (char c : text)
        if (c != ' ') want += c;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t at;
    for (console_.pack_new(); (at = console_.packed.find(want, console_.packed_mark)) == std::string::npos;
         console_.pack_new()) {
        if (!console_.live() || Clock::now() > end) return false;
        pump_once(&line_, step_until(end));
    }
    // Separate from mark, so matches here and in wait_local do not move each other's place.
    console_.packed_mark = at + want.size();
    return true;
}

bool DoorProgram::sysop_type(const std::string& bytes) {
    return console_.live() &&
           write(console_.fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

const std::string& DoorProgram::errors() {
    while (err_.take(SIZE_MAX) > 0) {
    }
    return err_.text;
}

int DoorProgram::poll_exit() {
    if (status_.load() >= 0) return code_of(status_.load());
    int st = 0;
    // A traced child is left to its tracer thread, whose waitpid would otherwise lose the status.
    // For the others a status can be fetched once, hence the copy in status_.
    if (traced_ || pid_.load() <= 0 || waitpid(pid_.load(), &st, WNOHANG) != pid_.load()) return -1;
    status_ = st;
    return code_of(st);
}

int DoorProgram::exit_code(int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (poll_exit() < 0) {
        if (Clock::now() > end) return -1;
        // Reading goes on while waiting: a program blocked on a full terminal or pipe would never
        // get to its end.
        pump_once(&line_, step_until(end));
    }
    drain_after_exit();
    return poll_exit();
}

// What was still on its way when the program ended is there to be read.
void DoorProgram::drain_after_exit() {
    for (Incoming* s : {&line_.in_, &console_, &err_}) {
        while (s->live()) {
            pollfd p{s->fd.get(), POLLIN, 0};
            // The quiet limit also ends the wait when another process still holds the stream open
            // and its end never comes.
            if (poll(&p, 1, drain_quiet_ms) <= 0 || s->take(SIZE_MAX) < 0) break;
        }
    }
}

void DoorProgram::kill_now() {
    const pid_t pid = pid_.load();
    // poll_exit() comes first because the number of a child already waited for may belong to
    // another process by now.
    if (pid > 0 && poll_exit() < 0) {
        kill(pid, SIGKILL);
        int st = 0;
        // For a traced program the tracer sees the death and sets status_ itself.
        if (!traced_ && waitpid(pid, &st, 0) == pid) status_ = st;
    }
    // Joined even when the program had already ended: the thread uses this object's members, and
    // destroying a joinable std::thread ends the process.
    if (tracer_.joinable()) tracer_.join();
}

}  // namespace door_program
