// SPDX-License-Identifier: MIT
// The server's side of systemd in one process: passed sockets that are not
// this process's, and the readiness datagram to a path and to an abstract
// name.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/systemd.h"

namespace {

TEST(PassedSockets, ThoseOfAnotherProcessAreLeftAndTheVariablesGo) {
    // The pid plus one is not this process, so the two sockets announced below are not for it.
    // That gives a count of 0, not an error, and the variables are removed all the same.
    setenv("LISTEN_PID", std::to_string(getpid() + 1).c_str(), 1);
    setenv("LISTEN_FDS", "2", 1);
    setenv("LISTEN_FDNAMES", "telnet:rlogin", 1);
    server::PassedSocket passed[server::max_passed_sockets];
    char message[256] = "";
    EXPECT_EQ(server::take_passed_sockets(passed, message, sizeof message), 0) << message;
    EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
    EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
    EXPECT_EQ(std::getenv("LISTEN_FDNAMES"), nullptr);
    EXPECT_EQ(passed[0].fd, -1);
}

TEST(PassedSockets, ACountThatIsNoNumberStopsTheStart) {
    // This time the pid fits, so the count itself gets read.
    setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
    setenv("LISTEN_FDS", "two", 1);
    server::PassedSocket passed[server::max_passed_sockets];
    char message[256] = "";
    EXPECT_EQ(server::take_passed_sockets(passed, message, sizeof message), -1);
    EXPECT_STREQ(message, "LISTEN_FDS='two' is not a number of sockets");
    EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
}

// A datagram socket bound where NOTIFY_SOCKET points.
int bound_datagram(const std::string& where) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, where.data(), where.size());
    if (where[0] == '@') a.sun_path[0] = '\0';
    // The length is part of an abstract name: passing sizeof a would add trailing zero bytes and
    // bind a different address.
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + where.size());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0) << where;
    return fd;
}

std::string received(int fd) {
    char buf[64];
    // A datagram to a local socket is queued before the send returns, so there is nothing to wait
    // for; a missing one gives an empty string and no hang.
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

TEST(Notify, ReachesAPathAndAnAbstractNameAndLeavesNoVariable) {
    const std::string path = "/tmp/quorvath-notify-" + std::to_string(getpid());
    const std::string abstract = "@quorvath-notify-unit-" + std::to_string(getpid());
    for (const std::string& where : {path, abstract}) {
        // A file left at this path would make bind fail.
        unlink(path.c_str());
        const int fd = bound_datagram(where);
        setenv("NOTIFY_SOCKET", where.c_str(), 1);
        // notify_begin has to come before notify: it takes the address out of the environment, and
        // notify still reaches the socket with the variable gone.
        server::notify_begin();
        EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr);
        server::notify("READY=1");
        EXPECT_EQ(received(fd), "READY=1") << where;
        close(fd);
    }
    unlink(path.c_str());
    // Without the variable nothing is sent, and nothing fails.
    server::notify_begin();
    server::notify("STOPPING=1");
}

}  // namespace
