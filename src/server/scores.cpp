// SPDX-License-Identifier: MIT
#include "server/scores.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/bios/cp437.h"

namespace server {

namespace {

// Turns the door's score file into a web page or JSON. scores_read takes a shared lock, reads the
// text into a fixed buffer and has scores_parse fill a ScoreList; scores_html and scores_json then
// render that list without touching a file. Both write through Out, which cuts at the buffer's
// end, and send each name through put_name, so escaping is decided in one place.
constexpr const char* index_file_name = "index.hs";
constexpr const char* lock_file_name = "index.lck";
constexpr off_t lock_offset = 0, lock_length = 1;  // the byte the doors lock while rewriting
// Eleven lines of 78 characters and their ends, with room to spare.
constexpr size_t index_max_bytes = 4096;

// Appends to a fixed buffer; text past its end is dropped.
struct Out {
    char* at;
    size_t n;
    size_t len = 0;
    // One byte is kept for the terminator, so `n` must be at least 1; with n = 10, nine characters
    // fit.
    void put(const char* s, size_t k) {
        for (size_t i = 0; i < k && len + 1 < n; ++i) at[len++] = s[i];
        at[len] = '\0';
    }
    void put(const char* s) { put(s, std::strlen(s)); }
};

enum class Escape { html, json };

// A name's glyphs in UTF-8 with the characters that mean something in
// HTML or JSON escaped.
void put_name(Out& out, const char* name, Escape e) {
    for (const char* p = name; *p; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        char utf8[pc::cp437::max_utf8_bytes];
        const char* text = nullptr;
        char code[8];
        if (e == Escape::html) {
            text = byte == '<' ? "&lt;" : byte == '>' ? "&gt;" : byte == '&' ? "&amp;" : byte == '"' ? "&quot;"
                   : byte == '\'' ? "&#39;" : nullptr;
        } else if (byte == '"' || byte == '\\') {
            std::snprintf(code, sizeof code, "\\%c", byte);
            text = code;
        } else if (byte < ' ' || byte == '<' || byte == '>' || byte == '&') {
            // Also < > & as codes, so JSON put into a page cannot close a script.
            std::snprintf(code, sizeof code, "\\u%04x", byte);
            text = code;
        }
        if (text) {
            out.put(text);
            continue;
        }
        out.put(utf8, pc::cp437::to_utf8(byte, utf8));
    }
}

}  // namespace

void scores_parse(const char* text, size_t n, ScoreList& out) {
    out = ScoreList{};
    size_t i = 0;
    while (i < n && out.count < score_rows) {
        size_t end = i;
        while (end < n && text[end] != '\n') ++end;
        size_t p = i;
        while (p < end && text[p] == '\r') ++p;
        ScoreRow row;
        size_t digits = 0;
        // A line "1200  ANNA" with a CR at its end gives points 1200; the blanks are then skipped,
        // the CR is trimmed and the name is ANNA.
        while (p < end && text[p] >= '0' && text[p] <= '9' && digits < 10) {
            row.points = row.points * 10 + static_cast<unsigned long>(text[p] - '0');
            ++p;
            ++digits;
        }
        while (p < end && text[p] == ' ') ++p;
        size_t stop = end;
        while (stop > p && (text[stop - 1] == '\r' || text[stop - 1] == ' ')) --stop;
        // The test is on digits, not on the value, so a row with 0 points is kept.
        if (digits > 0) {
            size_t k = 0;
            // A NUL from the file would end the name early, so it becomes '?'. The row starts
            // zeroed and has one byte more than the limit, so the name stays terminated.
            for (; p < stop && k < score_name_chars; ++p) row.name[k++] = text[p] == '\0' ? '?' : text[p];
            out.rows[out.count++] = row;
        }
        // Steps over the newline; a last line without one leaves `i` past `n`, which ends the
        // loop.
        i = end + 1;
    }
}

// Both file names are relative, so the current directory must already be the door's. `out` is
// changed only when the result is `read`.
ScoresRead scores_read(ScoreList& out) {
    const int lock_fd = open(lock_file_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (lock_fd < 0 && errno != ENOENT) return ScoresRead::failed;
    if (lock_fd >= 0) {
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = lock_offset;
        fl.l_len = lock_length;
        // F_OFD_SETLK does not wait. The lock belongs to this open file, so closing another
        // descriptor of the lock file in this process does not release it.
        if (fcntl(lock_fd, F_OFD_SETLK, &fl) != 0) {
            close(lock_fd);
            return errno == EAGAIN || errno == EACCES ? ScoresRead::locked : ScoresRead::failed;
        }
    }
    // No lock file yet: no door has written a list, and a missing list is an empty one.
    char text[index_max_bytes];
    size_t len = 0;
    const int fd = open(index_file_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    bool ok = fd >= 0 || errno == ENOENT;
    if (fd >= 0) {
        ssize_t got;
        while (len < sizeof text && (got = read(fd, text + len, sizeof text - len)) != 0) {
            if (got < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            len += static_cast<size_t>(got);
        }
        close(fd);
    }
    // Closing releases the lock, so it comes after the last read; earlier, a door could rewrite
    // the list halfway through.
    if (lock_fd >= 0) close(lock_fd);
    if (!ok) return ScoresRead::failed;
    scores_parse(text, len, out);
    return ScoresRead::read;
}

size_t scores_html(const ScoreList& list, char* out, size_t n) {
    Out o{out, n};
    o.put("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<title>Quorvath: top academy scores</title>\n</head>\n<body>\n"
          "<table>\n<caption>Top academy scores</caption>\n"
          "<thead><tr><th scope=\"col\">Rank</th><th scope=\"col\">Name</th><th scope=\"col\">Points</th></tr></thead>\n"
          "<tbody>\n");
    for (int i = 0; i < list.count; ++i) {
        char cell[32];
        std::snprintf(cell, sizeof cell, "<tr><td>%d</td><td>", i + 1);
        o.put(cell);
        put_name(o, list.rows[i].name, Escape::html);
        // scores_parse stops at ten digits, so this piece is at most 30 characters and fits the
        // cell.
        std::snprintf(cell, sizeof cell, "</td><td>%lu</td></tr>\n", list.rows[i].points);
        o.put(cell);
    }
    o.put("</tbody>\n</table>\n</body>\n</html>\n");
    return o.len;
}

size_t scores_json(const ScoreList& list, char* out, size_t n) {
    Out o{out, n};
    o.put("{\"scores\":[");
    for (int i = 0; i < list.count; ++i) {
        char field[48];
        std::snprintf(field, sizeof field, "%s{\"rank\":%d,\"name\":\"", i ? "," : "", i + 1);
        o.put(field);
        put_name(o, list.rows[i].name, Escape::json);
        std::snprintf(field, sizeof field, "\",\"points\":%lu}", list.rows[i].points);
        o.put(field);
    }
    o.put("]}\n");
    return o.len;
}

}  // namespace server
