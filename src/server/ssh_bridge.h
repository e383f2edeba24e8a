// The SSH caller's bridge: a process per call that runs libssh for that one
// caller (key exchange, log-in, the session channel) and turns the channel
// into the byte stream the door takes as its line. The server's loop only
// accepts, hands the connection over and reads the bridge's one message:
// who the caller is. A caller's slow client or heavy key exchange never
// holds up the server or another call.
#pragma once

#include <libssh/server.h>
#include <sys/types.h>

#include <cstddef>

#include "server/node_files.h"
#include "server/ssh_keys.h"

namespace server {

// The bridge's word to the server once its caller is logged in and asked
// for a shell, as one message on the control socket.
struct SshHello {
    char name[caller_name_chars + 1] = {};
    char key[ssh_fingerprint_chars] = {};  // empty: a caller without a key
    bool utf8 = true;
};

struct SshBridge {
    pid_t pid = 0;
    int control = -1;  // the server's end: the hello comes in, the door's exit status goes out
    int door = -1;     // the door's line; the bridge holds the other end
};

// Forks the bridge for the accepted connection `fd`, which is closed here.
// With `open_names` every name is free (no name is bound to a key). False
// with errno set.
bool ssh_bridge_start(ssh_bind bind, int fd, bool open_names, SshBridge& out);

// The hello, read without waiting: 1 when read, 0 when not here yet, -1
// when the bridge is gone without one.
int ssh_read_hello(int control, SshHello& out);

// Tells the bridge how the door ended, so the caller's client hears it.
void ssh_send_exit(int control, int code);

// Whether a caller wants UTF-8: yes, unless its terminal type names a
// PC's ANSI (ansi, pcansi, scoansi) or its locale is set without UTF-8.
bool ssh_wants_utf8(const char* term, const char* lc_all, const char* lc_ctype, const char* lang);

// The player's name an SSH user name gives: cleaned and cut as a drop
// file's name, upper-cased as the door's name log-in does. The length.
size_t ssh_player_name(const char* user, char (&out)[caller_name_chars + 1]);

}  // namespace server
