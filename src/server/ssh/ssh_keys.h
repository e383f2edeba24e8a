// SPDX-License-Identifier: MIT
// The SSH listener's keys: the server's own host keys, and the file that
// says which player's key owns which name.
#pragma once

#include <libssh/libssh.h>

#include <cstddef>

#include "server/ssh_link.h"

namespace server {
constexpr int max_host_keys = 2;  // Ed25519, and RSA for old clients
constexpr size_t host_key_path_chars = 256;
// The names bound to keys, under the door directory.
constexpr const char* ssh_names_file = "ssh_names";

struct HostKey {
    ssh_key key = nullptr;
    char path[host_key_path_chars] = {};
    char fingerprint[ssh_fingerprint_chars] = {};
    const char* type = "";
};

// The host keys: `file` alone (--host-key), or the Ed25519 and RSA keys in
// the current directory. With `make_missing` a missing key is made (mode
// 0600). A key file others may read is refused. The count, or -1 with
// the message.
int host_keys_load(const char* file, bool make_missing, HostKey (&out)[max_host_keys], char* message, size_t n);

// OpenSSH's SHA256 fingerprint of a key; false if it has none.
bool key_fingerprint(ssh_key key, char (&out)[ssh_fingerprint_chars]);

enum class NameOwner { free, this_key, other_key, unknown };

// Who owns `name` in the names file: no key, the key `fingerprint` or
// another. With `bind` a free name becomes this key's, written whole under
// the lock. `unknown` when the file cannot be read or written.
NameOwner name_owner(const char* name, const char* fingerprint, bool bind);

}  // namespace server
