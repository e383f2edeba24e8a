// SPDX-License-Identifier: MIT
#include "server/ssh/ssh_bridge.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>

#include "server/ssh/ssh_keys.h"

namespace server {

namespace {

constexpr int max_auth_failures = 6;
constexpr int auth_poll_ms = 1000;
constexpr long relay_write_timeout_s = 120;  // a client that takes nothing this long is gone
constexpr int exit_status_wait_ms = 5000;
constexpr int client_close_polls = 20;
constexpr int client_close_poll_ms = 100;
constexpr int exit_unknown = 1;
constexpr size_t relay_chunk = 4096;
constexpr size_t term_chars = 64;
constexpr size_t user_chars = 256;  // more than any name keeps
constexpr size_t locale_chars = 64;
constexpr const char* no_key_prompt = "Press Enter to play without a key: ";
constexpr const char* no_key_instruction = "Without a key you may play a name no key owns.";
constexpr const char* owned_instruction = "That name is played with a key, and not this log-in's.";

struct Call {
    bool open_names = false;
    bool authed = false;
    bool shell = false;
    int failures = 0;
    bool keyless_offered = false;  // a keyboard-interactive question is out for a free name
    char asked_user[user_chars] = {};  // its user name: the answer does not repeat it
    bool told_owned = false;
    SshHello hello;
    ssh_channel channel = nullptr;
    char term[term_chars] = {};
    char lc_all[locale_chars] = {};
    char lc_ctype[locale_chars] = {};
    char lang[locale_chars] = {};
};

Call call;
ssh_channel_callbacks_struct channel_callbacks {};
ssh_server_callbacks_struct server_callbacks {};

void copy(char* out, size_t n, const char* text) { std::snprintf(out, n, "%s", text ? text : ""); }

int denied() {
    ++call.failures;
    return SSH_AUTH_DENIED;
}

// Whether `user` may play with the key `fingerprint` (empty: no key); a
// proven key (`bind`) takes a free name.
bool may_play(const char* user, const char* fingerprint, bool bind) {
    char name[caller_name_chars + 1];
    if (!user || ssh_player_name(user, name) == 0) return false;
    if (!call.open_names) {
        // A signed key's free name comes back as its own: it is bound now.
        const NameOwner owner = name_owner(name, fingerprint, bind);
        if (owner != NameOwner::free && owner != NameOwner::this_key) return false;
    }
    if (bind) {
        copy(call.hello.name, sizeof call.hello.name, name);
        copy(call.hello.key, sizeof call.hello.key, fingerprint);
    }
    return true;
}

// OpenSSH asks `none` before it offers its keys: taking it would bind no
// key ever, so only with every name free does it let a caller in.
int on_auth_none(ssh_session, const char* user, void*) {
    if (call.open_names && may_play(user, "", true)) {
        call.authed = true;
        return SSH_AUTH_SUCCESS;
    }
    return SSH_AUTH_DENIED;
}

int on_auth_pubkey(ssh_session, const char* user, ssh_key_struct* key, char signature_state, void*) {
    char fingerprint[ssh_fingerprint_chars];
    if (!key_fingerprint(key, fingerprint)) return denied();
    // A key only offered is told it would do; only a signed one takes a name.
    const bool signed_ok = signature_state == SSH_PUBLICKEY_STATE_VALID;
    if (signature_state != SSH_PUBLICKEY_STATE_NONE && !signed_ok) return denied();
    if (!may_play(user, fingerprint, signed_ok)) return denied();
    if (signed_ok) call.authed = true;
    return SSH_AUTH_SUCCESS;
}

// Keyboard-interactive with one question whose answer is empty: a caller
// without a key, for a name no key owns. Told so when the name is owned.
int on_message(ssh_session session, ssh_message msg, void*) {
    if (ssh_message_type(msg) != SSH_REQUEST_AUTH || ssh_message_subtype(msg) != SSH_AUTH_METHOD_INTERACTIVE) return 1;
    if (!ssh_message_auth_kbdint_is_response(msg)) {
        copy(call.asked_user, sizeof call.asked_user, ssh_message_auth_user(msg));
        call.keyless_offered = may_play(call.asked_user, "", false);
        if (!call.keyless_offered) {
            ++call.failures;
            if (call.told_owned) return 1;  // once is enough; the client asks again
            call.told_owned = true;
            const char* none[] = {nullptr};
            char echo[] = {0};
            ssh_message_auth_interactive_request(msg, "", owned_instruction, 0, none, echo);
            return 0;
        }
        const char* prompts[] = {no_key_prompt};
        char echo[] = {1};
        ssh_message_auth_interactive_request(msg, "", no_key_instruction, 1, prompts, echo);
        return 0;
    }
    const bool empty_answer = ssh_userauth_kbdint_getnanswers(session) == 1 &&
                              std::strcmp(ssh_userauth_kbdint_getanswer(session, 0), "") == 0;
    if (call.keyless_offered && empty_answer && may_play(call.asked_user, "", true)) {
        call.keyless_offered = false;
        call.authed = true;
        ssh_message_auth_reply_success(msg, 0);
        return 0;
    }
    call.keyless_offered = false;
    ++call.failures;
    return 1;
}

int on_pty(ssh_session, ssh_channel, const char* term, int, int, int, int, void*) {
    copy(call.term, sizeof call.term, term);
    return 0;
}

int on_env(ssh_session, ssh_channel, const char* name, const char* value, void*) {
    if (std::strcmp(name, "LC_ALL") == 0) copy(call.lc_all, sizeof call.lc_all, value);
    else if (std::strcmp(name, "LC_CTYPE") == 0) copy(call.lc_ctype, sizeof call.lc_ctype, value);
    else if (std::strcmp(name, "LANG") == 0) copy(call.lang, sizeof call.lang, value);
    else if (std::strcmp(name, "TERM") == 0 && !call.term[0]) copy(call.term, sizeof call.term, value);
    return 0;
}

int on_shell(ssh_session, ssh_channel, void*) {
    call.shell = true;
    return 0;
}

// A new window size changes nothing: the door's screen is 80 x 25.
int on_window_change(ssh_session, ssh_channel, int, int, int, int, void*) { return 0; }

ssh_channel on_channel_open(ssh_session session, void*) {
    if (call.channel || !call.authed) return nullptr;
    call.channel = ssh_channel_new(session);
    if (!call.channel) return nullptr;
    ssh_callbacks_init(&channel_callbacks);
    channel_callbacks.channel_pty_request_function = on_pty;
    channel_callbacks.channel_env_request_function = on_env;
    channel_callbacks.channel_shell_request_function = on_shell;
    channel_callbacks.channel_pty_window_change_function = on_window_change;
    ssh_set_channel_callbacks(call.channel, &channel_callbacks);
    return call.channel;
}

[[noreturn]] void end_bridge(ssh_session session, int code) {
    if (session) {
        if (ssh_is_connected(session)) ssh_disconnect(session);
        ssh_free(session);
    }
    _exit(code);
}

// The server has gone: its end of the control socket closed (before the
// hello it sends nothing, so anything to read is that end).
bool server_gone() {
    pollfd p {bridge_control_fd, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

// Key exchange, log-in and the session channel up to its shell request,
// given up after the handshake's time or once the server has gone: the
// server ends a bridge that takes longer, but a server that was killed
// ends nothing, and a silent client would hold the bridge for good.
bool log_in(ssh_session session) {
    const time_t deadline = time(nullptr) + ssh_handshake_timeout_s;
    const long exchange_timeout = ssh_handshake_timeout_s;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &exchange_timeout);
    if (ssh_handle_key_exchange(session) != SSH_OK) return false;
    ssh_event event = ssh_event_new();
    if (!event || ssh_event_add_session(event, session) != SSH_OK) return false;
    while (!call.shell) {
        if (call.failures >= max_auth_failures || !ssh_is_connected(session)) return false;
        if (time(nullptr) >= deadline || server_gone()) return false;
        if (ssh_event_dopoll(event, auth_poll_ms) == SSH_ERROR) return false;
    }
    ssh_event_remove_session(event, session);
    ssh_event_free(event);
    return true;
}

// The door's exit status the server sends, or exit_unknown.
int door_exit_status() {
    pollfd p {bridge_control_fd, POLLIN, 0};
    int code = exit_unknown;
    if (poll(&p, 1, exit_status_wait_ms) > 0 && recv(bridge_control_fd, &code, sizeof code, 0) != sizeof code)
        code = exit_unknown;
    return code;
}

// The channel closed with the door's exit status, then a short wait for
// the client to hang up itself, so that it ends as after a shell.
void close_channel(ssh_session session, ssh_channel channel) {
    ssh_channel_request_send_exit_status(channel, door_exit_status());
    ssh_channel_send_eof(channel);
    ssh_channel_close(channel);
    for (int i = 0; i < client_close_polls && ssh_is_connected(session); ++i) {
        pollfd p {ssh_get_fd(session), POLLIN, 0};
        if (poll(&p, 1, client_close_poll_ms) > 0 && ssh_channel_poll_timeout(channel, 0, 0) == SSH_ERROR) break;
    }
}

// Bytes both ways until one side ends. Toward the door only what its
// socket takes (the rest waits in the channel, whose window then stops
// the client); toward the caller a blocking write, so a caller who stops
// reading holds the door's output in the door's own socket.
void relay(ssh_session session, ssh_channel channel) {
    fcntl(bridge_door_fd, F_SETFL, fcntl(bridge_door_fd, F_GETFL) | O_NONBLOCK);
    char to_door[relay_chunk];
    size_t to_door_len = 0, to_door_at = 0;
    for (;;) {
        if (to_door_len == 0) {
            const int got = ssh_channel_read_nonblocking(channel, to_door, sizeof to_door, 0);
            if (got < 0 || (got == 0 && (ssh_channel_is_eof(channel) || !ssh_channel_is_open(channel))))
                return;  // the caller hung up: the door's line closes, which the door takes as a hang-up
            to_door_len = static_cast<size_t>(got);
            to_door_at = 0;
        }
        if (to_door_len > 0) {
            const ssize_t w = send(bridge_door_fd, to_door + to_door_at, to_door_len - to_door_at, MSG_NOSIGNAL);
            if (w < 0 && errno != EAGAIN && errno != EINTR) return;
            if (w > 0) to_door_at += static_cast<size_t>(w);
            if (to_door_at == to_door_len) to_door_len = 0;
        }
        pollfd fds[2] = {{ssh_get_fd(session), static_cast<short>(to_door_len ? 0 : POLLIN), 0},
                         {bridge_door_fd, static_cast<short>(POLLIN | (to_door_len ? POLLOUT : 0)), 0}};
        if (poll(fds, 2, -1) <= 0) continue;  // each side's end wakes it
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char from_door[relay_chunk];
            const ssize_t r = read(bridge_door_fd, from_door, sizeof from_door);
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (r <= 0) {
                close_channel(session, channel);
                return;
            }
            if (ssh_channel_write(channel, from_door, static_cast<uint32_t>(r)) == SSH_ERROR) return;
        }
    }
}

bool names_utf8(const char* locale) {
    char lower[locale_chars];
    size_t i = 0;
    for (; locale[i] && i + 1 < sizeof lower; ++i)
        lower[i] = static_cast<char>(locale[i] >= 'A' && locale[i] <= 'Z' ? locale[i] - 'A' + 'a' : locale[i]);
    lower[i] = '\0';
    return std::strstr(lower, "utf-8") || std::strstr(lower, "utf8");
}

}  // namespace

[[noreturn]] void ssh_bridge_run(ssh_bind bind, bool open_names) {
    call.open_names = open_names;
    ssh_session session = ssh_new();
    if (!session || ssh_bind_accept_fd(bind, session, bridge_tcp_fd) != SSH_OK) end_bridge(session, exit_unknown);
    ssh_callbacks_init(&server_callbacks);
    server_callbacks.auth_none_function = on_auth_none;
    server_callbacks.auth_pubkey_function = on_auth_pubkey;
    server_callbacks.channel_open_request_session_function = on_channel_open;
    ssh_set_server_callbacks(session, &server_callbacks);
    ssh_set_message_callback(session, on_message, nullptr);
    ssh_set_auth_methods(session, SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_INTERACTIVE);
    if (!log_in(session)) end_bridge(session, exit_unknown);
    call.hello.utf8 = ssh_wants_utf8(call.term, call.lc_all, call.lc_ctype, call.lang);
    if (send(bridge_control_fd, &call.hello, sizeof call.hello, MSG_NOSIGNAL) != sizeof call.hello)
        end_bridge(session, exit_unknown);
    const long timeout = relay_write_timeout_s;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    relay(session, call.channel);
    end_bridge(session, 0);
}

bool ssh_wants_utf8(const char* term, const char* lc_all, const char* lc_ctype, const char* lang) {
    static constexpr const char* pc_terminals[] = {"ansi", "pcansi", "scoansi"};
    for (const char* pc : pc_terminals) {
        const size_t len = std::strlen(pc);
        if (strncasecmp(term, pc, len) == 0 && (term[len] == '\0' || term[len] == '-' || term[len] == '.'))
            return false;
    }
    // The locale that decides the character type: LC_ALL, else LC_CTYPE, else LANG.
    const char* locales[] = {lc_all, lc_ctype, lang};
    for (const char* locale : locales)
        if (locale[0]) return names_utf8(locale);
    return true;
}

size_t ssh_player_name(const char* user, char (&out)[caller_name_chars + 1]) {
    const size_t len = clean_caller_name(user, out);
    for (size_t i = 0; i < len; ++i)
        if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
    return len;
}

}  // namespace server
