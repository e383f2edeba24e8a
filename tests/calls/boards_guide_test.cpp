// SPDX-License-Identifier: MIT
// The board guide (docs/boards.md), board by board, through the built
// program: each board's command line is read out of the guide itself, so
// the guide and this test cannot drift apart. The test writes the drop file
// that board writes (its quirks included), hands the door the line the way
// that board does (a pseudo-terminal on standard I/O, an inherited socket,
// a socket on standard input, a TCP port, a serial device) and plays a
// caller to the main menu and out again. Then every way the door can fail
// to start: each says why on standard error and ends with exit code 1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "calls/harness.h"
#include "support/door_program.h"
#include "test_names.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bounds that only catch a hang: a working door answers in well under a
// second and ends within a few.
constexpr int answer_timeout_ms = 20000;
constexpr int exit_timeout_ms = 30000;
constexpr int poll_step_ms = 50;

// ---------------------------------------------------------------------
// The guide's examples.

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(' ');
    return first == std::string::npos ? "" : s.substr(first);
}

// The section under the heading "## <title>", up to the next "## ".
std::vector<std::string> guide_section(const std::string& title) {
    const std::vector<std::string> lines = split_lines(read_file(QUORVATH_SOURCE_DIR "/docs/boards.md"));
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& l : lines) {
        if (starts_with(l, "## ")) inside = l == "## " + title;
        else if (inside) out.push_back(l);
    }
    return out;
}

constexpr const char* code_indent = "    ";

// The section's example blocks: runs of lines indented by four blanks, the
// indent taken off. Blank lines inside a block belong to it.
std::vector<std::vector<std::string>> example_blocks(const std::vector<std::string>& section) {
    std::vector<std::vector<std::string>> blocks;
    bool open = false;
    for (const std::string& l : section) {
        if (starts_with(l, code_indent)) {
            if (!open) blocks.emplace_back();
            blocks.back().push_back(l.substr(std::strlen(code_indent)));
            open = true;
        } else if (!l.empty()) {
            open = false;
        }
    }
    return blocks;
}

constexpr const char* enigma_cmd = "cmd: ";

// A block's commands, one per entry: a trailing backslash joins a line to
// the next, and an ENiGMA `args: [ ... ]` array becomes its `cmd:` (the
// last one given above it) followed by the quoted words.
std::vector<std::string> block_commands(const std::vector<std::string>& block, std::string& cmd) {
    std::vector<std::string> out;
    std::string joined;
    bool in_args = false;
    for (const std::string& raw : block) {
        const std::string l = trimmed(raw);
        if (starts_with(l, enigma_cmd)) cmd = l.substr(std::strlen(enigma_cmd));
        if (starts_with(l, "args: [")) {
            in_args = true;
            joined = cmd;
            continue;
        }
        if (in_args) {
            if (l == "]") {
                in_args = false;
                out.push_back(joined);
                joined.clear();
            } else if (l.size() >= 2 && l.front() == '"' && l.back() == '"') {
                joined += " " + l.substr(1, l.size() - 2);
            }
            continue;
        }
        if (!l.empty() && l.back() == '\\') {
            joined += l.substr(0, l.size() - 1) + " ";
            continue;
        }
        out.push_back(joined + l);
        joined.clear();
    }
    return out;
}

// How an example is run: a command line, or the whole block as a script.
enum class Form { command, script };

// The one example in the section that holds `needle`: its command line,
// or its whole block for a script. Empty, with a failure, when there is
// none or more than one.
std::string guide_example(const std::string& title, const std::string& needle, Form form) {
    std::vector<std::string> found;
    std::string cmd;
    for (const auto& block : example_blocks(guide_section(title))) {
        if (form == Form::script) {
            std::string text;
            for (const std::string& l : block) text += l + "\n";
            if (text.find(needle) != std::string::npos) found.push_back(text);
            continue;
        }
        for (const std::string& c : block_commands(block, cmd))
            if (c.find(needle) != std::string::npos) found.push_back(c);
    }
    EXPECT_EQ(found.size(), 1u) << "docs/boards.md, \"" << title << "\": examples holding " << needle;
    return found.size() == 1 ? found[0] : "";
}

// The ExecStart line of a unit in dist/systemd.
std::string unit_exec_start(const std::string& unit) {
    for (const std::string& l : split_lines(read_file(QUORVATH_SOURCE_DIR "/dist/systemd/" + unit)))
        if (starts_with(l, "ExecStart=")) return l;
    ADD_FAILURE() << "dist/systemd/" << unit << " has no ExecStart";
    return "";
}

// The program's words of a command line as a board, inetd or systemd would
// run it.
std::vector<std::string> command_words(const std::string& line) {
    std::string text = line;
    const std::string exec_start = "ExecStart=";
    if (const size_t at = text.find(exec_start); at != std::string::npos) text = text.substr(at + exec_start.size());
    std::vector<std::string> words = split_words(text);
    // inetd.conf: service, socket type, protocol, wait, user, program, argv.
    constexpr size_t inetd_fields = 6;
    if (words.size() > inetd_fields && words[1] == "stream" && words[3] == "nowait") {
        const std::string program = words[inetd_fields - 1];
        words.erase(words.begin(), words.begin() + inetd_fields);
        words[0] = program;
    }
    if (!words.empty() && words[0] == "quorvath") words[0] = QUORVATH_BINARY;
    return words;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// ---------------------------------------------------------------------
// Drop files as the boards write them.

const std::string caller_name = "TALIA VORNE";

std::string with_line_ends(const std::vector<std::string>& lines, const std::string& eol) {
    std::string out;
    for (const std::string& l : lines) out += l + eol;
    return out;
}

// The 52-line DOOR.SYS; `lines` replace lines by number.
std::string door_sys(const std::vector<std::pair<int, std::string>>& lines, const std::string& eol = "\r\n") {
    std::string text = harness::door_sys(lines);
    replace_all(text, "\r\n", "\n");
    replace_all(text, "\n", eol);
    return text;
}

// DOOR.SYS from a board whose users have handles: the real name on line 10
// and the handle, which the guide's --player-name=alias makes the player,
// on line 36.
std::string door_sys_with_handle(std::vector<std::pair<int, std::string>> lines, const std::string& eol = "\r\n") {
    lines.insert(lines.begin(), {{10, "MIRA QUELL"}, {36, caller_name}});
    return door_sys(lines, eol);
}

// Comm type, handle, speed, software, record, real name, alias, security,
// minutes, emulation, node.
std::string door32_sys(int comm_type, int handle, const std::string& emulation, const std::string& eol = "\r\n") {
    return with_line_ends({std::to_string(comm_type), std::to_string(handle), "38400", "Vethrin BBS 3.1", "7",
                           "Talia Vorne", caller_name, "100", "60", emulation, "1"},
                          eol);
}

constexpr size_t pcboard_record_bytes = 144;

// PCBOARD.SYS in the integer layout, the port byte '0': no port.
std::string pcboard_sys() {
    std::string b(pcboard_record_bytes, ' ');
    auto put = [&](size_t at, const std::string& s) { b.replace(at, s.size(), s); };
    auto word = [&](size_t at, int v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    put(0, "-1 0 0 0");
    put(9, "-1");
    put(11, "Y");
    put(13, "38400");
    put(18, "38400");
    word(23, 7);
    put(25, "TALIA");
    word(54, 0);
    put(56, "20:55");
    put(84, caller_name);
    word(109, 60);
    b[111] = 1;
    put(112, "00:00");
    put(117, " 0");
    put(119, " 0");
    put(125, "0");
    return b;
}

// DORINFO1.DEF: board, sysop's names, port, speed, unused, the caller's
// names, city, graphics, security, minutes.
std::string dorinfo_def(const std::string& port, const std::string& graphics) {
    return with_line_ends({"Vethrin BBS", "ORVO", "KESS", port, "38400 BAUD,N,8,1", "0", "TALIA", "VORNE",
                           "Dunmere, QV", graphics, "100", "60"},
                          "\r\n");
}

// The guide's own GENERIC.SYS, as a sysop types it from the guide on
// Linux: LF line ends.
std::string guide_generic_sys() {
    const std::vector<std::string> section = guide_section("inetd or systemd: the door on a port of its own");
    for (const auto& block : example_blocks(section)) {
        if (block.empty() || block[0].find("GENERIC.SYS (three lines):") == std::string::npos) continue;
        std::string text;
        for (size_t i = 1; i < block.size(); ++i) text += block[i] + "\n";
        return text;
    }
    return "";  // the door then says the file is empty
}

// ---------------------------------------------------------------------
// Processes and their descriptors.

using door_program::CallerLine;
using door_program::DoorProgram;
using door_program::Fd;
using door_program::Mapping;

// A pseudo-terminal's slave by name, for a board that names the device.
std::string slave_path(const Fd& master) {
    char name[64];
    return ptsname_r(master.get(), name, sizeof name) == 0 ? name : "";
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A port on 127.0.0.1 that a board listens on for the door.
struct Listener {
    Fd fd;
    int port = -1;
    Listener() {
        fd = Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd.get(), 1) != 0 ||
            getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    Fd accept_one() {
        pollfd p{fd.get(), POLLIN, 0};
        if (poll(&p, 1, answer_timeout_ms) <= 0) return Fd();
        return Fd(accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
};

// The port a server said it listens on ("... callers on 127.0.0.1:PORT").
int announced_port(DoorProgram& server, const std::string& what) {
    const auto end = Clock::now() + std::chrono::milliseconds(answer_timeout_ms);
    while (Clock::now() < end) {
        const std::string& e = server.errors();
        const size_t at = e.find(what);
        const size_t eol = at == std::string::npos ? at : e.find('\n', at);
        if (eol != std::string::npos) {
            const size_t colon = e.rfind(':', eol);
            return std::stoi(e.substr(colon + 1, eol - colon - 1));
        }
        if (server.poll_exit() >= 0) return -1;
        usleep(poll_step_ms * 1000);
    }
    return -1;
}

// ---------------------------------------------------------------------
// The boards.

// How the board hands the caller to the door.
enum class Wire {
    stdio_pty,      // a pseudo-terminal on standard input and output
    stdio_pipes,    // a pipe on standard input, another on standard output
    handle_socket,  // the socket left open at the DOOR32.SYS handle
    handle_serial,  // a serial device (a pseudo-terminal here) at the DOOR32.SYS handle
    fd_socket,      // the socket at the descriptors in `descriptors`
    tcp_connect,    // the board listens on {srvPort}, the door connects
    tty_device,     // a serial device the door opens (a pseudo-terminal for /dev/ttyS0)
    serve_telnet,   // `quorvath serve`: a telnet caller
    serve_rlogin,   // `quorvath serve`: a board's rlogin client
};

struct Board;
void PrintTo(const Board& b, std::ostream* os);

struct Board {
    std::string name = {};
    std::string section = {};  // the guide's heading
    std::string needle = {};   // picks the section's example
    std::string unit = {};     // a shipped systemd unit: its ExecStart is the example
    Form form = Form::command;
    // What the guide's words say to change in the example, applied before
    // the paths; each must be found.
    std::vector<std::pair<std::string, std::string>> edits = {};
    std::string drop_path = {};  // under the door directory; empty for serve
    std::string drop = {};       // its bytes
    Wire wire = Wire::stdio_pty;
    std::vector<int> descriptors = {};  // the handle, or fd:N's N (inetd: 0, 1 and 2)
    std::vector<std::string> script_args = {};  // what the board passes a script
    bool telnet = false;  // the caller's client speaks telnet
    bool utf8 = false;    // the caller's terminal shows UTF-8
    bool asks_name = false;
    bool asks_ansi = false;
    std::string log_start = {};  // the log's start line holds this (when the line logs)
};

const std::string iac = "\xFF";
const std::string will = "\xFB", do_ = "\xFD";
const std::string opt_echo = "\x01", opt_sga = "\x03", opt_naws = "\x1F";
// What the door offers first on a telnet socket, and a client's reply.
const std::string door_offers = iac + will + opt_echo + iac + will + opt_sga + iac + do_ + opt_sga;
// The server's question to a telnet caller's terminal (the offers that put
// a line-mode client into character mode, TERMINAL-TYPE, the cursor
// request); this client agrees to the offers and its terminal never
// answers, so the offers go back and the request is wiped.
const std::string wont = "\xFC";
const std::string server_asks_terminal = iac + will + opt_echo + iac + will + opt_sga + iac + do_ + "\x18\x1b[6n" +
                                         iac + wont + opt_echo + iac + wont + opt_sga + "\r     \r";
const std::string client_replies = iac + do_ + opt_echo + iac + do_ + opt_sga + iac + will + opt_sga + iac + will + opt_naws;

const std::string cp437_frame = "\xC9\xCD\xCD\xBB";  // the menu's ╔══╗
const std::string utf8_frame = "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97";

bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// The stream without its telnet negotiations (IAC, command, option).
std::string without_telnet(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != iac[0] || i + 1 >= s.size()) {
            out += s[i];
        } else if (s[i + 1] == iac[0]) {
            out += s[i];
            ++i;
        } else {
            i += 2;
        }
    }
    return out;
}

// The handles the boards below leave open: any free descriptor numbers.
constexpr int synchronet_socket = 7;
constexpr int mystic_socket = 9;
constexpr int wwiv_socket = 11;
constexpr int envy_socket = 6;
constexpr int magicka_socket = 8;
constexpr int door32_socket = 5;
constexpr int door32_serial = 4;
constexpr int systemd_socket = 3;

std::vector<Board> boards() {
    const std::string synchronet = "Synchronet", mystic = "Mystic", enigma = "ENiGMA½", wwiv = "WWIV",
                      maximus = "Maximus NG", mbse = "MBSE", envy = "Envy", magicka = "Magicka",
                      any_door32 = "Any DOOR32 board", sockets = "inetd or systemd: the door on a port of its own",
                      serve = "quorvath serve: a game server of its own", modem = "A modem on /dev/ttyS0";
    const std::string door_sys_log = "start: " + caller_name + ", DOOR.SYS, line ";
    const std::string door32_log = "start: " + caller_name + ", DOOR32.SYS, line fd:";
    std::vector<Board> b;
    // COM0: in the port line, as for a telnet node.
    b.push_back({.name = "SynchronetNativeStdio", .section = synchronet, .needle = "%nDOOR.SYS",
                 .drop_path = "node1/DOOR.SYS", .drop = door_sys_with_handle({{1, "COM0:"}}), .wire = Wire::stdio_pty,
                 .log_start = door_sys_log + "stdio"});
    b.push_back({.name = "SynchronetNativeStdioPipes", .section = synchronet, .needle = "%nDOOR.SYS",
                 .drop_path = "node1/DOOR.SYS", .drop = door_sys_with_handle({{1, "COM0:"}}), .wire = Wire::stdio_pipes,
                 .log_start = door_sys_log + "stdio"});
    b.push_back({.name = "SynchronetNativeSocketTelnet", .section = synchronet, .needle = "%nDOOR32.SYS",
                 .drop_path = "node1/DOOR32.SYS", .drop = door32_sys(2, synchronet_socket, "1"),
                 .wire = Wire::handle_socket, .descriptors = {synchronet_socket}, .telnet = true,
                 .log_start = door32_log + std::to_string(synchronet_socket)});
    // "give them a second entry without --telnet": an SSH caller's plain stream.
    b.push_back({.name = "SynchronetNativeSocketSsh", .section = synchronet, .needle = "%nDOOR32.SYS",
                 .edits = {{"--telnet ", ""}}, .drop_path = "node1/DOOR32.SYS",
                 .drop = door32_sys(2, synchronet_socket, "1"), .wire = Wire::handle_socket,
                 .descriptors = {synchronet_socket}});
    // The port byte '0': no port. The record goes back at the end.
    b.push_back({.name = "SynchronetDosStylePcboard", .section = synchronet, .needle = "%nPCBOARD.SYS",
                 .drop_path = "node1/PCBOARD.SYS", .drop = pcboard_sys(), .wire = Wire::stdio_pty});
    // The socket, with CR CR LF line ends (a file converted twice).
    b.push_back({.name = "MysticSocketTelnet", .section = mystic, .needle = "%PDOOR32.SYS",
                 .drop_path = "node1/DOOR32.SYS", .drop = door32_sys(2, mystic_socket, "1", "\r\r\n"),
                 .wire = Wire::handle_socket, .descriptors = {mystic_socket}, .telnet = true,
                 .log_start = door32_log + std::to_string(mystic_socket)});
    // "add --line=stdio and drop --telnet", with comm type 0 on a telnet node.
    b.push_back({.name = "MysticStdioCommTypeZero", .section = mystic, .needle = "%PDOOR32.SYS",
                 .edits = {{"--telnet", "--line=stdio"}}, .drop_path = "node1/DOOR32.SYS",
                 .drop = door32_sys(0, 0, "1"), .wire = Wire::stdio_pty,
                 .log_start = "start: " + caller_name + ", DOOR32.SYS, line stdio"});
    // LF line ends, and seconds where the minutes belong (line 19).
    b.push_back({.name = "EnigmaStdio", .section = enigma, .needle = "--line=stdio",
                 .drop_path = "node1/DOOR.SYS", .drop = door_sys_with_handle({{1, "COM1:"}, {19, "3600"}}, "\n"),
                 .wire = Wire::stdio_pty, .log_start = door_sys_log + "stdio"});
    // COM1 without its colon.
    b.push_back({.name = "EnigmaSocket", .section = enigma, .needle = "{srvPort}", .drop_path = "node1/DOOR.SYS",
                 .drop = door_sys_with_handle({{1, "COM1"}}, "\n"), .wire = Wire::tcp_connect,
                 .log_start = door_sys_log + "tcp:127.0.0.1:"});
    // "dropFileType: DOOR32 works too, with the same --line": its handle
    // (here standard error, open but not the caller) is not the door's to take.
    b.push_back({.name = "EnigmaStdioDoor32", .section = enigma, .needle = "--line=stdio",
                 .drop_path = "node1/DOOR32.SYS", .drop = door32_sys(2, 2, "1", "\n"), .wire = Wire::stdio_pty,
                 .log_start = "start: " + caller_name + ", DOOR32.SYS, line stdio"});
    // A port above COM4, as a board that writes the socket's number there.
    b.push_back({.name = "WwivStdio", .section = wwiv, .needle = "NODEDIR/DOOR.SYS", .drop_path = "node1/DOOR.SYS",
                 .drop = door_sys_with_handle({{1, "COM5:"}}), .wire = Wire::stdio_pty, .log_start = door_sys_log + "stdio"});
    b.push_back({.name = "WwivSocketTelnet", .section = wwiv, .needle = "NODEDIR/DOOR32.SYS",
                 .drop_path = "node1/DOOR32.SYS", .drop = door32_sys(2, wwiv_socket, "1"), .wire = Wire::handle_socket,
                 .descriptors = {wwiv_socket}, .telnet = true});
    // COM0 in the port line, and an ASCII caller who switches ANSI on.
    b.push_back({.name = "MaximusDorinfo", .section = maximus, .needle = "DORINFO1.DEF",
                 .drop_path = "node1/DORINFO1.DEF", .drop = dorinfo_def("COM0", "0"), .wire = Wire::stdio_pty,
                 .asks_ansi = true});
    // door.sys in lower case, the Y2K form (four-digit years).
    const std::string y2k_door_sys = door_sys_with_handle({{1, "COM1:"}, {17, "12/21/2026"}, {25, "12/31/1999"}});
    b.push_back({.name = "MbseStdio", .section = mbse, .needle = "USER/door.sys", .drop_path = "node1/door.sys",
                 .drop = y2k_door_sys, .wire = Wire::stdio_pty, .log_start = door_sys_log + "stdio"});
    b.push_back({.name = "MbseStdioUtf8", .section = mbse, .needle = "USER/door.sys",
                 .edits = {{"--line=stdio", "--line=stdio --charset=utf8"}}, .drop_path = "node1/door.sys",
                 .drop = y2k_door_sys, .wire = Wire::stdio_pty, .utf8 = true, .log_start = door_sys_log + "stdio"});
    // The emulation as a word.
    b.push_back({.name = "EnvySocketTelnet", .section = envy, .needle = "NODEDIR/DOOR32.SYS",
                 .drop_path = "node1/DOOR32.SYS", .drop = door32_sys(2, envy_socket, "ANSI"),
                 .wire = Wire::handle_socket, .descriptors = {envy_socket}, .telnet = true});
    // "use DOOR.SYS and --line=stdio without --telnet".
    b.push_back({.name = "EnvyStdio", .section = envy, .needle = "NODEDIR/DOOR32.SYS",
                 .edits = {{"--console=off --telnet", "--line=stdio --player-name=alias"}, {"DOOR32.SYS", "DOOR.SYS"}},
                 .drop_path = "node1/DOOR.SYS", .drop = door_sys_with_handle({{1, "COM1:"}}), .wire = Wire::stdio_pty});
    b.push_back({.name = "MagickaStdioScript", .section = magicka, .needle = "#!/bin/sh", .form = Form::script,
                 .drop_path = "node1/door.sys", .drop = door_sys_with_handle({{1, "COM1:"}}), .wire = Wire::stdio_pty,
                 .script_args = {"1"}, .log_start = door_sys_log + "stdio"});
    // "put --console=off --telnet in place of --line=stdio and name door32.sys".
    b.push_back({.name = "MagickaSocketScript", .section = magicka, .needle = "#!/bin/sh", .form = Form::script,
                 .edits = {{"--line=stdio", "--console=off --telnet"}, {"door.sys", "door32.sys"}},
                 .drop_path = "node1/door32.sys", .drop = door32_sys(2, magicka_socket, "1"),
                 .wire = Wire::handle_socket, .descriptors = {magicka_socket},
                 .script_args = {"1", std::to_string(magicka_socket)}, .telnet = true,
                 .log_start = door32_log + std::to_string(magicka_socket)});
    b.push_back({.name = "AnyDoor32Serial", .section = any_door32, .needle = "DOOR32.SYS",
                 .drop_path = "node1/DOOR32.SYS", .drop = door32_sys(1, door32_serial, "1"),
                 .wire = Wire::handle_serial, .descriptors = {door32_serial},
                 .log_start = door32_log + std::to_string(door32_serial)});
    // "Add --telnet when the socket is the caller's raw telnet connection".
    b.push_back({.name = "AnyDoor32Telnet", .section = any_door32, .needle = "DOOR32.SYS",
                 .edits = {{"--console=off", "--console=off --telnet"}}, .drop_path = "node1/DOOR32.SYS",
                 .drop = door32_sys(2, door32_socket, "1", "\n"), .wire = Wire::handle_socket,
                 .descriptors = {door32_socket}, .telnet = true,
                 .log_start = door32_log + std::to_string(door32_socket)});
    const std::string generic_log = "GENERIC.SYS, line fd:";
    b.push_back({.name = "Inetd", .section = sockets, .needle = "nowait", .drop_path = "GENERIC.SYS",
                 .drop = guide_generic_sys(), .wire = Wire::fd_socket, .descriptors = {0, 1, 2}, .telnet = true,
                 .asks_name = true, .asks_ansi = true, .log_start = generic_log + "0"});
    // "another with --charset=utf8 for UTF-8 ones".
    b.push_back({.name = "InetdUtf8", .section = sockets, .needle = "nowait",
                 .edits = {{"--telnet", "--telnet --charset=utf8"}}, .drop_path = "GENERIC.SYS",
                 .drop = guide_generic_sys(), .wire = Wire::fd_socket, .descriptors = {0, 1, 2}, .telnet = true,
                 .utf8 = true, .asks_name = true, .asks_ansi = true, .log_start = generic_log + "0"});
    b.push_back({.name = "SystemdSocket", .section = sockets, .unit = "quorvath@.service", .drop_path = "GENERIC.SYS",
                 .drop = guide_generic_sys(), .wire = Wire::fd_socket, .descriptors = {systemd_socket},
                 .telnet = true, .asks_name = true, .asks_ansi = true, .log_start = generic_log + "3"});
    b.push_back({.name = "ModemTty", .section = modem, .needle = "tty:", .drop_path = "node1/DOOR.SYS",
                 .drop = door_sys({{1, "COM1:"}}), .wire = Wire::tty_device});
    b.push_back({.name = "ServeTelnet", .section = serve, .needle = "--rlogin=", .wire = Wire::serve_telnet,
                 .telnet = true, .asks_name = true, .asks_ansi = true});
    // The board's own address among the sources --allow names.
    b.push_back({.name = "ServeRlogin", .section = serve, .needle = "--rlogin=",
                 .edits = {{"--allow=192.0.2.10", "--allow=127.0.0.1 --allow=192.0.2.10"}},
                 .wire = Wire::serve_rlogin});
    // systemd hands the unit's server its listening socket; here the
    // server opens one of its own.
    b.push_back({.name = "ServeSystemdUnit", .section = serve, .unit = "quorvath-serve.service",
                 .edits = {{" serve ", " serve --listen=127.0.0.1:0 "}}, .wire = Wire::serve_telnet,
                 .telnet = true, .asks_name = true, .asks_ansi = true});
    return b;
}

void PrintTo(const Board& b, std::ostream* os) { *os << b.name; }

// The guide's placeholders, and what this test puts in their place.
std::vector<std::pair<std::string, std::string>> placeholders(const std::string& door_dir, const std::string& drop,
                                                              const std::string& srv_port, const std::string& tty) {
    const std::string node_dir = door_dir + "/node1/";
    return {
        {"/usr/bin/quorvath", QUORVATH_BINARY},
        {"/bbs/doors/quorvath", door_dir},
        {"%S/quorvath", door_dir},  // a unit's StateDirectory and LogsDirectory
        {"%L/quorvath", door_dir},
        {"/var/log/quorvath/serve.log", door_dir + "/serve.log"},
        {"/var/log/quorvath.log", door_dir + "/serve.log"},
        {"/bbs/magicka/node", door_dir + "/node"},  // then the node number
        {"/opt/mbse/home/USER/", node_dir},
        {"/bbs/node1/", node_dir},
        {"NODEDIR/", node_dir},
        {"%n", node_dir},
        {"%P", node_dir},
        {"{dropFilePath}", drop},
        {"{srvPort}", srv_port},
        {"/dev/ttyS0", tty},
        {"0.0.0.0:2323", "127.0.0.1:0"},
        {"0.0.0.0:5513", "127.0.0.1:0"},
    };
}

std::string rlogin_handshake(const std::string& name) {
    const std::string nul(1, '\0');
    return nul + "boarduser" + nul + name + nul + "ansi/38400" + nul;
}

// Everything one row needs alive while its call runs.
struct BoardCall {
    std::unique_ptr<DoorProgram> door;  // the door, a board's script, or the server
    Fd tty_slave;
    bool via_server = false;
    // A terminal's settings as the board left them, to be found again
    // after the call.
    bool on_terminal = false;
    termios terminal_before{};
};

class BoardsGuide : public ::testing::TestWithParam<Board> {
protected:
    void SetUp() override {
        node.copy_demo();
        mkdir((node.path() + "/node1").c_str(), 0755);
    }

    // The example as this row runs it: edits, then the placeholders.
    std::string example(const Board& b, const std::string& srv_port, const std::string& tty) {
        std::string text = b.unit.empty() ? guide_example(b.section, b.needle, b.form) : unit_exec_start(b.unit);
        for (const auto& [from, to] : b.edits) {
            EXPECT_NE(text.find(from), std::string::npos) << "the guide's example lost \"" << from << "\":\n" << text;
            replace_all(text, from, to);
        }
        for (const auto& [from, to] : placeholders(node.path(), node.path() + "/" + b.drop_path, srv_port, tty))
            replace_all(text, from, to);
        return text;
    }

    // Starts the row's board: the door on its line, the caller at the far end.
    void start(const Board& b, BoardCall& run) {
        if (!b.drop_path.empty()) node.write(b.drop_path, b.drop);
        Listener listener;
        door_program::Ends pty = door_program::pseudo_terminal(false);
        const std::string text = example(b, std::to_string(listener.port), slave_path(pty.caller));
        ASSERT_FALSE(text.empty());
        std::vector<std::string> args;
        if (b.form == Form::script) {
            node.write("run.sh", text);
            args = {"/bin/sh", node.path() + "/run.sh"};
            args.insert(args.end(), b.script_args.begin(), b.script_args.end());
        } else {
            args = command_words(text);
        }
        if (b.wire == Wire::serve_telnet || b.wire == Wire::serve_rlogin)
            for (const std::string& u : harness::serve_user_options(node)) args.push_back(u);
        std::vector<Mapping> fds;
        door_program::Ends pair = door_program::socket_pair();
        Fd pipe_ends[2];  // the door's ends
        CallerLine line;
        switch (b.wire) {
        case Wire::stdio_pty:
            fds = {{0, pty.door.get()}, {1, pty.door.get()}};
            line = CallerLine(std::move(pty.caller));
            break;
        case Wire::stdio_pipes: {
            int to_door[2], from_door[2];
            ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
            ASSERT_EQ(pipe2(from_door, O_CLOEXEC), 0);
            pipe_ends[0] = Fd(to_door[0]);
            pipe_ends[1] = Fd(from_door[1]);
            fds = {{0, pipe_ends[0].get()}, {1, pipe_ends[1].get()}};
            line = CallerLine(Fd(from_door[0]), Fd(to_door[1]));
            break;
        }
        case Wire::handle_socket:
        case Wire::fd_socket:
            for (int d : b.descriptors) fds.push_back({d, pair.door.get()});
            line = CallerLine(std::move(pair.caller));
            break;
        case Wire::handle_serial:
            for (int d : b.descriptors) fds.push_back({d, pty.door.get()});
            line = CallerLine(std::move(pty.caller));
            break;
        case Wire::tty_device:
            // Held open as the port's own driver would, so the caller's end
            // reads nothing but the door's output.
            line = CallerLine(std::move(pty.caller));
            run.tty_slave = std::move(pty.door);
            break;
        case Wire::tcp_connect:
        case Wire::serve_telnet:
        case Wire::serve_rlogin:
            break;
        }
        run.on_terminal = b.wire == Wire::stdio_pty || b.wire == Wire::handle_serial || b.wire == Wire::tty_device;
        if (run.on_terminal) {
            ASSERT_EQ(tcgetattr(line.fd(), &run.terminal_before), 0);
        }
        const door_program::Launch launch = {.args = args, .fds = fds, .cwd = node.path()};
        run.door = std::make_unique<DoorProgram>(launch, std::move(line));
        if (b.wire == Wire::tcp_connect) {
            Fd accepted = listener.accept_one();
            ASSERT_TRUE(accepted.valid()) << "the door never connected: " << run.door->errors();
            run.door->set_caller(CallerLine(std::move(accepted)));
        }
        CallerLine& c = run.door->caller();
        if (b.wire == Wire::serve_telnet || b.wire == Wire::serve_rlogin) {
            run.via_server = true;
            const bool rlogin = b.wire == Wire::serve_rlogin;
            const int port = announced_port(*run.door, rlogin ? "rlogin callers on " : "telnet callers on ");
            ASSERT_GT(port, 0) << run.door->errors();
            run.door->set_caller(CallerLine(door_program::connect_tcp(port)));
            ASSERT_TRUE(c.is_open());
            if (rlogin) {
                c.type(rlogin_handshake(caller_name));
                ASSERT_TRUE(c.wait_for(std::string(1, '\0'))) << run.door->errors();
            }
        }
        if (b.telnet) c.type(client_replies);
    }

    harness::NodeDir node;
};

// The caller's Enter: a telnet client sends CR NUL.
std::string enter(const Board& b) { return b.telnet ? std::string("\r\0", 2) : "\r"; }

TEST_P(BoardsGuide, ACallerReachesTheMenuAndLeaves) {
    const Board& b = GetParam();
    BoardCall run;
    ASSERT_NO_FATAL_FAILURE(start(b, run));
    CallerLine& c = run.door->caller();
    const auto said = [&] { return c.seen() + "\n--- standard error:\n" + run.door->errors(); };
    const door_program::Walk walk = {
        .name = b.asks_name ? caller_name : "", .asks_ansi = b.asks_ansi, .enter = enter(b)};
    ASSERT_TRUE(c.to_menu(walk)) << said();
    ASSERT_TRUE(c.quit(walk)) << said();
    // The door's exit code, or the server's door ending the call.
    const int ended =
        run.via_server ? (c.wait_closed(exit_timeout_ms) ? 0 : -1) : run.door->exit_code(exit_timeout_ms);
    EXPECT_EQ(ended, 0) << said();

    // The wire as the guide promises it.
    if (b.telnet) {
        const std::string opening = run.via_server ? server_asks_terminal : "";
        EXPECT_TRUE(starts_with(c.seen(), opening + door_offers)) << said();
    } else {
        EXPECT_EQ(c.seen().find(iac + will), std::string::npos) << "telnet offers to a caller without telnet";
        EXPECT_EQ(c.seen().find(iac + do_), std::string::npos) << "telnet offers to a caller without telnet";
    }
    if (b.utf8) {
        EXPECT_NE(c.seen().find(utf8_frame), std::string::npos);
        EXPECT_TRUE(valid_utf8(without_telnet(c.seen())));
    } else {
        EXPECT_NE(c.seen().find(cp437_frame), std::string::npos);
    }
    if (!run.via_server) {
        EXPECT_EQ(node.read("qzuser.fil").substr(0, caller_name.size()), caller_name);
        if (!b.log_start.empty()) {
            EXPECT_NE(node.read("quorvath.log").find(b.log_start), std::string::npos) << node.read("quorvath.log");
        }
    } else {
        kill(run.door->pid(), SIGTERM);
        EXPECT_EQ(run.door->exit_code(exit_timeout_ms), 0) << run.door->errors();
        EXPECT_NE(node.read("serve.log").find("ended=exit 0"), std::string::npos) << node.read("serve.log");
        EXPECT_NE(node.read("qzuser.fil").find(caller_name), std::string::npos);
    }
    if (run.on_terminal) {
        // The board's terminal settings are back (a pseudo-terminal's two
        // ends share them).
        termios after{};
        ASSERT_EQ(tcgetattr(c.fd(), &after), 0);
        EXPECT_EQ(after.c_lflag, run.terminal_before.c_lflag);
        EXPECT_EQ(after.c_iflag, run.terminal_before.c_iflag);
        EXPECT_EQ(after.c_oflag, run.terminal_before.c_oflag);
        EXPECT_EQ(after.c_cflag, run.terminal_before.c_cflag);
    }
    if (b.drop_path.find("PCBOARD.SYS") != std::string::npos) {
        // The record comes back whole, with the time left.
        const std::string back = node.read(b.drop_path);
        ASSERT_EQ(back.size(), b.drop.size());
        const int minutes_left = static_cast<uint8_t>(back[109]) | static_cast<uint8_t>(back[110]) << 8;
        EXPECT_GT(minutes_left, 0);
        EXPECT_LE(minutes_left, 60);
        EXPECT_EQ(back.substr(84, caller_name.size()), caller_name);
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardsGuide, ::testing::ValuesIn(boards()), test_names::ByName());

// ---------------------------------------------------------------------
// Failures to start.

struct StartFailure {
    std::string name;
    // "{dir}" is the node directory, "{busy}" a port another program holds.
    std::vector<std::string> args = {};
    std::vector<std::string> says = {};  // on standard error (and in the log, where one is kept)
    // Standard error's own words where they differ from the log's: a drop
    // file's trouble as a Linux tool says it.
    std::vector<std::string> stderr_says = {};
    std::vector<std::pair<std::string, std::string>> files = {};  // written into the node first
    std::string no_access = {};  // a file then made unreadable and unwritable
    std::string read_only = {};  // a file then made readable only
    bool keeps_log = true;       // a --log given last holds the reason too
    int exit_code = 1;           // 2: a command line the program does not understand
};

void PrintTo(const StartFailure& f, std::ostream* os) { *os << f.name; }

std::vector<StartFailure> start_failures() {
    const std::string dir = "--dir={dir}";
    return {
        {.name = "NoArgumentAtAll", .args = {}, .says = {"ERROR: Unable to open:", "usage: quorvath"}, .keeps_log = false},
        {.name = "DropFileMissing", .args = {dir, "nothere.sys"}, .says = {"ERROR: Unable to open: NOTHERE.SYS"},
         .stderr_says = {"quorvath: cannot open nothere.sys: No such file or directory\n"}},
        {.name = "DropFileUnreadable", .args = {dir, "DOOR.SYS"}, .says = {"ERROR: Unable to open: DOOR.SYS"},
         .stderr_says = {"quorvath: cannot open DOOR.SYS: Permission denied\n"},
         .files = {{"DOOR.SYS", door_sys({{1, "COM1:"}})}}, .no_access = "DOOR.SYS"},
        // Readable, but the door opens a drop file for writing too.
        {.name = "DropFileReadOnly", .args = {dir, "DOOR.SYS"}, .says = {"ERROR: Unable to open: DOOR.SYS"},
         .stderr_says = {"quorvath: cannot open DOOR.SYS: Permission denied\n"},
         .files = {{"DOOR.SYS", door_sys({{1, "COM1:"}})}}, .read_only = "DOOR.SYS"},
        {.name = "DropFileEmpty", .args = {dir, "DOOR.SYS"}, .says = {"Error reading: DOOR.SYS"},
         .stderr_says = {"quorvath: cannot read DOOR.SYS: the file is empty\n"}, .files = {{"DOOR.SYS", ""}}},
        {.name = "DropFileIsADirectory", .args = {dir, "."}, .says = {"ERROR: Unable to open: ."},
         .stderr_says = {"quorvath: cannot open .: Is a directory\n"}},
        {.name = "PcboardWithoutACaller", .args = {dir, "PCBOARD.SYS"}, .says = {"Error reading: PCBOARD.SYS"},
         .stderr_says = {"quorvath: cannot read PCBOARD.SYS: it names no caller\n"},
         .files = {{"PCBOARD.SYS", std::string(pcboard_record_bytes, ' ')}}},
        // The message runs over several rows of the local screen.
        {.name = "DropFileMissingOnALongPath", .args = {dir, std::string(300, 'D') + ".SYS"},
         .says = {"ERROR: Unable to open: DDDD"},
         .stderr_says = {"quorvath: cannot open DDDD", "File name too long\n"}},
        {.name = "DropFilePathLongerThanAnyName", .args = {dir, std::string(1100, 'D') + ".SYS"},
         .says = {"ERROR: Unable to open: DDDD"},
         .stderr_says = {"quorvath: cannot open DDDD", "File name too long\n"}},
        {.name = "Door32HandleClosed", .args = {dir, "DOOR32.SYS"},
         .says = {"DOOR32.SYS handle 57 is not an open descriptor: give --line=..."},
         .files = {{"DOOR32.SYS", door32_sys(2, 57, "1")}}},
        {.name = "Door32HandleMinusOne", .args = {dir, "DOOR32.SYS"},
         .says = {"DOOR32.SYS handle -1 is not an open descriptor: give --line=..."},
         .files = {{"DOOR32.SYS", door32_sys(2, -1, "1")}}},
        {.name = "UnknownOption", .args = {"--bogus", dir, "DOOR.SYS"}, .says = {"unknown option '--bogus'"}, .exit_code = 2},
        {.name = "UnknownLineKind", .args = {"--line=bogus", dir, "DOOR.SYS"}, .says = {"unknown line 'bogus'"}},
        {.name = "LineDescriptorNotANumber", .args = {"--line=fd:x", dir, "DOOR.SYS"},
         .says = {"fd:N wants a descriptor number"}},
        {.name = "LineDescriptorClosed", .args = {"--line=fd:57", dir, "DOOR.SYS"}, .says = {"descriptor 57"}},
        {.name = "LineDeviceMissing", .args = {"--line=tty:/nonexistent/ttyS0", dir, "DOOR.SYS"},
         .says = {"cannot open /nonexistent/ttyS0"}},
        {.name = "TelnetWithStdio", .args = {"--line=stdio", "--telnet", dir, "DOOR.SYS"},
         .says = {"--telnet is for a raw telnet socket"}},
        {.name = "TelnetWithTty", .args = {"--line=tty:/dev/null", "--telnet", dir, "DOOR.SYS"},
         .says = {"--telnet is for a raw telnet socket"}},
        {.name = "DirMissing", .args = {"--dir={dir}/nonexistent", "DOOR.SYS"}, .says = {"cannot use the directory"}},
        {.name = "UnknownCharset", .args = {"--charset=latin1", dir, "DOOR.SYS"},
         .says = {"unknown character set 'latin1'"}, .exit_code = 2},
        {.name = "BadBaud", .args = {"--baud=fast", dir, "DOOR.SYS"}, .says = {"bad speed 'fast'"}, .exit_code = 2},
        {.name = "UnknownUart", .args = {"--uart=z80", dir, "DOOR.SYS"}, .says = {"unknown UART 'z80'"}, .exit_code = 2},
        {.name = "BadConsoleMode", .args = {"--console=maybe", dir, "DOOR.SYS"}, .says = {"bad console mode 'maybe'"}, .exit_code = 2},
        {.name = "PortWordBadBase", .args = {dir, "DOOR.SYS", "PORT:XYZ:4"}, .says = {"Error in \"PORT\" usage"}},
        {.name = "PortWordIrqAboveSeven", .args = {dir, "DOOR.SYS", "PORT:03F8:9"}, .says = {"Error in \"PORT\" usage"}},
        {.name = "LogUnopenableAndDropFileMissing", .args = {"--log=/nonexistent/quorvath.log", dir, "NOTHERE.SYS"},
         .says = {"cannot open the log /nonexistent/quorvath.log", "ERROR: Unable to open: NOTHERE.SYS"},
         .stderr_says = {"quorvath: cannot open the log /nonexistent/quorvath.log: No such file or directory\n",
                         "quorvath: cannot open NOTHERE.SYS: No such file or directory\n"},
         .keeps_log = false},
        {.name = "ServeUnknownOption", .args = {"serve", "--bogus"}, .says = {"unknown option '--bogus'"},
         .keeps_log = false, .exit_code = 2},
        {.name = "ServeWithoutListen", .args = {"serve", dir}, .says = {"--listen=ADDRESS or --ssh=ADDRESS is needed"},
         .keeps_log = false, .exit_code = 2},
        {.name = "ServeBadNodes", .args = {"serve", "--listen=127.0.0.1:0", dir, "--nodes=0"},
         .says = {"bad --nodes '0'"}, .keeps_log = false, .exit_code = 2},
        {.name = "ServePortOutOfRange", .args = {"serve", "--listen=127.0.0.1:99999", dir},
         .says = {"bad --listen address: port 99999 is out of range 1-65535"}, .keeps_log = false, .exit_code = 2},
        {.name = "ServeDirMissing", .args = {"serve", "--listen=127.0.0.1:0", "--dir={dir}/nonexistent"},
         .says = {"cannot use the door directory"}, .keeps_log = false},
        {.name = "ServeBadAllow", .args = {"serve", "--listen=127.0.0.1:0", dir, "--rlogin=127.0.0.1:0", "--allow=bogus"},
         .says = {"bad --allow 'bogus'"}, .keeps_log = false, .exit_code = 2},
        {.name = "ServePortInUse", .args = {"serve", "--listen=127.0.0.1:{busy}", dir}, .says = {"cannot listen on"},
         .keeps_log = false},
        {.name = "ServeLogUnopenable", .args = {"serve", "--listen=127.0.0.1:0", dir, "--log=/nonexistent/serve.log"},
         .says = {"cannot open the log"}, .keeps_log = false},
    };
}

class StartFailures : public ::testing::TestWithParam<StartFailure> {};

TEST_P(StartFailures, SayWhyOnStandardErrorAndExitOneOrTwoForBadUsage) {
    const StartFailure& f = GetParam();
    harness::NodeDir node;
    node.copy_demo();
    for (const auto& [name, bytes] : f.files) node.write(name, bytes);
    if (!f.no_access.empty()) chmod((node.path() + "/" + f.no_access).c_str(), 0);
    if (!f.read_only.empty()) chmod((node.path() + "/" + f.read_only).c_str(), 0444);
    Listener busy;
    std::vector<std::string> args = {QUORVATH_BINARY};
    for (std::string a : f.args) {
        replace_all(a, "{dir}", node.path());
        replace_all(a, "{busy}", std::to_string(busy.port));
        args.push_back(a);
    }
    if (!f.args.empty() && f.args[0] == "serve")
        for (const std::string& u : harness::serve_user_options(node)) args.push_back(u);
    // Given last, so an earlier bad option cannot keep it from being read.
    const std::string log = node.path() + "/start.log";
    if (f.keeps_log) args.push_back("--log=" + log);

    DoorProgram door({.args = args, .cwd = node.path()});
    const int code = door.exit_code(exit_timeout_ms);
    ASSERT_GE(code, 0) << "still running: " << door.errors();
    EXPECT_EQ(code, f.exit_code) << door.errors();
    const std::string logged = f.keeps_log ? node.read("start.log") : "";
    for (const std::string& why : f.stderr_says.empty() ? f.says : f.stderr_says)
        EXPECT_NE(door.errors().find(why), std::string::npos) << door.errors();
    if (f.keeps_log) {
        for (const std::string& why : f.says) EXPECT_NE(logged.find(why), std::string::npos) << logged;
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, StartFailures, ::testing::ValuesIn(start_failures()), test_names::ByName());

// ---------------------------------------------------------------------
// Help, version and bad usage of every program, as Linux tools answer them.

struct ProgramAnswer {
    std::string name;
    std::vector<std::string> args = {};  // the program first; "{dir}" is the node directory
    int exit_code = 0;
    std::string out_starts = {};  // standard output begins with this ("" for an error: nothing)
    std::string err_has = {};     // standard error holds this ("" for a success: nothing)
    bool full_disk = false;       // standard output is /dev/full
};

void PrintTo(const ProgramAnswer& a, std::ostream* os) { *os << a.name; }

std::vector<ProgramAnswer> program_answers() {
    const std::string door = QUORVATH_BINARY, tool = QZQUEST_BINARY;
    const std::string door_usage = "usage: quorvath [--line=LINE]", serve_usage = "usage: quorvath serve --listen=";
    const std::string tool_usage = "usage: qzquest build", version = "quorvath 1.0\n";
    const std::string cannot_write = ": cannot write to standard output: No space left on device";
    return {
        {.name = "DoorShortHelp", .args = {door, "-h"}, .out_starts = door_usage},
        {.name = "DoorHelp", .args = {door, "--help", "DOOR.SYS"}, .out_starts = door_usage},
        {.name = "DoorShortVersion", .args = {door, "-V"}, .out_starts = version},
        {.name = "DoorVersion", .args = {door, "--version"}, .out_starts = version},
        {.name = "DoorHelpOnAFullDisk", .args = {door, "--help"}, .exit_code = 1,
         .err_has = "quorvath" + cannot_write, .full_disk = true},
        {.name = "DoorVersionOnAFullDisk", .args = {door, "-V"}, .exit_code = 1,
         .err_has = "quorvath" + cannot_write, .full_disk = true},
        {.name = "DoorValueAfterABlank", .args = {door, "--dir", "{dir}", "--line", "bogus", "DOOR.SYS"},
         .exit_code = 1, .err_has = "unknown line 'bogus'"},
        {.name = "DoorMissingValue", .args = {door, "DOOR.SYS", "--dir"}, .exit_code = 2,
         .err_has = "quorvath: option '--dir' needs a value\nusage: quorvath"},
        {.name = "DoorUnknownShortOption", .args = {door, "-x", "DOOR.SYS"}, .exit_code = 2,
         .err_has = "quorvath: unknown option '-x'"},
        {.name = "DoorDropFileAfterDashes", .args = {door, "--dir={dir}", "--", "-h.sys"}, .exit_code = 1,
         .err_has = "quorvath: cannot open -h.sys: No such file or directory"},
        {.name = "ServeShortHelp", .args = {door, "serve", "-h"}, .out_starts = serve_usage},
        {.name = "ServeHelp", .args = {door, "serve", "--help"}, .out_starts = serve_usage},
        {.name = "ServeShortVersion", .args = {door, "serve", "-V"}, .out_starts = version},
        {.name = "ServeVersion", .args = {door, "serve", "--version"}, .out_starts = version},
        {.name = "ServeHelpOnAFullDisk", .args = {door, "serve", "--help"}, .exit_code = 1,
         .err_has = "quorvath serve" + cannot_write, .full_disk = true},
        {.name = "ServeMissingValue", .args = {door, "serve", "--dir={dir}", "--listen"}, .exit_code = 2,
         .err_has = "quorvath serve: option '--listen' needs a value\nusage: quorvath serve"},
        {.name = "ServeUnexpectedWord", .args = {door, "serve", "--listen", "127.0.0.1:0", "--dir={dir}", "8"},
         .exit_code = 2, .err_has = "quorvath serve: unexpected word '8'"},
        {.name = "QzquestShortHelp", .args = {tool, "-h"}, .out_starts = tool_usage},
        {.name = "QzquestHelp", .args = {tool, "--help"}, .out_starts = tool_usage},
        {.name = "QzquestShortVersion", .args = {tool, "-V"}, .out_starts = "qzquest 1.0\n"},
        {.name = "QzquestVersion", .args = {tool, "--version"}, .out_starts = "qzquest 1.0\n"},
        {.name = "QzquestHelpOnAFullDisk", .args = {tool, "--help"}, .exit_code = 1,
         .err_has = "qzquest" + cannot_write, .full_disk = true},
        {.name = "QzquestUnknownOption", .args = {tool, "--bogus", "check", "X.DAT"}, .exit_code = 2,
         .err_has = "qzquest: unknown option '--bogus'\nusage: qzquest"},
        {.name = "QzquestNoCommand", .args = {tool}, .exit_code = 2, .err_has = "qzquest: a command is needed"},
        {.name = "QzquestFileAfterDashes", .args = {tool, "check", "--", "-nothere.dat"}, .exit_code = 1,
         .err_has = "qzquest: cannot read -nothere.dat"},
    };
}

class ProgramAnswers : public ::testing::TestWithParam<ProgramAnswer> {};

TEST_P(ProgramAnswers, HelpAndVersionOnStandardOutputAndErrorsOnStandardError) {
    const ProgramAnswer& a = GetParam();
    harness::NodeDir node;
    node.copy_demo();
    std::vector<std::string> args;
    for (std::string word : a.args) {
        replace_all(word, "{dir}", node.path());
        args.push_back(word);
    }
    int out_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    Fd full(open("/dev/full", O_WRONLY));
    ASSERT_TRUE(full.valid());
    DoorProgram program({.args = args, .fds = {{1, a.full_disk ? full.get() : out_write.get()}}, .cwd = node.path()});
    out_write.reset();
    ASSERT_EQ(program.exit_code(exit_timeout_ms), a.exit_code) << program.errors();
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(out_read.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    if (a.out_starts.empty()) {
        EXPECT_EQ(out, "");
    } else {
        EXPECT_TRUE(starts_with(out, a.out_starts)) << out;
    }
    if (a.err_has.empty()) {
        EXPECT_EQ(program.errors(), "");
    } else {
        EXPECT_NE(program.errors().find(a.err_has), std::string::npos) << program.errors();
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramAnswers, ::testing::ValuesIn(program_answers()), test_names::ByName());

// A log that cannot be opened is said once, and the call goes on.
TEST(StartLog, ALogThatCannotBeOpenedIsSaidOnceAndTheCallGoesOn) {
    harness::NodeDir node;
    node.copy_demo();
    node.write("DOOR.SYS", door_sys({{1, "COM1:"}}));
    door_program::Ends pair = door_program::socket_pair();
    DoorProgram door({.args = {QUORVATH_BINARY, "--line=fd:5", "--log=/nonexistent/quorvath.log",
                               "--dir=" + node.path(), "DOOR.SYS"},
                      .fds = {{5, pair.door.get()}}},
                     CallerLine(std::move(pair.caller)));
    pair.door.reset();
    CallerLine& c = door.caller();
    ASSERT_TRUE(c.to_menu()) << door.errors();
    ASSERT_TRUE(c.quit()) << door.errors();
    EXPECT_EQ(door.exit_code(exit_timeout_ms), 0) << door.errors();
    const std::string said = "cannot open the log /nonexistent/quorvath.log";
    const size_t first = door.errors().find(said);
    ASSERT_NE(first, std::string::npos) << door.errors();
    EXPECT_EQ(door.errors().find(said, first + 1), std::string::npos) << door.errors();
}

}  // namespace
