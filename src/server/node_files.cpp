// SPDX-License-Identifier: MIT
#include "server/node_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/bios/cp437.h"
#include "pc/dos/fresh_file.h"

namespace server {

namespace {

constexpr size_t path_chars = 64;
constexpr size_t drop_file_bytes = 512;
constexpr mode_t node_dir_mode = 0750;
constexpr mode_t drop_file_mode = 0640;
constexpr unsigned char first_printable = 0x20;
constexpr unsigned char del = 0x7F;
constexpr unsigned char first_c1 = 0x80;
constexpr unsigned char last_c1 = 0x9F;
constexpr unsigned char last_byte = 0xFF;
// DOOR32.SYS line 1: 2 is a telnet socket; line 10: 1 is ANSI, 0 plain.
constexpr int door32_comm_telnet = 2;
constexpr int door32_ansi = 1;
constexpr int door32_ascii = 0;
constexpr int door32_baud = 115200;
constexpr int door32_security = 10;

// The whole file to "NODEn/.name.tmp", made new (whatever stood at that
// name is removed, never opened), synced, then renamed over "NODEn/name":
// the door reads the old file or the new one, never a part. The node's
// directory is opened without following a link, so nothing outside it is
// written.
bool write_whole(int dir_fd, int node, const char* name, const char* text, size_t len) {
    char dir[path_chars], temp[path_chars * 2];
    node_dir_name(node, dir, sizeof dir);
    std::snprintf(temp, sizeof temp, ".%s.tmp", name);
    const int node_fd = openat(dir_fd, dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (node_fd < 0) return false;
    const bool ok = pc::replace_whole_at(node_fd, temp, name, text, len, drop_file_mode);
    const int saved = errno;
    close(node_fd);
    errno = saved;
    return ok;
}

}  // namespace

size_t clean_caller_name(const char* raw, char (&out)[caller_name_chars + 1]) {
    size_t len = 0;
    for (const char* p = raw; *p && len < caller_name_chars; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // C1 bytes and FFh steer a terminal that reads Latin-1 or ISO 2022
        // (9Bh is CSI there), so they go with the control bytes.
        if (c < first_printable || c == del || (c >= first_c1 && c <= last_c1) || c == last_byte) continue;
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

size_t name_for_log(const char* name, char* out, size_t n) {
    size_t len = 0;
    for (const char* p = name; *p && len + pc::cp437::max_utf8_bytes < n; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < first_printable || c == del) out[len++] = '?';
        else if (c < first_c1) out[len++] = static_cast<char>(c);
        else len += pc::cp437::to_utf8(c, out + len);
    }
    if (n > 0) out[len] = '\0';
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
