// SPDX-License-Identifier: MIT
#include "pc/host/host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "pc/core/clock.h"
#include "pc/bios/cp437.h"
#include "pc/core/device.h"
#include "pc/bios/keyboard.h"
#include "pc/host/keydecode.h"
#include "pc/core/machine.h"
#include "pc/host/screen_render.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"
#include "pc/bios/video.h"

namespace pc::host {

namespace {

constexpr size_t read_chunk_bytes = 64;
// One step reads at most this many chunks, so a flood of input cannot
// hold the machine.
constexpr int max_reads_per_step = 4;
// Bells beyond this many in one step are one long ring anyway.
constexpr uint32_t max_bells_per_step = 8;
// How long the way back waits for a terminal that does not take bytes.
constexpr int restore_write_timeout_ms = 500;
constexpr int restore_write_attempts = 4;

constexpr char bell_byte = 0x07;

// The alternate screen (the sysop's shell screen comes back afterwards)
// and no autowrap, so a glyph in the last column never scrolls.
constexpr char enter_sequence[] = "\x1b[?1049h\x1b[?7l";
// Colours reset and the screen cleared (terminals without an alternate
// screen keep no door screen behind), autowrap and the cursor back, main
// screen.
constexpr char leave_sequence[] = "\x1b[0m\x1b[H\x1b[2J\x1b[?7h\x1b[?25h\x1b[?1049l";

constexpr int handled_signals[] = {
    SIGTERM, SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE,  // restore, then die
    SIGHUP,                                                      // the terminal is gone; the call goes on
    SIGTSTP,                                                             // restore, then stop
    SIGCONT,                                                             // take the terminal back
    SIGWINCH,                                                            // repaint everything
};
constexpr int handled_count = sizeof handled_signals / sizeof handled_signals[0];

// What start() found, read by the signal handlers: set before they are
// installed and not changed while they are.
int in_fd = -1;
int out_fd = -1;
bool out_is_other_tty = false;  // the screen is not the keyboard's terminal
termios saved_in_termios;
termios saved_out_termios;
termios raw_in_termios;
termios raw_out_termios;
int saved_in_flags = 0;
int saved_out_flags = 0;
struct sigaction previous_actions[handled_count];
bool handler_installed[handled_count];

volatile sig_atomic_t running = 0;        // between a successful start() and stop()
volatile sig_atomic_t terminal_ours = 0;  // raw mode and the alternate screen are on
volatile sig_atomic_t suspended = 0;      // given back for SIGTSTP, taken again on SIGCONT
volatile sig_atomic_t repaint_all = 0;    // the terminal's screen is unknown (size change, continue)
volatile sig_atomic_t hung_up = 0;        // SIGHUP came; the main line has not heard yet

// The main line's state.
keydecode::Decoder decoder;
uint16_t pending_keys[pending_keys_max];
int pending_head = 0;
int pending_count = 0;
bool input_closed = false;   // the terminal hung up: no more keys
bool output_broken = false;  // the terminal is gone: no more painting
uint64_t next_read_us = 0;
uint64_t last_paint_us = 0;
bool painted_once = false;
uint64_t painted_generation = 0;
uint32_t bells_heard = 0;
// Keys or a break reached the BIOS in this step: an idle() that began with
// this step must return to its caller, not wait for the next event.
bool fresh_input = false;

int terminal_rows = screen_rows;  // the rows of the screen the terminal has room for
bool size_refused = false;
screen_render::Frame shown_frame;  // what the terminal shows once the output is out
screen_render::Frame next_frame;
char output[screen_render::max_output_bytes + max_bells_per_step];
size_t output_len = 0;
size_t output_pos = 0;

// Async-signal-safe: write() and poll() only.
bool write_bounded(int fd, const char* p, size_t n) {
    int waits = 0;
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits++ < restore_write_attempts) {
            pollfd pf{fd, POLLOUT, 0};
            poll(&pf, 1, restore_write_timeout_ms);
            continue;
        }
        return false;
    }
    return true;
}

// Async-signal-safe: gives the terminal back as start() found it.
void restore_terminal() {
    if (!terminal_ours) return;
    terminal_ours = 0;
    write_bounded(out_fd, leave_sequence, sizeof leave_sequence - 1);
    tcsetattr(in_fd, TCSANOW, &saved_in_termios);
    if (out_is_other_tty) tcsetattr(out_fd, TCSANOW, &saved_out_termios);
    fcntl(out_fd, F_SETFL, saved_out_flags);
    fcntl(in_fd, F_SETFL, saved_in_flags);
}

// Async-signal-safe: raw keys, a screen that never blocks the machine, the
// alternate screen.
bool take_terminal() {
    if (tcsetattr(in_fd, TCSANOW, &raw_in_termios) != 0) return false;
    if (out_is_other_tty) tcsetattr(out_fd, TCSANOW, &raw_out_termios);
    fcntl(out_fd, F_SETFL, saved_out_flags | O_NONBLOCK);
    terminal_ours = 1;
    repaint_all = 1;
    write_bounded(out_fd, enter_sequence, sizeof enter_sequence - 1);
    return true;
}

// A job in the background must not take the terminal (the kernel would
// stop it); a descriptor that is no controlling terminal has no job.
bool in_foreground() {
    const pid_t group = tcgetpgrp(in_fd);
    return group < 0 || group == getpgrp();
}

int handled_index(int sig) {
    for (int i = 0; i < handled_count; ++i)
        if (handled_signals[i] == sig) return i;
    return -1;
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    const int saved_errno = errno;
    restore_terminal();
    const int i = handled_index(sig);
    if (i >= 0) sigaction(sig, &previous_actions[i], nullptr);
    // A fault the processor raised comes back by itself when the handler
    // returns, now to the previous action; one sent by kill() is raised again.
    const bool fault = (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE) && info && info->si_code > 0;
    if (!fault) {
        // A line's handler may take the signal as a hang-up and the call
        // go on: the terminal given back stays the sysop's.
        hung_up = 1;
        wake_idle();
        raise(sig);
    }
    errno = saved_errno;
}

void on_stop_signal(int sig, siginfo_t*, void*) {
    const int saved_errno = errno;
    restore_terminal();
    suspended = 1;
    struct sigaction stop_default {};
    stop_default.sa_handler = SIG_DFL;
    sigemptyset(&stop_default.sa_mask);
    struct sigaction ours {};
    sigaction(sig, &stop_default, &ours);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(sig);  // stops here; SIGCONT's handler takes the terminal back
    sigaction(sig, &ours, nullptr);
    errno = saved_errno;
}

void on_continue(int, siginfo_t*, void*) {
    const int saved_errno = errno;
    if (running && suspended && in_foreground() && take_terminal()) suspended = 0;
    repaint_all = 1;
    wake_idle();
    errno = saved_errno;
}

// The sysop's terminal hung up (an SSH session dropped): it is given back
// and never used again, and the machine is told it has gone.
void on_hang_up(int, siginfo_t*, void*) {
    const int saved_errno = errno;
    restore_terminal();
    suspended = 0;
    hung_up = 1;
    wake_idle();
    errno = saved_errno;
}

void on_window_change(int, siginfo_t*, void*) {
    repaint_all = 1;
    wake_idle();
}

void block_handled(sigset_t& old) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : handled_signals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old);
}

void install_handlers() {
    for (int i = 0; i < handled_count; ++i) {
        const int sig = handled_signals[i];
        handler_installed[i] = false;
        if (sigaction(sig, nullptr, &previous_actions[i]) != 0) continue;
        // A signal ignored when we started (nohup, a background job) stays ignored.
        const bool ignored = !(previous_actions[i].sa_flags & SA_SIGINFO) && previous_actions[i].sa_handler == SIG_IGN;
        if (ignored) continue;
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        switch (sig) {
        case SIGTSTP: sa.sa_sigaction = on_stop_signal; break;
        case SIGCONT: sa.sa_sigaction = on_continue; break;
        case SIGWINCH: sa.sa_sigaction = on_window_change; break;
        case SIGHUP: sa.sa_sigaction = on_hang_up; break;
        default: sa.sa_sigaction = on_fatal_signal; break;
        }
        if (sigaction(sig, &sa, nullptr) == 0) handler_installed[i] = true;
    }
}

void remove_handlers() {
    for (int i = 0; i < handled_count; ++i) {
        if (handler_installed[i]) sigaction(handled_signals[i], &previous_actions[i], nullptr);
        handler_installed[i] = false;
    }
}

// The main line's writing: as much as the terminal takes now, the rest on
// a later step (a stalled terminal never holds the call).
void flush_output() {
    while (output_pos < output_len) {
        const ssize_t w = write(out_fd, output + output_pos, output_len - output_pos);
        if (w > 0) {
            output_pos += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        output_broken = true;  // EIO after a hang-up, and the like
        break;
    }
    output_len = output_pos = 0;
}

// No key will come from the terminal again: the keyboard says so, which
// ends a local call.
void lose_terminal() {
    input_closed = true;
    keyboard::set_terminal_gone();
}

void queue_key(uint16_t key_word) {
    if (pending_count == pending_keys_max) return;  // cannot happen: reads leave room
    pending_keys[(pending_head + pending_count) % pending_keys_max] = key_word;
    ++pending_count;
}

void deliver_keys() {
    while (pending_count > 0 && keyboard::push(pending_keys[pending_head])) {
        pending_head = (pending_head + 1) % pending_keys_max;
        --pending_count;
        fresh_input = true;
    }
}

void take_events(const keydecode::Event* ev, int n) {
    for (int i = 0; i < n; ++i) {
        if (ev[i].kind == keydecode::EventKind::break_key) {
            keyboard::signal_break();
            fresh_input = true;
        } else {
            queue_key(ev[i].key_word);
        }
    }
}

void read_keys(uint64_t now) {
    if (input_closed || now < next_read_us) return;
    next_read_us = now + input_poll_interval_us;
    bool drained = false;
    for (int r = 0; r < max_reads_per_step; ++r) {
        // A byte makes at most one key, plus a lone ESC whose time ran out.
        const int room = pending_keys_max - pending_count - 1;
        if (room <= 0) break;
        pollfd pf{in_fd, POLLIN, 0};
        const int ready = poll(&pf, 1, 0);
        if (ready <= 0 || !(pf.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            drained = true;
            break;
        }
        if (!(pf.revents & POLLIN)) {
            lose_terminal();
            break;
        }
        uint8_t buf[read_chunk_bytes];
        const size_t want = static_cast<size_t>(room) < sizeof buf ? static_cast<size_t>(room) : sizeof buf;
        const ssize_t got = read(in_fd, buf, want);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got <= 0) {  // EOF or EIO: the terminal hung up
            lose_terminal();
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            keydecode::Event ev[keydecode::max_events_per_byte];
            take_events(ev, decoder.feed(buf[i], now, ev));
        }
        if (static_cast<size_t>(got) < want) {
            drained = true;
            break;
        }
    }
    // Only with nothing more waiting is an ESC a lone one.
    if (drained) {
        keydecode::Event ev[1];
        take_events(ev, decoder.expire(now, ev));
    }
}

void ring_bells() {
    const uint32_t bells = video::bell_count();
    if (bells <= bells_heard) {
        bells_heard = bells;  // the BIOS was reset
        return;
    }
    uint32_t rings = bells - bells_heard;
    bells_heard = bells;
    if (rings > max_bells_per_step) rings = max_bells_per_step;
    if (output_pos == output_len) output_pos = output_len = 0;
    while (rings-- > 0 && output_len < sizeof output) output[output_len++] = bell_byte;
    flush_output();
}

// The screen's rows a terminal of `rows` shows: all 25, or the top 24.
int rows_shown(unsigned short rows) { return rows != 0 && rows < screen_rows ? min_terminal_rows : screen_rows; }

void capture(screen_render::Frame& frame) {
    for (int r = 0; r < screen_rows; ++r)
        for (int c = 0; c < screen_cols; ++c) frame.cells[r][c] = video::cell(r, c);
    frame.cursor_row = video::cursor_row();
    frame.cursor_col = video::cursor_col();
    frame.rows = terminal_rows;
}

bool repaint_wanted() { return !painted_once || video::generation() != painted_generation; }

void paint(uint64_t now) {
    if (output_broken || output_pos < output_len) return;  // the last frame is still going out
    if (!repaint_wanted()) return;
    if (painted_once && now < last_paint_us + repaint_interval_us) return;
    painted_generation = video::generation();
    capture(next_frame);
    output_len = screen_render::render(painted_once ? &shown_frame : nullptr, next_frame, output,
                                       screen_render::max_output_bytes);
    output_pos = 0;
    shown_frame = next_frame;
    painted_once = true;
    last_paint_us = now;
    flush_output();
}

class Console final : public Device {
public:
    void step(uint64_t now_us) override {
        fresh_input = false;
        if (running && hung_up) {
            hung_up = 0;
            output_broken = true;
            lose_terminal();
        }
        if (!running || !terminal_ours) return;  // suspended, or given back to a signal
        if (repaint_all) {
            repaint_all = 0;
            winsize ws{};
            if (ioctl(out_fd, TIOCGWINSZ, &ws) == 0) terminal_rows = rows_shown(ws.ws_row);
            painted_once = false;  // everything, from a cleared screen
            output_len = output_pos = 0;
        }
        read_keys(now_us);
        deliver_keys();
        ring_bells();
        flush_output();
        paint(now_us);
    }

    uint64_t next_event_us() override {
        if (running && hung_up) return 0;
        if (!running || !terminal_ours) return no_event;
        if (fresh_input) return 0;
        uint64_t next = decoder.deadline_us();
        if (next != no_event && next < next_read_us) next = next_read_us;  // expired at the next read
        if (!output_broken && output_pos == output_len && (repaint_all || repaint_wanted())) {
            const uint64_t paint_at = painted_once ? last_paint_us + repaint_interval_us : 0;
            if (paint_at < next) next = paint_at;
        }
        return next;
    }

    int wait_fds(WaitFd* out, int max) override {
        if (!running || !terminal_ours) return 0;
        int n = 0;
        if (n < max && !input_closed && pending_count < pending_keys_max - 1) out[n++] = {in_fd, true, false};
        if (n < max && !output_broken && output_pos < output_len) out[n++] = {out_fd, false, true};
        return n;
    }
};

Console console;

void stop_at_exit() { stop(); }

void register_exit_hooks() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    at_program_exit(stop_at_exit);
    std::atexit(stop_at_exit);
}

void say(char* message, size_t n, const char* text) {
    if (n) std::snprintf(message, n, "local screen off: %s; the call runs without it", text);
}

bool same_terminal(int a, int b) {
    struct stat sa {}, sb {};
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

void make_raw(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // No ISIG: Ctrl-C, Ctrl-\ and Ctrl-Z arrive as keys.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    // read() returns at once with what is there.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

void reset_state() {
    decoder.reset();
    pending_head = pending_count = 0;
    fresh_input = false;
    input_closed = false;
    output_broken = false;
    next_read_us = 0;
    last_paint_us = 0;
    painted_once = false;
    painted_generation = 0;
    bells_heard = video::bell_count();
    output_len = output_pos = 0;
    suspended = 0;
    repaint_all = 0;
    hung_up = 0;
}

}  // namespace

bool refused_for_size() { return size_refused; }

bool start(ConsoleMode mode, bool line_uses_stdio, char* message, size_t n) {
    return start_on(STDIN_FILENO, STDOUT_FILENO, mode, line_uses_stdio, message, n);
}

bool start_on(int keyboard_fd, int screen_fd, ConsoleMode mode, bool line_uses_stdio, char* message, size_t n) {
    if (n) message[0] = '\0';
    size_refused = false;
    if (running) return true;  // on the machine already; a boot's reset stops it first
    if (mode == ConsoleMode::off) return false;
    const bool on = mode == ConsoleMode::on;
    if (!isatty(keyboard_fd) || !isatty(screen_fd)) {
        if (on) say(message, n, "standard input and output are not a terminal");
        return false;
    }
    if (line_uses_stdio) {
        if (on) say(message, n, "standard input and output carry the caller's line");
        return false;
    }
    winsize ws{};
    if (ioctl(screen_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
        ws = {};
        if (ioctl(keyboard_fd, TIOCGWINSZ, &ws) != 0) ws = {};
    }
    if (ws.ws_col == 0 || ws.ws_row == 0) {
        // A serial terminal may not know its size; the sysop who asked for
        // the screen gets it.
        if (!on) {
            say(message, n, "the terminal does not tell its size and the local screen needs at least 80 x 24");
            size_refused = true;
            return false;
        }
    } else if (ws.ws_col < screen_cols || ws.ws_row < min_terminal_rows) {
        if (n)
            std::snprintf(message, n,
                          "local screen off: the terminal is %d x %d and the local screen needs at least %d x %d; "
                          "a call on the line runs without it",
                          ws.ws_col, ws.ws_row, screen_cols, min_terminal_rows);
        size_refused = true;
        return false;
    }
    terminal_rows = rows_shown(ws.ws_row);
    in_fd = keyboard_fd;
    out_fd = screen_fd;
    if (!in_foreground()) {
        say(message, n, "the terminal belongs to another job");
        return false;
    }
    out_is_other_tty = !same_terminal(in_fd, out_fd);
    saved_in_flags = fcntl(in_fd, F_GETFL);
    saved_out_flags = fcntl(out_fd, F_GETFL);
    if (tcgetattr(in_fd, &saved_in_termios) != 0 || (out_is_other_tty && tcgetattr(out_fd, &saved_out_termios) != 0) ||
        saved_in_flags < 0 || saved_out_flags < 0) {
        char text[128];
        std::snprintf(text, sizeof text, "cannot read the terminal's settings (%s)", std::strerror(errno));
        say(message, n, text);
        return false;
    }
    raw_in_termios = saved_in_termios;
    make_raw(raw_in_termios);
    raw_out_termios = saved_out_termios;
    raw_out_termios.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    reset_state();
    register_exit_hooks();

    sigset_t old_mask;
    block_handled(old_mask);
    install_handlers();
    const bool taken = take_terminal();
    const int take_errno = errno;
    if (taken) running = 1;
    if (!taken) {
        remove_handlers();
        restore_terminal();
    }
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    if (!taken) {
        char text[128];
        std::snprintf(text, sizeof text, "cannot set up the terminal (%s)", std::strerror(take_errno));
        say(message, n, text);
        return false;
    }
    add_device(&console);
    console.step(clock().now_us());  // the screen at once, not at the first poll
    return true;
}

// After the local screen is gone, the sysop still sees the door's last
// line: the farewell, on the cursor's row or, after a line end, the one above.
size_t last_line(char* out, size_t n) {
    if (n == 0) return 0;
    // The line the door wrote last ends at the cursor; after a line end,
    // it is the row above.
    int row = video::cursor_row();
    int end = video::cursor_col();
    auto trimmed = [](int r, int e) {
        while (e > 0 && video::cell(r, e - 1).ch == ' ') --e;
        return e;
    };
    end = trimmed(row, end);
    if (end == 0 && row > 0) {
        --row;
        end = trimmed(row, screen_cols);
    }
    // A line longer than a row runs on into the next one (a drop file's
    // long path in a start-up error): a row whose last column is written
    // was continued, so the line starts after the last row that was not.
    int first = row;
    while (first > 0 && video::cell(first - 1, screen_cols - 1).ch != ' ') --first;
    size_t used = 0;
    for (int r = first; r <= row; ++r) {
        const int stop = r == row ? end : screen_cols;
        for (int c = 0; c < stop; ++c) {
            char glyph[cp437::max_utf8_bytes];
            const size_t len = cp437::to_utf8(video::cell(r, c).ch, glyph);
            if (used + len >= n) {
                out[used] = '\0';
                return used;
            }
            std::memcpy(out + used, glyph, len);
            used += len;
        }
    }
    out[used] = '\0';
    return used;
}

void print_last_line(int fd) {
    char line[screen_rows * screen_cols * cp437::max_utf8_bytes + 3];
    size_t n = last_line(line, sizeof line - 2);
    if (n == 0) return;
    line[n++] = '\r';
    line[n++] = '\n';
    write_bounded(fd, line, n);
}

bool draws_on(int fd) { return out_fd >= 0 && same_terminal(fd, out_fd); }

void stop() {
    if (!running) return;
    sigset_t old_mask;
    block_handled(old_mask);
    const bool had_terminal = terminal_ours != 0;
    restore_terminal();
    if (had_terminal) print_last_line(out_fd);
    running = 0;
    suspended = 0;
    remove_handlers();
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    remove_device(&console);
    pending_head = pending_count = 0;
    output_len = output_pos = 0;
}

bool active() { return running != 0; }

namespace {

// The sysop's terminal and the signals given back as start() found them,
// then every global as loaded; the exit hooks stay registered.
void host_reset() {
    stop();
    terminal_rows = screen_rows;
    size_refused = false;
    in_fd = out_fd = -1;
    out_is_other_tty = false;
    for (termios* t : {&saved_in_termios, &saved_out_termios, &raw_in_termios, &raw_out_termios}) reload(*t);
    saved_in_flags = saved_out_flags = 0;
    std::memset(previous_actions, 0, sizeof previous_actions);
    std::memset(handler_installed, 0, sizeof handler_installed);
    running = 0;
    terminal_ours = 0;
    reset_state();
    // What start() leaves to the call: the decoder's last bytes, the bell
    // count of the BIOS it follows, the frames and the output.
    reload(decoder);
    bells_heard = 0;
    std::memset(pending_keys, 0, sizeof pending_keys);
    reload(shown_frame);
    reload(next_frame);
    std::memset(output, 0, sizeof output);
}

const ResetEntry host_reset_entry{ResetRank::devices, host_reset};

}  // namespace

}  // namespace pc::host
