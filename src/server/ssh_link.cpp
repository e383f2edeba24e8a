// SPDX-License-Identifier: MIT
#include "server/ssh_link.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace server {

namespace {

// Finds the helper program, starts it once per SSH connection and talks to it over a socket pair.
// ssh_bridge_start makes a control and a door pair, forks, and puts the child's ends on the fixed
// descriptors before running the helper. The server keeps the other ends, polls ssh_read_hello for
// the caller's identity and later sends the exit code back the same way.
constexpr int first_unused_fd = bridge_door_fd + 1;
constexpr int exec_failed = 127;
constexpr const char* helper_name = "quorvath-ssh";
constexpr const char* installed_helper = "../libexec/quorvath/quorvath-ssh";

}  // namespace

void ssh_helper_path(const char* self, char (&out)[ssh_helper_path_chars]) {
    const char* slash = std::strrchr(self, '/');
    // For /usr/bin/quorvath the directory is the first 8 characters, /usr/bin; a name without a
    // slash gives the 1 character of ".".
    const int dir_len = slash ? static_cast<int>(slash - self) : 1;
    const char* dir = slash ? self : ".";
    std::snprintf(out, sizeof out, "%.*s/%s", dir_len, dir, helper_name);
    if (access(out, X_OK) != 0) std::snprintf(out, sizeof out, "%.*s/%s", dir_len, dir, installed_helper);
}

bool ssh_bridge_start(const char* helper, int fd, bool open_names, const char* host_key, SshBridge& out) {
    int control[2], door[2];
    // SOCK_SEQPACKET keeps message borders, so one recv takes one whole hello.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control) != 0) {
        close(fd);
        return false;
    }
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, door) != 0) {
        const int saved = errno;
        close(fd);
        close(control[0]);
        close(control[1]);
        errno = saved;
        return false;
    }
    char key_option[ssh_helper_path_chars + 16] = "";
    if (host_key) std::snprintf(key_option, sizeof key_option, "--host-key=%s", host_key);
    const pid_t pid = fork();
    if (pid == 0) {
        constexpr int caught[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGUSR1};
        // Ignored signals and the blocked mask survive execv, so both are reset for the helper.
        for (const int sig : caught) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Up out of the way first, so none is overwritten on the way to its place.
        const int high[] = {fcntl(fd, F_DUPFD, first_unused_fd), fcntl(control[1], F_DUPFD, first_unused_fd),
                            fcntl(door[1], F_DUPFD, first_unused_fd)};
        const int places[] = {bridge_tcp_fd, bridge_control_fd, bridge_door_fd};
        // The copies sit at 6 or above. Without them, a control end that happened to be 3 would be
        // lost when the connection is put there. dup2 also leaves close-on-exec off, so the three
        // survive execv.
        for (int i = 0; i < 3; ++i)
            if (high[i] < 0 || dup2(high[i], places[i]) < 0) _exit(exec_failed);
        // Drops the high copies and whatever else the server had open from 6 up, such as other
        // calls' sockets.
        close_range(first_unused_fd, ~0U, 0);
        const char* argv[] = {helper, "bridge", open_names ? "--open" : nullptr, nullptr, nullptr};
        // The file option takes the first free slot: index 2 without --open, 3 with it. The
        // remaining null ends the list.
        argv[open_names ? 3 : 2] = host_key ? key_option : nullptr;
        execv(helper, const_cast<char**>(argv));
        _exit(exec_failed);
    }
    const int saved = errno;
    close(fd);
    // The child's ends must be closed here, or the server would never see end of file when the
    // bridge exits.
    close(control[1]);
    close(door[1]);
    if (pid < 0) {
        close(control[0]);
        close(door[0]);
        errno = saved;
        return false;
    }
    fcntl(control[0], F_SETFL, O_NONBLOCK);
    out.pid = pid;
    out.control = control[0];
    out.door = door[0];
    return true;
}

int ssh_read_hello(int control, SshHello& out) {
    const ssize_t got = recv(control, &out, sizeof out, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    // A closed socket gives 0 bytes and lands here. The struct travels as raw bytes, so server and
    // helper must agree on its layout.
    if (got != sizeof out) return -1;
    out.name[sizeof out.name - 1] = '\0';
    out.key[sizeof out.key - 1] = '\0';
    return 1;
}

void ssh_send_exit(int control, int code) {
    const ssize_t n = send(control, &code, sizeof code, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)n;
}

}  // namespace server
