// pc::state_reset against a program just loaded. The globals checked are
// every data and bss object the door's and the machine's object files
// define, listed from their symbols at build time (tests/game/list_globals);
// each is found in this program by its own symbol table. In a copy of the
// test program started afresh (gtest's "threadsafe" death test) every
// global is taken as loaded, a whole call runs on a sim line until the
// caller's silence ends it, the door's globals are scribbled over as well
// (the call leaves some as loaded), and at the call's exit the one reset
// must give back the loaded bytes of each one not on the allow list.
#include "pc/core/state_reset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "calls/harness.h"
#include "comm/serial.h"
#include "game/flow.h"
#include "pc/board/boot.h"
#include "pc/core/machine.h"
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
    // Left for their rooms' resets to cover: the line's assembly, which
    // serial_boot rebuilds at every boot, and the log's last line.
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_110uart_countE", "not yet covered: serial_boot rebuilds it at boot"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_111boot_configE", "not yet covered: serial_boot rebuilds it at boot"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_112current_lineE", "not yet covered: serial_boot rebuilds it at boot"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_15cableE", "not yet covered: serial_boot rebuilds it at boot"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_15uartsE", "not yet covered: serial_boot rebuilds it at boot"},
    {"serial_boot.cpp", "_ZN2pc12_GLOBAL__N_19line_nameE", "not yet covered: serial_boot rebuilds it at boot"},
    {"uart.cpp", "_ZN2pc12_GLOBAL__N_115irq_lines_tableE", "not yet covered: serial_boot rebuilds it at boot"},
    {"report.cpp", "_ZN2pc12_GLOBAL__N_19exit_lineE", "not yet covered: the log's last line"},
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
        if (type != "OBJECT") continue;
        Symbol s{static_cast<uintptr_t>(std::stoull(value, nullptr, 16)), static_cast<size_t>(std::stoull(size, nullptr, 0))};
        symbols[{bind == "LOCAL" ? file : "", name}] = s;
    }
    pclose(p);
    return symbols;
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

bool of_the_door(const Global& g) { return g.symbol.rfind("_ZN2pc", 0) != 0; }

std::vector<Global> table;
std::vector<std::string> loaded;

constexpr unsigned char scribble = 0x5A;

// The last exit hook of the call: reset, then every global against its
// loaded bytes.
void compare_after_reset() {
    // The door's globals are plain data: bytes written over them stand for
    // a call that went anywhere.
    for (Global& g : table)
        if (of_the_door(g) && !g.reason) std::memset(g.at, scribble, g.size);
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

[[noreturn]] void whole_call_then_reset() {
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
    char* argv[] = {const_cast<char*>("quorvath"), const_cast<char*>("--console=off"), const_cast<char*>(dir.c_str()),
                    const_cast<char*>("--line=sim"), const_cast<char*>("DOOR.SYS"), nullptr};
    pc::CommandLine cl;
    char message[512];
    if (!pc::parse_command_line(5, argv, cl, message, sizeof message)) _exit(3);
    cl.config.clock = &clock;
    pc::at_program_exit(compare_after_reset);  // first, so it runs last
    if (!pc::boot(cl.config, message, sizeof message)) _exit(4);
    static char drop_word[] = "DOOR.SYS";
    game_main(drop_word, nullptr);
    _exit(5);
}

TEST(StateReset, GivesBackEveryGlobalOfTheDoorAndTheMachineAsLoaded) {
    std::printf("may differ after a reset:\n");
    for (const Allowed& a : allowed) std::printf("  %s %s: %s\n", a.file, demangled(a.symbol).c_str(), a.reason);
    std::printf("  every *_reset_entry: %s\n", reset_entry_reason);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(whole_call_then_reset(), testing::ExitedWithCode(0), "globals checked, 0 not as loaded");
}

}  // namespace
