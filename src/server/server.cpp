// SPDX-License-Identifier: MIT
#include "server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "pc/bios/cp437.h"
#include "pc/dos/inherit.h"
#include "pc/dos/node_lock.h"
#include "pc/host/report.h"
#include "server/cidr.h"
#include "server/node_files.h"
#include "server/rlogin.h"
#include "server/serve_options.h"
#include "server/telnet_probe.h"
#include "server/service_user.h"
#include "server/ssh_link.h"
#include "server/systemd.h"
#include "server/web.h"
#include "server/web_visitor.h"
#include "pc/board/options.h"
#include "pc/host/command_line.h"

namespace server {

namespace {

constexpr int max_pending = 32;            // rlogin handshakes and telnet terminals asked at once
constexpr size_t probe_peek_bytes = 256;   // far more than a terminal's answers
constexpr int handshake_timeout_s = 10;
constexpr int bridge_linger_s = 10;          // after its door: the caller hears the exit status
constexpr int overtime_margin_s = 120;     // past a call's minutes before the server steps in
constexpr int kill_after_term_s = 10;
constexpr int shutdown_grace_s = 60;       // after SIGTERM, each call gets this long to say goodbye
constexpr int max_accepts_per_wake = 64;
constexpr int door_socket_fd = 3;
constexpr int listen_backlog = 64;
constexpr int poll_max_ms = 1000;
constexpr size_t source_chars = 64;
constexpr size_t log_line_chars = 1024;
constexpr size_t arg_chars = 8192;  // the log path may be long
constexpr size_t path_chars = 4096;
constexpr int max_door_args = 10;
constexpr int broken_node_rest_s = 60;     // a node that could not be set up is left alone this long
constexpr int accept_pause_ms = 500;       // no accept at all this long after one failed for want of room
constexpr int log_window_s = 10;           // a repeated line is shown this often at most...
constexpr int log_lines_per_window = 5;    // ...this many times
constexpr int log_kinds = 16;
// Descriptors the server holds whatever it does: the standard three, the
// log, the signal pipe, two listeners, the web front's socket, and a node
// directory and a drop file being written; then a socket per handshake and
// an SSH bridge's line, and a lock, a socket on its way to its door and an
// SSH bridge's control socket for each node.
constexpr rlim_t fixed_fds = 11;
constexpr rlim_t fds_per_node = 3;
constexpr const char* node_env_name = "QUORVATH_NODE";
constexpr char rlogin_ack = '\0';
constexpr const char* busy_text = "\r\nAll nodes are busy, call again later.\r\n";
constexpr const char* no_name_text = "\r\nNo user name was given.\r\n";
constexpr const char* cannot_start_text = "\r\nThe game cannot start just now, call again later.\r\n";
constexpr const char* per_source_text = "\r\nToo many calls from your address at once, call again later.\r\n";

enum class CallKind { telnet, rlogin, ssh, web };

constexpr int max_listeners = max_passed_sockets + 3;  // and --listen, --rlogin, --ssh
// WebSockets the web front holds at once: one a node, and some over to be
// told the nodes are busy.
constexpr int web_visitors_over_nodes = 16;

struct Listener {
    int fd = -1;
    CallKind kind = CallKind::telnet;
    char where[source_chars] = {};  // the address it is bound to, for the log
    bool from_systemd = false;
};

const char* kind_name(CallKind k) {
    return k == CallKind::telnet ? "telnet" : k == CallKind::rlogin ? "rlogin" : k == CallKind::ssh ? "ssh" : "web";
}

struct Node {
    pid_t pid = 0;
    int lock_fd = -1;        // this server's claim on the node, held until its door has ended
    time_t rest_until = 0;   // a node that could not be set up is skipped until then
    CallKind kind = CallKind::telnet;
    char source[source_chars] = {};
    char address[source_chars] = {};  // the source without its port
    char name[caller_name_chars + 1] = {};
    time_t deadline = 0;   // the server steps in at this moment
    int warnings = 0;      // 1: SIGTERM sent, 2: SIGKILL sent
    bool overtime = false;
    // An SSH call: its bridge holds the node until it has told the caller
    // how the door ended.
    pid_t bridge = 0;
    int control = -1;
    char key[ssh_fingerprint_chars] = {};
};

// A connection not yet given to a door: an rlogin handshake being read,
// a telnet caller's terminal being asked what it is, or an SSH handshake
// in its bridge, whose control socket is then `fd`.
struct Pending {
    int fd = -1;
    CallKind kind = CallKind::rlogin;
    char source[source_chars] = {};
    char address[source_chars] = {};
    time_t deadline = 0;
    RloginHandshake hs;
    TelnetProbe probe;
    long long probe_deadline_ms = 0;
    SshBridge bridge;
};

ServeOptions opts;
const char* door_path = nullptr;
char log_path[path_chars];  // absolute, so SIGHUP reopens the same file after the chdir
char host_key_path[path_chars];
char ssh_helper[ssh_helper_path_chars];  // quorvath-ssh: host keys, and each call's bridge
int log_fd = -1;
Listener listeners[max_listeners];
int listener_count = 0;
int signal_pipe[2] = {-1, -1};
Node nodes[max_nodes + 1];  // 1 to opts.nodes
Pending pending[max_pending];
volatile sig_atomic_t got_term = 0;
volatile sig_atomic_t got_hup = 0;
volatile sig_atomic_t got_chld = 0;
bool shutting_down = false;
time_t shutdown_deadline = 0;
bool use_syslog = false;
long long accept_paused_until_ms = 0;
// The web front (--http): its process, and the socket it passes visitors on.
int web_listen_fd = -1;
int web_control_fd = -1;
pid_t web_pid = 0;
char web_files[4096];
char web_front[4096];  // the front's program, beside this one
char web_where[source_chars];

// A line that can come again and again (a refused caller, a full
// descriptor table) is shown a few times a window; the rest are counted
// and the count logged when the window is over.
struct Repeated {
    const char* kind = nullptr;
    time_t window_start = 0;
    int shown = 0;
    long dropped = 0;
};
Repeated repeated[log_kinds];

long long now_ms() {
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void on_signal(int sig) {
    if (sig == SIGCHLD) got_chld = 1;
    else if (sig == SIGHUP) got_hup = 1;
    else got_term = 1;
    const int saved = errno;
    const char b = 1;
    const ssize_t n = write(signal_pipe[1], &b, 1);
    (void)n;
    errno = saved;
}

// One line, written with one write, so lines of several servers sharing
// a log never mix; or one syslog record at `priority`.
void vlog(int priority, const char* format, va_list ap) {
    char line[log_line_chars];
    if (use_syslog) {
        vsnprintf(line, sizeof line, format, ap);
        syslog(priority, "%s", line);
        return;
    }
    const time_t now = time(nullptr);
    tm local {};
    localtime_r(&now, &local);
    size_t len = strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S ", &local);
    const int n = vsnprintf(line + len, sizeof line - len - 1, format, ap);
    if (n > 0) len += static_cast<size_t>(n) < sizeof line - len - 1 ? static_cast<size_t>(n) : sizeof line - len - 2;
    line[len++] = '\n';
    const int fd = log_fd >= 0 ? log_fd : STDERR_FILENO;
    const ssize_t w = write(fd, line, len);
    (void)w;
}

void log_line(int priority, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vlog(priority, format, ap);
    va_end(ap);
}

Repeated& repeated_kind(const char* kind) {
    for (Repeated& r : repeated)
        if (r.kind == kind) return r;
    for (Repeated& r : repeated)
        if (!r.kind) {
            r.kind = kind;
            return r;
        }
    return repeated[log_kinds - 1];  // more kinds than the table: the last one counts for all of them
}

void log_dropped(Repeated& r) {
    if (r.dropped > 0)
        log_line(LOG_NOTICE, "%ld more lines like \"%s\" in %d s not logged", r.dropped, r.kind, log_window_s);
    r.dropped = 0;
}

// `kind` names the line in the count of those dropped; `per_window` lines
// of it are shown a window.
void vlog_repeated(int priority, const char* kind, int per_window, const char* format, va_list ap) {
    Repeated& r = repeated_kind(kind);
    const time_t now = time(nullptr);
    if (now - r.window_start >= log_window_s) {
        log_dropped(r);
        r.window_start = now;
        r.shown = 0;
    }
    if (r.shown >= per_window) {
        ++r.dropped;
        return;
    }
    ++r.shown;
    vlog(priority, format, ap);
}

void log_repeated(int priority, const char* kind, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vlog_repeated(priority, kind, log_lines_per_window, format, ap);
    va_end(ap);
}

// A state that lasts (descriptors run out): said once a window.
void log_once_a_window(int priority, const char* kind, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vlog_repeated(priority, kind, 1, format, ap);
    va_end(ap);
}

// The counts of windows that are over, so a flood that stops is still told.
void log_dropped_counts(time_t now) {
    for (Repeated& r : repeated)
        if (r.kind && r.dropped > 0 && now - r.window_start >= log_window_s) log_dropped(r);
}

// A path the sysop gave, made absolute so that it still holds after the chdir.
void absolute_path(const char* path, char (&out)[path_chars]) {
    char cwd[path_chars / 2];
    if (path[0] == '/' || !getcwd(cwd, sizeof cwd)) std::snprintf(out, sizeof out, "%s", path);
    else std::snprintf(out, sizeof out, "%s/%s", cwd, path);
}

bool open_log() {
    if (!opts.log) return true;
    int facility = 0;
    // "syslog" or "syslog:localN", as the door reads it.
    if (pc::syslog_facility(opts.log, facility)) {
        if (!use_syslog) openlog("quorvath-serve", LOG_PID | LOG_NDELAY, facility);
        use_syslog = true;
        return true;
    }
    if (!log_path[0]) absolute_path(opts.log, log_path);
    const int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        std::fprintf(stderr, "quorvath serve: cannot open the log %s: %s\n", opts.log, std::strerror(errno));
        return false;
    }
    if (log_fd >= 0) close(log_fd);
    log_fd = fd;
    return true;
}

void describe(const sockaddr_storage& ss, char* out, size_t n) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
        std::snprintf(out, n, "%s:%u", host, port);
    } else if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
        std::snprintf(out, n, "[%s]:%u", host, port);
    } else {
        std::snprintf(out, n, "?");
    }
}

// Where a listening socket is bound, as the log and standard error name it.
void describe_bound(int fd, char* out, size_t n) {
    sockaddr_storage bound {};
    socklen_t len = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    describe(bound, out, n);
}

// Standard error always gets where the server listens (a port of 0 picks
// one); the log gets it once it is open.
void add_listener(int fd, CallKind kind, bool from_systemd) {
    Listener& l = listeners[listener_count++];
    l.fd = fd;
    l.kind = kind;
    l.from_systemd = from_systemd;
    describe_bound(fd, l.where, sizeof l.where);
    std::fprintf(stderr, "quorvath serve: %s callers on %s%s\n", kind_name(kind), l.where,
                 from_systemd ? " (from systemd)" : "");
}

int open_listener(const char* address) {
    char host[host_chars], port[port_chars], why[address_why_chars];
    split_address(address, host, sizeof host, port, sizeof port, why, sizeof why);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host, port, &hints, &found);
    if (rc != 0) {
        std::fprintf(stderr, "quorvath serve: cannot listen on %s: %s\n", address, gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    int err = 0;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, listen_backlog) != 0) {
            err = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        std::fprintf(stderr, "quorvath serve: cannot listen on %s: %s\n", address, std::strerror(err));
        return -1;
    }
    return fd;
}

long long monotonic_ms() {
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void send_now(int fd, const void* bytes, size_t n) {
    const ssize_t sent = send(fd, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)sent;
}

void say_and_close(int fd, const char* text) {
    if (text) {
        const ssize_t n = send(fd, text, std::strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)n;
    }
    close(fd);
}

// The address of a source "HOST:PORT" or "[HOST]:PORT", for the share of
// one source.
void address_of(const sockaddr_storage& ss, char* out, size_t n) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (ss.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, host, sizeof host);
    else if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, host, sizeof host);
    std::snprintf(out, n, "%s", host);
}

bool node_held(const Node& n) { return n.pid != 0 || n.bridge != 0; }

// Nodes held and handshakes in progress for one address.
int calls_from(const char* address) {
    int n = 0;
    for (int i = 1; i <= opts.nodes; ++i)
        if (node_held(nodes[i]) && std::strcmp(nodes[i].address, address) == 0) ++n;
    for (const Pending& p : pending)
        if (p.fd >= 0 && std::strcmp(p.address, address) == 0) ++n;
    return n;
}

// Descriptors or memory ran out: taking more would fail the same way
// at once, so the listeners rest a moment.
bool out_of_room(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

enum class Claim { taken, busy, broken, no_room };

// A node that could not be set up: said once, with why, then skipped for
// a while so one bad directory does not turn every caller away. Running
// out of descriptors or memory is no fault of the node: it is not rested,
// and no other node is tried for this caller.
Claim rest_node(int node, const char* what) {
    const int err = errno;
    if (out_of_room(err)) {
        log_repeated(LOG_ERR, "node not set up", "node=%d not set up: cannot %s: %s", node, what, std::strerror(err));
        accept_paused_until_ms = now_ms() + accept_pause_ms;
        return Claim::no_room;
    }
    nodes[node].rest_until = time(nullptr) + broken_node_rest_s;
    log_line(LOG_ERR, "node=%d skipped for %d s: cannot %s: %s", node, broken_node_rest_s, what, std::strerror(err));
    return Claim::broken;
}

// Takes the node for a call: this server's claim byte (no other server is
// choosing it), the call byte free (no door of anyone's is on it), and its
// drop file written. On `taken` the claim stays in the node's lock_fd.
Claim claim_node(int node, CallKind kind, const char* name, bool ansi) {
    Node& n = nodes[node];
    if (!node_dir_make(AT_FDCWD, node)) {
        return rest_node(node, "make the node directory");
    }
    char dir[16];
    node_dir_name(node, dir, sizeof dir);
    const int dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int lock_fd = dir_fd >= 0 ? pc::node_lock_open(dir_fd) : -1;
    const int err = errno;
    if (dir_fd >= 0) close(dir_fd);
    if (lock_fd < 0) {
        errno = err;
        return rest_node(node, "open the node's lock");
    }
    if (!pc::node_lock_try(lock_fd, pc::node_lock_claim_byte) ||
        !pc::node_lock_free(lock_fd, pc::node_lock_call_byte)) {
        close(lock_fd);
        return Claim::busy;
    }
    // The last call's note (its caller's name) must not pass for this one's.
    if (ftruncate(lock_fd, 0) != 0) {
        const int trunc_err = errno;
        close(lock_fd);
        errno = trunc_err;
        return rest_node(node, "clear the node's lock file");
    }
    const bool written = kind == CallKind::telnet || kind == CallKind::web
                             ? write_generic_sys(AT_FDCWD, node, opts.minutes)
                             : write_door32_sys(AT_FDCWD, node, door_socket_fd, opts.minutes, name, ansi);
    if (!written) {
        const int write_err = errno;
        close(lock_fd);
        errno = write_err;
        return rest_node(node, "write the drop file");
    }
    n.lock_fd = lock_fd;
    return Claim::taken;
}

// The first node free for a call, claimed, with its drop file written; 0
// when none is, with `all_broken` set when no node could be set up at all.
int take_node(CallKind kind, const char* name, bool ansi, bool& all_broken) {
    const time_t now = time(nullptr);
    all_broken = true;
    for (int i = 1; i <= opts.nodes; ++i) {
        if (node_held(nodes[i])) {
            all_broken = false;
            continue;
        }
        if (nodes[i].rest_until > now) continue;
        const Claim c = claim_node(i, kind, name, ansi);
        if (c == Claim::taken) return i;
        if (c == Claim::no_room) return 0;
        if (c == Claim::busy) all_broken = false;
    }
    return 0;
}

// The one zero byte that tells an rlogin client its handshake was taken.
void ack_handshake(int fd) {
    const char ack = rlogin_ack;
    const ssize_t n = send(fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)n;
}

int running_calls() {
    int n = 0;
    for (int i = 1; i <= opts.nodes; ++i)
        if (node_held(nodes[i])) ++n;
    return n;
}

bool allowed(const sockaddr_storage& ss) {
    for (int i = 0; i < opts.allow_count; ++i)
        if (cidr_match(opts.allow[i], ss)) return true;
    return false;
}

// The door's command line. The socket is descriptor 3 in the door; a
// caller's name never appears here, only in the drop file. A telnet
// caller whose terminal answered as ANSI goes straight in.
int door_args(int node, CallKind kind, bool ansi, const char* charset, char (&storage)[arg_chars],
              char* (&argv)[max_door_args]) {
    char node_dir[16];
    node_dir_name(node, node_dir, sizeof node_dir);
    int argc = 0;
    size_t used = 0;
    auto add = [&](const char* format, const char* value) {
        char* at = storage + used;
        const int n = std::snprintf(at, sizeof storage - used, format, value);
        used += static_cast<size_t>(n) + 1;
        argv[argc++] = at;
    };
    add("%s", door_path);
    add("%s", "--console=off");
    add("--dir=%s", opts.dir);
    // The door's own lines (the name a telnet caller gave, how the call
    // ended) go to the server's log beside the server's.
    if (opts.log) add("--log=%s", use_syslog ? opts.log : log_path);
    if (charset) add("--charset=%s", charset);
    // A browser's page speaks no telnet.
    if (kind == CallKind::telnet || kind == CallKind::web) {
        add("%s", "--line=fd:3");
        if (kind == CallKind::telnet) add("%s", "--telnet");
        if (ansi) add("%s", "--ansi=on");
        add("%s/GENERIC.SYS", node_dir);
    } else {
        add("%s/DOOR32.SYS", node_dir);
    }
    argv[argc] = nullptr;
    return argc;
}

void exec_door(int sock, char** argv, int node) {
    setsid();
    signal(SIGPIPE, SIG_DFL);
    // A request to end that comes before the door is ready waits for it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_SETMASK, &set, nullptr);
    if (sock == door_socket_fd) {
        fcntl(sock, F_SETFD, 0);
    } else if (dup2(sock, door_socket_fd) < 0) {
        _exit(127);
    }
    // Boards hand over blocking sockets; the door never changes their flags.
    const int flags = fcntl(door_socket_fd, F_GETFL);
    if (flags >= 0) fcntl(door_socket_fd, F_SETFL, flags & ~O_NONBLOCK);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        if (null_fd > door_socket_fd) close(null_fd);
    }
    if (log_fd >= 0) dup2(log_fd, STDERR_FILENO);
    pc::close_descriptors_from(door_socket_fd + 1);
    // The door logs the node it runs on; a GENERIC.SYS has no line for it.
    char node_text[16];
    std::snprintf(node_text, sizeof node_text, "%d", node);
    setenv(node_env_name, node_text, 1);
    execv(argv[0], argv);
    _exit(127);
}

// The caller's name as the log shows it: "-" until it is known.
struct LogName {
    explicit LogName(const char* name) {
        if (!name[0]) std::snprintf(text, sizeof text, "-");
        else name_for_log(name, text, sizeof text);
    }
    char text[caller_name_chars * pc::cp437::max_utf8_bytes + 1];
};

// The node the call got, or 0 when the caller was told there is none.
int start_call(int fd, CallKind kind, const char* source, const char* address, const char* name, bool ansi,
               const char* charset) {
    const LogName shown(name);
    bool all_broken = false;
    const int node = take_node(kind, name, ansi, all_broken);
    if (!node) {
        if (all_broken) {
            log_repeated(LOG_ERR, "no node can be used",
                         "source=%s node=- kind=%s name=%s ended=not started: no node can be used", source,
                         kind_name(kind), shown.text);
        } else {
            log_repeated(LOG_INFO, "all nodes busy", "source=%s node=- kind=%s name=%s ended=all nodes busy", source,
                         kind_name(kind), shown.text);
        }
        if (kind == CallKind::rlogin) ack_handshake(fd);
        say_and_close(fd, all_broken ? cannot_start_text : busy_text);
        return 0;
    }
    Node& n = nodes[node];
    char storage[arg_chars];
    char* argv[max_door_args];
    door_args(node, kind, ansi, charset, storage, argv);
    if (kind == CallKind::rlogin) ack_handshake(fd);
    const pid_t pid = fork();
    if (pid == 0) exec_door(fd, argv, node);
    if (pid < 0) {
        log_line(LOG_ERR, "source=%s node=%d kind=%s name=%s ended=not started: %s", source, node, kind_name(kind),
                 shown.text, std::strerror(errno));
        close(n.lock_fd);
        n.lock_fd = -1;
        say_and_close(fd, cannot_start_text);
        return 0;
    }
    close(fd);
    n.pid = pid;
    n.kind = kind;
    n.warnings = 0;
    n.overtime = false;
    std::snprintf(n.source, sizeof n.source, "%s", source);
    std::snprintf(n.address, sizeof n.address, "%s", address);
    std::snprintf(n.name, sizeof n.name, "%s", name);
    n.deadline = time(nullptr) + static_cast<time_t>(opts.minutes) * 60 + overtime_margin_s;
    log_line(LOG_INFO, "source=%s node=%d kind=%s name=%s pid=%d started", source, node, kind_name(kind), shown.text,
             static_cast<int>(pid));
    return node;
}

// An SSH handshake that ends without a call takes its bridge with it.
void close_pending(Pending& p) {
    if (p.fd >= 0) close(p.fd);
    p.fd = -1;
    if (p.kind != CallKind::ssh) return;
    if (p.bridge.door >= 0) close(p.bridge.door);
    if (p.bridge.pid > 0) kill(p.bridge.pid, SIGKILL);
    p.bridge = SshBridge{};
}

Pending* free_pending() {
    for (Pending& p : pending)
        if (p.fd < 0) return &p;
    return nullptr;
}

// An SSH connection gets its bridge at once; the handshake is the bridge's.
void accept_ssh(int fd, const char* source, const char* address) {
    Pending* slot = free_pending();
    if (!slot) {
        log_repeated(LOG_NOTICE, "too many handshakes",
                     "source=%s node=- kind=ssh name=- ended=refused: too many handshakes at once", source);
        close(fd);
        return;
    }
    if (!ssh_bridge_start(ssh_helper, fd, opts.ssh_open, opts.host_key ? host_key_path : nullptr, slot->bridge)) {
        log_line(LOG_ERR, "source=%s node=- kind=ssh name=- ended=not started: %s", source, std::strerror(errno));
        return;
    }
    slot->fd = slot->bridge.control;
    slot->kind = CallKind::ssh;
    std::snprintf(slot->source, sizeof slot->source, "%s", source);
    std::snprintf(slot->address, sizeof slot->address, "%s", address);
    slot->deadline = time(nullptr) + ssh_handshake_timeout_s;
}

// The request goes out at once; the door starts when the terminal has
// answered, or after telnet_probe_ms. With every slot taken the caller
// goes in unasked, as a terminal that does not answer would.
void begin_probe(int fd, const char* source, const char* address) {
    Pending* slot = free_pending();
    if (!slot) {
        start_call(fd, CallKind::telnet, source, address, "", false, opts.charset);
        return;
    }
    send_now(fd, telnet_probe_request, telnet_probe_request_size);
    slot->fd = fd;
    slot->kind = CallKind::telnet;
    std::snprintf(slot->source, sizeof slot->source, "%s", source);
    std::snprintf(slot->address, sizeof slot->address, "%s", address);
    slot->probe_deadline_ms = monotonic_ms() + telnet_probe_ms;
    telnet_probe_reset(slot->probe);
}

// The door starts with what the terminal told; what a terminal that did
// not answer showed of the request is wiped first.
void end_probe(Pending& p) {
    const bool ansi = telnet_probe_ansi(p.probe);
    if (!p.probe.cursor_answered) send_now(p.fd, telnet_probe_wipe, sizeof telnet_probe_wipe - 1);
    const int fd = p.fd;
    p.fd = -1;
    start_call(fd, CallKind::telnet, p.source, p.address, "", ansi, opts.charset);
}

// A source holding its share of nodes already is told so and closed.
bool over_per_source(int fd, CallKind kind, const char* source, const char* address) {
    if (calls_from(address) < opts.per_source) return false;
    log_repeated(LOG_NOTICE, "too many calls from one address",
                 "source=%s node=- kind=%s name=- ended=refused: %d calls from this address at once", source,
                 kind_name(kind), opts.per_source);
    if (kind == CallKind::rlogin) ack_handshake(fd);
    say_and_close(fd, per_source_text);
    return true;
}

void accept_on(int listener, CallKind kind) {
    for (int i = 0; i < max_accepts_per_wake; ++i) {
        sockaddr_storage ss {};
        socklen_t len = sizeof ss;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (out_of_room(errno)) {
                accept_paused_until_ms = now_ms() + accept_pause_ms;
                log_once_a_window(LOG_ERR, "cannot take a connection",
                                  "cannot take a connection: %s; no calls taken for %d ms", std::strerror(errno),
                                  accept_pause_ms);
            }
            return;
        }
        char source[source_chars], address[source_chars];
        describe(ss, source, sizeof source);
        address_of(ss, address, sizeof address);
        if (kind == CallKind::rlogin && !allowed(ss)) {
            // A board vouches for its caller's name: only the boards the
            // sysop named may do that.
            log_repeated(LOG_NOTICE, "not an allowed source",
                         "source=%s node=- kind=rlogin name=- ended=refused: not an allowed source", source);
            close(fd);
            continue;
        }
        if (over_per_source(fd, kind, source, address)) continue;
        if (kind == CallKind::telnet) {
            begin_probe(fd, source, address);
            continue;
        }
        if (kind == CallKind::ssh) {
            accept_ssh(fd, source, address);
            continue;
        }
        Pending* slot = free_pending();
        if (!slot) {
            log_repeated(LOG_NOTICE, "too many handshakes",
                         "source=%s node=- kind=rlogin name=- ended=refused: too many handshakes at once", source);
            close(fd);
            continue;
        }
        slot->fd = fd;
        slot->kind = CallKind::rlogin;
        std::snprintf(slot->source, sizeof slot->source, "%s", source);
        std::snprintf(slot->address, sizeof slot->address, "%s", address);
        slot->deadline = time(nullptr) + handshake_timeout_s;
        rlogin_reset(slot->hs);
    }
}

void end_pending(Pending& p, const char* why, const char* text) {
    log_repeated(LOG_NOTICE, why, "source=%s node=- kind=%s name=- ended=%s", p.source, kind_name(p.kind), why);
    if (text) {
        ack_handshake(p.fd);
        say_and_close(p.fd, text);
        p.fd = -1;
        return;
    }
    close_pending(p);
}

// Takes the terminal's answers from the front of what the caller sent;
// the caller's own typing stays in the socket for the door.
void read_probe(Pending& p) {
    uint8_t buf[probe_peek_bytes];
    const ssize_t got = recv(p.fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
        end_pending(p, "closed before the door started", nullptr);
        return;
    }
    size_t used = 0;
    ProbeAnswer answer;
    const ProbeState state = telnet_probe_feed(p.probe, buf, static_cast<size_t>(got), used, answer);
    if (used > 0) {
        const ssize_t taken = recv(p.fd, buf, used, MSG_DONTWAIT);
        (void)taken;
    }
    if (answer.length > 0) send_now(p.fd, answer.bytes, answer.length);
    if (state == ProbeState::done) end_probe(p);
}

// The terminal's time is up: the client gets as long again to confirm the
// options given back, and then the door starts whatever came.
void probe_time_up(Pending& p, long long now_ms) {
    if (p.probe.closing) {
        end_probe(p);
        return;
    }
    ProbeAnswer answer;
    const ProbeState state = telnet_probe_time_up(p.probe, answer);
    if (answer.length > 0) send_now(p.fd, answer.bytes, answer.length);
    if (state == ProbeState::done) end_probe(p);
    else p.probe_deadline_ms = now_ms + telnet_probe_ms;
}

void read_handshake(Pending& p) {
    if (p.kind == CallKind::telnet) {
        read_probe(p);
        return;
    }
    // Peek, then take only the handshake's bytes: whatever the client sent
    // after it stays in the socket for the door.
    char buf[rlogin_max_bytes];
    const size_t room = rlogin_max_bytes - p.hs.length;
    const ssize_t got = recv(p.fd, buf, room ? room : 1, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
        end_pending(p, "closed during the handshake", nullptr);
        return;
    }
    size_t used = 0;
    const RloginState state = rlogin_feed(p.hs, buf, static_cast<size_t>(got), used);
    if (used > 0) {
        const ssize_t taken = recv(p.fd, buf, used, MSG_DONTWAIT);
        (void)taken;
    }
    if (state == RloginState::need_more) return;
    if (state == RloginState::bad) {
        end_pending(p, "refused: not an rlogin handshake", nullptr);
        return;
    }
    char name[caller_name_chars + 1];
    if (clean_caller_name(p.hs.server_user, name) == 0) {
        end_pending(p, "refused: no user name", no_name_text);
        return;
    }
    rlogin_name_upper(name);
    // The slot is free before the call is counted on its node.
    const int fd = p.fd;
    p.fd = -1;
    start_call(fd, CallKind::rlogin, p.source, p.address, name, rlogin_terminal_is_ansi(p.hs.terminal), opts.charset);
}

// The bridge's caller is in: a node and a door for it, as for a board's
// rlogin caller (the name is the log-in's, ANSI is on), on the bridge's
// line. A caller turned away reads why there, as a telnet caller would.
void read_ssh_hello(Pending& p) {
    SshHello hello;
    const int got = ssh_read_hello(p.fd, hello);
    if (got == 0) return;
    if (got < 0) {
        end_pending(p, "refused: no log-in", nullptr);
        return;
    }
    const SshBridge bridge = p.bridge;
    p.bridge = SshBridge{};
    p.fd = -1;  // the slot is free before the call is counted on its node
    const int node = start_call(bridge.door, CallKind::ssh, p.source, p.address, hello.name, true,
                                hello.utf8 ? "utf8" : "cp437");
    if (!node) {
        ssh_send_exit(bridge.control, 1);
        close(bridge.control);
        return;
    }
    Node& n = nodes[node];
    n.bridge = bridge.pid;
    n.control = bridge.control;
    std::snprintf(n.key, sizeof n.key, "%s", hello.key[0] ? hello.key : "-");
}

void reap_doors() {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        if (pid == web_pid) {
            web_pid = 0;
            if (!shutting_down) log_line(LOG_ERR, "the web front ended (status %d): no more web callers", status);
        }
        // A bridge gone during its handshake: its number may soon be another process's.
        for (Pending& p : pending)
            if (p.fd >= 0 && p.kind == CallKind::ssh && p.bridge.pid == pid) p.bridge.pid = 0;
        for (int i = 1; i <= opts.nodes; ++i) {
            Node& n = nodes[i];
            if (n.bridge == pid) n.bridge = 0;
            if (n.pid != pid) continue;
            char how[96];
            if (WIFEXITED(status))
                std::snprintf(how, sizeof how, "exit %d", WEXITSTATUS(status));
            else
                std::snprintf(how, sizeof how, "signal %d", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            // A telnet caller's name is the door's to learn: it leaves it
            // in the node's lock file.
            char noted[caller_name_chars * 2 + 1];
            if (!n.name[0] && n.lock_fd >= 0 && pc::node_lock_read_note(n.lock_fd, noted, sizeof noted) > 0)
                clean_caller_name(noted, n.name);
            const LogName shown(n.name);
            char key[ssh_fingerprint_chars + 8] = "";
            if (n.kind == CallKind::ssh) std::snprintf(key, sizeof key, " key=%s", n.key);
            log_line(LOG_INFO, "source=%s node=%d kind=%s name=%s%s pid=%d ended=%s%s", n.source, i,
                     kind_name(n.kind), shown.text, key, static_cast<int>(pid), how,
                     n.overtime ? " (ended by the server: past its time)" : "");
            if (n.control >= 0) {
                ssh_send_exit(n.control, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                close(n.control);
            }
            // The claim goes only now: a door that outlived its caller still
            // holds its node.
            if (n.lock_fd >= 0) close(n.lock_fd);
            const pid_t bridge = n.bridge;
            n = Node{};
            n.bridge = bridge;
            n.deadline = time(nullptr) + bridge_linger_s;
        }
    }
}

void begin_shutdown() {
    shutting_down = true;
    notify("STOPPING=1");
    for (int i = 0; i < listener_count; ++i) close(listeners[i].fd);
    listener_count = 0;
    // The front takes no more visitors; those on a node hear the farewell.
    if (web_control_fd >= 0) close(web_control_fd);
    web_control_fd = -1;
    for (Pending& p : pending)
        if (p.fd >= 0) end_pending(p, "server stopping", nullptr);
    const time_t now = time(nullptr);
    shutdown_deadline = now + shutdown_grace_s;
    for (int i = 1; i <= opts.nodes; ++i) {
        Node& n = nodes[i];
        if (n.pid == 0) continue;
        kill(n.pid, SIGUSR1);  // the door sends its caller back with the sysop's farewell
        if (n.deadline > shutdown_deadline) n.deadline = shutdown_deadline;
    }
    log_line(LOG_INFO, "stopping: %d call(s) asked to end", running_calls());
}

void check_deadlines(time_t now) {
    for (int i = 1; i <= opts.nodes; ++i) {
        Node& n = nodes[i];
        if (!node_held(n) || now < n.deadline) continue;
        if (n.pid == 0) {
            log_line(LOG_ERR, "node=%d bridge pid=%d did not end after its door: SIGKILL", i,
                     static_cast<int>(n.bridge));
            kill(n.bridge, SIGKILL);
            n.deadline = now + kill_after_term_s;
            continue;
        }
        if (n.warnings == 0) {
            log_line(LOG_ERR, "node=%d pid=%d ran past its time: SIGTERM", i, static_cast<int>(n.pid));
            kill(n.pid, SIGTERM);
            n.overtime = true;
            n.warnings = 1;
            n.deadline = now + kill_after_term_s;
        } else if (n.warnings == 1) {
            log_line(LOG_ERR, "node=%d pid=%d did not end: SIGKILL", i, static_cast<int>(n.pid));
            kill(n.pid, SIGKILL);
            n.warnings = 2;
            n.deadline = now + kill_after_term_s;
        }
    }
    const long long now_ms = monotonic_ms();
    for (Pending& p : pending) {
        if (p.fd < 0) continue;
        if (p.kind == CallKind::telnet) {
            if (now_ms >= p.probe_deadline_ms) probe_time_up(p, now_ms);
        } else if (now >= p.deadline) {
            end_pending(p, "refused: the handshake timed out", nullptr);
        }
    }
}

int next_timeout_ms(time_t now) {
    time_t next = now + poll_max_ms / 1000;
    for (int i = 1; i <= opts.nodes; ++i)
        if (node_held(nodes[i]) && nodes[i].warnings < 2 && nodes[i].deadline < next) next = nodes[i].deadline;
    for (const Pending& p : pending)
        if (p.fd >= 0 && p.kind != CallKind::telnet && p.deadline < next) next = p.deadline;
    int wait_ms = next <= now ? 0 : static_cast<int>(next - now) * 1000;
    const long long now_ms = monotonic_ms();
    for (const Pending& p : pending) {
        if (p.fd < 0 || p.kind != CallKind::telnet) continue;
        const long long left = p.probe_deadline_ms - now_ms;
        if (left < wait_ms) wait_ms = left < 0 ? 0 : static_cast<int>(left);
    }
    return wait_ms;
}

// Enough descriptors for every node and handshake: the soft limit is
// raised as far as the hard one lets it, and a limit still too low is said
// at the start rather than found at the busiest hour.
void raise_descriptor_limit() {
    const rlim_t need = fixed_fds + 2 * max_pending + fds_per_node * static_cast<rlim_t>(opts.nodes);
    rlimit lim {};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= need) return;
    const rlim_t wanted = lim.rlim_max < need ? lim.rlim_max : need;
    if (wanted > lim.rlim_cur) {
        lim.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) getrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur >= need) return;
    std::fprintf(stderr,
                 "quorvath serve: the descriptor limit %llu is below the %llu that --nodes=%d needs; "
                 "callers beyond it wait\n",
                 static_cast<unsigned long long>(lim.rlim_cur), static_cast<unsigned long long>(need), opts.nodes);
    log_line(LOG_ERR, "the descriptor limit %llu is below the %llu that --nodes=%d needs",
             static_cast<unsigned long long>(lim.rlim_cur), static_cast<unsigned long long>(need), opts.nodes);
}

bool install_signals() {
    if (pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    constexpr int caught[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP};
    for (const int sig : caught)
        if (sigaction(sig, &sa, nullptr) != 0) return false;
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// The ports: those systemd passed, then --listen's and --rlogin's.
bool open_listeners(const PassedSocket* passed, int passed_count) {
    for (int i = 0; i < passed_count; ++i)
        add_listener(passed[i].fd,
                     passed[i].kind == PassedKind::rlogin ? CallKind::rlogin
                     : passed[i].kind == PassedKind::ssh  ? CallKind::ssh
                                                          : CallKind::telnet,
                     true);
    const char* wanted[] = {opts.listen, opts.rlogin, opts.ssh};
    const CallKind kinds[] = {CallKind::telnet, CallKind::rlogin, CallKind::ssh};
    for (int k = 0; k < 3; ++k) {
        if (!wanted[k]) continue;
        const int fd = open_listener(wanted[k]);
        if (fd < 0) return false;
        add_listener(fd, kinds[k], false);
    }
    return true;
}

bool takes(CallKind kind) {
    for (int i = 0; i < listener_count; ++i)
        if (listeners[i].kind == kind) return true;
    return false;
}

// --http: the port is taken with the others, before the server becomes its
// user; the page's folder is made absolute before the chdir.
bool open_web_listener() {
    if (!opts.http) return true;
    // The front's program stands beside the server's in the build tree;
    // installed, in the library directory.
    const char* slash = std::strrchr(door_path, '/');
    const int dir_len = slash ? static_cast<int>(slash - door_path) : 1;
    std::snprintf(web_front, sizeof web_front, "%.*s/%s", dir_len, slash ? door_path : ".", web_front_name);
    if (access(web_front, X_OK) != 0) std::snprintf(web_front, sizeof web_front, "%s", QUORVATH_WEB_FRONT);
    if (access(web_front, X_OK) != 0) {
        std::fprintf(stderr, "quorvath serve: cannot find the web front %s\n", web_front);
        return false;
    }
    if (!realpath(opts.web_files, web_files)) {
        std::fprintf(stderr, "quorvath serve: cannot use the page's folder %s: %s\n", opts.web_files,
                     std::strerror(errno));
        return false;
    }
    web_listen_fd = open_listener(opts.http);
    if (web_listen_fd < 0) return false;
    describe_bound(web_listen_fd, web_where, sizeof web_where);
    std::fprintf(stderr, "quorvath serve: web callers on %s\n", web_where);
    return true;
}

// The front runs libwebsockets' loop in a process of its own, so nothing
// it does waits in this one's.
bool start_web_front() {
    if (web_listen_fd < 0) return true;
    int control[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) return false;
    web_pid = fork();
    if (web_pid == 0) {
        // The front keeps its two sockets and standard error, nothing of the server's.
        if (log_fd >= 0) dup2(log_fd, STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);
        const int listen_copy = fcntl(web_listen_fd, F_DUPFD_CLOEXEC, web_control_child_fd + 1);
        if (listen_copy < 0 || dup2(control[1], web_control_child_fd) < 0 ||
            dup2(listen_copy, web_listen_child_fd) < 0)
            _exit(127);
        pc::close_descriptors_from(web_control_child_fd + 1);
        char visitors[16];
        std::snprintf(visitors, sizeof visitors, "%d", opts.nodes + web_visitors_over_nodes);
        char* argv[] = {web_front, web_files, visitors, const_cast<char*>(opts.http_origin), nullptr};
        execv(web_front, argv);
        _exit(127);
    }
    close(control[1]);
    close(web_listen_fd);
    web_listen_fd = -1;
    if (web_pid < 0) {
        close(control[0]);
        return false;
    }
    fcntl(control[0], F_SETFL, O_NONBLOCK);
    web_control_fd = control[0];
    return true;
}

// Each visitor the front passed, on a node like a telnet caller.
void take_web_visitors() {
    for (int i = 0; i < max_accepts_per_wake && web_control_fd >= 0; ++i) {
        sockaddr_storage ss {};
        bool ended = false;
        const int fd = web_take_visitor(web_control_fd, ss, ended);
        if (ended) {
            close(web_control_fd);
            web_control_fd = -1;
        }
        if (fd < 0) return;
        char source[source_chars], address[source_chars];
        describe(ss, source, sizeof source);
        address_of(ss, address, sizeof address);
        // A browser's terminal reads UTF-8 and ANSI.
        if (!over_per_source(fd, CallKind::web, source, address))
            start_call(fd, CallKind::web, source, address, "", true, "utf8");
    }
}

void fail_start(const char* message) { std::fprintf(stderr, "quorvath serve: %s\n", message); }

// The helper's command line for the host keys: made when missing with
// `make`, then each named on a line.
void host_key_args(bool make, char (&key_option)[path_chars + 16], const char* (&argv)[5]) {
    std::snprintf(key_option, sizeof key_option, "--host-key=%s", host_key_path);
    int argc = 0;
    argv[argc++] = ssh_helper;
    argv[argc++] = "keys";
    if (make) argv[argc++] = "--make";
    if (opts.host_key) argv[argc++] = key_option;
    argv[argc] = nullptr;
}

// The host keys in DIR (or --host-key), made on the first start by the
// helper; their fingerprints go to the log. The helper says on standard
// error what is wrong with a key.
bool start_ssh() {
    char key_option[path_chars + 16];
    const char* argv[5];
    host_key_args(true, key_option, argv);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        execv(ssh_helper, const_cast<char**>(argv));
        std::fprintf(stderr, "quorvath serve: cannot run %s: %s\n", ssh_helper, std::strerror(errno));
        _exit(1);
    }
    close(out[1]);
    std::string said;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) said.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    // Exit code 1 comes with the helper's own words on standard error.
    const bool said_why = WIFEXITED(status) && WEXITSTATUS(status) == 1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (!said_why) std::fprintf(stderr, "quorvath serve: %s failed (status %d)\n", ssh_helper, status);
        return false;
    }
    for (size_t at = 0, eol; (eol = said.find('\n', at)) != std::string::npos; at = eol + 1)
        log_line(LOG_INFO, "ssh host key %s", said.substr(at, eol - at).c_str());
    return true;
}

// --show-host-key: what a caller's client will be shown on its first call.
int show_host_keys() {
    if (opts.host_key) absolute_path(opts.host_key, host_key_path);
    if (opts.dir && chdir(opts.dir) != 0) {
        std::fprintf(stderr, "quorvath serve: cannot use the door directory %s: %s\n", opts.dir, std::strerror(errno));
        return 1;
    }
    char key_option[path_chars + 16];
    const char* argv[5];
    host_key_args(false, key_option, argv);
    execv(ssh_helper, const_cast<char**>(argv));
    std::fprintf(stderr, "quorvath serve: cannot run %s: %s\n", ssh_helper, std::strerror(errno));
    return 1;
}

// Everything from the command line to the first poll: the ports are taken
// as the user the server was started as, then it becomes the service's
// user, and only then opens the log and the door directory, as that user.
// The exit code when it cannot start, or 0.
int start(int argc, char** argv) {
    char message[512];
    PassedSocket passed[max_passed_sockets];
    const int passed_count = take_passed_sockets(passed, message, sizeof message);
    notify_begin();
    if (passed_count < 0) {
        fail_start(message);
        return 1;
    }
    if (!serve_parse(argc, argv, opts, message, sizeof message, passed_count > 0)) {
        fail_start(message);
        return pc::usage_exit_code;
    }
    if (opts.help || opts.version) {
        const std::string text = opts.help ? std::string(serve_usage_text) + "\n" + serve_help_text
                                           : std::string(pc::version_text()) + "\n";
        return pc::print_to_stdout("quorvath serve", text.c_str()) ? -1 : 1;
    }
    if (opts.show_host_key) return show_host_keys();
    if (opts.host_key) absolute_path(opts.host_key, host_key_path);
    ServiceUser user;
    if (!service_user_check(opts.user, user, message, sizeof message)) {
        fail_start(message);
        return 1;
    }
    if (!open_listeners(passed, passed_count) || !open_web_listener()) return 1;
    if (!service_user_become(user, message, sizeof message)) {
        fail_start(message);
        return 1;
    }
    if (!open_log()) return 1;
    if (user.name[0])
        log_line(LOG_INFO, "serving as user %s (uid %d, gid %d)", user.name, static_cast<int>(user.uid),
                 static_cast<int>(user.gid));
    for (int i = 0; i < listener_count; ++i)
        if (log_fd >= 0 || use_syslog)
            log_line(LOG_INFO, "%s callers on %s%s", kind_name(listeners[i].kind), listeners[i].where,
                     listeners[i].from_systemd ? " (from systemd)" : "");
    if (web_listen_fd >= 0 && (log_fd >= 0 || use_syslog)) log_line(LOG_INFO, "web callers on %s", web_where);
    if (access(opts.dir, R_OK | W_OK | X_OK) != 0 || chdir(opts.dir) != 0) {
        std::fprintf(stderr, "quorvath serve: cannot use the door directory %s: %s\n", opts.dir,
                     std::strerror(errno));
        return 1;
    }
    // The door runs in the directory the server already stands in.
    opts.dir = ".";
    if (!install_signals()) return 1;
    if (!start_web_front()) {
        fail_start("cannot start the web front");
        return 1;
    }
    raise_descriptor_limit();
    if (takes(CallKind::ssh) && !start_ssh()) return 1;
    if (takes(CallKind::rlogin) && opts.allow_count == 0)
        log_line(LOG_NOTICE, "rlogin: no --allow given, so every rlogin source is refused");
    return 0;
}

}  // namespace

int serve_main(int argc, char** argv, const char* door_program) {
    door_path = door_program;
    ssh_helper_path(door_program, ssh_helper);
    const int started = start(argc, argv);
    if (started == -1) return 0;  // the help or the version, printed
    if (started != 0) return started;
    notify("READY=1");
    for (;;) {
        // The front goes last: a farewell on its way to a browser is not cut off.
        if (shutting_down && running_calls() == 0 && web_pid == 0) break;
        pollfd fds[2 + max_listeners + max_pending];
        Pending* owners[2 + max_listeners + max_pending] = {};
        int count = 0;
        fds[count++] = {signal_pipe[0], POLLIN, 0};
        // While accepting rests, a waiting connection must not wake the loop.
        const long long rest_ms = accept_paused_until_ms - now_ms();
        const bool take_calls = rest_ms <= 0;
        const int web_slot = web_control_fd >= 0 && take_calls ? count : -1;
        if (web_slot >= 0) fds[count++] = {web_control_fd, POLLIN, 0};
        const int first_listener = count;
        const int listeners_polled = take_calls ? listener_count : 0;
        for (int i = 0; i < listeners_polled; ++i) fds[count++] = {listeners[i].fd, POLLIN, 0};
        for (Pending& p : pending) {
            if (p.fd < 0) continue;
            owners[count] = &p;
            fds[count++] = {p.fd, POLLIN, 0};
        }
        int timeout_ms = next_timeout_ms(time(nullptr));
        if (!take_calls && rest_ms < timeout_ms) timeout_ms = static_cast<int>(rest_ms);
        const int ready = poll(fds, static_cast<nfds_t>(count), timeout_ms);
        if (ready < 0 && errno != EINTR) {
            log_line(LOG_ERR, "poll failed: %s", std::strerror(errno));
            return 1;
        }
        char drain[64];
        while (read(signal_pipe[0], drain, sizeof drain) > 0) {
        }
        if (got_chld) {
            got_chld = 0;
            reap_doors();
        }
        if (got_hup) {
            got_hup = 0;
            open_log();
        }
        if (got_term && !shutting_down) begin_shutdown();
        if (ready > 0) {
            for (int i = 1; i < count; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
                if (i == web_slot) {
                    if (web_control_fd >= 0) take_web_visitors();
                    continue;
                }
                const int l = i - first_listener;
                // A shutdown begun above has closed the listeners.
                if (l >= 0 && l < listeners_polled) {
                    if (l < listener_count) accept_on(listeners[l].fd, listeners[l].kind);
                } else if (owners[i] && owners[i]->fd >= 0) {
                    if (owners[i]->kind == CallKind::ssh) read_ssh_hello(*owners[i]);
                    else read_handshake(*owners[i]);
                }
            }
        }
        check_deadlines(time(nullptr));
        log_dropped_counts(time(nullptr));
    }
    log_line(LOG_INFO, "stopped");
    return 0;
}

}  // namespace server
