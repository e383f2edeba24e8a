// SPDX-License-Identifier: MIT
#include "pc/host/report.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/core/clock.h"
#include "pc/core/machine.h"
#include "pc/core/state_reset.h"
#include "pc/bios/cp437.h"
#include "pc/host/host.h"

namespace pc {

namespace {

// Lines that cannot go to standard error while the local screen draws on it wait here.
// say_on_stderr appends them, held_length counts the bytes in use and stays at or below held_size,
// and at_exit writes them out and empties the buffer.
constexpr size_t held_size = 1024;  // a few lines; more are cut, never overrun
char held[held_size];
size_t held_length = 0;
bool exit_hook_set = false;

constexpr size_t log_path_size = 1024;
constexpr size_t log_text_size = 256;   // what a caller of log_line hands over
constexpr size_t log_entry_size = 1024; // with the stamp, and UTF-8 up to 3 bytes a character
constexpr mode_t log_mode = 0644;       // the umask has the last word
constexpr unsigned char first_printable = 0x20;
constexpr unsigned char ascii_delete = 0x7F;
constexpr unsigned char first_cp437_glyph = 0x80;
constexpr char log_start_failed[] = "start-up failed: ";
constexpr char program_prefix[] = "quorvath: ";
constexpr size_t stderr_line_size = 4096 + 256;  // a path as long as the host allows, and why

int log_fd = -1;
char log_path[log_path_size] = "";
bool log_trouble_said = false;
char exit_line[log_text_size] = "";
bool off_stderr = false;
bool to_syslog = false;  // --log=syslog: the lines go to syslog(3)

// A write may take only part of the bytes, so the loop goes on from where the last one stopped,
// and a signal that interrupts it only means another try. Any other error, or a write of zero
// bytes, drops the rest without a word, as there is nowhere left to report it.
void write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void say_on_stderr(const char* line, size_t length) {
    // Tested before the holding branch, so a line kept off standard error is not stored either and
    // cannot come out at exit.
    if (off_stderr) return;
    if (host::active() && host::draws_on(STDERR_FILENO)) {
        const size_t room = held_size - held_length;
        // What does not fit is cut: with 1000 bytes held, a line of 60 keeps its first 24, and
        // later lines add nothing.
        const size_t take = length < room ? length : room;
        std::memcpy(held + held_length, line, take);
        held_length += take;
        return;
    }
    write_all(STDERR_FILENO, line, length);
}

// Once per process: the sysop learns the log is not kept, the call goes on.
void log_trouble(const char* what, int err) {
    if (log_trouble_said) return;
    // Set before the message goes out. log_open clears it, so each log opened gets at most one
    // such message, however many writes fail.
    log_trouble_said = true;
    char line[log_path_size + 128];
    const int n = std::snprintf(line, sizeof line, "quorvath: cannot %s the log %s: %s\n", what, log_path,
                                std::strerror(err));
    // snprintf returns the length it wanted, not what it stored. A longer line is therefore
    // clamped to the buffer less its terminating NUL, which must not be written out.
    if (n > 0) say_on_stderr(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

// Runs after the local screen has stopped (its hook is registered later).
void at_exit() {
    // The held lines come first, since they are owed to standard error even when no log is open.
    write_all(STDERR_FILENO, held, held_length);
    held_length = 0;
    if (log_fd < 0 && !to_syslog) return;
    char text[log_text_size + 32];
    // An empty exit_line means nobody called log_at_exit with a text, which is taken as a program
    // that never got as far as a call. "call ended" with code 0 gives "call ended, exit code 0".
    if (exit_line[0]) {
        std::snprintf(text, sizeof text, "%s, exit code %d", exit_line, exit_code());
    } else {
        char last[log_text_size];
        host::last_line(last, sizeof last);
        std::snprintf(text, sizeof text, "%s%s, exit code %d", log_start_failed, last[0] ? last : "no reason shown",
                      exit_code());
    }
    log_line(text, exit_line[0] ? LogLevel::info : LogLevel::failure);
    exit_line[0] = '\0';
}

}  // namespace

void report_boot(const char* path) {
    held_length = 0;
    exit_line[0] = '\0';
    // The flag outlives report_reset, so a second boot in the same process does not register
    // at_exit again and log the ending twice.
    if (!exit_hook_set) {
        at_program_exit(at_exit);
        exit_hook_set = true;
    }
    log_open(path);
}

void log_open(const char* path) {
    // The earlier log, file or syslog, is let go before the new path is looked at, so a null or
    // empty path simply leaves no log.
    if (log_fd >= 0) ::close(log_fd);
    log_fd = -1;
    if (to_syslog) closelog();
    to_syslog = false;
    log_trouble_said = false;
    if (!path || !path[0]) {
        log_path[0] = '\0';
        return;
    }
    // Kept as a copy because log_trouble names the path later, when a write fails.
    std::snprintf(log_path, sizeof log_path, "%s", path);
    int facility = 0;
    // Asked before open, so these words never become file names. Anything else that starts alike,
    // such as "syslog.txt", is opened as a file.
    if (syslog_facility(path, facility)) {
        openlog("quorvath", LOG_PID, facility);
        to_syslog = true;
        return;
    }
    log_fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, log_mode);
    if (log_fd < 0) log_trouble("open", errno);
}

void log_line(const char* text, LogLevel level) {
    if ((log_fd < 0 && !to_syslog) || !text) return;
    char entry[log_entry_size];
    size_t n = 0;
    if (!to_syslog) {
        // syslog stamps its records itself.
        const DateTime t = clock().local_time();
        const int used = std::snprintf(entry, sizeof entry, "%04d-%02d-%02d %02d:%02d:%02d quorvath[%ld]: ", t.year,
                                       t.month, t.day, t.hour, t.minute, t.second, static_cast<long>(getpid()));
        if (used < 0) return;
        n = static_cast<size_t>(used);
    }
    // A name from a drop file must not start a line of its own.
    for (const char* p = text; *p && n + cp437::max_utf8_bytes + 1 < sizeof entry; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= first_cp437_glyph) n += cp437::to_utf8(c, entry + n);
        else entry[n++] = (c < first_printable || c == ascii_delete) ? '?' : static_cast<char>(c);
    }
    if (to_syslog) {
        entry[n] = '\0';
        // The entry is passed as an argument, not as the format, so a percent sign in a name stays
        // plain text.
        syslog(level == LogLevel::failure ? LOG_ERR : LOG_INFO, "%s", entry);
        return;
    }
    entry[n++] = '\n';
    // One write with O_APPEND: the lines of several nodes never mix.
    const ssize_t w = ::write(log_fd, entry, n);
    // A short write sets no errno, so it is reported as a full disk. The rest is not retried,
    // because a second write could land behind another node's line.
    if (w < 0) log_trouble("write", errno);
    else if (static_cast<size_t>(w) != n) log_trouble("write", ENOSPC);
}

void report_keep_off_stderr(bool off) { off_stderr = off; }

bool report_off_stderr() { return off_stderr; }

namespace {

// The log closed, nothing held for standard error; the exit hook stays.
void report_reset() {
    if (log_fd >= 0) ::close(log_fd);
    log_fd = -1;
    std::memset(held, 0, sizeof held);
    held_length = 0;
    std::memset(log_path, 0, sizeof log_path);
    log_trouble_said = false;
    std::memset(exit_line, 0, sizeof exit_line);
    off_stderr = false;
    if (to_syslog) closelog();
    to_syslog = false;
}

const ResetEntry report_reset_entry{ResetRank::devices, report_reset};

}  // namespace

// Copied, so the caller's text need not live until exit. Null is stored as empty, which at_exit
// logs as a start-up failure.
void log_at_exit(const char* text) { std::snprintf(exit_line, sizeof exit_line, "%s", text ? text : ""); }

void log_start_failure(const char* message) {
    const char* m = message ? message : "";
    // The log entry already names the program, so the prefix would appear twice: "quorvath: bad
    // option" is logged as "start-up failed: bad option".
    if (std::strncmp(m, program_prefix, sizeof program_prefix - 1) == 0) m += sizeof program_prefix - 1;
    // Cut here because log_line would turn the line break into '?' and run the following lines on.
    const size_t first_line = std::strcspn(m, "\n");
    char text[log_text_size];
    std::snprintf(text, sizeof text, "%s%.*s", log_start_failed, static_cast<int>(first_line), m);
    log_line(text, LogLevel::failure);
}

void report_on_stderr(const char* text) {
    char line[stderr_line_size];
    const int n = std::snprintf(line, sizeof line, "%s%s\n", program_prefix, text ? text : "");
    if (n <= 0) return;
    say_on_stderr(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

// The log gets the bare text, without the prefix, and gets it even when standard error is kept
// quiet.
void report(const char* text) {
    report_on_stderr(text);
    log_line(text, LogLevel::failure);
}

// `facility` is written only when the answer is true. In "syslog:local3" the digit is the
// character at index 12, after two parts of six, and gives LOG_LOCAL3.
bool syslog_facility(const char* word, int& facility) {
    constexpr char prefix[] = "syslog";
    constexpr char local_word[] = ":local";
    constexpr size_t prefix_len = sizeof prefix - 1;
    constexpr size_t local_len = sizeof local_word - 1;
    constexpr int locals[] = {LOG_LOCAL0, LOG_LOCAL1, LOG_LOCAL2, LOG_LOCAL3,
                              LOG_LOCAL4, LOG_LOCAL5, LOG_LOCAL6, LOG_LOCAL7};
    constexpr int local_count = sizeof locals / sizeof locals[0];
    if (!word || std::strncmp(word, prefix, prefix_len) != 0) return false;
    if (word[prefix_len] == '\0') {
        facility = LOG_USER;
        return true;
    }
    if (std::strncmp(word + prefix_len, local_word, local_len) != 0) return false;
    const char digit = word[prefix_len + local_len];
    // The tests run left to right: "syslog:local" stops at its NUL, before the character beyond it
    // is read. "syslog:local8" and "syslog:local12" are refused.
    if (digit < '0' || digit >= '0' + local_count || word[prefix_len + local_len + 1] != '\0') return false;
    facility = locals[digit - '0'];
    return true;
}

}  // namespace pc
