// SPDX-License-Identifier: MIT
// DOS's program loader for the sysop's shell: function 4Bh runs a host
// program (the one COMSPEC names) in a pseudo-terminal of its own and
// waits until it ends, while the machine keeps running. Everything the
// program writes reaches the screen through function 40h on handle 1, so
// hooks on int 21h see it; the sysop's keys reach the program.
//
// The door runs the shell as a DOS program would:
//
//     const char* comspec = pc::dos::environment("COMSPEC");
//     if (comspec) {
//         pc::Regs r;
//         r.set_ah(pc::dos_fn::exec);  // AL 0: load and execute
//         r.ptr = const_cast<char*>(comspec);
//         pc::int86(pc::vec_dos, r);   // carry and AX the DOS error when it cannot run
//     }
#pragma once

#include <cstdint>

#include "pc/core/cpu.h"
#include "pc/core/services.h"

namespace pc {

namespace dos_fn {
constexpr uint8_t get_return_code = 0x4D;  // -> AL the last program's exit code, AH how it ended
}  // namespace dos_fn

// AL of function 4Bh.
namespace exec_mode {
constexpr uint8_t load_and_run = 0x00;
}  // namespace exec_mode

// AH of function 4Dh: how the last program ended.
namespace termination {
constexpr uint8_t normal = 0x00;  // AL its exit code
constexpr uint8_t by_break = 0x01;  // ended by a signal (Ctrl-C among them); AL the signal number
}  // namespace termination

namespace dos_error {
constexpr uint16_t not_enough_memory = 0x08;  // no process or no pseudo-terminal to be had
constexpr uint16_t invalid_format = 0x0B;     // the file is no program the host can run
}  // namespace dos_error

namespace dos {

// The value of `name` in the environment the door was started with, or
// null when it is not set.
const char* environment(const char* name);

// The terminal the program gets: the released window is the whole screen.
constexpr int exec_columns = screen_cols;
constexpr int exec_rows = screen_rows;

// Inside pc/: the int 21h cases.
void exec_program(Regs& r);     // 4Bh
void get_return_code(Regs& r);  // 4Dh
// While a program runs, Ctrl-C belongs to it, not to vector 23h.
bool exec_running();

}  // namespace dos
}  // namespace pc
