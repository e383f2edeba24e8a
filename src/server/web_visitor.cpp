// SPDX-License-Identifier: MIT
#include "server/web_visitor.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace server {

namespace {

// A visitor's address and room for one descriptor beside it.
struct VisitorMessage {
    WebVisitor visitor {};
    iovec iov {&visitor, sizeof visitor};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg {};
    VisitorMessage() {
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    // iov and msg point into this same object, so a copy would still use the original's buffers.
    VisitorMessage(const VisitorMessage&) = delete;
    VisitorMessage& operator=(const VisitorMessage&) = delete;
};

}  // namespace

// The receiver gets its own duplicate of fd, so the caller still closes its copy, sent or not. A
// full control socket gives false at once instead of waiting.
bool web_pass_visitor(int control_fd, int fd, const sockaddr_storage& address) {
    VisitorMessage m;
    m.visitor.address = address;
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    return sendmsg(control_fd, &m.msg, MSG_DONTWAIT | MSG_NOSIGNAL) == sizeof m.visitor;
}

// Returns a descriptor the caller then owns, or -1 with address untouched. If ended is false, -1
// means only that nothing was waiting or one message was malformed, so a later call may succeed.
int web_take_visitor(int control_fd, sockaddr_storage& address, bool& ended) {
    VisitorMessage m;
    ended = false;
    const ssize_t got = recvmsg(control_fd, &m.msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) ended = true;
    if (got <= 0) return -1;
    int fd = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m.msg); c; c = CMSG_NXTHDR(&m.msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    // A message of the wrong size may still have brought a descriptor, which would stay open
    // without an owner.
    if (got != sizeof m.visitor || fd < 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    address = m.visitor.address;
    return fd;
}

}  // namespace server
