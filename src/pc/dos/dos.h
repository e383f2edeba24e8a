// SPDX-License-Identifier: MIT
// DOS: int 21h with display output through the console's ANSI driver,
// interrupt vectors, date and time, and files relative to the working
// directory, named case-insensitively, with sharing modes that two door
// processes see.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/core/cpu.h"

namespace pc::dos {

constexpr int max_handles = 20;

void reset();

// The door's working directory; every relative name is resolved from it.
bool set_working_dir(const char* dir);
const char* working_dir();  // absolute host path

// Resolves a DOS-style name (any case, '\' or '/', an optional drive
// letter) to a host path, component by component, case-insensitively.
// With for_create the last component may be missing and keeps its name.
bool resolve_path(const char* name, char* out, size_t n, bool for_create);

// int 21h.
void handler(Regs& r);

// Waits up to wait_ms for another holder of a region of the file open as
// `handle` to let go, and locks it then, as function 5Ch would. The machine
// does not run meanwhile. Returns 0 or the DOS error (lock_violation when
// the time ran out).
uint16_t wait_for_lock(int handle, uint32_t offset, uint32_t length, uint32_t wait_ms);

// DOS's hook on int 1Ch: a Ctrl-C or Ctrl-Break waiting from the keyboard
// reaches vector 23h at the next timer tick, also while the program makes
// no DOS call (a door that polls the keyboard through the BIOS).
void break_tick(Regs& r);

// A seam for tests of a failing disk: asked before each write, commit and
// rename of a file, with the file's name (the new name of a rename); an
// errno it returns is what that host call fails with, 0 lets it run. None
// by default; reset() leaves it as it is, so a test may set it before a
// call's child process boots.
enum class DiskStep : uint8_t { write, commit, rename };
using DiskFault = int (*)(DiskStep step, const char* name);
void set_disk_fault(DiskFault fault);

}  // namespace pc::dos
