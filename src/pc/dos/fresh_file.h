// SPDX-License-Identifier: MIT
// A file created new for writing, whatever stood at its name: the one way
// the server and DOS make a file they write, so a FIFO, a symbolic link or a
// hard link left at a temporary name is never opened, blocked on or written
// through.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace pc {

// Creates `name` new (O_EXCL|O_NOFOLLOW), without blocking; checks it is a
// regular file with one link, then clears O_NONBLOCK. `read_too` opens it
// read/write. EEXIST when the name is taken. Returns the descriptor
// (close-on-exec) or -1 with errno set (EINVAL: not a plain new file).
int create_new_at(int dir_fd, const char* name, mode_t mode, bool read_too);

// Removes whatever file stands at `name` (relative to the directory
// `dir_fd`, or AT_FDCWD), then creates it as create_new_at does. A
// directory at the name is left alone and refused (EISDIR).
int create_fresh_at(int dir_fd, const char* name, mode_t mode, bool read_too);

// The whole of `text` written to `temp` made as create_fresh_at makes it,
// synced, then renamed over `name` (both relative to `dir_fd`): a reader
// finds the old file or the new one, never a part. On failure the temporary
// file is removed and errno says why.
bool replace_whole_at(int dir_fd, const char* temp, const char* name, const char* text, size_t len, mode_t mode);

// Opens the file at `name` for writing without following a link or blocking
// on a FIFO, creating it when missing; anything but a regular file is
// refused (EINVAL) and closed unwritten. For files kept across calls (a
// lock file, a log) rather than replaced. -1 with errno set.
int open_regular_at(int dir_fd, const char* name, int flags, mode_t mode);

}  // namespace pc
