// SPDX-License-Identifier: MIT
// Whole calls in simulation: each run is a forked child with fresh globals,
// a SimClock at a chosen moment, a scripted sysop keyboard and, on a sim
// line, a scripted caller. The parent gets back the exit code, the local
// screen (characters and attributes), what the caller received, and the
// node directory with the files the call left.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pc/bios/ansi.h"
#include "pc/core/clock.h"
#include "support/door_program.h"

namespace harness {

// One step of the script. It waits for its trigger, then acts.
struct Step {
    enum class Trigger { after_ms, local_text, caller_text };
    Trigger trigger = Trigger::after_ms;
    uint32_t ms = 0;           // after_ms: simulated time since the previous step
    std::string text;          // local_text / caller_text: wait until it shows
    std::vector<uint16_t> keys;  // BIOS key words for the sysop's keyboard
    std::string caller_bytes;    // bytes the caller types (sim line)
    bool sysop_break = false;    // the sysop presses Ctrl-C, after the keys
    // Keep the local screen once it has stopped changing after the trigger;
    // the step's keys and bytes follow the snapshot.
    bool snapshot = false;
    // The snapshot waits for the caller's line to go quiet as well, so the
    // caller has received the whole screen the local one shows.
    bool snapshot_both_sides = false;
    // The sysop's terminal goes away (an SSH session dropped) as the step fires.
    bool terminal_gone = false;
    // The modem's carrier detect and clear-to-send change as the step
    // fires (sim line); unset leaves them as they are.
    std::optional<bool> dcd;
    std::optional<bool> cts;
    // Runs in the call's process when the step fires, before its keys: what
    // happens to the node meanwhile (a file removed, made read-only).
    std::function<void()> action;
};

// An 80 x 25 local screen: characters and attributes.
struct Screen {
    uint8_t ch[25][80] = {};
    uint8_t attr[25][80] = {};
    std::string row(int r) const;  // 1-based, trailing blanks removed
    std::string text() const;      // all rows, '\n' between
    bool shows(const std::string& text) const;
    // The text at row r, column c (1-based), n characters.
    std::string at(int r, int c, int n) const;
    uint8_t attr_at(int r, int c) const { return attr[r - 1][c - 1]; }
};

// Script helpers: `when_local("Press (Enter)", keys("\r"))` and so on.
std::vector<uint16_t> keys(const std::string& typed);  // ASCII as key words, '\r' as Enter
Step when_local(const std::string& text, std::vector<uint16_t> k);
Step when_caller(const std::string& text, const std::string& bytes);
Step after(uint32_t ms, std::vector<uint16_t> k);
// The same step, keeping the local screen when it fires.
Step snap(Step s);
// The same, once the caller's line has gone quiet too.
Step snap_both_sides(Step s);
// The same step, with the sysop's Ctrl-C.
Step with_break(Step s);
// The same step, running `action` first when it fires.
Step with_action(Step s, std::function<void()> action);
Step caller_after(uint32_t ms, const std::string& bytes);
// The same step, with the sysop's terminal going away when it fires.
Step terminal_gone(Step s);

// The walk the built program's callers take (support/door_program), as
// script steps: the caller on the sim line, or the sysop at the keyboard.
enum class Side { caller, local };
// From the opening screen to the answer at the series box; the next step
// waits for the main menu's prompt.
std::vector<Step> to_menu(Side side, const door_program::Walk& walk = {});
// At the main menu's prompt: quit, the thank-you screen and its Enter.
std::vector<Step> quit(Side side, const door_program::Walk& walk = {});

// A moment of the calls' calendar, December 2026.
pc::DateTime december_2026(int day, int hour, int minute = 0);

struct Call {
    pc::DateTime start{};
    std::string dir;                // node directory; made by NodeDir
    std::vector<std::string> args;  // command line after the program name ("--line=sim" for a caller)
    std::vector<Step> script;
    // Ends a run that is still going after this much simulated time.
    uint64_t sim_limit_ms = 4ull * 3600 * 1000;
};

struct Result {
    int exit_code = -1;       // the program's exit code; -1 if it did not exit
    int signal = 0;           // the signal that ended the child, if any
    bool sim_limit_hit = false;
    int script_steps_done = 0;
    Screen local;             // the local screen at the end
    std::vector<Screen> snapshots;  // one per snapshot step, in order
    // How many bytes the caller had received when each snapshot was taken.
    std::vector<size_t> snapshot_caller_bytes;
    int cursor_row = 0, cursor_col = 0;
    uint64_t end_ms = 0;       // simulated time from the start to the end of the run
    uint64_t last_step_ms = 0; // simulated time at which the last step that fired did
    std::string caller_bytes;  // everything the caller received (sim line)

    std::string row(int r) const { return local.row(r); }
    std::string screen() const { return local.text(); }
    bool shows(const std::string& text) const { return local.shows(text); }
    // The caller's terminal after everything it received.
    pc::ScreenModel caller_screen() const;
};

Result run(const Call& call);

// A temporary node directory, removed with the object.
class NodeDir {
public:
    NodeDir();
    ~NodeDir();
    NodeDir(const NodeDir&) = delete;
    NodeDir& operator=(const NodeDir&) = delete;
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Copies every file of the repository's demo/ node.
    void copy_demo() const;

private:
    std::string path_;
};

// `quorvath serve` started as root refuses to run without a user to serve
// as: run as root, these are the options that give it one (nobody), and
// the node directory is handed to that user, so its doors can play there.
// Empty for any other user.
constexpr const char* service_test_user = "nobody";
std::vector<std::string> serve_user_options(const NodeDir& node);

// A 52-line DOOR.SYS layout file; `lines` replace lines by number (1-based).
std::string door_sys(const std::vector<std::pair<int, std::string>>& lines = {});

}  // namespace harness
