// SPDX-License-Identifier: MIT
#include "pc/dos/inherit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace pc {

namespace {

constexpr size_t dirent_buffer_bytes = 4096;
constexpr int decimal = 10;

// Names in /proc/self/fd are decimal numbers; "." and ".." are not.
int fd_number(const char* name) {
    if (*name < '0' || *name > '9') return -1;
    long v = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9' || v > INT_MAX / decimal) return -1;
        v = v * decimal + (*p - '0');
    }
    return v > INT_MAX ? -1 : static_cast<int>(v);
}

// Reads the directory with getdents64 into a stack buffer (opendir would
// allocate); the listing's own descriptor is closed last. Returns how many
// it closed: closing while listing may hide a name, so the caller lists
// again until a pass closes none.
int close_listed_from(int first) {
    const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    int closed = 0;
    alignas(8) char buf[dirent_buffer_bytes];
    for (;;) {
        const long got = syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const auto* d = reinterpret_cast<const dirent64*>(buf + at);
            const int fd = fd_number(d->d_name);
            if (fd >= first && fd != dir && close(fd) == 0) ++closed;
            at += d->d_reclen;
        }
    }
    close(dir);
    return closed;
}

}  // namespace

void close_descriptors_from(int first) {
    if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
    while (close_listed_from(first) > 0) {
    }
}

}  // namespace pc
