#include "pc/board/boot.h"

#include <unistd.h>

#include <cstdio>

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

void report_failure_on_stderr() {
    if (exit_code() != 0 && !(console_ran && host::draws_on(STDERR_FILENO))) host::print_last_line(STDERR_FILENO);
}

bool failure_report_set = false;

// The exit hook stays registered: it is set once per process.
void boot_reset() { console_ran = false; }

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
    // First, so that every failure after this reaches the log.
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
        if (!console_ran && console_message[0]) {
            std::fprintf(stderr, "%s\n", console_message);
        }
    }
    return true;
}

}  // namespace pc
