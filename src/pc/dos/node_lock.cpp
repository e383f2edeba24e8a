// SPDX-License-Identifier: MIT
#include "pc/dos/node_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/core/state_reset.h"
#include "pc/dos/dos_files.h"
#include "pc/dos/fresh_file.h"

namespace pc {

namespace {

constexpr mode_t lock_file_mode = 0640;

// Kept open until the program ends: closing it would drop the lock.
int held_fd = -1;

struct flock one_byte(short type, int byte) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    return fl;
}

void node_lock_reset() {
    if (held_fd >= 0) close(held_fd);
    held_fd = -1;
}

}  // namespace

const ResetEntry node_lock_reset_entry{ResetRank::devices, node_lock_reset};

int node_lock_open(int dir_fd) { return open_regular_at(dir_fd, node_lock_name, O_RDWR, lock_file_mode); }

bool node_lock_try(int fd, int byte) {
    struct flock fl = one_byte(F_WRLCK, byte);
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool node_lock_free(int fd, int byte) {
    struct flock fl = one_byte(F_WRLCK, byte);
    return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_UNLCK;
}

bool node_lock_hold(const char* drop_file) {
    char host_path[PATH_MAX];
    if (dos::files::resolve(drop_file, host_path, sizeof host_path, true) != 0) return false;
    char* slash = std::strrchr(host_path, '/');
    if (slash == host_path) slash[1] = '\0';
    else if (slash) *slash = '\0';
    const int dir_fd = open(slash ? host_path : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return false;
    const int fd = node_lock_open(dir_fd);
    close(dir_fd);
    if (fd < 0) return false;
    if (!node_lock_try(fd, node_lock_call_byte)) {
        close(fd);
        return false;
    }
    if (held_fd >= 0) close(held_fd);
    held_fd = fd;
    return true;
}

void node_lock_note(const char* text) {
    if (held_fd < 0 || !text) return;
    const size_t len = std::strlen(text);
    // Written over the old note, then cut to its length, so a shorter note
    // keeps no end of a longer one. Cutting to nothing first would free the
    // file's block and, on a file system mounted with discard, wait for the
    // disk before the caller saw a byte.
    const ssize_t w = pwrite(held_fd, text, len, 0);
    if (w < 0) return;
    struct stat st;
    if (fstat(held_fd, &st) == 0 && st.st_size == w) return;
    const int cut = ftruncate(held_fd, w);
    (void)cut;
}

size_t node_lock_read_note(int fd, char* out, size_t n) {
    if (n == 0) return 0;
    const ssize_t got = pread(fd, out, n - 1, 0);
    const size_t len = got > 0 ? static_cast<size_t>(got) : 0;
    out[len] = '\0';
    return len;
}

}  // namespace pc
