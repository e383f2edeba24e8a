// SPDX-License-Identifier: MIT
#include "console/shell.h"

#include "comm/serial.h"
#include "screen/local_screen.h"
#include "console/status_line.h"
#include "call/state.h"
#include "pc/core/cpu.h"
#include "pc/dos/dos_exec.h"
#include "pc/core/services.h"
#include "terminal/output.h"

namespace {

constexpr const char* comspec_name = "COMSPEC";

// DOS function 4Bh: runs the program without arguments and returns when it
// has ended. Its output goes through the hooks, which keep it in the window.
// A program that cannot be run is named to the sysop only.
void run_command_interpreter() {
    const char* comspec = pc::dos::environment(comspec_name);
    if (!comspec || !comspec[0]) return;
    pc::Regs r;
    r.ax = static_cast<uint16_t>(pc::dos_fn::exec << 8 | pc::exec_mode::load_and_run);
    r.ptr = const_cast<char*>(comspec);
    pc::int86(pc::vec_dos, r);
    if (r.carry) {
        term_local_puts("Unable to run COMSPEC: ");
        term_local_puts(comspec);
    }
}

}  // namespace

void sysop_shell() {
    term_newline();
    term_puts("Sysop has exited to DOS, please standby ...");
    term_newline();
    {
        // The timer tick reads the suspension flag.
        pc::InterruptsOff off;
        screen_disturbed = 1;
        supervision_suspended = 1;
    }
    window_release();
    const uint8_t attribute = local_attribute;

    run_command_interpreter();

    local_attribute = attribute;
    {
        pc::InterruptsOff off;
        supervision_suspended = 0;
        // A program run from the shell may have reset the FIFO: on again,
        // receive trigger at one byte.
        if (on(port_active) && tx_burst == tx_burst_fifo) pc::outb(static_cast<uint16_t>(com_base + uart_fcr), fcr_enable);
    }
    status_clear();
    status_refresh();
    term_newline();
    term_putsv("Sysop has returned. Thanks for waiting, ", caller.first_name, nullptr);
    term_putc('.');
    term_newline();
}
