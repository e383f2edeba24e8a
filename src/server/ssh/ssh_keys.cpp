// SPDX-License-Identifier: MIT
#include "server/ssh/ssh_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/dos/fresh_file.h"

namespace server {

namespace {

// Loads or makes the host keys, and looks up or records which key's fingerprint owns a player's
// name. Both jobs try for the lock on ssh.lck first, read through read_small and write through
// write_whole. host_keys_load sends a missing key through make_key and then load_key, so a fresh
// key passes the same owner and mode checks as an old one. The built-in file names are relative,
// so the working directory decides which files are used. load_key and name_owner work in static
// buffers and must not run on two threads at once.
constexpr const char* lock_file = "ssh.lck";
constexpr mode_t key_file_mode = 0600;
constexpr mode_t others_may_touch = S_IRWXG | S_IRWXO;
constexpr size_t host_key_bytes = 16384;
constexpr size_t names_file_bytes = 262144;  // some 3,000 names
constexpr size_t names_line_chars = ssh_fingerprint_chars + 64;
constexpr int rsa_bits = 3072;
constexpr int lock_tries = 200;
constexpr useconds_t lock_retry_us = 10000;  // two seconds in all

struct KeyKind {
    const char* file;
    enum ssh_keytypes_e type;
    int bits;
    const char* name;
};

// Entry 0 also decides the kind made for a single file given by the caller, so the order matters.
// Ed25519 keys have one fixed size, hence 0 bits.
constexpr KeyKind key_kinds[max_host_keys] = {
    {"ssh_host_ed25519_key", SSH_KEYTYPE_ED25519, 0, "ED25519"},
    {"ssh_host_rsa_key", SSH_KEYTYPE_RSA, rsa_bits, "RSA"},
};

// The names file and the host keys have one writer at a time, across
// the bridges of a server and the servers on one directory.
class FileLock {
public:
    FileLock() {
        fd_ = open(lock_file, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, key_file_mode);
        if (fd_ < 0) return;
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        for (int i = 0; i < lock_tries && !held_; ++i) {
            // An open-file-description lock belongs to this descriptor, not to the process, so two
            // FileLocks in one process exclude each other too. The zeroed start and length cover
            // the whole file. A failed try sleeps and is repeated, and after the last one held()
            // stays false, which callers must check.
            held_ = fcntl(fd_, F_OFD_SETLK, &fl) == 0;
            if (!held_) usleep(lock_retry_us);
        }
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);  // the lock goes with its descriptor
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// The whole file to "path.tmp", created afresh (no link or left-over file
// is written through), synced, then renamed over `path`. Under the lock.
bool write_whole(const char* path, const char* text, size_t len) {
    // Eight spare bytes hold ".tmp" and the NUL after the longest path a HostKey can store.
    char temp[host_key_path_chars + 8];
    std::snprintf(temp, sizeof temp, "%s.tmp", path);
    // A crashed writer's temporary file is replaced: the lock says no one
    // else is writing it.
    return pc::replace_whole_at(AT_FDCWD, temp, path, text, len, key_file_mode);
}

// A file's bytes, at most `cap`, opened so that neither a link nor a FIFO
// is followed or waited on. -1 when it is missing (errno ENOENT) or bad.
ssize_t read_small(const char* path, char* out, size_t cap, struct stat& st) {
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t total = -1;
    bool fits = fstat(fd, &st) == 0;
    // A size equal to `cap` is refused as well, because one byte is kept for the closing NUL: with
    // 16384 the largest file taken is 16383 bytes. errno is set by hand here since fstat itself
    // succeeded and callers print or test it.
    if (fits && (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) >= cap)) {
        errno = S_ISREG(st.st_mode) ? EFBIG : EINVAL;
        fits = false;
    }
    if (fits) {
        total = 0;
        for (;;) {
            // The room left is worked out anew each time, so a file that grows after fstat cannot
            // overrun the buffer. Once it is full the count is 0, read returns 0 and the loop
            // ends.
            const ssize_t r = read(fd, out + total, cap - 1 - static_cast<size_t>(total));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (r < 0) total = -1;
                break;
            }
            total += r;
        }
    }
    close(fd);
    if (total >= 0) out[total] = '\0';
    return total;
}

bool make_key(const KeyKind& kind, const char* path, char* message, size_t n) {
    ssh_key key = nullptr;
    if (ssh_pki_generate(kind.type, kind.bits, &key) != SSH_OK) {
        std::snprintf(message, n, "cannot make an %s host key", kind.name);
        return false;
    }
    char* text = nullptr;
    // The null passphrase leaves the exported private key unencrypted, so the file's mode is what
    // protects it.
    const bool exported = ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) == SSH_OK;
    ssh_key_free(key);
    const bool written = exported && write_whole(path, text, std::strlen(text));
    if (text) {
        // The text is the private key itself, so it is wiped before its memory goes back to the
        // allocator.
        explicit_bzero(text, std::strlen(text));
        ssh_string_free_char(text);
    }
    if (!written) std::snprintf(message, n, "cannot write the host key %s: %s", path, std::strerror(errno));
    return written;
}

bool load_key(const char* path, HostKey& out, char* message, size_t n) {
    static char text[host_key_bytes];
    struct stat st {};
    if (read_small(path, text, sizeof text, st) < 0) {
        std::snprintf(message, n, "cannot read the host key %s: %s", path, std::strerror(errno));
        return false;
    }
    // Root (--show-host-key) may read the service user's key.
    const bool ours = st.st_uid == geteuid() || geteuid() == 0;
    // Any group or other bit refuses the key: mode 0640 masked with 0077 leaves 040, while 0600
    // leaves 0. The import is skipped then, and the two causes get their own messages below.
    const bool private_enough = (st.st_mode & others_may_touch) == 0 && ours;
    const bool imported =
        private_enough && ssh_pki_import_privkey_base64(text, nullptr, nullptr, nullptr, &out.key) == SSH_OK;
    // The buffer is static and would keep the private key for the life of the process. Wiping it
    // comes before the checks so that each return below is covered.
    explicit_bzero(text, sizeof text);
    if (!ours) {
        std::snprintf(message, n, "the host key %s belongs to uid %d, not to the server's user", path,
                      static_cast<int>(st.st_uid));
        return false;
    }
    if (!private_enough) {
        std::snprintf(message, n, "the host key %s may be read by others (mode %03o): it must be 0600", path,
                      static_cast<unsigned>(st.st_mode & 0777));
        return false;
    }
    if (!imported || !key_fingerprint(out.key, out.fingerprint)) {
        std::snprintf(message, n, "the host key %s is not a private key libssh reads", path);
        return false;
    }
    std::snprintf(out.path, sizeof out.path, "%s", path);
    out.type = ssh_key_type_to_char(ssh_key_type(out.key));
    return true;
}

}  // namespace

// Two libssh allocations are involved, the raw hash and its text form, each freed with its own
// call. The hash can go as soon as the text is made.
bool key_fingerprint(ssh_key key, char (&out)[ssh_fingerprint_chars]) {
    unsigned char* hash = nullptr;
    size_t len = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) return false;
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
    ssh_clean_pubkey_hash(&hash);
    if (!text) return false;
    std::snprintf(out, sizeof out, "%s", text);
    ssh_string_free_char(text);
    return true;
}

// Keys loaded into `out` are the caller's to free or hand on. Without make_missing the lock is
// still tried, but failing to get it does not stop the load.
int host_keys_load(const char* file, bool make_missing, HostKey (&out)[max_host_keys], char* message, size_t n) {
    const int count = file ? 1 : max_host_keys;
    FileLock lock;
    if (make_missing && !lock.held()) {
        std::snprintf(message, n, "cannot lock %s to make the host keys", lock_file);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const char* path = file ? file : key_kinds[i].file;
        struct stat st {};
        // lstat does not follow links, so a dangling link counts as present and no key is made in
        // its place; load_key then refuses it. Errors other than ENOENT are also left for load_key
        // to report.
        if (lstat(path, &st) != 0 && errno == ENOENT) {
            if (!make_missing) {
                std::snprintf(message, n, "no host key %s yet: the first start with --ssh makes it", path);
                return -1;
            }
            if (!make_key(key_kinds[i], path, message, n)) return -1;
        }
        if (!load_key(path, out[i], message, n)) return -1;
    }
    return count;
}

NameOwner name_owner(const char* name, const char* fingerprint, bool bind) {
    static char text[names_file_bytes];
    FileLock lock;
    if (!lock.held()) return NameOwner::unknown;
    struct stat st {};
    ssize_t len = read_small(ssh_names_file, text, sizeof text, st);
    // Only a missing file counts as empty. If a read error did too, binding a name would rewrite
    // the file with that one line and lose every other owner.
    if (len < 0 && errno != ENOENT) return NameOwner::unknown;
    if (len < 0) len = 0;
    // A line: the key's fingerprint, a blank, the name.
    for (char* line = text; line < text + len;) {
        char* end = static_cast<char*>(std::memchr(line, '\n', static_cast<size_t>(text + len - line)));
        if (!end) end = text + len;
        char* blank = static_cast<char*>(std::memchr(line, ' ', static_cast<size_t>(end - line)));
        // The lengths must agree before the bytes are compared, so ANN does not match a line for
        // ANNA. The split is at the first blank, so a name may itself hold blanks. The first line
        // with the name decides.
        if (blank && static_cast<size_t>(end - blank - 1) == std::strlen(name) &&
            std::memcmp(blank + 1, name, std::strlen(name)) == 0) {
            // A caller without a key has an empty fingerprint and never counts as the owner: a
            // name that is bound to a key is other_key for it.
            const bool same = fingerprint[0] && static_cast<size_t>(blank - line) == std::strlen(fingerprint) &&
                              std::memcmp(line, fingerprint, std::strlen(fingerprint)) == 0;
            return same ? NameOwner::this_key : NameOwner::other_key;
        }
        line = end + 1;
    }
    if (!bind || !fingerprint[0]) return NameOwner::free;
    char added[names_line_chars];
    const int extra = std::snprintf(added, sizeof added, "%s %s\n", fingerprint, name);
    // The new total must stay below the buffer's size, since read_small refuses a file of that
    // size or more and the names could then no longer be read.
    if (extra <= 0 || static_cast<size_t>(len + extra) >= sizeof text) return NameOwner::unknown;
    std::memcpy(text + len, added, static_cast<size_t>(extra));
    // The lock has been held since the read, so no other holder can have bound the name in
    // between. this_key is reported only once the new file is in place.
    return write_whole(ssh_names_file, text, static_cast<size_t>(len + extra)) ? NameOwner::this_key
                                                                               : NameOwner::unknown;
}

}  // namespace server
