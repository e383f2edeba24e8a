// SPDX-License-Identifier: MIT
#include "pc/board/serial_boot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/line/charset.h"
#include "pc/line/line.h"
#include "pc/line/line_filter.h"
#include "pc/line/line_flow.h"
#include "pc/board/line_sim.h"
#include "pc/line/line_stream.h"
#include "pc/line/line_tcp.h"
#include "pc/line/line_tty.h"
#include "pc/line/telnet.h"
#include "pc/core/cpu.h"
#include "pc/core/device.h"
#include "pc/core/machine.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"
#include "pc/chips/uart.h"
#include "pc/host/host.h"
#include "pc/host/report.h"

namespace pc {

namespace {

constexpr int max_uarts = standard_port_count + 1;  // and one at a PORT word's base
constexpr const char* line_kinds = "sim, stdio, fd:N, tcp:HOST:PORT, listen:HOST:PORT or tty:/dev/...";

Uart uarts[max_uarts];
int uart_count = 0;
Cable cable;
Line* current_line = nullptr;
bool exit_hook_set = false;
// The line's name for the log: the --line word (LINE), or "fd:N" once attached.
constexpr size_t line_name_size = 128;
char line_name[line_name_size] = "";
TelnetFilter telnet_filter;
FilteredLine telnet_line;
bool telnet_on = false;  // the line is seen through telnet_filter
Utf8Filter utf8_filter;
FilteredLine utf8_line;
FlowLine flow_line;
// What boot was told about the wire, for a descriptor the door attaches
// later (a DOOR32.SYS handle): --telnet and --charset apply to it too.
MachineConfig boot_config;

// The line's buffer goes first, so the byte still in a shift register finds
// room behind it.
void restore_line() {
    if (current_line) current_line->flush_at_exit();
    for (int i = 0; i < uart_count; ++i) uarts[i].finish_sending();
    if (current_line) current_line->restore();
}

// SIGHUP and SIGTERM are the board saying its caller is gone, and SIGINT
// a terminal's interrupt: each is a hang-up, so the door takes its
// carrier-loss path (the test so far saved, the end line logged) whatever
// the line. SIGQUIT ends the process, the board's descriptors getting their
// flags and terminal settings back first. (A console, started later,
// chains to these after giving back its own terminal.)
constexpr int ending_signals[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP};
constexpr int ending_count = sizeof ending_signals / sizeof ending_signals[0];
struct sigaction previous_actions[ending_count];
bool handler_set[ending_count];
volatile sig_atomic_t board_hangup = 0;

void on_ending_signal(int sig) {
    if (sig != SIGQUIT) {
        // A second signal of the kind finds the call ending already.
        board_hangup = 1;
        wake_idle();
        return;
    }
    if (current_line) current_line->restore_on_signal();
    for (int i = 0; i < ending_count; ++i) {
        if (ending_signals[i] == sig && handler_set[i]) {
            sigaction(sig, &previous_actions[i], nullptr);
            handler_set[i] = false;
        }
    }
    raise(sig);  // delivered with the earlier action once this handler returns
}

void catch_ending_signals(Line* line) {
    line->watch_hangup(&board_hangup);
    struct sigaction ours {};
    ours.sa_handler = on_ending_signal;
    sigemptyset(&ours.sa_mask);
    for (int i = 0; i < ending_count; ++i) {
        const int sig = ending_signals[i];
        if (handler_set[i]) continue;
        // A signal ignored when we started (nohup, a background job) stays ignored.
        if (sigaction(sig, nullptr, &previous_actions[i]) != 0 || previous_actions[i].sa_handler == SIG_IGN) continue;
        handler_set[i] = sigaction(sig, &ours, nullptr) == 0;
    }
}

// The line's last bytes out and the line given back, the ending signals
// back to their earlier actions: the board's serial side as loaded. The
// machine's own reset, later, forgets the UARTs' ports. The exit hook stays
// registered.
void serial_boot_reset() {
    restore_line();
    current_line = nullptr;
    for (Uart& u : uarts) reload(u);
    uart_count = 0;
    reload(cable);
    std::memset(line_name, 0, sizeof line_name);
    reload(telnet_filter);
    reload(telnet_line);
    reload(utf8_filter);
    reload(utf8_line);
    reload(flow_line);
    reload(boot_config);
    board_hangup = 0;
    telnet_on = false;
    for (int i = 0; i < ending_count; ++i) {
        if (handler_set[i]) sigaction(ending_signals[i], &previous_actions[i], nullptr);
        handler_set[i] = false;
    }
    std::memset(previous_actions, 0, sizeof previous_actions);
}

const ResetEntry serial_boot_reset_entry{ResetRank::board, serial_boot_reset};

const char* after(const char* line, const char* prefix) {
    const size_t len = std::strlen(prefix);
    return std::strncmp(line, prefix, len) == 0 ? line + len : nullptr;
}

enum class LineKind { sim, stdio, fd, tcp, listen, tty, other };

LineKind line_kind(const char* line) {
    if (std::strcmp(line, "sim") == 0) return LineKind::sim;
    if (std::strcmp(line, "stdio") == 0) return LineKind::stdio;
    if (after(line, "fd:")) return LineKind::fd;
    if (after(line, "tcp:")) return LineKind::tcp;
    if (after(line, "listen:")) return LineKind::listen;
    if (after(line, "tty:")) return LineKind::tty;
    return LineKind::other;
}

// The N of "fd:N"; -1 when it is no descriptor number.
int fd_number(const char* v) {
    char* end = nullptr;
    const long fd = std::strtol(v, &end, 10);
    return (!*v || *end || fd < 0 || fd > 0x7FFFFFFF) ? -1 : static_cast<int>(fd);
}

bool same_file(int a, int b) {
    struct stat sa {}, sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Line* open_line(const char* line, char* message, size_t n) {
    if (std::strcmp(line, "sim") == 0) {
        sim_line::reset();
        return &sim_line::line();
    }
    if (std::strcmp(line, "stdio") == 0) return open_stdio_line(message, n);
    if (const char* v = after(line, "fd:")) {
        const int fd = fd_number(v);
        if (fd < 0) {
            std::snprintf(message, n, "bad line '%s': fd:N wants a descriptor number", line);
            return nullptr;
        }
        return open_fd_line(fd, message, n);
    }
    if (const char* v = after(line, "tcp:")) return open_tcp_line(v, message, n);
    if (const char* v = after(line, "listen:")) {
        ListenLine* l = open_listen_line(v, message, n);
        if (!l) return nullptr;
        // The board answered the call before it ran the door: so does boot.
        std::fprintf(stderr, "quorvath: waiting for a caller on port %u\n", static_cast<unsigned>(l->port()));
        if (!l->wait_for_caller(-1)) {
            l->restore();
            std::snprintf(message, n, "no caller connected on %s", v);
            return nullptr;
        }
        return l;
    }
    if (const char* v = after(line, "tty:")) {
        if (!*v) {
            std::snprintf(message, n, "bad line '%s': tty: wants a device path", line);
            return nullptr;
        }
        return open_tty_line(v, message, n);
    }
    std::snprintf(message, n, "unknown line '%s' (%s)", line, line_kinds);
    return nullptr;
}

bool plugged_receiver_empty() {
    const Uart* u = cable.plugged();
    return !u || u->receiver_count() == 0;
}

// The line as the UART sees it: the transport behind the filters the
// caller's end needs. Telnet is the wire's; the character set is read
// inside it. An unpaced line holds the caller's bytes back as a modem
// honouring flow control would.
Line* with_filters(Line* transport, const MachineConfig& config, bool speaks_telnet, bool paced) {
    Line* line = transport;
    if (config.telnet || speaks_telnet) {
        telnet_line.attach(line, &telnet_filter);
        line = &telnet_line;
        telnet_on = true;
    }
    if (config.charset == Charset::utf8) {
        utf8_line.attach(line, &utf8_filter);
        line = &utf8_line;
    }
    if (!paced) {
        flow_line.attach(line, plugged_receiver_empty);
        line = &flow_line;
    }
    return line;
}

void add_uart(const MachineConfig& config, uint16_t base, int irq, uint32_t bps, bool paced) {
    Uart& u = uarts[uart_count++];
    u.setup(config.uart, base, &shared_irq(irq));
    u.program(bps);
    u.set_paced(paced);
    u.set_cable(&cable);
    u.install();
}

// A UART needs its eight ports to itself, inside the I/O space. A PORT word
// that puts it over another device (the 8259 at 20h) or past FFFFh would
// have the door program that device instead: the machine refuses to start.
bool port_word_fits(const MachineConfig& config, char* message, size_t n) {
    constexpr uint32_t io_space = 0x10000;
    const uint16_t base = config.port_base;
    if (base + uint32_t{UartReg::count} > io_space) {
        std::snprintf(message, n, "PORT:%04X:%d puts the UART's registers past the last I/O port", base,
                      config.port_irq);
        return false;
    }
    if (ports_in_use(base, UartReg::count)) {
        std::snprintf(message, n, "PORT:%04X:%d puts the UART over the ports of another device", base,
                      config.port_irq);
        return false;
    }
    return true;
}

// Int 14h: of the BIOS serial services this machine has only its own
// question, whether the caller's terminal echoes what the caller types.
void serial_bios(Regs& r) {
    if (r.ah() != serial_fn::caller_echo) return;
    r.set_al(telnet_on && telnet_filter.caller_echoes() ? caller_echo::caller : caller_echo::door);
}

}  // namespace

bool serial_boot(const MachineConfig& config, char* message, size_t n) {
    // A second boot in one process (tests) starts from a clean line.
    restore_line();
    current_line = nullptr;
    telnet_on = false;
    set_vector(vec_serial, serial_bios);
    for (int i = 0; i < uart_count; ++i) uarts[i].uninstall();
    uart_count = 0;
    reset_shared_irqs();
    board_hangup = 0;
    if (config.port_irq >= 0 && !port_word_fits(config, message, n)) return false;

    boot_config = config;
    const LineKind kind = config.line ? line_kind(config.line) : LineKind::other;
    const bool is_sim = kind == LineKind::sim;
    // A terminal on standard input or a serial device never carries raw
    // telnet; a socket that inetd puts on standard input is fd:0.
    if (config.telnet && (kind == LineKind::stdio || kind == LineKind::tty)) {
        std::snprintf(message, n,
                      "--telnet is for a raw telnet socket: give it with --line=fd:N, tcp:HOST:PORT or "
                      "listen:HOST:PORT, not with --line=%s (a socket on standard input is --line=fd:0)",
                      config.line);
        return false;
    }
    const uint32_t bps = config.baud ? config.baud : (is_sim ? sim_line::default_baud : 0);
    const bool paced = bps != 0;
    Line* line = nullptr;
    if (config.line) {
        line = open_line(config.line, message, n);
        if (!line) return false;
        line = with_filters(line, config, kind == LineKind::listen, paced);
    }
    current_line = line;
    std::snprintf(line_name, sizeof line_name, "%s", line ? config.line : "");
    cable = Cable(line);
    if (!exit_hook_set) {
        at_program_exit(restore_line);
        exit_hook_set = true;
    }
    if (line && !is_sim) catch_ending_signals(line);

    const bool port_word = config.port_irq >= 0;
    // The PORT word's UART goes first, so its ports win over a standard
    // one that it overlaps.
    bool port_is_standard = false;
    for (const StandardPort& p : standard_ports)
        if (port_word && p.base == config.port_base) port_is_standard = true;
    if (port_word && !port_is_standard) add_uart(config, config.port_base, config.port_irq, bps, paced);
    for (const StandardPort& p : standard_ports) {
        // A PORT word naming a standard base re-jumpers that UART's IRQ.
        const int irq = port_word && p.base == config.port_base ? config.port_irq : p.irq;
        add_uart(config, p.base, irq, bps, paced);
    }
    return true;
}

bool serial_line_uses_stdio() { return current_line && current_line->uses_stdio(); }

bool serial_line_attached() { return current_line != nullptr; }

const char* serial_line_name() { return current_line ? line_name : nullptr; }

bool serial_descriptor_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

bool serial_line_is_stderr(const char* line) {
    if (!line) return false;
    if (std::strcmp(line, "stdio") == 0)
        return same_file(STDERR_FILENO, STDIN_FILENO) || same_file(STDERR_FILENO, STDOUT_FILENO);
    const char* v = after(line, "fd:");
    const int fd = v ? fd_number(v) : -1;
    return fd >= 0 && same_file(STDERR_FILENO, fd);
}

bool serial_attach_descriptor(int fd, char* message, size_t n) {
    if (current_line) {
        std::snprintf(message, n, "a line is attached already");
        return false;
    }
    if (!serial_descriptor_open(fd)) {
        std::snprintf(message, n, "descriptor %d is not open", fd);
        return false;
    }
    // The caller's bytes would become the sysop's keys.
    if (host::active() && (fd == STDIN_FILENO || fd == STDOUT_FILENO)) {
        std::snprintf(message, n, "descriptor %d is the sysop's terminal", fd);
        return false;
    }
    Line* transport = open_fd_line(fd, message, n);
    if (!transport) return false;
    Line* line = with_filters(transport, boot_config, false, boot_config.baud != 0);
    current_line = line;
    std::snprintf(line_name, sizeof line_name, "fd:%d", fd);
    if (same_file(STDERR_FILENO, fd)) report_keep_off_stderr(true);
    cable = Cable(line);
    catch_ending_signals(line);
    return true;
}

}  // namespace pc
