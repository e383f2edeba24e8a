// SPDX-License-Identifier: MIT
#include "pc/dos/fresh_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat

namespace pc {

namespace {

// A new file holds one link; anything else was put there by someone else
// between our create and our look.
bool plain_new_file(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Takes over `fd`: on failure it is closed here, so the caller must not close it again. errno is
// saved because close may change it.
int blocking_again(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

int create_new_at(int dir_fd, const char* name, mode_t mode, bool read_too) {
    const int access = read_too ? O_RDWR : O_WRONLY;
    int fd;
    do {
        fd = openat(dir_fd, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (!plain_new_file(fd)) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return blocking_again(fd);
}

int create_fresh_at(int dir_fd, const char* name, mode_t mode, bool read_too) {
    constexpr int max_tries = 3;  // another writer may put a name back between the two steps
    for (int attempt = 0; attempt < max_tries; ++attempt) {
        struct stat st {};
        // Looks at the name itself, so a symbolic link to a directory is unlinked like a file, not
        // refused as EISDIR.
        if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode)) {
                errno = EISDIR;
                return -1;
            }
            // ENOENT here means someone else removed the name first, which leaves it just as free.
            if (unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT) return -1;
        } else if (errno != ENOENT) {
            return -1;
        }
        const int fd = create_new_at(dir_fd, name, mode, read_too);
        // Only a name taken again since the unlink is worth another round; any other error goes
        // straight back with its errno.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool replace_whole_at(int dir_fd, const char* temp, const char* name, const char* text, size_t len, mode_t mode) {
    const int fd = create_fresh_at(dir_fd, temp, mode, false);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < len) {
        // A write may take only part: with len 10 and 4 bytes taken, the next round asks for the 6
        // left. A return of 0 ends the loop as a failure, so it cannot spin.
        const ssize_t w = write(fd, text + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) done += static_cast<size_t>(w);
    }
    // Synced before the rename, or a crash could leave `name` on a file whose data never reached
    // the disk.
    ok = ok && fsync(fd) == 0;
    // close stands left of && so that the descriptor is released even after a failed write or
    // sync.
    ok = close(fd) == 0 && ok;
    ok = ok && renameat(dir_fd, temp, dir_fd, name) == 0;
    if (!ok) {
        const int saved = errno;
        unlinkat(dir_fd, temp, 0);
        errno = saved;
    }
    return ok;
}

int open_regular_at(int dir_fd, const char* name, int flags, mode_t mode) {
    int fd;
    do {
        // Without O_EXCL an existing file is opened as it is, and `mode` counts only when the file
        // is created.
        fd = openat(dir_fd, name, flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return blocking_again(fd);
}

}  // namespace pc
