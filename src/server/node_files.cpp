#include "server/node_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace server {

namespace {

constexpr size_t path_chars = 64;
constexpr size_t drop_file_bytes = 512;
constexpr mode_t node_dir_mode = 0750;
constexpr mode_t drop_file_mode = 0640;
constexpr unsigned char first_printable = 0x20;
constexpr unsigned char del = 0x7F;
// DOOR32.SYS line 1: 2 is a telnet socket; line 10: 1 is ANSI, 0 plain.
constexpr int door32_comm_telnet = 2;
constexpr int door32_ansi = 1;
constexpr int door32_ascii = 0;
constexpr int door32_baud = 115200;
constexpr int door32_security = 10;

// The whole file to "NODEn/.name.tmp", synced, then renamed over
// "NODEn/name": the door reads the old file or the new one, never a part.
bool write_whole(int dir_fd, int node, const char* name, const char* text, size_t len) {
    char dir[path_chars], temp[path_chars * 2], final_path[path_chars * 2];
    node_dir_name(node, dir, sizeof dir);
    std::snprintf(temp, sizeof temp, "%s/.%s.tmp", dir, name);
    std::snprintf(final_path, sizeof final_path, "%s/%s", dir, name);
    const int fd = openat(dir_fd, temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, drop_file_mode);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < len) {
        const ssize_t w = write(fd, text + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            const int saved = errno;
            close(fd);
            unlinkat(dir_fd, temp, 0);
            errno = saved;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        const int saved = errno;
        unlinkat(dir_fd, temp, 0);
        errno = saved;
        return false;
    }
    if (renameat(dir_fd, temp, dir_fd, final_path) != 0) {
        const int saved = errno;
        unlinkat(dir_fd, temp, 0);
        errno = saved;
        return false;
    }
    return true;
}

}  // namespace

size_t clean_caller_name(const char* raw, char (&out)[caller_name_chars + 1]) {
    size_t len = 0;
    for (const char* p = raw; *p && len < caller_name_chars; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < first_printable || c == del) continue;
        out[len++] = static_cast<char>(c);
    }
    // Blanks at either end would make two names of one caller.
    while (len > 0 && out[len - 1] == ' ') --len;
    size_t start = 0;
    while (start < len && out[start] == ' ') ++start;
    std::memmove(out, out + start, len - start);
    len -= start;
    out[len] = '\0';
    return len;
}

void node_dir_name(int node, char* out, size_t n) { std::snprintf(out, n, "NODE%d", node); }

bool node_dir_make(int dir_fd, int node) {
    char dir[path_chars];
    node_dir_name(node, dir, sizeof dir);
    if (mkdirat(dir_fd, dir, node_dir_mode) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    if (fstatat(dir_fd, dir, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool write_generic_sys(int dir_fd, int node, int minutes) {
    char text[drop_file_bytes];
    // Line 1 is not read; line 2 the port; line 3 the minutes.
    const int len = std::snprintf(text, sizeof text, "QUORVATH SERVE NODE %d\r\nCOM1:\r\n%d\r\n", node, minutes);
    return write_whole(dir_fd, node, "GENERIC.SYS", text, static_cast<size_t>(len));
}

bool write_door32_sys(int dir_fd, int node, int handle, int minutes, const char* name, bool ansi) {
    char text[drop_file_bytes];
    const int len = std::snprintf(text, sizeof text,
                                  "%d\r\n%d\r\n%d\r\nQuorvath serve\r\n0\r\n%s\r\n%s\r\n%d\r\n%d\r\n%d\r\n%d\r\n",
                                  door32_comm_telnet, handle, door32_baud, name, name, door32_security, minutes,
                                  ansi ? door32_ansi : door32_ascii, node);
    return write_whole(dir_fd, node, "DOOR32.SYS", text, static_cast<size_t>(len));
}

}  // namespace server
