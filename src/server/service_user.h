// SPDX-License-Identifier: MIT
// Who the server runs as: started as root it serves as the --user it was
// given, dropping root once its ports are open and before any door starts.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace server {

struct ServiceUser {
    char name[64] = {};
    uid_t uid = 0;
    gid_t gid = 0;
};

// Whether the server may start as the user it is: root needs a --user
// (null: none given), and a --user is looked up now, so a wrong name stops
// the start before any port is taken. False with the message.
bool service_user_check(const char* user, ServiceUser& out, char* message, size_t n);

// Becomes the user service_user_check found (nothing to do when the server
// already runs as it): supplementary groups, group, then user, each
// checked, and root is then out of reach. False with the message.
bool service_user_become(const ServiceUser& user, char* message, size_t n);

}  // namespace server
