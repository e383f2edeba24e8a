// SPDX-License-Identifier: MIT
#include "calls/harness.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "door/startup.h"
#include "game/flow.h"
#include "pc/board/boot.h"
#include "pc/core/device.h"
#include "pc/bios/keyboard.h"
#include "pc/board/line_sim.h"
#include "pc/core/machine.h"
#include "pc/board/options.h"
#include "pc/core/services.h"
#include "pc/bios/video.h"

namespace harness {

namespace {

// run() checks this before it believes the rest, so a child that ended without reporting is not
// taken for one with results.
constexpr uint32_t result_magic = 0x31485651;  // "QVH1"
// These two codes let a test tell a script that ran out of simulated time, or a child that could
// not start, from an exit of the door itself.
constexpr int sim_limit_exit_code = 125;
constexpr int setup_failure_exit_code = 126;
// A child that makes no progress in real time is stuck, not slow.
constexpr unsigned watchdog_seconds = 120;

// Sent as raw bytes, which works because both ends are the same program on either side of a fork.
// After it come the final screen, the snapshots, one byte count per snapshot and the bytes the
// caller received.
struct ResultHeader {
    uint32_t magic;
    int32_t steps_done;
    int32_t sim_limit_hit;
    int32_t cursor_row, cursor_col;
    uint64_t end_ms;
    uint64_t last_step_ms;
    uint32_t caller_bytes;
    uint32_t snapshots;
};

// Child-side state: the child is a fresh copy of the test process and ends
// with _exit, so plain statics are enough.
const Call* child_call = nullptr;
int child_result_fd = -1;
// Index of the step being waited for, and so also the number of steps done.
size_t next_step = 0;
// Delays of after_ms steps are measured from here. It starts at 0, so a first step with a delay
// counts from the start of simulated time.
uint64_t step_started_us = 0;
// Keys of the last fired step that the keyboard has not yet accepted.
std::vector<uint16_t> keys_waiting;
bool child_limit_hit = false;
std::vector<Screen> child_snapshots;
std::vector<uint32_t> child_snapshot_caller_bytes;

Screen local_screen_now() {
    Screen sc;
    for (int r = 0; r < pc::screen_rows; ++r) {
        for (int c = 0; c < pc::screen_cols; ++c) {
            sc.ch[r][c] = pc::video::cell(r, c).ch;
            sc.attr[r][c] = pc::video::cell(r, c).attr;
        }
    }
    return sc;
}

// A pipe may take only part of a block, so the rest is offered again. On an error it gives up
// silently and run() finds the data too short.
void write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Runs in the child as it exits. The order of the writes is the format that run() unpacks, so a
// change here needs the same change there.
void dump_results() {
    ResultHeader h{};
    h.magic = result_magic;
    h.steps_done = static_cast<int32_t>(next_step);
    h.sim_limit_hit = child_limit_hit;
    h.cursor_row = pc::video::cursor_row();
    h.cursor_col = pc::video::cursor_col();
    h.end_ms = pc::now_us() / 1000;
    h.last_step_ms = step_started_us / 1000;
    const std::string& caller_bytes = pc::sim_line::caller_received();
    h.caller_bytes = static_cast<uint32_t>(caller_bytes.size());
    h.snapshots = static_cast<uint32_t>(child_snapshots.size());
    write_all(child_result_fd, &h, sizeof h);
    const Screen now = local_screen_now();
    write_all(child_result_fd, &now, sizeof now);
    for (const Screen& sc : child_snapshots) write_all(child_result_fd, &sc, sizeof sc);
    // The counts go out as one block after all the snapshots, not each beside its screen.
    write_all(child_result_fd, child_snapshot_caller_bytes.data(), child_snapshot_caller_bytes.size() * sizeof(uint32_t));
    write_all(child_result_fd, caller_bytes.data(), caller_bytes.size());
}

// Each row is searched by itself, so text that wraps onto the next row is not found.
bool local_screen_shows(const std::string& text) {
    char row[pc::screen_cols];
    const pc::video::Cell* cells = &pc::video::cell(0, 0);
    for (int r = 0; r < pc::screen_rows; ++r) {
        for (int c = 0; c < pc::screen_cols; ++c) row[c] = static_cast<char>(cells[r * pc::screen_cols + c].ch);
        if (memmem(row, sizeof row, text.data(), text.size())) return true;
    }
    return false;
}


// Plays the call's script from inside the simulated machine. step() fires whatever steps are due
// and next_event_us() names the next moment that matters to the script. One step is handled at a
// time, through trigger, optional settling, snapshot and then effects.
class Script final : public pc::Device {
public:
    void step(uint64_t now) override {
        // The limit is in simulated milliseconds and `now` in microseconds. Leaving through
        // program_exit() lets the exit handler still report the results so far.
        if (now >= child_call->sim_limit_ms * 1000) {
            child_limit_hit = true;
            pc::program_exit(sim_limit_exit_code);
        }
        push_waiting_keys();
        // Several steps may fire in one pass, but none is considered until all keys of the step
        // before are in the keyboard buffer.
        while (keys_waiting.empty() && next_step < child_call->script.size()) {
            const Step& s = child_call->script[next_step];
            // Once settling has begun the trigger is not tested again, so text that has since left
            // the screen cannot cancel the step.
            if (!settling_) {
                if (!triggered(s, now)) return;
                if (s.snapshot) {
                    settling_ = true;
                    settle_gen_ = pc::video::generation();
                    settle_received_ = pc::sim_line::caller_received().size();
                    settle_since_ = now;
                }
            }
            if (settling_) {
                // A snapshot waits until the screen has stopped changing (and
                // the caller's line has gone quiet, when asked), so it holds
                // the whole of what the trigger's text belongs to.
                const size_t received = pc::sim_line::caller_received().size();
                // Any change starts the quiet period again: with a change 30 ms after the trigger,
                // the snapshot is taken 80 ms after it at the earliest.
                if (pc::video::generation() != settle_gen_ || (s.snapshot_both_sides && received != settle_received_)) {
                    settle_gen_ = pc::video::generation();
                    settle_received_ = received;
                    settle_since_ = now;
                }
                if (now - settle_since_ < settle_us) return;
                settling_ = false;
                // The picture is taken before any of the step's effects, so it shows the screen
                // the step waited for and not the reply to its keys.
                child_snapshots.push_back(local_screen_now());
                child_snapshot_caller_bytes.push_back(static_cast<uint32_t>(received));
            }
            if (s.terminal_gone) pc::keyboard::set_terminal_gone();
            if (s.dcd) pc::sim_line::set_dcd(*s.dcd);
            if (s.cts) pc::sim_line::set_cts(*s.cts);
            if (s.action) s.action();
            // The keys are queued here and pushed at the end of the pass, after the line changes,
            // the action, the break and the caller's bytes.
            keys_waiting = s.keys;
            if (s.sysop_break) pc::keyboard::signal_break();
            if (!s.caller_bytes.empty()) pc::sim_line::caller_send(s.caller_bytes.data(), s.caller_bytes.size());
            // Advancing before the push means that a step counts as done even if some of its keys
            // still wait for room.
            ++next_step;
            step_started_us = now;
            push_waiting_keys();
        }
    }

    // A text trigger has no time of its own and reports no event, since only a change elsewhere
    // can fire it. With the script used up, the simulated limit is the one event left.
    uint64_t next_event_us() override {
        if (settling_) return settle_since_ + settle_us;
        if (next_step >= child_call->script.size()) return child_call->sim_limit_ms * 1000;
        const Step& s = child_call->script[next_step];
        // A step 250 ms after one that fired at 1,000,000 us is due at 1,250,000 us, the same sum
        // that triggered() tests.
        if (s.trigger == Step::Trigger::after_ms) return step_started_us + uint64_t{s.ms} * 1000;
        return pc::no_event;
    }

private:
    // Stops at the first key the keyboard refuses and keeps it at the front, so order is kept and
    // nothing is dropped.
    static void push_waiting_keys() {
        while (!keys_waiting.empty() && pc::keyboard::push(keys_waiting.front()))
            keys_waiting.erase(keys_waiting.begin());
    }

    // 50 ms of simulated time.
    static constexpr uint64_t settle_us = 50000;
    bool settling_ = false;
    uint64_t settle_gen_ = 0;
    size_t settle_received_ = 0;
    uint64_t settle_since_ = 0;

    // The screens are searched again only when something that could change
    // the answer changed: a cell, the keys waiting, the caller's bytes.
    bool unchanged_since_last_look() {
        // The new values are stored whatever the result, so each look is compared with the last
        // one. The step index is among them because a new step brings a new text, which may
        // already be on an unchanged screen.
        const uint64_t gen = pc::video::generation();
        const int kbd = pc::keyboard::count();
        const size_t received = pc::sim_line::caller_received().size();
        const size_t pending = pc::sim_line::caller_pending();
        const bool same = looked_ && gen == gen_ && kbd == kbd_ && received == received_ && pending == pending_ &&
                          next_step == looked_step_;
        looked_ = true;
        gen_ = gen;
        kbd_ = kbd;
        received_ = received;
        pending_ = pending;
        looked_step_ = next_step;
        return same;
    }

    bool triggered(const Step& s, uint64_t now) {
        // Timed steps skip this check, as time alone can make them due while nothing on the
        // screens moves.
        if (s.trigger != Step::Trigger::after_ms && unchanged_since_last_look()) return false;
        switch (s.trigger) {
        case Step::Trigger::after_ms:
            return now >= step_started_us + uint64_t{s.ms} * 1000;
        case Step::Trigger::local_text:
            // Only once the door has read the keys already typed, so a
            // prompt still on screen does not take the next step's keys.
            return pc::keyboard::count() == 0 && local_screen_shows(s.text);
        case Step::Trigger::caller_text:
            // As with the keyboard above, bytes already sent by the caller must have been read
            // first.
            return pc::sim_line::caller_pending() == 0 && pc::sim_line::caller_screen().contains(s.text.c_str());
        }
        return false;
    }

    bool looked_ = false;
    uint64_t gen_ = 0;
    int kbd_ = 0;
    size_t received_ = 0, pending_ = 0, looked_step_ = 0;
} script;

// Runs the door in the forked child and must not return, or the child would carry on as a second
// copy of the test program.
[[noreturn]] void child_main(const Call& call, int fd) {
    // Counts real seconds, unlike the simulated limit. The alarm signal ends the child, and run()
    // then reports it in `signal`.
    alarm(watchdog_seconds);
    child_call = &call;
    child_result_fd = fd;
    static pc::SimClock sim_clock(call.start);

    std::vector<std::string> arg_storage;
    arg_storage.push_back("quorvath");
    arg_storage.push_back("--console=off");
    arg_storage.push_back("--dir=" + call.dir);
    for (const auto& a : call.args) arg_storage.push_back(a);
    std::vector<char*> argv;
    // The pointers are taken only after the last push_back, since a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (auto& a : arg_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    pc::CommandLine cl;
    char message[512];
    if (!pc::parse_command_line(static_cast<int>(argv.size() - 1), argv.data(), cl, message, sizeof message)) {
        std::fprintf(stderr, "harness: %s\n", message);
        _exit(setup_failure_exit_code);
    }
    // The simulated clock has to be in the configuration before boot() is given it.
    cl.config.clock = &sim_clock;
    // Registered first, so it runs last: after the line has sent its last
    // character and the console has gone.
    pc::at_program_exit(dump_results);
    if (!pc::boot(cl.config, message, sizeof message)) {
        std::fprintf(stderr, "harness: boot: %s\n", message);
        _exit(setup_failure_exit_code);
    }
    // The child is a copy of a test process whose earlier tests ran door
    // code: boot put every global back as loaded.
    pc::add_device(&script);
    door_options = cl.door;
    // The drop-file word is upper-cased in place by the door, as DOS hands
    // a program a writable command tail.
    static char word1[512];
    // An absent word stays a null pointer and is not turned into an empty string. A present one is
    // cut to 511 characters.
    static char word2[512];
    const char* w1 = nullptr;
    const char* w2 = nullptr;
    if (cl.words[0]) {
        std::snprintf(word1, sizeof word1, "%s", cl.words[0]);
        w1 = word1;
    }
    if (cl.words[1]) {
        std::snprintf(word2, sizeof word2, "%s", cl.words[1]);
        w2 = word2;
    }
    game_main(w1, w2);
}

}  // namespace

// A carriage return becomes the Enter key and any other byte is passed as its own code. Reading
// through unsigned char keeps bytes above 0x7F from turning into sign-extended key values.
std::vector<uint16_t> keys(const std::string& typed) {
    std::vector<uint16_t> k;
    for (unsigned char c : typed) k.push_back(c == '\r' ? pc::key::enter : c);
    return k;
}

Step when_local(const std::string& text, std::vector<uint16_t> k) {
    Step s;
    s.trigger = Step::Trigger::local_text;
    s.text = text;
    s.keys = std::move(k);
    return s;
}

// The reply is sent as raw line bytes, with no translation to key codes.
Step when_caller(const std::string& text, const std::string& bytes) {
    Step s;
    s.trigger = Step::Trigger::caller_text;
    s.text = text;
    s.caller_bytes = bytes;
    return s;
}

// The delay runs from the moment the previous step fired, not from the start of the call.
Step after(uint32_t ms, std::vector<uint16_t> k) {
    Step s;
    s.trigger = Step::Trigger::after_ms;
    s.ms = ms;
    s.keys = std::move(k);
    return s;
}

Step snap(Step s) {
    s.snapshot = true;
    return s;
}

// Also waits for the caller's line to go quiet, so the byte count stored with the snapshot covers
// the same moment as the picture.
Step snap_both_sides(Step s) {
    s.snapshot = true;
    s.snapshot_both_sides = true;
    return s;
}

Step terminal_gone(Step s) {
    s.terminal_gone = true;
    return s;
}

Step with_break(Step s) {
    s.sysop_break = true;
    return s;
}

Step with_action(Step s, std::function<void()> action) {
    s.action = std::move(action);
    return s;
}

namespace {

// Each text, then its reply; a step that only types follows the text of
// the step before it.
std::vector<Step> script_of(const std::vector<door_program::Step>& walk, Side side) {
    // For example, {"Name?", ""} followed by {"", "X\r"} becomes a single step that waits for
    // "Name?" and types "X\r".
    std::vector<Step> out;
    for (size_t i = 0; i < walk.size(); ++i) {
        const door_program::Step& s = walk[i];
        std::string reply = s.reply;
        // The `++i` consumes the entry whose reply was borrowed. Without it the same reply would
        // be typed a second time.
        if (reply.empty() && i + 1 < walk.size() && walk[i + 1].expect.empty()) reply = walk[++i].reply;
        // An entry without text that could not be joined to the one before becomes a step with no
        // delay.
        if (side == Side::caller) out.push_back(s.expect.empty() ? caller_after(0, reply) : when_caller(s.expect, reply));
        else out.push_back(s.expect.empty() ? after(0, keys(reply)) : when_local(s.expect, keys(reply)));
    }
    return out;
}

}  // namespace

std::vector<Step> to_menu(Side side, const door_program::Walk& walk) {
    std::vector<door_program::Step> steps = door_program::to_menu_steps(walk);
    steps.pop_back();  // the menu's prompt: the next step waits for it
    return script_of(steps, side);
}

std::vector<Step> quit(Side side, const door_program::Walk& walk) {
    // The menu prompt is put in front with no reply, so script_of() can join it to a first quit
    // step that only types.
    std::vector<door_program::Step> steps = {{"Your Choice ?? >>", ""}};
    const std::vector<door_program::Step> out = door_program::quit_steps(walk);
    steps.insert(steps.end(), out.begin(), out.end());
    return script_of(steps, side);
}

Step caller_after(uint32_t ms, const std::string& bytes) {
    Step s;
    s.trigger = Step::Trigger::after_ms;
    s.ms = ms;
    s.caller_bytes = bytes;
    return s;
}

// Forks so that the door can change globals and exit without touching the test process. If the
// pipe cannot be made, the default Result comes back.
Result run(const Call& call) {
    int fds[2];
    Result res;
    if (pipe(fds) != 0) return res;
    // Unflushed output would be copied by the fork and could be printed by both processes.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        child_main(call, fds[1]);
    }
    // The parent's write end must be closed, or the read loop below would not see the end of the
    // data after the child exits.
    close(fds[1]);
    // Everything is read before waitpid(), because a child with more results than the pipe holds
    // blocks until someone reads them.
    std::string data;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);

    ResultHeader h{};
    // The exit code or signal is already filled in, so a child that died without a report still
    // gives a usable Result.
    if (data.size() < sizeof h) return res;
    std::memcpy(&h, data.data(), sizeof h);
    // The part whose size is known from the header: two snapshots, for example, mean three
    // screens, counting the final one, and two byte counts. The caller's bytes start right after
    // it.
    const size_t fixed = sizeof h + (sizeof(Screen) + sizeof(uint32_t)) * size_t{h.snapshots} + sizeof(Screen);
    if (h.magic != result_magic || data.size() < fixed) return res;
    res.script_steps_done = h.steps_done;
    res.sim_limit_hit = h.sim_limit_hit != 0;
    res.cursor_row = h.cursor_row;
    res.cursor_col = h.cursor_col;
    res.end_ms = h.end_ms;
    res.last_step_ms = h.last_step_ms;
    std::memcpy(&res.local, data.data() + sizeof h, sizeof(Screen));
    res.snapshots.resize(h.snapshots);
    for (uint32_t i = 0; i < h.snapshots; ++i)
        std::memcpy(&res.snapshots[i], data.data() + sizeof h + sizeof(Screen) * (1 + i), sizeof(Screen));
    const size_t counts_at = sizeof h + sizeof(Screen) * (1 + size_t{h.snapshots});
    res.snapshot_caller_bytes.resize(h.snapshots);
    for (uint32_t i = 0; i < h.snapshots; ++i) {
        uint32_t count = 0;
        // Copied out because a count may lie at an unaligned place in the buffer.
        std::memcpy(&count, data.data() + counts_at + sizeof count * i, sizeof count);
        res.snapshot_caller_bytes[i] = count;
    }
    res.caller_bytes = data.substr(fixed, h.caller_bytes);
    return res;
}

// Rows count from 1. Trailing blanks are dropped, so an empty screen row gives an empty string.
std::string Screen::row(int r) const {
    std::string s(reinterpret_cast<const char*>(ch[r - 1]), 80);
    const size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// The line breaks between rows keep shows() from matching text that runs from one row into the
// next.
std::string Screen::text() const {
    std::string s;
    for (int r = 1; r <= 25; ++r) {
        if (r > 1) s += '\n';
        s += row(r);
    }
    return s;
}

bool Screen::shows(const std::string& t) const { return text().find(t) != std::string::npos; }

// Row and column count from 1, and exactly `n` cells are returned with their blanks, unlike row().
std::string Screen::at(int r, int c, int n) const {
    return std::string(reinterpret_cast<const char*>(&ch[r - 1][c - 1]), static_cast<size_t>(n));
}

// Rebuilds the caller's view by feeding all the received bytes to a fresh screen model.
pc::ScreenModel Result::caller_screen() const {
    pc::ScreenModel s;
    s.feed(caller_bytes.data(), caller_bytes.size());
    return s;
}

// mkdtemp() writes the chosen name over the X's, hence the writable buffer with its own NUL. If it
// fails, `path_` stays empty and the destructor removes nothing.
NodeDir::NodeDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvath-node-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
}

NodeDir::~NodeDir() {
    // With an error code remove_all() reports a failed removal here and does not throw out of the
    // destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

// Only root can hand the directory to another user, so for anyone else no option is given. Call it
// after the node's files are written: those added later are not handed over.
std::vector<std::string> serve_user_options(const NodeDir& node) {
    if (geteuid() != 0) return {};
    const passwd* pw = getpwnam(service_test_user);
    if (!pw) return {};
    std::error_code ec;
    lchown(node.path().c_str(), pw->pw_uid, pw->pw_gid);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(node.path(), ec))
        lchown(entry.path().c_str(), pw->pw_uid, pw->pw_gid);
    return {std::string("--user=") + service_test_user};
}

void NodeDir::write(const std::string& name, const std::string& bytes) const {
    // Replaces any earlier content. The temporary stream closes at the end of the statement, so
    // the file is complete when write() returns.
    std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string; exists() tells that apart from an empty
// file.
std::string NodeDir::read(const std::string& name) const {
    std::ifstream f(path_ + "/" + name, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool NodeDir::exists(const std::string& name) const { return std::filesystem::exists(path_ + "/" + name); }

// Subdirectories of the demo are skipped, and files of the same name already in the node are
// overwritten.
void NodeDir::copy_demo() const {
    for (const auto& e : std::filesystem::directory_iterator(std::string(QUORVATH_SOURCE_DIR) + "/demo")) {
        if (e.is_regular_file())
            std::filesystem::copy_file(e.path(), path_ + "/" + e.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
    }
}

// Starts from the demo's drop file and replaces lines by number, counted from 1: {10, name} sets
// the tenth. Numbers outside the file are ignored, so it never grows.
std::string door_sys(const std::vector<std::pair<int, std::string>>& lines) {
    std::ifstream f(std::string(QUORVATH_SOURCE_DIR) + "/demo/DOOR.SYS", std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    std::vector<std::string> rows;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        // Text after the last CR LF is not a whole line and is left out.
        if (end == std::string::npos) break;
        rows.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    for (const auto& [number, value] : lines) {
        if (number >= 1 && static_cast<size_t>(number) <= rows.size()) rows[number - 1] = value;
    }
    std::string out;
    for (const auto& r : rows) out += r + "\r\n";
    return out;
}

pc::DateTime december_2026(int day, int hour, int minute) {
    pc::DateTime t;
    t.year = 2026;
    t.month = 12;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    return t;
}

}  // namespace harness
