// SPDX-License-Identifier: MIT
// pc::state_reset against a program just loaded. The globals checked are
// every data and bss object the door's and the machine's object files
// define, listed from their symbols at build time (tests/game/list_globals);
// each is found in this program by its own symbol table. In a copy of the
// test program started afresh (gtest's "threadsafe" death test) every
// global is taken as loaded and a whole call runs: on a sim line until the
// caller's silence ends it, or on a socket (fd:N with telnet and UTF-8)
// until the caller hangs up, with the local screen on a pseudo-terminal.
// At the call's exit the globals are scribbled over as well (a call leaves
// some as loaded), all but those whose reset gives back what they hold,
// and the one reset must give back the loaded bytes of each one not on the
// allow list.
#include "pc/core/state_reset.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "calls/harness.h"
#include "comm/serial.h"
#include "game/flow.h"
#include "pc/board/boot.h"
#include "pc/core/machine.h"
#include "pc/line/line_test_support.h"
#include "pc/board/options.h"

namespace {

// What may differ from its loaded bytes after a reset, and why.
struct Allowed {
    const char* file;
    const char* symbol;  // as the table names it, mangled
    const char* reason;
};

const Allowed allowed[] = {
    {"state_reset.cpp", "_ZN2pc12_GLOBAL__N_17entriesE", "the reset list itself"},
    {"state_reset.cpp", "_ZN2pc12_GLOBAL__N_111entry_countE", "the reset list itself"},
    {"machine.cpp", "_ZN2pc12_GLOBAL__N_110exit_hooksE", "exit hooks: registered once per process, some before boot"},
    {"machine.cpp", "_ZN2pc12_GLOBAL__N_115exit_hook_countE", "exit hooks: registered once per process"},
    {"machine.cpp", "_ZN2pc12_GLOBAL__N_19wake_pipeE", "a pipe opened once and kept for the process"},
    {"machine.cpp", "_ZN2pc12_GLOBAL__N_19slack_setE", "the timer slack is set once per process"},
    {"boot.cpp", "_ZN2pc12_GLOBAL__N_118failure_report_setE", "its exit hook is registered once per process"},
    {"video.cpp", "_ZN2pc5video12_GLOBAL__N_17changesE", "a generation count: watchers see a reset as a change"},
    {"dos.cpp", "_ZN2pc3dos12_GLOBAL__N_110disk_faultE", "a test's seam, set before a call boots"},
    {"dos.cpp", "_ZN2pc3dos12_GLOBAL__N_17handlesE", "the reset opens the five standard handles, as DOS hands them over"},
    {"dos_files.cpp", "_ZN2pc3dos5files12_GLOBAL__N_18work_dirE", "the reset takes the process's current directory"},
    {"dos_files.cpp", "_ZN2pc3dos5files12_GLOBAL__N_112work_dir_setE",
     "the reset takes the process's current directory"},
    {"return_key.cpp", "_ZN2pc10return_key12_GLOBAL__N_111handler_setE", "its signal handler is set once per process"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_113exit_hook_setE", "its exit hook is registered once per process"},
    {"report.cpp", "_ZN2pc12_GLOBAL__N_113exit_hook_setE", "its exit hook is registered once per process"},
    {"host.cpp", "_ZZN2pc4host12_GLOBAL__N_119register_exit_hooksEvE10registered",
     "its exit hooks are registered once per process"},
    {"line_sim.cpp", "_ZN2pc8sim_line12_GLOBAL__N_13simE", "the test caller's strings keep their heap buffers"},
};

// What holds a descriptor, a signal action or the machine's wiring, which
// the reset reads to give it back: not scribbled over, only changed by the
// calls. A table of virtual functions in any object is the class's, not
// state, and is never scribbled either.
const Allowed kept[] = {
    {"clock.cpp", "_ZN2pc12_GLOBAL__N_113default_clockE", "the real clock's origin, taken as the program starts"},
    {"line_stream.cpp", "_ZN2pc12_GLOBAL__N_110stdio_lineE", "a line: the reset gives back its descriptors"},
    {"line_stream.cpp", "_ZN2pc12_GLOBAL__N_17fd_lineE", "a line: the reset gives back its descriptor"},
    {"line_tcp.cpp", "_ZN2pc12_GLOBAL__N_18tcp_lineE", "a line: the reset closes its socket"},
    {"line_tcp.cpp", "_ZN2pc12_GLOBAL__N_111listen_lineE", "a line: the reset closes its sockets"},
    {"line_tty.cpp", "_ZN2pc12_GLOBAL__N_18tty_lineE", "a line: the reset gives back and closes its port"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_112current_lineE", "the line the reset flushes and gives back"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_111telnet_lineE", "on the line the reset flushes"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_113telnet_filterE", "on the line the reset flushes"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_19utf8_lineE", "on the line the reset flushes"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_19flow_lineE", "on the line the reset flushes"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_111utf8_filterE", "on the line the reset flushes"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_15uartsE", "UARTs whose last bytes the reset sends"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_110uart_countE", "UARTs whose last bytes the reset sends"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_116previous_actionsE", "signal actions the reset puts back"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_111handler_setE", "signal actions the reset puts back"},
    {"report.cpp", "_ZN2pc12_GLOBAL__N_16log_fdE", "the log's descriptor, which the reset closes"},
    {"report.cpp", "_ZN2pc12_GLOBAL__N_19to_syslogE", "the syslog connection, which the reset closes"},
    {"host.cpp", "_ZN2pc4host12_GLOBAL__N_17runningE", "the sysop's terminal, which the reset gives back"},
    {"host.cpp", "_ZN2pc4host12_GLOBAL__N_113terminal_oursE", "the sysop's terminal, which the reset gives back"},
    {"host.cpp", "_ZN2pc4host12_GLOBAL__N_15in_fdE", "the sysop's terminal, which the reset gives back"},
    {"host.cpp", "_ZN2pc4host12_GLOBAL__N_16out_fdE", "the sysop's terminal, which the reset gives back"},
    {"host.cpp", "_ZN2pc4host12_GLOBAL__N_116out_is_other_ttyE", "the sysop's terminal, which the reset gives back"},
    {"host.cpp", "_ZN2pc4host12_GLOBAL__N_116saved_in_termiosE", "the sysop's terminal, which the reset gives back"},
    {"host.cpp", "_ZN2pc4host12_GLOBAL__N_117saved_out_termiosE", "the sysop's terminal, which the reset gives back"},
    {"host.cpp", "_ZN2pc4host12_GLOBAL__N_114saved_in_flagsE", "the sysop's terminal, which the reset gives back"},
    {"host.cpp", "_ZN2pc4host12_GLOBAL__N_115saved_out_flagsE", "the sysop's terminal, which the reset gives back"},
    {"host.cpp", "_ZN2pc4host12_GLOBAL__N_116previous_actionsE", "signal actions the reset puts back"},
    {"host.cpp", "_ZN2pc4host12_GLOBAL__N_117handler_installedE", "signal actions the reset puts back"},
};

// Each room's entry in the reset list, by its name's ending.
constexpr char reset_entry_reason[] = "a room's entry in the reset list";
bool is_reset_entry(const std::string& symbol) {
    const std::string ending = "_reset_entryE";
    return symbol.size() > ending.size() && symbol.compare(symbol.size() - ending.size(), ending.size(), ending) == 0;
}

struct Global {
    std::string file;    // the source file's name, without its folder
    std::string symbol;  // mangled
    const char* reason = nullptr;
    const char* kept = nullptr;
    unsigned char* at = nullptr;
    size_t size = 0;
};

// The build's table: one "file<TAB>symbol" line for each global.
std::vector<Global> read_table() {
    std::vector<Global> table;
    std::ifstream in(QUORVATH_RESET_GLOBALS);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        Global g;
        g.file = line.substr(0, tab);
        g.symbol = line.substr(tab + 1);
        for (const Allowed& a : allowed)
            if (g.file == a.file && g.symbol == a.symbol) g.reason = a.reason;
        for (const Allowed& k : kept)
            if (g.file == k.file && g.symbol == k.symbol) g.kept = k.reason;
        if (is_reset_entry(g.symbol)) g.reason = reset_entry_reason;
        table.push_back(g);
    }
    return table;
}

struct Symbol {
    uintptr_t value = 0;
    size_t size = 0;
};

// This program's own objects, from its symbol table: a file-local symbol
// is known by its file (the FILE entry before it), a global one by its name.
std::map<std::pair<std::string, std::string>, Symbol> own_symbols() {
    std::map<std::pair<std::string, std::string>, Symbol> symbols;
    const std::string command = "readelf -sW /proc/" + std::to_string(getpid()) + "/exe";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return symbols;
    char buf[4096];
    std::string file;
    while (std::fgets(buf, sizeof buf, p)) {
        std::istringstream row(buf);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (!(row >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
        if (type == "FILE") {
            file = name;
            continue;
        }
        if (type != "OBJECT" || ndx == "UND") continue;
        Symbol s{static_cast<uintptr_t>(std::stoull(value, nullptr, 16)), static_cast<size_t>(std::stoull(size, nullptr, 0))};
        symbols[{bind == "LOCAL" ? file : "", name}] = s;
    }
    pclose(p);
    return symbols;
}

// The tables of virtual functions in this program, as running addresses.
std::vector<std::pair<uintptr_t, uintptr_t>> vtables;

bool is_vtable_pointer(uintptr_t word) {
    for (const auto& v : vtables)
        if (word >= v.first && word < v.second) return true;
    return false;
}

// Finds every global of the table in this running program; false when
// the symbols cannot be read. A global whose object the linker left out
// of this program is dropped from the list.
bool locate(std::vector<Global>& table) {
    const auto symbols = own_symbols();
    // Position-independent: the distance from a global the test can name.
    const auto anchor = symbols.find({"", "tx_sent"});
    if (anchor == symbols.end()) return false;
    const uintptr_t bias = reinterpret_cast<uintptr_t>(&tx_sent) - anchor->second.value;
    for (const auto& [key, sym] : symbols)
        if (key.second.rfind("_ZTV", 0) == 0) vtables.emplace_back(sym.value + bias, sym.value + bias + sym.size);
    std::vector<Global> found;
    for (Global& g : table) {
        auto s = symbols.find({g.file, g.symbol});
        if (s == symbols.end()) s = symbols.find({"", g.symbol});
        if (s == symbols.end()) continue;
        g.at = reinterpret_cast<unsigned char*>(s->second.value + bias);
        g.size = s->second.size;
        found.push_back(g);
    }
    table = std::move(found);
    return true;
}

std::string demangled(const std::string& symbol) {
    FILE* p = popen(("c++filt '" + symbol + "'").c_str(), "r");
    if (!p) return symbol;
    char buf[512] = "";
    if (!std::fgets(buf, sizeof buf, p)) buf[0] = '\0';
    pclose(p);
    std::string s = buf;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s.empty() ? symbol : s;
}

std::vector<Global> table;
std::vector<std::string> loaded;

// What the call on a socket must have changed by its end, or it did not
// run where it should: the stream line, the telnet and UTF-8 filters, the
// ending signals, the sysop's terminal.
struct Changed {
    const char* file;
    const char* symbol;
};
const Changed changed_on_a_socket[] = {
    {"line_stream.cpp", "_ZN2pc12_GLOBAL__N_17fd_lineE"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_113telnet_filterE"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_111utf8_filterE"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_111handler_setE"},
    {"host.cpp", "_ZN2pc4host12_GLOBAL__N_15in_fdE"},
    {"host.cpp", "_ZN2pc4host12_GLOBAL__N_116saved_in_termiosE"},
};
bool over_a_socket = false;

// 0 when every global the call must change differs from its loaded bytes.
int unchanged_by_the_call() {
    int unchanged = 0;
    for (const Changed& c : changed_on_a_socket) {
        bool changed = false;
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].file == c.file && table[i].symbol == c.symbol)
                changed = std::memcmp(table[i].at, loaded[i].data(), table[i].size) != 0;
        if (changed) continue;
        std::fprintf(stderr, "not changed by the call: %s (%s)\n", demangled(c.symbol).c_str(), c.file);
        ++unchanged;
    }
    return unchanged;
}

constexpr unsigned char scribble = 0x5A;

// Bytes written over a global stand for a call that went anywhere; the
// tables of virtual functions its objects point to stay.
void scribble_over(const Global& g) {
    for (size_t at = 0; at < g.size; at += sizeof(uintptr_t)) {
        uintptr_t word = 0;
        const size_t n = g.size - at < sizeof word ? g.size - at : sizeof word;
        std::memcpy(&word, g.at + at, n);
        const bool aligned = reinterpret_cast<uintptr_t>(g.at + at) % alignof(uintptr_t) == 0;
        if (n == sizeof word && aligned && is_vtable_pointer(word)) continue;
        std::memset(g.at + at, scribble, n);
    }
}

// The last exit hook of the call: reset, then every global against its
// loaded bytes.
void compare_after_reset() {
    if (over_a_socket && unchanged_by_the_call() != 0) _exit(8);
    for (const Global& g : table)
        if (!g.reason && !g.kept) scribble_over(g);
    pc::state_reset();
    int missed = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        const Global& g = table[i];
        if (g.reason || std::memcmp(g.at, loaded[i].data(), g.size) == 0) continue;
        std::fprintf(stderr, "not as loaded: %s (%s)\n", demangled(g.symbol).c_str(), g.file.c_str());
        ++missed;
    }
    std::fprintf(stderr, "%zu globals checked, %d not as loaded\n", table.size(), missed);
    _exit(missed == 0 ? 0 : 1);
}

// The sysop's terminal for the local screen: a pseudo-terminal of 80 x 25
// on standard input and output, its screen read away so the door's
// painting never waits.
void local_screen_on_a_pty() {
    int master = -1, slave = -1;
    const winsize size{25, 80, 0, 0};
    if (!pc::test::open_pty(master, slave) || ioctl(master, TIOCSWINSZ, &size) != 0) _exit(6);
    if (dup2(slave, STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0) _exit(6);
    std::thread([master] {
        char buf[4096];
        while (read(master, buf, sizeof buf) > 0) {
        }
    }).detach();
}

// A caller on a socket whose client speaks telnet and UTF-8: it asks for
// the window size, types an e with an acute accent and Enter, then hangs up
// (it reads no more, so what the door sends stays in the socket's buffer).
std::string caller_on_a_socket() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) _exit(7);
    const std::string typed = "\xFF\xFB\x1F\xC3\xA9\r";  // IAC WILL NAWS, U+00E9, CR
    if (write(pair[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) _exit(7);
    shutdown(pair[1], SHUT_WR);
    return "--line=fd:" + std::to_string(pair[0]);
}

[[noreturn]] void whole_call_then_reset(bool on_a_socket) {
    over_a_socket = on_a_socket;
    table = read_table();
    if (table.empty() || !locate(table)) {
        std::fprintf(stderr, "no globals found\n");
        _exit(2);
    }
    for (const Global& g : table) loaded.emplace_back(reinterpret_cast<const char*>(g.at), g.size);

    static harness::NodeDir node;
    node.copy_demo();
    node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
    static pc::SimClock clock(harness::december_2026(21, 20));
    const std::string dir = "--dir=" + node.path();
    std::vector<std::string> words = {"quorvath", dir};
    if (over_a_socket) {
        local_screen_on_a_pty();
        words.insert(words.end(), {"--console=on", caller_on_a_socket(), "--telnet", "--charset=utf8"});
    } else {
        words.insert(words.end(), {"--console=off", "--line=sim"});
    }
    words.push_back("DOOR.SYS");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pc::CommandLine cl;
    char message[512];
    if (!pc::parse_command_line(static_cast<int>(words.size()), argv.data(), cl, message, sizeof message)) _exit(3);
    cl.config.clock = &clock;
    pc::at_program_exit(compare_after_reset);  // first, so it runs last
    if (!pc::boot(cl.config, message, sizeof message)) _exit(4);
    static char drop_word[] = "DOOR.SYS";
    game_main(drop_word, nullptr);
    _exit(5);
}

void print_lists() {
    std::printf("may differ after a reset:\n");
    for (const Allowed& a : allowed) std::printf("  %s %s: %s\n", a.file, demangled(a.symbol).c_str(), a.reason);
    std::printf("  every *_reset_entry: %s\n", reset_entry_reason);
    std::printf("not scribbled over, changed only by the call:\n");
    for (const Allowed& k : kept) std::printf("  %s %s: %s\n", k.file, demangled(k.symbol).c_str(), k.reason);
}

// An entry for a global the build no longer has would hide nothing, and
// would keep a reason no one reads.
TEST(StateReset, EveryListedGlobalIsOneOfTheBuild) {
    const std::vector<Global> globals = read_table();
    ASSERT_FALSE(globals.empty());
    auto in_build = [&](const char* file, const char* symbol) {
        for (const Global& g : globals)
            if (g.file == file && g.symbol == symbol) return true;
        return false;
    };
    for (const Allowed& a : allowed) EXPECT_TRUE(in_build(a.file, a.symbol)) << a.file << " " << a.symbol;
    for (const Allowed& k : kept) EXPECT_TRUE(in_build(k.file, k.symbol)) << k.file << " " << k.symbol;
    for (const Changed& c : changed_on_a_socket) EXPECT_TRUE(in_build(c.file, c.symbol)) << c.file << " " << c.symbol;
}

TEST(StateReset, GivesBackEveryGlobalOfTheDoorAndTheMachineAsLoaded) {
    print_lists();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(whole_call_then_reset(false), testing::ExitedWithCode(0), "globals checked, 0 not as loaded");
}

// The stream line, the telnet and UTF-8 filters, the ending signals and the
// sysop's terminal all change in this call, and none in a sim call.
TEST(StateReset, GivesBackEveryGlobalAfterACallOnASocketWithTheLocalScreen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(whole_call_then_reset(true), testing::ExitedWithCode(0), "globals checked, 0 not as loaded");
}

}  // namespace
