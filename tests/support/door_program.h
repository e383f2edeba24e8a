// SPDX-License-Identifier: MIT
// The built program as the tests and the bench run it. It is spawned with
// exactly the descriptors it is given, at the numbers given; everything it
// writes (to its caller, to the sysop's console, to standard error) is read
// while the test waits, so no side blocks on a full pipe unless the test
// means it to; traced, it is stopped at each system call that changes a
// file of its node and can be killed at the k-th. The caller's side is a
// line: what the door sends is kept and handed to a screen model, what the
// caller types is written. A line walks the opening screens to the main
// menu and out again, for a new or a returning player.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace door_program {

using Clock = std::chrono::steady_clock;

// Bounds that only catch a hang: a working door answers in well under a
// second, and notices a caller who hung up within about 8 s.
constexpr int answer_timeout_ms = 20000;
constexpr int exit_timeout_ms = 30000;
// The descriptor a door finds its caller's socket on, above the ones a
// board leaves open.
constexpr int door_line_fd = 20;
// What a traced program ends with when this system lets no process trace
// another.
constexpr int cannot_trace_exit_code = 126;
// What a program ends with when its working directory cannot be entered.
constexpr int no_directory_exit_code = 125;
constexpr unsigned short console_rows = 25;
constexpr unsigned short console_cols = 80;

// The built program's path.
const char* program_path();

// A descriptor of the test's, closed with the object.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept;
    Fd& operator=(Fd&& o) noexcept;
    ~Fd() { reset(); }
    void reset();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The two ends of a line: the caller's, and the one the door is given.
struct Ends {
    Fd caller;
    Fd door;
};

// A socketpair, close-on-exec; buffer_bytes > 0 sets both ends' buffers
// (small ones make the door meet a full socket sooner).
Ends socket_pair(int buffer_bytes = 0);
// A pseudo-terminal: the master as the caller's (or the sysop's) end, the
// slave for the door, opened without becoming anyone's controlling
// terminal. `raw` as a board's modem line; otherwise cooked, as a getty
// leaves it. The window is 80 x 25 unless the test gives another.
Ends pseudo_terminal(bool raw, unsigned short cols = console_cols, unsigned short rows = console_rows);
// A connection to 127.0.0.1:port, close-on-exec; invalid when refused.
Fd connect_tcp(int port);

// A process's command line, its words joined by NULs; empty once it has
// ended (a zombie has none).
std::string command_line(pid_t pid);
// The children of a process, as the kernel lists them now.
std::vector<pid_t> child_pids(pid_t parent);

// What hears the caller's bytes as they arrive: a model of the caller's
// terminal plugs in here.
class ScreenFeed {
public:
    virtual ~ScreenFeed() = default;
    virtual void feed(const char* bytes, size_t n) = 0;
};

// One thing to wait for, then what to type (either may be empty).
struct Step {
    std::string expect;
    std::string reply;
};

// Who walks the opening screens.
struct Walk {
    // The greeting waited for: a new player's, a known player's ("WELCOME
    // Back,"), or either, for a caller whose record may be there or not.
    enum class Player { fresh, returning, either };
    Player player = Player::fresh;
    std::string name = {};     // typed at the door's name prompt, when it asks (GENERIC.SYS)
    bool asks_ansi = false;    // a caller the drop file gives no ANSI: the door asks
    std::string enter = "\r";  // a telnet client sends CR NUL
};

// From the opening screen to the main menu's prompt.
std::vector<Step> to_menu_steps(const Walk& walk = {});
// From the main menu's prompt out of the door: quit, the thank-you screen,
// its Enter.
std::vector<Step> quit_steps(const Walk& walk = {});

class DoorProgram;

// A stream the test reads: everything that came, where the last wait
// ended, and how fast a caller reads it.
struct Incoming {
    Fd fd;
    // The far end closed it; the descriptor stays for a look at its terminal.
    bool ended = false;
    std::string text;
    size_t mark = 0;
    ScreenFeed* screen = nullptr;
    // The text without escape sequences and blanks, for a local screen
    // painted with cursor moves over blanks; made as a wait asks for it.
    std::string packed;
    size_t packed_from = 0;
    size_t packed_mark = 0;
    bool in_escape = false;
    // Pacing: bytes a second (0: as fast as it can), or not reading at all.
    bool reading = true;
    size_t rate = 0;
    double allowance = 0;
    Clock::time_point last_read{};

    bool live() const { return fd.valid() && !ended; }
    bool paced() const { return rate != 0 && reading && live(); }
    size_t budget();
    // Reads at most limit bytes of what has come: how many, 0 when none
    // has, -1 once it is closed.
    long take(size_t limit);
    void pack_new();
};

// The caller's end of a line.
class CallerLine {
public:
    CallerLine() = default;
    explicit CallerLine(Fd both);
    // A line of two: the caller reads one descriptor and types into the other.
    CallerLine(Fd reads, Fd writes);
    // A line whose waits also read the program's console and standard error.
    CallerLine(Fd both, DoorProgram& program);

    void show_on(ScreenFeed* screen) { in_.screen = screen; }
    // Waits until text has come after the last text waited for; false after
    // timeout_ms or once the line is closed.
    bool wait_for(const std::string& text, int timeout_ms = answer_timeout_ms);
    // Whether text has come already; the mark moves past it when it has.
    bool arrived(const std::string& text);
    // Reads what has come, without waiting; false once the line is closed.
    bool take_available();
    bool type(const std::string& bytes);
    void hang_up();
    // True once the far end closed the line within timeout_ms.
    bool wait_closed(int timeout_ms = answer_timeout_ms);
    // Reads for ms milliseconds.
    void pump(int ms);

    // Each step's text, then its reply; false at the first text that did
    // not come (`missed` says which).
    bool play(const std::vector<Step>& steps);
    bool to_menu(const Walk& walk = {}) { return play(to_menu_steps(walk)); }
    bool quit(const Walk& walk = {}) { return play(quit_steps(walk)); }
    const std::string& missed() const { return missed_; }

    // How the caller reads: bytes a second (0: as fast as it can), or not at all.
    void read_rate(size_t bytes_per_s);
    void stop_reading() { in_.reading = false; }
    void resume_reading();

    const std::string& seen() const { return in_.text; }
    int fd() const { return in_.fd.get(); }
    bool is_open() const { return in_.live(); }

private:
    friend class DoorProgram;
    void pump_once(Clock::time_point until);

    Incoming in_;
    Fd writes_;
    DoorProgram* program_ = nullptr;
    std::string missed_;
};

// A descriptor number in the child, and the test's descriptor put there.
struct Mapping {
    int target;
    int source;
};

// How a program is started.
struct Launch {
    std::vector<std::string> args;  // the whole argv; args[0] is run
    // The child's descriptors, exactly (targets below 512). Standard input
    // and output left out go to /dev/null, standard error to the test. The
    // sources stay the test's: it closes them once the program runs.
    std::vector<Mapping> fds = {};
    std::string cwd = {};
    std::vector<std::string> env = {};  // NAME=value, over the test's environment
    int controlling_tty = -1;           // a target made the session's controlling terminal
    // Stopped at each system call, counting those that change a file under
    // traced_dir; killed with SIGKILL before the kill_at-th (0: never).
    bool traced = false;
    int kill_at = 0;
    std::string traced_dir = {};
};

// The door on a node, as most tests run it.
struct Call {
    enum class Line { socket, stdio_pty, none };
    std::string dir;
    std::vector<std::string> words = {"DOOR.SYS"};  // the door's words, after the machine's options
    std::vector<std::string> machine = {};          // more machine options (--uart=..., --baud=...)
    Line line = Line::socket;   // a socketpair at door_line_fd, a raw pty on standard I/O, or none
    int socket_buffer = 0;      // see socket_pair
    bool console = false;       // a sysop's terminal on a pty; otherwise --console=off
    bool console_controls = true;  // the console is the door's controlling terminal
    bool traced = false;
    int kill_at = 0;
};

class DoorProgram {
public:
    explicit DoorProgram(const Call& call);
    // `line` is the caller's end, `console` a pty master the test reads.
    explicit DoorProgram(const Launch& launch, CallerLine line = {}, Fd console = {});
    ~DoorProgram();
    DoorProgram(const DoorProgram&) = delete;
    DoorProgram& operator=(const DoorProgram&) = delete;

    CallerLine& caller() { return line_; }
    // A caller's end given after the start (a connection the door made).
    void set_caller(CallerLine line);

    // The sysop's console: its raw output, and waits on it.
    bool wait_local(const std::string& text, int timeout_ms = answer_timeout_ms);
    // The same without escape sequences and blanks on either side.
    bool local_shows(const std::string& text, int timeout_ms = answer_timeout_ms);
    bool sysop_type(const std::string& bytes);
    void close_console() { console_.fd.reset(); }
    const std::string& local_seen() const { return console_.text; }

    // What the program wrote to standard error so far.
    const std::string& errors();
    // The exit code (128 + the signal for a killed program), -1 while it runs.
    int poll_exit();
    // Waits for the end, reading meanwhile: the exit code, or -1 when the
    // program did not end within timeout_ms.
    int exit_code(int timeout_ms = exit_timeout_ms);
    void kill_now();
    pid_t pid() const { return pid_.load(); }
    int file_changes() const { return changes_.load(); }
    bool killed_at_change() const { return killed_.load(); }

private:
    friend class CallerLine;
    void start(const Launch& launch);
    void trace(pid_t pid);
    // One wait of at most until for line (which may be null) and the
    // program's own streams.
    void pump_once(CallerLine* line, Clock::time_point until);
    void drain_after_exit();

    CallerLine line_;
    Incoming console_;
    Incoming err_;
    std::atomic<pid_t> pid_{-1};
    std::atomic<int> status_{-1};  // the wait status once ended
    bool traced_ = false;
    int kill_at_ = 0;
    std::string traced_dir_;
    std::thread tracer_;
    std::atomic<int> changes_{0};
    std::atomic<bool> killed_{false};
};

}  // namespace door_program
