#include "pc/core/boot.h"

#include <cstdio>

#include "pc/dos/dos.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/return_key.h"
#include "pc/core/machine.h"
#include "pc/core/machine_internal.h"
#include "pc/chips/pic.h"
#include "pc/chips/pit.h"
#include "pc/line/serial_boot.h"
#include "pc/core/services.h"
#include "pc/bios/ansi.h"
#include "pc/bios/video.h"

namespace pc {

namespace {

// DOS's own Ctrl-C handler ends the program; a door installs its own.
constexpr int break_exit_code = 0;

void dos_default_break(Regs&) { program_exit(break_exit_code); }

// Without a local screen on the terminal, a door that ends with a failure
// code still says why: the local screen's last line goes to standard error.
// (A console that ran leaves that line on the sysop's terminal itself.)
bool console_ran = false;

void report_failure_without_console() {
    if (exit_code() != 0 && !console_ran) host::print_last_line(2);
}

bool failure_report_set = false;

}  // namespace

bool boot(const MachineConfig& config, char* message, size_t n) {
    if (n) message[0] = '\0';
    console_ran = false;
    set_clock(config.clock);
    reset_machine();
    reset_vectors();
    pic::reset();
    pit::reset();
    video::reset();
    console_ansi_reset();
    keyboard::reset();
    return_key::install();
    dos::reset();
    set_vector(vec_timer, pit::bios_tick_handler);
    set_vector(vec_video, video::handler);
    set_vector(vec_keyboard, keyboard::handler);
    set_vector(vec_dos, dos::handler);
    set_vector(vec_break, dos_default_break);
    if (config.dir && !dos::set_working_dir(config.dir)) {
        std::snprintf(message, n, "cannot use the directory %s", config.dir);
        return false;
    }
    if (!serial_boot(config, message, n)) return false;
    if (!failure_report_set) {
        at_program_exit(report_failure_without_console);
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
