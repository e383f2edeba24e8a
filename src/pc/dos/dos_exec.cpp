// SPDX-License-Identifier: MIT
#include "pc/dos/dos_exec.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/core/clock.h"
#include "pc/bios/cp437.h"
#include "pc/core/device.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_reply.h"
#include "pc/dos/inherit.h"
#include "pc/bios/keyboard.h"
#include "pc/core/machine.h"
#include "pc/core/state_reset.h"

namespace pc::dos {

namespace {

// The program's output is read and shown this much at a time, so the
// keyboard is looked at between two chunks of a flood.
constexpr size_t output_chunk_bytes = 512;
// A chunk in code page 437: never longer than the chunk plus the bytes of
// a UTF-8 sequence that broke off.
constexpr size_t shown_chunk_bytes = output_chunk_bytes + 4;
// What the program has left in the terminal when it ends is shown, up to
// more than a terminal holds (4 KiB read buffer and 64 KiB in flight) and
// for at most a second, waiting this long for each piece: a background job
// that goes on writing cannot hold the door.
constexpr size_t max_drain_bytes = 128 * 1024;
constexpr uint64_t max_drain_us = 1000000;
constexpr int drain_wait_ms = 20;

// Keys typed faster than the program reads them wait here; the rest stay
// in the BIOS buffer.
constexpr size_t input_queue_bytes = 256;
constexpr size_t max_key_bytes = 8;  // the longest sequence one key sends

// Without a pidfd the end of the program is looked for this often.
constexpr uint64_t child_poll_interval_us = 20000;
// On a simulated clock the program still runs in real time: each wait
// gives it this long, and the machine's time moves as far.
constexpr int sim_step_ms = 5;
constexpr uint64_t sim_step_us = sim_step_ms * 1000;

// How a child that could not start the program ends (it reports why first).
constexpr int exec_failed_status = 127;
// In the child: the descriptor that reports a failed exec, and the first
// one closed after it.
constexpr int report_fd = 3;
constexpr int first_closed_fd = 4;

// The door's screen is an ANSI.SYS console. The sysop's own terminal type
// and size would misinform the program about it.
constexpr char term_setting[] = "TERM=ansi";
constexpr const char* dropped_settings[] = {"TERM=", "COLUMNS=", "LINES="};

constexpr uint8_t nul_byte = 0x00;
constexpr uint8_t ctrl_c_byte = 0x03;
// The PC's Backspace key sends it, and "ansi" terminals erase with it.
constexpr uint8_t erase_byte = 0x08;
constexpr char esc_char = '\x1b';
constexpr uint8_t high_half = 0x80;
constexpr uint8_t unknown_glyph = '?';

constexpr uint8_t utf8_continuation_mask = 0xC0;
constexpr uint8_t utf8_continuation_tag = 0x80;
constexpr uint8_t utf8_payload_bits = 0x3F;
constexpr int utf8_payload_shift = 6;
constexpr uint8_t lead2_first = 0xC2, lead2_last = 0xDF, lead2_bits = 0x1F;
constexpr uint8_t lead3_first = 0xE0, lead3_last = 0xEF, lead3_bits = 0x0F;
constexpr uint8_t lead4_first = 0xF0, lead4_last = 0xF4, lead4_bits = 0x07;

// What a VT220 or xterm sends for the PC's extended keys (scan code in the
// high byte, character 0).
struct KeySequence {
    uint8_t scan_code;
    const char* bytes;
};
constexpr KeySequence key_sequences[] = {
    {scan::up, "\x1b[A"},       {scan::down, "\x1b[B"},      {scan::right, "\x1b[C"},
    {scan::left, "\x1b[D"},     {scan::home, "\x1b[H"},      {scan::end, "\x1b[F"},
    {scan::insert, "\x1b[2~"},  {scan::del, "\x1b[3~"},      {scan::page_up, "\x1b[5~"},
    {scan::page_down, "\x1b[6~"}, {scan::f1, "\x1bOP"},      {scan::f2, "\x1bOQ"},
    {scan::f3, "\x1bOR"},       {scan::f4, "\x1bOS"},        {scan::f5, "\x1b[15~"},
    {scan::f6, "\x1b[17~"},     {scan::f7, "\x1b[18~"},      {scan::f8, "\x1b[19~"},
    {scan::f9, "\x1b[20~"},     {scan::f10, "\x1b[21~"},
    {scan::tab, "\x1b[Z"},  // Shift-Tab
};

// Alt with a letter or a digit: ESC before the key, as terminals send Meta.
struct AltRow {
    uint8_t first_scan;
    const char* keys;
};
constexpr AltRow alt_rows[] = {
    {scan::q, "qwertyuiop"},
    {scan::a, "asdfghjkl"},
    {scan::z, "zxcvbnm"},
    {scan::alt_digit1, "1234567890"},
};

// The return code 4Dh hands out, once.
uint16_t return_code = 0;
int running_programs = 0;

void exec_reset() {
    return_code = 0;
    running_programs = 0;
}

const ResetEntry exec_reset_entry{ResetRank::devices, exec_reset};

uint16_t exec_error(int e) {
    switch (e) {
    case ENOENT:
    case ELOOP:
    case ENAMETOOLONG:
        return dos_error::file_not_found;
    case ENOTDIR:
        return dos_error::path_not_found;
    case ENOEXEC:
        return dos_error::invalid_format;
    case ENOMEM:
    case EAGAIN:
    case E2BIG:
        return dos_error::not_enough_memory;
    case EMFILE:
    case ENFILE:
        return dos_error::too_many_open;
    default:  // EACCES, EPERM, ETXTBSY and the like
        return dos_error::access_denied;
    }
}

// The bytes a terminal sends for a BIOS key word; 0 for a key it has none for.
size_t key_bytes(uint16_t key_word, char* out) {
    const auto ch = static_cast<uint8_t>(key_word);
    const auto scan_code = static_cast<uint8_t>(key_word >> 8);
    if (ch >= high_half) return cp437::to_utf8(ch, out);
    if (ch != nul_byte) {
        out[0] = static_cast<char>(ch);
        return 1;
    }
    if (scan_code == scan::digit2) {  // Ctrl-@
        out[0] = static_cast<char>(nul_byte);
        return 1;
    }
    for (const KeySequence& k : key_sequences) {
        if (k.scan_code != scan_code) continue;
        const size_t n = std::strlen(k.bytes);
        std::memcpy(out, k.bytes, n);
        return n;
    }
    for (const AltRow& row : alt_rows) {
        const size_t keys = std::strlen(row.keys);
        if (scan_code >= row.first_scan && static_cast<size_t>(scan_code - row.first_scan) < keys) {
            out[0] = esc_char;
            out[1] = row.keys[scan_code - row.first_scan];
            return 2;
        }
    }
    return 0;
}

// The program writes UTF-8; the screen holds code page 437. Bytes that are
// no UTF-8 pass as they are: a program writing code page 437 keeps its glyphs.
class ScreenText {
public:
    // Writes what `byte` completes to `out` (room for 4); returns how many.
    size_t put(uint8_t byte, uint8_t* out) {
        if (need_ > 0) {
            if ((byte & utf8_continuation_mask) == utf8_continuation_tag) {
                pending_[pending_len_++] = byte;
                code_point_ = (code_point_ << utf8_payload_shift) | (byte & utf8_payload_bits);
                if (--need_ > 0) return 0;
                pending_len_ = 0;
                uint8_t glyph = unknown_glyph;
                if (code_point_ < high_half || !cp437::from_unicode(code_point_, glyph)) glyph = unknown_glyph;
                out[0] = glyph;
                return 1;
            }
            const size_t n = flush(out);  // broke off: not UTF-8 after all
            return n + put(byte, out + n);
        }
        if (byte >= lead2_first && byte <= lead2_last) return start(byte, byte & lead2_bits, 1);
        if (byte >= lead3_first && byte <= lead3_last) return start(byte, byte & lead3_bits, 2);
        if (byte >= lead4_first && byte <= lead4_last) return start(byte, byte & lead4_bits, 3);
        out[0] = byte;
        return 1;
    }

    // A sequence still open: its bytes as they are.
    size_t flush(uint8_t* out) {
        const size_t n = static_cast<size_t>(pending_len_);
        std::memcpy(out, pending_, n);
        pending_len_ = 0;
        need_ = 0;
        return n;
    }

private:
    size_t start(uint8_t lead, uint32_t bits, int continuation_bytes) {
        pending_[0] = lead;
        pending_len_ = 1;
        code_point_ = bits;
        need_ = continuation_bytes;
        return 0;
    }

    uint8_t pending_[4] = {};
    int pending_len_ = 0;
    int need_ = 0;
    uint32_t code_point_ = 0;
};

// One running program: its terminal, its process and what goes between
// them and the machine. A device, so a real-clock idle() wakes for its
// output and its end.
class Session final : public Device {
public:
    int master = -1;
    int pidfd = -1;
    pid_t pid = -1;
    bool output_open = true;  // until the program's side of the terminal is closed
    bool ended = false;
    int status = 0;

    void step(uint64_t) override {}

    uint64_t next_event_us() override {
        if (clock().simulated()) return clock().now_us() + sim_step_us;
        if (!ended && pidfd < 0) return clock().now_us() + child_poll_interval_us;
        return no_event;
    }

    int wait_fds(WaitFd* out, int max) override {
        int n = 0;
        if (n < max && master >= 0 && output_open) out[n++] = {master, true, input_len_ > 0};
        if (n < max && pidfd >= 0 && !ended) out[n++] = {pidfd, true, false};
        return n;
    }

    // Takes the sysop's keys and break from the BIOS while they fit.
    bool take_keys() {
        bool took = false;
        if (input_len_ < input_queue_bytes && keyboard::take_break()) {
            input_[input_len_++] = ctrl_c_byte;  // the program's Ctrl-C, through its terminal
            took = true;
        }
        for (;;) {
            Regs peek;
            peek.set_ah(keyboard_fn::peek_key);
            int86(vec_keyboard, peek);
            if (peek.zero) break;
            char bytes[max_key_bytes];
            const size_t n = key_bytes(peek.ax, bytes);
            if (input_len_ + n > input_queue_bytes) break;
            Regs read;
            read.set_ah(keyboard_fn::read_key);
            int86(vec_keyboard, read);
            std::memcpy(input_ + input_len_, bytes, n);
            input_len_ += n;
            took = true;
        }
        return took;
    }

    bool send_keys() {
        if (input_len_ == 0) return false;
        const ssize_t put = write(master, input_, input_len_);
        if (put > 0) {
            std::memmove(input_, input_ + put, input_len_ - static_cast<size_t>(put));
            input_len_ -= static_cast<size_t>(put);
            return true;
        }
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
        input_len_ = 0;  // nobody reads the terminal any more
        return false;
    }

    // Reads one chunk of output and shows it; on EAGAIN it waits up to
    // wait_ms for more. Returns how many bytes it read.
    size_t show_output(int wait_ms) {
        if (!output_open) return 0;
        uint8_t raw[output_chunk_bytes];
        ssize_t got = read_master(raw, sizeof raw);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ms > 0) {
            pollfd pf{master, POLLIN, 0};
            if (poll(&pf, 1, wait_ms) <= 0) return 0;
            got = read_master(raw, sizeof raw);
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        if (got <= 0) {  // EIO: every descriptor of the program's side is closed
            output_open = false;
            return 0;
        }
        uint8_t shown[shown_chunk_bytes];
        size_t n = 0;
        for (ssize_t i = 0; i < got; ++i) n += text_.put(raw[i], shown + n);
        write_screen(shown, n);
        return static_cast<size_t>(got);
    }

    void flush_text() {
        uint8_t shown[shown_chunk_bytes];
        write_screen(shown, text_.flush(shown));
    }

    bool reap() {
        for (;;) {
            int st = 0;
            const pid_t got = waitpid(pid, &st, WNOHANG);
            if (got == pid) {
                status = st;
                return true;
            }
            if (got == 0) return false;
            if (errno == EINTR) continue;
            return true;  // ECHILD: the door ignores SIGCHLD and the kernel reaped it
        }
    }

    // Gives the machine the processor until the program or the machine
    // has something.
    void wait() {
        if (!clock().simulated()) return idle();
        WaitFd w[2];
        const int n = wait_fds(w, 2);
        pollfd fds[2];
        for (int i = 0; i < n; ++i) {
            fds[i] = {w[i].fd, static_cast<short>((w[i].read ? POLLIN : 0) | (w[i].write ? POLLOUT : 0)), 0};
        }
        if (poll(fds, static_cast<nfds_t>(n), sim_step_ms) > 0) {
            service();
        } else {
            idle();
        }
    }

private:
    ssize_t read_master(uint8_t* buf, size_t n) const {
        ssize_t got;
        do {
            got = read(master, buf, n);
        } while (got < 0 && errno == EINTR);
        return got;
    }

    static void write_screen(uint8_t* bytes, size_t n) {
        if (n == 0) return;
        Regs w;
        w.set_ah(dos_fn::write);
        w.bx = handle_stdout;
        w.cx = static_cast<uint16_t>(n);
        w.ptr = bytes;
        int86(vec_dos, w);
    }

    uint8_t input_[input_queue_bytes] = {};
    size_t input_len_ = 0;
    ScreenText text_;
};

// The host path of the program: absolute as given, or from the door's
// working directory. Returns 0 or the DOS error that stops it.
uint16_t program_path(const char* name, char* out, size_t n) {
    if (!name || !name[0]) return dos_error::file_not_found;
    const int len = name[0] == '/' ? std::snprintf(out, n, "%s", name)
                                   : std::snprintf(out, n, "%s/%s", working_dir(), name);
    if (len < 0 || static_cast<size_t>(len) >= n) return dos_error::file_not_found;
    struct stat st {};
    if (stat(out, &st) != 0) return exec_error(errno);
    if (!S_ISREG(st.st_mode)) return dos_error::access_denied;
    if (access(out, X_OK) != 0) return exec_error(errno);
    return 0;
}

// The door's environment with the terminal's settings replaced.
std::vector<char*> program_environment() {
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        bool dropped = false;
        for (const char* d : dropped_settings) dropped = dropped || std::strncmp(*e, d, std::strlen(d)) == 0;
        if (!dropped) env.push_back(*e);
    }
    env.push_back(const_cast<char*>(term_setting));
    env.push_back(nullptr);
    return env;
}

// In the forked child, async-signal-safe calls only: a session of its own
// with the terminal as its controlling terminal and standard handles, the
// signals as a new program expects them, then the program. A failure is
// reported as errno on `report`.
[[noreturn]] void run_child(int slave, int report, const char* path, char* const argv[], char* const envp[],
                            const char* dir) {
    const int tty = fcntl(slave, F_DUPFD, first_closed_fd);
    if (report != report_fd) {
        dup2(report, report_fd);
        fcntl(report_fd, F_SETFD, FD_CLOEXEC);
    }
    int e = 0;
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
    if (tty < 0 || setsid() < 0 || ioctl(tty, TIOCSCTTY, 0) != 0 || dup2(tty, STDIN_FILENO) < 0 ||
        dup2(tty, STDOUT_FILENO) < 0 || dup2(tty, STDERR_FILENO) < 0) {
        e = errno;
    } else {
        close_descriptors_from(first_closed_fd);
        if (chdir(dir) != 0) {
            // The working directory is gone: the program starts in the door's own.
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(path, argv, envp);
        e = errno;
    }
    const ssize_t n = write(report_fd, &e, sizeof e);
    (void)n;
    _exit(exec_failed_status);
}

void wait_blocking(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

// Opens the terminal and starts the program in it. Returns 0 or a DOS
// error; on an error nothing is left running or open.
uint16_t start(Session& s, char* path) {
    s.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (s.master < 0) return exec_error(errno);
    char slave_name[PATH_MAX];
    int slave = -1;
    int report[2] = {-1, -1};
    auto give_up = [&](uint16_t e) {
        if (slave >= 0) close(slave);
        if (report[0] >= 0) close(report[0]);
        if (report[1] >= 0) close(report[1]);
        close(s.master);
        s.master = -1;
        return e;
    };
    const int flags = fcntl(s.master, F_GETFL);
    if (flags < 0 || fcntl(s.master, F_SETFD, FD_CLOEXEC) != 0 || fcntl(s.master, F_SETFL, flags | O_NONBLOCK) != 0 ||
        grantpt(s.master) != 0 || unlockpt(s.master) != 0 || ptsname_r(s.master, slave_name, sizeof slave_name) != 0) {
        return give_up(exec_error(errno));
    }
    // Held open until the program runs, so its side never looks hung up
    // before it has opened it.
    slave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return give_up(exec_error(errno));
    termios t{};
    if (tcgetattr(slave, &t) == 0) {
        t.c_cc[VERASE] = erase_byte;
        tcsetattr(slave, TCSANOW, &t);
    }
    winsize ws{};
    ws.ws_row = exec_rows;
    ws.ws_col = exec_columns;
    ioctl(s.master, TIOCSWINSZ, &ws);
    if (pipe2(report, O_CLOEXEC) != 0) return give_up(exec_error(errno));

    std::vector<char*> env = program_environment();
    char* argv[] = {path, nullptr};
    const char* dir = working_dir();
    // No signal handler of the door may run in the child before it has
    // put the signals back (one would restore the sysop's terminal).
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old);
    s.pid = fork();
    if (s.pid == 0) run_child(slave, report[1], path, argv, env.data(), dir);
    const int fork_errno = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (s.pid < 0) return give_up(exec_error(fork_errno));
    close(report[1]);
    report[1] = -1;
    // The report's end closes at the exec; a failure sends errno first.
    int child_errno = 0;
    ssize_t got;
    do {
        got = read(report[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        wait_blocking(s.pid);
        return give_up(exec_error(child_errno));
    }
    close(report[0]);
    close(slave);
    s.pidfd = static_cast<int>(syscall(SYS_pidfd_open, s.pid, 0));
    return 0;
}

// The child runs in real time whatever the machine's clock.
uint64_t real_now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

void run(Session& s) {
    bool hung_up = false;
    for (;;) {
        // The sysop's terminal has gone: the program's terminal hangs up
        // too, or a shell would wait for keys that never come.
        if (!hung_up && keyboard::terminal_gone()) {
            kill(-s.pid, SIGHUP);
            kill(-s.pid, SIGCONT);
            hung_up = true;
        }
        bool moved = s.take_keys();
        moved = s.send_keys() || moved;
        moved = s.show_output(0) > 0 || moved;
        if (s.reap()) break;
        if (!moved) s.wait();
    }
    s.ended = true;
    const uint64_t give_up_us = real_now_us() + max_drain_us;
    size_t drained = 0;
    while (drained < max_drain_bytes && real_now_us() < give_up_us) {
        const size_t n = s.show_output(drain_wait_ms);
        if (n == 0) break;
        drained += n;
    }
    s.flush_text();
}

uint16_t return_code_of(int status) {
    if (WIFSIGNALED(status)) return static_cast<uint16_t>((termination::by_break << 8) | WTERMSIG(status));
    return static_cast<uint16_t>((termination::normal << 8) | (WEXITSTATUS(status) & 0xFF));
}

}  // namespace

const char* environment(const char* name) { return name ? std::getenv(name) : nullptr; }

bool exec_running() { return running_programs > 0; }

void exec_program(Regs& r) {
    if (r.al() != exec_mode::load_and_run) return fail(r, dos_error::invalid_function);
    char path[PATH_MAX];
    if (const uint16_t e = program_path(static_cast<const char*>(r.ptr), path, sizeof path)) return fail(r, e);
    Session s;
    if (const uint16_t e = start(s, path)) return fail(r, e);
    ++running_programs;
    // The program runs with interrupts on: the line, the timer and the
    // sysop's console go on meanwhile.
    const bool was_enabled = interrupts_enabled();
    sti();
    add_device(&s);
    run(s);
    remove_device(&s);
    if (!was_enabled) cli();
    --running_programs;
    close(s.master);
    if (s.pidfd >= 0) close(s.pidfd);
    return_code = return_code_of(s.status);
    succeed(r, 0);
}

void get_return_code(Regs& r) {
    succeed(r, return_code);
    return_code = 0;  // DOS hands it out once
}

}  // namespace pc::dos
