// SPDX-License-Identifier: MIT
#include "pc/board/boot.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/dos/dos.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/return_key.h"
#include "pc/core/machine.h"
#include "pc/core/machine_internal.h"
#include "pc/chips/pic.h"
#include "pc/chips/pit.h"
#include "pc/board/serial_boot.h"
#include "pc/core/services.h"
#include "pc/bios/ansi.h"
#include "pc/bios/video.h"
#include "pc/host/report.h"
#include "pc/core/state_reset.h"

namespace pc {

namespace {

// DOS's own Ctrl-C handler ends the program; a door installs its own.
constexpr int break_exit_code = 0;

void dos_default_break(Regs&) { program_exit(break_exit_code); }

// A door that ends with a failure code says why on standard error: the
// local screen's last line. A console that ran leaves that line on the
// sysop's terminal itself, which is often standard error too.
bool console_ran = false;
bool failure_said = false;  // a Linux-style line said it already
constexpr mode_t any_write_bit = S_IWUSR | S_IWGRP | S_IWOTH;

void report_failure_on_stderr() {
    if (report_off_stderr() || failure_said) return;
    if (exit_code() != 0 && !(console_ran && host::draws_on(STDERR_FILENO))) host::print_last_line(STDERR_FILENO);
}

bool failure_report_set = false;

// The exit hook stays registered: it is set once per process.
void boot_reset() {
    console_ran = false;
    failure_said = false;
}

const ResetEntry boot_reset_entry{ResetRank::board, boot_reset};

}  // namespace

bool boot(const MachineConfig& config, char* message, size_t n) {
    if (n) message[0] = '\0';
    state_reset();
    set_clock(config.clock);
    pic::install();
    pit::install();
    return_key::install();
    set_vector(vec_timer, pit::bios_tick_handler);
    set_vector(vec_video, video::handler);
    set_vector(vec_keyboard, keyboard::handler);
    set_vector(vec_dos, dos::handler);
    set_vector(vec_break, dos_default_break);
    set_vector(vec_user_tick, dos::break_tick);
    // First, so that every failure after this reaches the log, and none
    // reaches a caller whose line is standard error.
    report_keep_off_stderr(serial_line_is_stderr(config.line));
    report_boot(config.log);
    if (config.dir && !dos::set_working_dir(config.dir)) {
        std::snprintf(message, n, "cannot use the directory %s", config.dir);
        return false;
    }
    if (!serial_boot(config, message, n)) return false;
    if (!failure_report_set) {
        at_program_exit(report_failure_on_stderr);
        failure_report_set = true;
    }
    if (config.console != host::ConsoleMode::off) {
        char console_message[160];
        console_ran = host::start(config.console, serial_line_uses_stdio(), console_message, sizeof console_message);
        if (!console_ran && console_message[0] && !report_off_stderr()) {
            std::fprintf(stderr, "%s\n", console_message);
        }
    }
    return true;
}

void boot_report_drop_file_trouble(const char* path) {
    if (!path || !path[0]) return;
    char host_path[PATH_MAX];
    const int len = path[0] == '/' ? std::snprintf(host_path, sizeof host_path, "%s", path)
                                   : std::snprintf(host_path, sizeof host_path, "%s/%s", dos::working_dir(), path);
    char text[PATH_MAX + 64];
    // Opened as the door opens a drop file: for reading and writing.
    const int fd = len < 0 || static_cast<size_t>(len) >= sizeof host_path
                       ? (errno = ENAMETOOLONG, -1)
                       : open(host_path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::snprintf(text, sizeof text, "cannot open %s: %s", path, std::strerror(errno));
    } else if (struct stat st {}; fstat(fd, &st) == 0 && (st.st_mode & any_write_bit) == 0) {
        // DOS refuses a read-only file to anybody, root too.
        close(fd);
        std::snprintf(text, sizeof text, "cannot open %s: %s", path, std::strerror(EACCES));
    } else {
        char byte;
        const ssize_t got = read(fd, &byte, 1);
        const int err = errno;
        close(fd);
        if (got < 0) std::snprintf(text, sizeof text, "cannot read %s: %s", path, std::strerror(err));
        else if (got == 0) std::snprintf(text, sizeof text, "cannot read %s: the file is empty", path);
        else std::snprintf(text, sizeof text, "cannot read %s: it names no caller", path);
    }
    report_on_stderr(text);
    failure_said = !report_off_stderr();
}

}  // namespace pc
