// SPDX-License-Identifier: MIT
// What a program started from here inherits: its standard handles and the
// descriptors the starter keeps below `first`, nothing else.
#pragma once

namespace pc {

// Closes every descriptor from `first` up: close_range where the kernel has
// it, else each one /proc/self/fd lists. Async-signal-safe enough for a
// forked child (no allocation), so it runs between fork and exec.
void close_descriptors_from(int first);

}  // namespace pc
