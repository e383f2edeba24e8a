// SPDX-License-Identifier: MIT
// What the sysop reads after a call: lines on standard error, and the log
// (--log=FILE) with a line when a call starts, one when it ends, and one
// for every start that failed.
#pragma once

namespace pc {

// Sets up the reports for a boot and opens the log (null: none). At program
// exit the lines held back while the local screen used standard error's
// terminal are printed, and the log gets the call's last line.
void report_boot(const char* log_path);

// How a line weighs in syslog: a call's start and end, or a failure.
enum class LogLevel { info, failure };

// Opens the log for appending, creating it when missing; null or empty
// closes it. "syslog" (facility user) or "syslog:local0" to
// "syslog:local7" sends the lines to syslog(3) instead, stamped by it. A
// log that cannot be opened or written is said once on standard error,
// and the call goes on without it.
void log_open(const char* path);

// Appends one line: the date and time, the process, the text. Control
// bytes become '?', code page 437 becomes UTF-8. Nothing without a log.
void log_line(const char* text, LogLevel level = LogLevel::info);

// The line the log gets when the program ends, followed by the exit code.
// Without one, a failing exit is logged as a start-up failure with the
// local screen's last line.
void log_at_exit(const char* text);

// A failure before the machine was booted (a bad option, a line that
// cannot be opened): the first line of `message`, into the log.
void log_start_failure(const char* message);

// Standard error is the caller's line (inetd, a board's standard I/O):
// the sysop's lines go to the log alone, never to the caller.
void report_keep_off_stderr(bool off);
bool report_off_stderr();

// True when `word` names syslog as a log ("syslog", "syslog:localN"), with
// its facility (LOG_USER, LOG_LOCALn).
bool syslog_facility(const char* word, int& facility);

// "quorvath: text" on standard error alone (held while the local screen
// uses its terminal; nothing when reports keep off standard error).
void report_on_stderr(const char* text);

// "quorvath: text" on standard error and in the log. While the local
// screen is drawn on standard error's terminal, the line waits until the
// screen has given it back.
void report(const char* text);

}  // namespace pc
