// SPDX-License-Identifier: MIT
// DOS's file side on the host: names resolved case-insensitively from the
// working directory, opens and creates with DOS access and sharing modes,
// and host errors as DOS error codes. Inside pc/ only; the door goes
// through int 21h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::dos::files {

// The working directory as an absolute host path.
const char* working_dir();
bool set_working_dir(const char* dir);

// Resolves a DOS-style name to a host path. Returns 0, or the DOS error:
// path_not_found when a directory on the way is missing (or the name is
// too long), file_not_found when only the last component is missing and
// for_create is off.
uint16_t resolve(const char* name, char* out, size_t n, bool for_create);

// Opens an existing file with a DOS open mode (access | sharing). Returns
// the host descriptor, or -1 with `error` the DOS error code.
int open_file(const char* host_path, uint8_t mode, uint16_t& error);

// Creates or truncates a file, read/write in compatibility mode. Bit 0 of
// the DOS attributes makes a new file read-only.
int create_file(const char* host_path, uint16_t attributes, uint16_t& error);

// Creates a file that must not exist yet (DOS function 5Bh); never opens
// whatever an existing name leads to, a symbolic link included.
int create_new_file(const char* host_path, uint16_t attributes, uint16_t& error);

// Removes a file; a read-only file or a directory is refused, as DOS
// refuses them. A symbolic link is removed itself. Returns 0 or the error.
uint16_t remove_file(const char* host_path);

// Renames `from` to `to` in one step, replacing a file of the new name (a
// symbolic link is replaced, never written through). A crash leaves the old
// file or the new one whole, provided the new one's data were committed
// first; the directory is not synced, so after a power cut the old name's
// file may be the one that stands. A read-only or directory target is
// refused. Returns 0 or the DOS error.
uint16_t rename_file(const char* from, const char* to);

// Locks or unlocks a region exclusively for this open (DOS function 5Ch).
// A region another open holds gives lock_violation at once; the lock goes
// with the handle's close or the process's end.
uint16_t lock_region(int fd, uint32_t offset, uint32_t length, bool lock);

// Waits in the host's queue of the region's waiters, up to wait_ms, for
// the region to come free, and then holds it as lock_region does. The
// process sleeps meanwhile: nothing else of the machine runs. Returns 0,
// lock_violation when the time ran out first, or the error.
uint16_t wait_for_region(int fd, uint32_t offset, uint32_t length, uint32_t wait_ms);

// Flushes the file's data to the disk.
uint16_t commit_file(int fd);

uint16_t error_from_errno(int e);

}  // namespace pc::dos::files
