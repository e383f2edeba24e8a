// SPDX-License-Identifier: MIT
#include "server/service_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace server {

namespace {

// Splits the change of user into a lookup that alters no privileges and a later switch. The check
// fills a ServiceUser, and the switch works from its stored ids without reading the passwd entry
// again. An empty name there means no switch was asked for.
constexpr uid_t root_uid = 0;

}  // namespace

bool service_user_check(const char* user, ServiceUser& out, char* message, size_t n) {
    out = ServiceUser{};
    if (!user) {
        if (geteuid() != root_uid) return true;
        std::snprintf(message, n,
                      "refusing to run as root: give --user=NAME, the user to serve as once the ports are open");
        return false;
    }
    // getpwnam returns null for a failed lookup as well as an unknown name; clearing errno first
    // lets the message tell them apart.
    errno = 0;
    const passwd* pw = getpwnam(user);
    if (!pw) {
        std::snprintf(message, n, "--user=%s: %s", user, errno ? std::strerror(errno) : "no such user");
        return false;
    }
    // Compared by uid, so a second account name with uid 0 is refused too.
    if (pw->pw_uid == root_uid) {
        std::snprintf(message, n, "--user=%s is root: name an unprivileged user", user);
        return false;
    }
    if (geteuid() != root_uid && geteuid() != pw->pw_uid) {
        std::snprintf(message, n, "--user=%s: only root can become another user", user);
        return false;
    }
    std::snprintf(out.name, sizeof out.name, "%s", user);
    out.uid = pw->pw_uid;
    out.gid = pw->pw_gid;
    return true;
}

bool service_user_become(const ServiceUser& user, char* message, size_t n) {
    if (!user.name[0] || (geteuid() == user.uid && getuid() == user.uid)) return true;
    // Groups go first: once setuid gives up root, initgroups and setgid would be refused. The
    // chain stops at the first failure, so errno belongs to that call.
    if (initgroups(user.name, user.gid) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) {
        std::snprintf(message, n, "cannot become user %s: %s", user.name, std::strerror(errno));
        return false;
    }
    // A setuid that left a way back would leave root within reach.
    if (getuid() != user.uid || geteuid() != user.uid || getgid() != user.gid || getegid() != user.gid ||
        setuid(root_uid) == 0) {
        std::snprintf(message, n, "cannot become user %s: root is still within reach", user.name);
        return false;
    }
    return true;
}

}  // namespace server
