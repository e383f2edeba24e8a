// SPDX-License-Identifier: MIT
#include "server/systemd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace server {

namespace {

// Takes listening sockets passed through the environment and sends state messages to the service
// manager. take_passed_sockets reads and clears the LISTEN_ variables, then checks each
// descriptor, sets its flags and sorts it by name. notify_begin stores the address that notify
// later sends to, so it must run first; until then notify does nothing.
constexpr int first_passed_fd = 3;  // SD_LISTEN_FDS_START
constexpr char abstract_mark = '@';  // NOTIFY_SOCKET in the abstract namespace

// Filled by notify_begin and read by notify. A length of 0 means there is nowhere to send.
sockaddr_un notify_address{};
socklen_t notify_length = 0;

// SO_ACCEPTCONN tells a socket on which listen was called from a merely bound or connected one, on
// which accept would fail.
bool listening_stream(int fd) {
    int type = 0, listening = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return false;
    len = sizeof listening;
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening;
}

// The i-th name of a colon-separated list; empty past its end.
void name_at(const char* names, int i, char* out, size_t n) {
    out[0] = '\0';
    if (!names) return;
    // Empty names keep their place: in "ssh::rlogin" index 1 is empty and index 2 is rlogin.
    for (const char* p = names; i >= 0; --i) {
        const char* end = std::strchr(p, ':');
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (i == 0) {
            std::snprintf(out, n, "%.*s", static_cast<int>(len), p);
            return;
        }
        if (!end) return;
        p = end + 1;
    }
}

}  // namespace

int take_passed_sockets(PassedSocket (&out)[max_passed_sockets], char* message, size_t n) {
    const char* pid_text = std::getenv("LISTEN_PID");
    const char* fds_text = std::getenv("LISTEN_FDS");
    const char* names_text = std::getenv("LISTEN_FDNAMES");
    char* end = nullptr;
    const long pid = pid_text ? std::strtol(pid_text, &end, 10) : 0;
    // The variables may be inherited from a parent they were meant for. Unless LISTEN_PID is
    // wholly a number and equal to our own id, descriptors 3 and up are something else and are
    // left alone.
    const bool ours = pid_text && *pid_text && !*end && pid == static_cast<long>(getpid());
    const long count = ours && fds_text ? std::strtol(fds_text, &end, 10) : 0;
    // The whole text must be a number, so "2x", an empty string and a negative count are all
    // refused.
    const bool count_read = ours && fds_text && *fds_text && !*end && count >= 0;
    // Copied: the environment's strings go with unsetenv.
    char names[1024] = "";
    const bool named = names_text != nullptr;
    if (named) std::snprintf(names, sizeof names, "%s", names_text);
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    // Not being addressed is the normal case outside socket activation, so it gives 0 and no
    // message.
    if (!ours) return 0;
    if (!count_read) {
        std::snprintf(message, n, "LISTEN_FDS='%s' is not a number of sockets", fds_text ? fds_text : "");
        return -1;
    }
    // Checked before the loop, because `out` has room for max_passed_sockets entries and no more.
    if (count > max_passed_sockets) {
        std::snprintf(message, n, "systemd passed %ld sockets, at most %d are taken", count, max_passed_sockets);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const int fd = first_passed_fd + i;
        if (!listening_stream(fd)) {
            std::snprintf(message, n, "descriptor %d from systemd is not a listening stream socket", fd);
            return -1;
        }
        const int fd_flags = fcntl(fd, F_GETFD);
        const int status_flags = fcntl(fd, F_GETFL);
        // The new flags are added to those read, so others already set are kept. Close-on-exec
        // keeps programs run later from inheriting the listener.
        if (fd_flags < 0 || status_flags < 0 || fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC) != 0 ||
            fcntl(fd, F_SETFL, status_flags | O_NONBLOCK) != 0) {
            std::snprintf(message, n, "descriptor %d from systemd: %s", fd, std::strerror(errno));
            return -1;
        }
        char name[64];
        name_at(named ? names : nullptr, i, name, sizeof name);
        out[i].fd = fd;
        // An empty or unknown name falls through to telnet.
        out[i].kind = std::strcmp(name, "rlogin") == 0 ? PassedKind::rlogin
                      : std::strcmp(name, "ssh") == 0  ? PassedKind::ssh
                                                       : PassedKind::telnet;
    }
    return static_cast<int>(count);
}

void notify_begin() {
    const char* path = std::getenv("NOTIFY_SOCKET");
    notify_length = 0;
    const size_t len = path ? std::strlen(path) : 0;
    // The length must leave a byte for the closing NUL of a file path. A longer value, or one with
    // another first character, leaves notify switched off.
    if (len > 0 && len < sizeof notify_address.sun_path && (path[0] == '/' || path[0] == abstract_mark)) {
        notify_address = sockaddr_un{};
        notify_address.sun_family = AF_UNIX;
        std::memcpy(notify_address.sun_path, path, len);
        // An abstract address starts with a NUL and is exactly as long as given.
        if (path[0] == abstract_mark) notify_address.sun_path[0] = '\0';
        // A path counts its NUL, an abstract name must not, as the NUL would become part of the
        // name. On Linux, where sun_path is at offset 2, /run/systemd/notify gives 2 + 19 + 1 =
        // 22, and @abc gives 2 + 4 = 6.
        notify_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len + (path[0] == '/' ? 1 : 0));
    }
    unsetenv("NOTIFY_SOCKET");
}

void notify(const char* state) {
    if (notify_length == 0) return;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // One datagram carries the whole state text without its NUL.
    const ssize_t sent = sendto(fd, state, std::strlen(state), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&notify_address), notify_length);
    (void)sent;  // systemd not listening changes nothing for the callers
    close(fd);
}

}  // namespace server
