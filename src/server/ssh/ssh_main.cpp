// SPDX-License-Identifier: MIT
// quorvath-ssh: the SSH helper of `quorvath serve`, the one program that
// loads libssh. Run by the server, in the door directory:
//   quorvath-ssh keys [--make] [--host-key=FILE]
//       the host keys (made first with --make): type, fingerprint and file,
//       a line each on standard output
//   quorvath-ssh bridge [--open] [--host-key=FILE]
//       one SSH call, on the descriptors the server handed over
#include <cstdio>
#include <cstring>
#include <string>

#include "server/ssh/ssh_bridge.h"
#include "server/ssh/ssh_keys.h"

namespace {

constexpr const char* host_key_option = "--host-key=";
constexpr int usage_exit = 2;

}  // namespace

int main(int argc, char** argv) {
    using namespace server;
    bool keys_mode = argc > 1 && std::strcmp(argv[1], "keys") == 0;
    bool bridge_mode = argc > 1 && std::strcmp(argv[1], "bridge") == 0;
    bool make = false, open_names = false;
    const char* host_key = nullptr;
    for (int i = 2; i < argc; ++i) {
        if (keys_mode && std::strcmp(argv[i], "--make") == 0) make = true;
        else if (bridge_mode && std::strcmp(argv[i], "--open") == 0) open_names = true;
        else if (std::strncmp(argv[i], host_key_option, std::strlen(host_key_option)) == 0)
            host_key = argv[i] + std::strlen(host_key_option);
        else keys_mode = bridge_mode = false;
    }
    if (!keys_mode && !bridge_mode) {
        std::fprintf(stderr, "quorvath-ssh: run by quorvath serve, not by hand\n");
        return usage_exit;
    }
    HostKey keys[max_host_keys];
    char message[512];
    const int count = host_keys_load(host_key, make, keys, message, sizeof message);
    if (count < 0) {
        std::fprintf(stderr, "quorvath serve: %s\n", message);
        return 1;
    }
    if (keys_mode) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += std::string(keys[i].type) + " " + keys[i].fingerprint + " " + keys[i].path + "\n";
            ssh_key_free(keys[i].key);
        }
        return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    ssh_bind bind = ssh_bind_new();
    for (int i = 0; i < count; ++i)
        if (!bind || ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, keys[i].key) != SSH_OK) return 1;
    ssh_bridge_run(bind, open_names);
}
