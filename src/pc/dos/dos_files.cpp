// SPDX-License-Identifier: MIT
#include "pc/dos/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "pc/core/services.h"
#include "pc/dos/fresh_file.h"

namespace pc::dos::files {

namespace {

// DOS file attributes (CX of function 3Ch).
namespace attribute {
constexpr uint16_t read_only = 0x01;
constexpr uint16_t volume_label = 0x08;
constexpr uint16_t directory = 0x10;
}  // namespace attribute

constexpr mode_t new_file_mode = 0666;            // the umask applies
constexpr mode_t new_read_only_mode = 0444;
constexpr mode_t any_write_bit = S_IWUSR | S_IWGRP | S_IWOTH;

// Sharing is kept in byte locks far beyond any real file's end, one byte per
// fact about an open: it reads, it writes, it denies reading, it denies
// writing. Each open holds shared locks on its facts; an open tests the
// facts it conflicts with by asking whether an exclusive lock would be
// refused. Locks belong to the open file description, so they part with
// the handle's close or the process's end, and two handles of one process
// see each other.
constexpr off_t share_lock_base = 0x7FFFFFFF00000000LL;
enum ShareFact : off_t { has_read = 0, has_write = 1, denies_read = 2, denies_write = 3 };

constexpr int guard_tries = 50;
constexpr long guard_retry_ns = 5000000;  // 5 ms, so 250 ms in all

char work_dir[PATH_MAX] = "/";
bool work_dir_set = false;

bool is_separator(char c) { return c == '\\' || c == '/'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    }
    return *a == *b;
}

// Appends "/name" to the path held in dir (length len). False when it would
// not fit.
bool append_component(char* dir, size_t& len, size_t n, const char* name, size_t name_len) {
    const bool need_slash = len == 0 || dir[len - 1] != '/';
    const size_t grow = (need_slash ? 1 : 0) + name_len;
    if (len + grow + 1 > n) return false;
    if (need_slash) dir[len++] = '/';
    std::memcpy(dir + len, name, name_len);
    len += name_len;
    dir[len] = '\0';
    return true;
}

void drop_last_component(char* dir, size_t& len) {
    while (len > 1 && dir[len - 1] != '/') --len;
    if (len > 1) --len;  // the slash before it, except the root's own
    dir[len] = '\0';
}

// Finds the entry of directory `dir` that the DOS name `want` means: the
// exact name when it exists, else the first case-insensitive match in
// sorted order. Writes the entry's name into found (NAME_MAX + 1 bytes).
bool find_entry(const char* dir, const char* want, char* found) {
    char probe[PATH_MAX];
    size_t len = std::strlen(dir);
    std::memcpy(probe, dir, len + 1);
    struct stat st {};
    if (append_component(probe, len, sizeof probe, want, std::strlen(want)) && lstat(probe, &st) == 0) {
        std::strcpy(found, want);
        return true;
    }
    DIR* d = opendir(dir);
    if (!d) return false;
    bool any = false;
    while (const dirent* e = readdir(d)) {
        if (!same_name_ignoring_case(e->d_name, want)) continue;
        if (!any || std::strcmp(e->d_name, found) < 0) {
            std::snprintf(found, NAME_MAX + 1, "%s", e->d_name);
            any = true;
        }
    }
    closedir(d);
    return any;
}

bool is_directory(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool fact_held_elsewhere(int fd, ShareFact fact) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = share_lock_base + fact;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) == -1) return false;
    return fl.l_type != F_UNLCK;
}

// 0 when set, 1 when another open holds a conflicting lock, -1 when the
// file system keeps no locks.
int hold_fact(int fd, ShareFact fact) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = share_lock_base + fact;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    return errno == EAGAIN || errno == EACCES ? 1 : -1;
}

// Checks the new open against every open of the file and records it, as one
// step: the check-and-set runs under an exclusive flock on the descriptor
// (an exclusive byte lock would need a descriptor open for writing, which a
// read-only file never gives).
uint16_t claim_sharing(int fd, uint8_t mode) {
    const uint8_t access = mode & open_mode::access_mask;
    const uint8_t share = mode & open_mode::share_mask;
    const bool reads = access != open_mode::access_write;
    const bool writes = access != open_mode::access_read;
    const bool deny_read = share == open_mode::share_deny_all || share == open_mode::share_deny_read;
    const bool deny_write = share == open_mode::share_deny_all || share == open_mode::share_deny_write;

    // Opens hold the guard for a few system calls only; one that stays taken
    // is somebody else's flock, and the open gives up instead of hanging.
    int tries = 0;
    while (flock(fd, LOCK_EX | LOCK_NB) == -1) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return 0;  // no locks on this file system: nothing to share
        if (++tries == guard_tries) return dos_error::sharing_violation;
        const timespec pause{0, guard_retry_ns};
        nanosleep(&pause, nullptr);
    }
    uint16_t result = 0;
    if ((reads && fact_held_elsewhere(fd, denies_read)) || (writes && fact_held_elsewhere(fd, denies_write)) ||
        (deny_read && fact_held_elsewhere(fd, has_read)) || (deny_write && fact_held_elsewhere(fd, has_write))) {
        result = dos_error::sharing_violation;
    } else {
        const bool wanted[] = {reads, writes, deny_read, deny_write};
        const ShareFact facts[] = {has_read, has_write, denies_read, denies_write};
        for (int i = 0; i < 4; ++i) {
            if (wanted[i] && hold_fact(fd, facts[i]) == 1) {
                result = dos_error::sharing_violation;
                break;
            }
        }
    }
    flock(fd, LOCK_UN);
    return result;
}

int fail(int fd, uint16_t code, uint16_t& error) {
    if (fd >= 0) close(fd);
    error = code;
    return -1;
}

}  // namespace

const char* working_dir() {
    if (!work_dir_set) {
        if (!getcwd(work_dir, sizeof work_dir)) std::strcpy(work_dir, "/");
        work_dir_set = true;
    }
    return work_dir;
}

bool set_working_dir(const char* dir) {
    if (!dir) {
        work_dir_set = false;
        return true;
    }
    char real[PATH_MAX];
    if (!realpath(dir, real) || !is_directory(real)) return false;
    std::strcpy(work_dir, real);
    work_dir_set = true;
    return true;
}

uint16_t resolve(const char* name, char* out, size_t n, bool for_create) {
    if (!name || !out || n == 0) return dos_error::path_not_found;
    out[0] = '\0';
    if (strnlen(name, PATH_MAX) == PATH_MAX) return dos_error::path_not_found;
    if (name[0] == '\0') return dos_error::file_not_found;

    const char* p = name;
    if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;  // drive letter

    char path[PATH_MAX];
    size_t len;
    if (is_separator(*p)) {
        std::strcpy(path, "/");
        len = 1;
    } else {
        len = std::strlen(working_dir());
        std::memcpy(path, working_dir(), len + 1);
    }

    for (;;) {
        while (is_separator(*p)) ++p;
        if (*p == '\0') break;
        const char* start = p;
        while (*p && !is_separator(*p)) ++p;
        const size_t comp_len = static_cast<size_t>(p - start);
        const char* rest = p;
        while (is_separator(*rest)) ++rest;
        const bool last = *rest == '\0';

        if (comp_len == 1 && start[0] == '.') continue;
        if (comp_len == 2 && start[0] == '.' && start[1] == '.') {
            drop_last_component(path, len);
            continue;
        }
        if (comp_len > NAME_MAX) return last && !for_create ? dos_error::file_not_found : dos_error::path_not_found;

        char want[NAME_MAX + 1];
        std::memcpy(want, start, comp_len);
        want[comp_len] = '\0';
        char found[NAME_MAX + 1];
        if (!find_entry(path, want, found)) {
            if (!last) return dos_error::path_not_found;
            if (!for_create) return dos_error::file_not_found;
            std::strcpy(found, want);  // a new file keeps the name as given
        }
        if (!append_component(path, len, sizeof path, found, std::strlen(found))) return dos_error::path_not_found;
        if (!last && !is_directory(path)) return dos_error::path_not_found;
    }
    if (len + 1 > n) return dos_error::path_not_found;
    std::memcpy(out, path, len + 1);
    return 0;
}

int open_file(const char* host_path, uint8_t mode, uint16_t& error) {
    const uint8_t access = mode & open_mode::access_mask;
    const uint8_t share = mode & open_mode::share_mask;
    if (access > open_mode::access_read_write || share > open_mode::share_deny_none) {
        return fail(-1, dos_error::invalid_access, error);
    }
    // A writer also gets read access on the host, so it can hold the shared
    // locks that record its open.
    const int flags = (access == open_mode::access_read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY;
    int fd;
    do {
        fd = open(host_path, flags);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) return fail(-1, error_from_errno(errno), error);

    struct stat st {};
    if (fstat(fd, &st) == -1) return fail(fd, error_from_errno(errno), error);
    if (S_ISDIR(st.st_mode)) return fail(fd, dos_error::access_denied, error);
    // The DOS read-only attribute is a file without write permission; root
    // would be let through by the kernel, DOS refuses anybody.
    if (access != open_mode::access_read && (st.st_mode & any_write_bit) == 0) {
        return fail(fd, dos_error::access_denied, error);
    }
    if (const uint16_t e = claim_sharing(fd, mode)) return fail(fd, e, error);
    return fd;
}

int create_file(const char* host_path, uint16_t attributes, uint16_t& error) {
    if (attributes & (attribute::volume_label | attribute::directory)) {
        return fail(-1, dos_error::access_denied, error);
    }
    const mode_t new_mode = (attributes & attribute::read_only) ? new_read_only_mode : new_file_mode;
    // Open without truncating first: a file that another open denies writing
    // must come through untouched.
    constexpr int max_tries = 3;
    for (int attempt = 0; attempt < max_tries; ++attempt) {
        int fd = open(host_path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, new_mode);
        if (fd >= 0) return fd;  // new: nobody else has it
        if (errno == EINTR) continue;
        if (errno != EEXIST) return fail(-1, error_from_errno(errno), error);
        fd = open(host_path, O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd == -1) {
            if (errno == ENOENT || errno == EINTR) continue;  // removed meanwhile: create it
            return fail(-1, error_from_errno(errno), error);
        }
        struct stat st {};
        if (fstat(fd, &st) == -1) return fail(fd, error_from_errno(errno), error);
        if (S_ISDIR(st.st_mode) || (st.st_mode & any_write_bit) == 0) return fail(fd, dos_error::access_denied, error);
        if (const uint16_t e = claim_sharing(fd, open_mode::access_read_write | open_mode::share_compat)) {
            return fail(fd, e, error);
        }
        if (S_ISREG(st.st_mode) && ftruncate(fd, 0) == -1) return fail(fd, error_from_errno(errno), error);
        return fd;
    }
    return fail(-1, dos_error::access_denied, error);
}

int create_new_file(const char* host_path, uint16_t attributes, uint16_t& error) {
    if (attributes & (attribute::volume_label | attribute::directory)) {
        return fail(-1, dos_error::access_denied, error);
    }
    const mode_t new_mode = (attributes & attribute::read_only) ? new_read_only_mode : new_file_mode;
    // The name is a temporary one others may have planted: never opened
    // through a link or blocked on.
    const int fd = create_new_at(AT_FDCWD, host_path, new_mode, true);
    if (fd == -1) return fail(-1, errno == EINVAL ? dos_error::access_denied : error_from_errno(errno), error);
    return fd;
}

uint16_t remove_file(const char* host_path) {
    struct stat st {};
    if (lstat(host_path, &st) == -1) return error_from_errno(errno);
    if (S_ISDIR(st.st_mode)) return dos_error::access_denied;
    if (S_ISREG(st.st_mode) && (st.st_mode & any_write_bit) == 0) return dos_error::access_denied;
    if (unlink(host_path) == -1) return error_from_errno(errno);
    return 0;
}

uint16_t rename_file(const char* from, const char* to) {
    struct stat st {};
    if (lstat(from, &st) == -1) return error_from_errno(errno);
    if (lstat(to, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return dos_error::access_denied;
        if (S_ISREG(st.st_mode) && (st.st_mode & any_write_bit) == 0) return dos_error::access_denied;
    } else if (errno != ENOENT) {
        return error_from_errno(errno);
    }
    if (rename(from, to) == -1) return error_from_errno(errno);
    return 0;
}

namespace {

// What a region lock's failure means, for a lock that does not wait.
uint16_t lock_error(int e) {
    switch (e) {
    case EAGAIN:
    case EACCES:
        return dos_error::lock_violation;
    case EBADF:  // a read-only open cannot hold an exclusive lock
        return dos_error::access_denied;
    case ENOLCK:
    case EINVAL:
    case EOPNOTSUPP:
        return 0;  // no locks on this file system, as with sharing
    default:
        return error_from_errno(e);
    }
}

struct flock region(short type, uint32_t offset, uint32_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    return fl;
}

// The alarm only ends a blocked wait: its handler has nothing to do.
void end_of_wait(int) {}

}  // namespace

uint16_t lock_region(int fd, uint32_t offset, uint32_t length, bool lock) {
    if (length == 0) return 0;  // no bytes: nothing to hold or free
    struct flock fl = region(lock ? F_WRLCK : F_UNLCK, offset, length);
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
        if (errno != EINTR) return lock_error(errno);
    }
}

uint16_t wait_for_region(int fd, uint32_t offset, uint32_t length, uint32_t wait_ms) {
    if (length == 0) return 0;
    // The kernel queues the waiters and hands the region to the next of
    // them the moment its holder lets go. An alarm, without restarting,
    // bounds the wait; it repeats, so one that lands before the wait has
    // begun is followed by another.
    struct sigaction quiet {}, previous_action {};
    quiet.sa_handler = end_of_wait;
    sigemptyset(&quiet.sa_mask);
    if (sigaction(SIGALRM, &quiet, &previous_action) != 0) return dos_error::lock_violation;
    const suseconds_t wait_us = static_cast<suseconds_t>(wait_ms % 1000) * 1000;
    const timeval bound{static_cast<time_t>(wait_ms / 1000), wait_us};
    const itimerval alarm_on{bound, bound};
    const itimerval alarm_off{};
    uint16_t result = dos_error::lock_violation;
    if (setitimer(ITIMER_REAL, &alarm_on, nullptr) == 0) {
        struct flock fl = region(F_WRLCK, offset, length);
        if (fcntl(fd, F_OFD_SETLKW, &fl) == 0) result = 0;
        else if (errno != EINTR && errno != EDEADLK) result = lock_error(errno);
        setitimer(ITIMER_REAL, &alarm_off, nullptr);
    }
    sigaction(SIGALRM, &previous_action, nullptr);
    return result;
}

uint16_t commit_file(int fd) {
    if (fsync(fd) == 0 || errno == EINVAL || errno == EROFS) return 0;  // EINVAL, EROFS: nothing to sync
    return error_from_errno(errno);
}

uint16_t error_from_errno(int e) {
    switch (e) {
    case ENOENT:
        return dos_error::file_not_found;
    case EEXIST:
        return dos_error::file_exists;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return dos_error::path_not_found;
    case EMFILE:
    case ENFILE:
        return dos_error::too_many_open;
    case EBADF:
        return dos_error::invalid_handle;
    default:  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EIO and the rest
        return dos_error::access_denied;
    }
}

}  // namespace pc::dos::files
