// SPDX-License-Identifier: MIT
#include "server/web.h"

#include <fcntl.h>
#include <libwebsockets.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "server/scores.h"
#include "server/web_visitor.h"

namespace server {

namespace {

constexpr size_t door_chunk = 4096;     // the door's bytes in one frame
constexpr size_t max_message = 4096;    // a visitor's keys in one message; more closes the socket
constexpr unsigned http_header_bytes = 4096;  // the request line and every header together
constexpr unsigned http_timeout_s = 10;
constexpr int spare_connections = 64;   // page loads and score fetches beside the WebSockets
constexpr size_t max_path_chars = 64;  // longer than any fixed name
constexpr const char* files_cache = "max-age=300";
constexpr const char* scores_cache = "max-age=30";
constexpr const char* protocol_name = "quorvath";
constexpr const char* raw_protocol_name = "quorvath-raw";
// "Try Again Later" in the WebSocket close codes, which this library names not.
constexpr auto close_try_again_later = static_cast<lws_close_status>(1013);
constexpr char too_big_reason[] = "message too big";
constexpr char ended_reason[] = "the call has ended";
constexpr char cannot_reason[] = "the game cannot start just now";

struct FixedFile {
    const char* path;  // as the request names it
    const char* file;  // in the page's folder
    const char* type;
};

constexpr FixedFile fixed_files[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/quorvath.js", "quorvath.js", "text/javascript; charset=utf-8"},
    {"/quorvath.css", "quorvath.css", "text/css; charset=utf-8"},
    {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
    {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
};

enum class Page { none, scores_html, scores_json };

// One connection: a request being answered, or a WebSocket visitor.
struct Session {
    // A score page waiting for its turn to be written.
    unsigned char body[LWS_PRE + scores_page_bytes];
    size_t body_len;
    // The visitor: the front's end of the pair, bytes of the door not yet
    // sent and keys the door has not yet taken.
    lws* pair;
    int pair_fd;
    bool door_gone;
    // Counted in visitors_open, from an ESTABLISHED that kept the visitor
    // to its CLOSED: the library also reports as CLOSED a WebSocket refused
    // before it was ever established.
    bool counted;
    size_t out_len;
    unsigned char out[LWS_PRE + door_chunk];
    size_t in_len;
    unsigned char in[max_message];
};

// What a raw descriptor in the loop is: the --http socket, the control
// socket to the server, or a pair's end (its visitor's wsi).
char listener_tag, control_tag;

WebSettings settings;
lws_context* context = nullptr;
lws_vhost* vhost = nullptr;
lws* listener = nullptr;
bool server_gone = false;
int visitors_open = 0;
ScoreList last_scores;  // served while a door holds the list
bool have_scores = false;

bool finished() { return server_gone && visitors_open == 0; }

void end_if_finished() {
    if (finished()) lws_cancel_service(context);
}

lws* adopt_raw(int fd, void* tag) {
    lws_sock_file_fd_type f;
    f.filefd = fd;
    lws* w = lws_adopt_descriptor_vhost(vhost, LWS_ADOPT_RAW_FILE_DESC, f, raw_protocol_name, nullptr);
    if (w) lws_set_opaque_user_data(w, tag);
    return w;
}

void kill_wsi(lws* w) { lws_set_timeout(w, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC); }

// Origin as the browser sends it against --http-origin, or the page's own
// host by either scheme.
bool origin_allowed(lws* wsi) {
    char origin[256], host[256];
    if (lws_hdr_copy(wsi, origin, sizeof origin, WSI_TOKEN_ORIGIN) <= 0) return false;
    if (settings.origin) return std::strcmp(origin, settings.origin) == 0;
    if (lws_hdr_copy(wsi, host, sizeof host, WSI_TOKEN_HOST) <= 0) return false;
    char own[sizeof host + 16];
    for (const char* scheme : {"http://", "https://"}) {
        std::snprintf(own, sizeof own, "%s%s", scheme, host);
        if (std::strcmp(origin, own) == 0) return true;
    }
    return false;
}

void forget_pair(Session& s) {
    if (!s.pair) return;
    lws_set_opaque_user_data(s.pair, nullptr);
    kill_wsi(s.pair);
    s.pair = nullptr;
}

// The visitor's pair: the door's end goes to the server with the visitor's
// address, the front keeps the other. The front's end is in the loop
// first: a loop too full to take it starts no door on a pair nobody reads.
bool open_pair(lws* wsi, Session& s) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    s.pair = adopt_raw(sv[0], wsi);
    if (!s.pair) {
        // Not adopted, the descriptor is still ours.
        close(sv[0]);
        close(sv[1]);
        return false;
    }
    s.pair_fd = sv[0];
    sockaddr_storage address {};
    socklen_t len = sizeof address;
    getpeername(lws_get_socket_fd(wsi), reinterpret_cast<sockaddr*>(&address), &len);
    const bool sent = web_pass_visitor(settings.control_fd, sv[1], address);
    close(sv[1]);
    if (!sent) forget_pair(s);
    return sent;
}

int close_with(lws* wsi, lws_close_status status, const char* reason, size_t len) {
    lws_close_reason(wsi, status, reinterpret_cast<unsigned char*>(const_cast<char*>(reason)), len);
    return -1;
}

// The door has taken all it can: the rest waits, and so does the visitor.
void hold_keys(lws* wsi, Session& s, const unsigned char* keys, size_t n) {
    std::memcpy(s.in + s.in_len, keys, n);
    s.in_len += n;
    lws_rx_flow_control(wsi, 0);
    lws_callback_on_writable(s.pair);
}

int visitor_keys(lws* wsi, Session& s, const unsigned char* keys, size_t n) {
    const size_t frame = n + lws_remaining_packet_payload(wsi);
    if ((lws_is_first_fragment(wsi) && frame > max_message) || s.in_len + n > sizeof s.in)
        return close_with(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, too_big_reason, sizeof too_big_reason - 1);
    if (!s.pair || n == 0) return 0;
    if (s.in_len > 0) {
        hold_keys(wsi, s, keys, n);
        return 0;
    }
    const ssize_t w = write(s.pair_fd, keys, n);
    const size_t done = w > 0 ? static_cast<size_t>(w) : 0;
    if (w < 0 && errno != EAGAIN && errno != EINTR) return 0;  // the door is gone: its close follows
    if (done < n) hold_keys(wsi, s, keys + done, n - done);
    return 0;
}

int to_visitor(lws* wsi, Session& s) {
    if (s.out_len > 0) {
        const int n = lws_write(wsi, s.out + LWS_PRE, s.out_len, LWS_WRITE_BINARY);
        if (n < static_cast<int>(s.out_len)) return -1;
        s.out_len = 0;
        if (s.pair) lws_rx_flow_control(s.pair, 1);
        else lws_callback_on_writable(wsi);
        return 0;
    }
    if (s.door_gone) return close_with(wsi, LWS_CLOSE_STATUS_NORMAL, ended_reason, sizeof ended_reason - 1);
    return 0;
}

// FNV-1a over the page: its ETag.
unsigned long page_tag(const unsigned char* p, size_t n) {
    unsigned long h = 2166136261ul;
    for (size_t i = 0; i < n; ++i) h = ((h ^ p[i]) * 16777619ul) & 0xFFFFFFFFul;
    return h;
}

int answer_status(lws* wsi, unsigned code) {
    lws_return_http_status(wsi, code, nullptr);
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

bool add_header(lws* wsi, const char* name, const char* value, unsigned char** p, unsigned char* end) {
    return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                       reinterpret_cast<const unsigned char*>(value),
                                       static_cast<int>(std::strlen(value)), p, end) == 0;
}

int serve_scores(lws* wsi, Session& s, Page page) {
    ScoreList list;
    const ScoresRead r = scores_read(list);
    if (r == ScoresRead::read) {
        last_scores = list;
        have_scores = true;
    } else if (!have_scores) {
        return answer_status(wsi, HTTP_STATUS_SERVICE_UNAVAILABLE);
    }
    char* body = reinterpret_cast<char*>(s.body + LWS_PRE);
    s.body_len = page == Page::scores_html ? scores_html(last_scores, body, scores_page_bytes)
                                           : scores_json(last_scores, body, scores_page_bytes);
    unsigned char headers[LWS_PRE + 512];
    unsigned char* start = headers + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = headers + sizeof headers - 1;
    char tag[16];
    std::snprintf(tag, sizeof tag, "\"%08lx\"", page_tag(s.body + LWS_PRE, s.body_len));
    const char* type = page == Page::scores_html ? "text/html; charset=utf-8" : "application/json";
    // A board's own page may show the list: any origin may read it.
    if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, type, s.body_len, &p, end) ||
        !add_header(wsi, "cache-control:", scores_cache, &p, end) || !add_header(wsi, "etag:", tag, &p, end) ||
        !add_header(wsi, "access-control-allow-origin:", "*", &p, end) ||
        lws_finalize_write_http_header(wsi, start, &p, end))
        return -1;
    lws_callback_on_writable(wsi);
    return 0;
}

// The request's whole path, as sent: one of a few fixed names or nothing.
int serve_request(lws* wsi, Session& s) {
    s.body_len = 0;
    if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0) return answer_status(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED);
    char uri[max_path_chars];
    if (lws_hdr_copy(wsi, uri, sizeof uri, WSI_TOKEN_GET_URI) <= 0) return answer_status(wsi, HTTP_STATUS_NOT_FOUND);
    if (std::strcmp(uri, "/scores") == 0) return serve_scores(wsi, s, Page::scores_html);
    if (std::strcmp(uri, "/scores.json") == 0) return serve_scores(wsi, s, Page::scores_json);
    for (const FixedFile& f : fixed_files) {
        if (std::strcmp(uri, f.path) != 0) continue;
        char path[PATH_MAX];
        std::snprintf(path, sizeof path, "%s/%s", settings.files, f.file);
        unsigned char headers[256];
        unsigned char* p = headers;
        if (!add_header(wsi, "cache-control:", files_cache, &p, headers + sizeof headers)) return -1;
        const int r = lws_serve_http_file(wsi, path, f.type, reinterpret_cast<char*>(headers),
                                          static_cast<int>(p - headers));
        if (r < 0) return -1;
        return r > 0 && lws_http_transaction_completed(wsi) ? -1 : 0;
    }
    return answer_status(wsi, HTTP_STATUS_NOT_FOUND);
}

int on_session(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    Session* s = static_cast<Session*>(user);
    switch (reason) {
    case LWS_CALLBACK_HTTP:
        return serve_request(wsi, *s);
    case LWS_CALLBACK_HTTP_WRITEABLE:
        if (s->body_len == 0) return 0;
        if (lws_write(wsi, s->body + LWS_PRE, s->body_len, LWS_WRITE_HTTP_FINAL) < static_cast<int>(s->body_len))
            return -1;
        s->body_len = 0;
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    case LWS_CALLBACK_HTTP_FILE_COMPLETION:
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        if (server_gone || visitors_open >= settings.visitors) return 1;
        return origin_allowed(wsi) ? 0 : 1;
    case LWS_CALLBACK_ESTABLISHED:
        s->pair = nullptr;
        s->door_gone = false;
        s->counted = false;
        s->out_len = s->in_len = 0;
        if (!open_pair(wsi, *s))
            return close_with(wsi, close_try_again_later, cannot_reason, sizeof cannot_reason - 1);
        s->counted = true;
        ++visitors_open;
        return 0;
    case LWS_CALLBACK_RECEIVE:
        return visitor_keys(wsi, *s, static_cast<const unsigned char*>(in), len);
    case LWS_CALLBACK_SERVER_WRITEABLE:
        return to_visitor(wsi, *s);
    case LWS_CALLBACK_CLOSED:
        // The visitor went: for the door that is a hang-up.
        forget_pair(*s);
        if (!s->counted) return 0;
        s->counted = false;
        --visitors_open;
        end_if_finished();
        return 0;
    default:
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
}

void take_connections() {
    for (;;) {
        const int fd = accept4(settings.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (!lws_adopt_socket_vhost(vhost, fd)) close(fd);
    }
}

// The server has ended or is stopping: no more visitors. Its end comes as
// a read of nothing, or as a hang-up alone, without a read.
void server_ended() {
    server_gone = true;
    if (listener) kill_wsi(listener);
    listener = nullptr;
    end_if_finished();
}

// The door's bytes, a frame at a time: the next is read only once the
// visitor has taken this one.
int from_door(lws* pair, lws* visitor) {
    Session& s = *static_cast<Session*>(lws_wsi_user(visitor));
    lws_rx_flow_control(pair, 0);
    if (s.out_len > 0) return 0;
    const ssize_t n = read(s.pair_fd, s.out + LWS_PRE, door_chunk);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        lws_rx_flow_control(pair, 1);
        return 0;
    }
    if (n <= 0) return -1;
    s.out_len = static_cast<size_t>(n);
    lws_callback_on_writable(visitor);
    return 0;
}

int keys_to_door(lws* pair, lws* visitor) {
    Session& s = *static_cast<Session*>(lws_wsi_user(visitor));
    const ssize_t w = s.in_len ? write(s.pair_fd, s.in, s.in_len) : 0;
    if (w < 0 && errno != EAGAIN && errno != EINTR) return -1;
    const size_t done = w > 0 ? static_cast<size_t>(w) : 0;
    std::memmove(s.in, s.in + done, s.in_len - done);
    s.in_len -= done;
    if (s.in_len > 0) lws_callback_on_writable(pair);
    else lws_rx_flow_control(visitor, 1);
    return 0;
}

int on_raw(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    void* tag = lws_get_opaque_user_data(wsi);
    lws* visitor = tag == &listener_tag || tag == &control_tag ? nullptr : static_cast<lws*>(tag);
    switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE:
        if (tag == &listener_tag) {
            take_connections();
            return 0;
        }
        if (tag == &control_tag) {
            server_ended();
            return -1;
        }
        return visitor ? from_door(wsi, visitor) : -1;
    case LWS_CALLBACK_RAW_WRITEABLE_FILE:
        return visitor ? keys_to_door(wsi, visitor) : 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
        if (tag == &control_tag) server_ended();
        if (tag == &listener_tag) listener = nullptr;
        if (visitor) {
            Session& s = *static_cast<Session*>(lws_wsi_user(visitor));
            s.pair = nullptr;
            s.door_gone = true;
            lws_callback_on_writable(visitor);
        }
        return 0;
    default:
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
}

const lws_protocols protocols[] = {
    {protocol_name, on_session, sizeof(Session), max_message, 0, nullptr, 0},
    {raw_protocol_name, on_raw, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

int web_main(const WebSettings& given) {
    settings = given;
    // The server's signals are the server's: the front ends when it has.
    signal(SIGTERM, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    lws_set_log_level(LLL_ERR, nullptr);
    lws_context_creation_info info {};
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = protocols;
    info.gid = -1;
    info.uid = -1;
    info.max_http_header_data = http_header_bytes;
    info.timeout_secs = http_timeout_s;
    info.fd_limit_per_thread = static_cast<unsigned>(2 * settings.visitors + spare_connections);
    context = lws_create_context(&info);
    if (!context) return 1;
    vhost = lws_get_vhost_by_name(context, "default");
    listener = vhost ? adopt_raw(settings.listen_fd, &listener_tag) : nullptr;
    if (!listener || !adopt_raw(settings.control_fd, &control_tag)) {
        lws_context_destroy(context);
        return 1;
    }
    while (!finished() && lws_service(context, 0) >= 0) {
    }
    lws_context_destroy(context);
    return 0;
}

}  // namespace server
