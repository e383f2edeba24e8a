// SPDX-License-Identifier: MIT
#include "pc/line/line_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/core/device.h"
#include "pc/core/machine.h"
#include "pc/core/state_reset.h"

namespace pc {

namespace {

constexpr uint64_t ms_per_s = 1000;
constexpr uint64_t ns_per_ms = 1000000;

// A descriptor that fstat rejects counts as no socket; take_over() then meets the same bad
// descriptor and reports it.
bool is_socket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Whole milliseconds on a clock that setting the time of day does not move: 2 s and 345678901 ns
// give 2 * 1000 + 345 = 2345. flush_at_exit() measures its stall with it.
uint64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * ms_per_s + static_cast<uint64_t>(ts.tv_nsec) / ns_per_ms;
}

// One object for each kind of line, living as long as the process. The open functions hand out
// plain pointers to them, so nobody deletes a line, and a second open of the same kind starts the
// same object again.
StreamLine stdio_line;
StreamLine fd_line;

}  // namespace

void line_error(char* message, size_t n, const char* what, int err) {
    std::snprintf(message, n, "%s: %s", what, std::strerror(err));
}

// Only records the state of fd in s and changes nothing. Settings are saved only for a terminal
// that start() may switch to raw mode; termios_saved is what later tells start() to do so and
// put_back() to undo it.
bool StreamLine::take_over(SavedFd& s, int fd, bool raw_tty, char* message, size_t n) {
    s = SavedFd{};
    s.fd = fd;
    s.flags = fcntl(fd, F_GETFL);
    if (s.flags == -1) {
        char what[48];
        std::snprintf(what, sizeof what, "descriptor %d", fd);
        line_error(message, n, what, errno);
        return false;
    }
    if (raw_tty && isatty(fd) && tcgetattr(fd, &s.tio) == 0) s.termios_saved = true;
    return true;
}

// Undoes just what the flags in s say was changed, then empties s, so a second call finds fd at -1
// and does nothing. A failure is reported and the rest is still put back.
void StreamLine::put_back(SavedFd& s) {
    if (s.fd < 0) return;
    if (s.termios_saved && tcsetattr(s.fd, TCSANOW, &s.tio) != 0) {
        std::fprintf(stderr, "quorvath: cannot restore the terminal settings of descriptor %d: %s\n", s.fd,
                     std::strerror(errno));
    }
    if (s.flags_changed && fcntl(s.fd, F_SETFL, s.flags) != 0) {
        std::fprintf(stderr, "quorvath: cannot restore the flags of descriptor %d: %s\n", s.fd, std::strerror(errno));
    }
    s = SavedFd{};
}

// Until the very end restored_ keeps its earlier value, which is true on a new line, so after a
// failed start release() has nothing to do. A failure here never closes the descriptors, not even
// owned ones: that stays with whoever opened them.
bool StreamLine::start(int in_fd, int out_fd, bool owned, char* message, size_t n) {
    // A caller who vanished must end the call, not the process.
    signal(SIGPIPE, SIG_IGN);
    in_fd_ = in_fd;
    out_fd_ = out_fd;
    owned_ = owned;
    hangups_final_ = true;
    set_open(false);
    blocked_ = false;
    dtr_ = false;
    woke_ = true;
    quiet_ = true;
    next_io_us_ = 0;
    in_start_ = in_end_ = 0;
    out_len_ = 0;
    saved_[0] = SavedFd{};
    saved_[1] = SavedFd{};
    in_socket_ = is_socket(in_fd);
    out_socket_ = is_socket(out_fd);

    // Everything is saved before anything changes: standard input and
    // output are often one open file, and the second save must not see the
    // first change.
    if (!take_over(saved_[0], in_fd, !owned, message, n)) return false;
    if (out_fd != in_fd && !take_over(saved_[1], out_fd, !owned, message, n)) return false;
    if ((saved_[0].flags & O_ACCMODE) == O_WRONLY) {
        std::snprintf(message, n, "descriptor %d is not open for reading", in_fd);
        return false;
    }
    // With one descriptor for both ways saved_[1] stays empty, and the flags in saved_[0] answer
    // for writing too.
    const int out_flags = out_fd != in_fd ? saved_[1].flags : saved_[0].flags;
    if ((out_flags & O_ACCMODE) == O_RDONLY) {
        std::snprintf(message, n, "descriptor %d is not open for writing", out_fd);
        return false;
    }
    for (SavedFd& s : saved_) {
        if (s.fd < 0) continue;
        if (s.termios_saved) {
            termios raw = s.tio;
            cfmakeraw(&raw);  // leaves the speed alone
            if (tcsetattr(s.fd, TCSANOW, &raw) != 0) {
                line_error(message, n, "cannot set the terminal to raw mode", errno);
                // The raw settings were refused, so put_back() must not try the terminal again for
                // this descriptor. The other one may already be raw and is put back.
                s.termios_saved = false;
                put_back(saved_[1]);
                put_back(saved_[0]);
                return false;
            }
        }
        // Sockets are read and written with MSG_DONTWAIT, so their flags
        // never change; other descriptors need O_NONBLOCK for the call.
        const bool sock = s.fd == in_fd ? in_socket_ : out_socket_;
        if (!sock && !(s.flags & O_NONBLOCK)) {
            if (fcntl(s.fd, F_SETFL, s.flags | O_NONBLOCK) != 0) {
                line_error(message, n, "cannot make the line non-blocking", errno);
                put_back(saved_[1]);
                put_back(saved_[0]);
                return false;
            }
            s.flags_changed = true;
        }
    }
    set_open(true);
    restored_ = false;
    return true;
}

// Makes one write attempt and never waits. What the transport does not take moves to the front of
// the buffer: with 100 bytes queued and 60 taken, 40 remain and blocked_ is set. After EINTR
// everything stays queued for the next call. Any other error ends the connection, so callers must
// look at open_ again afterwards.
void StreamLine::flush() {
    if (!open_ || out_len_ == 0) return;
    const ssize_t w = out_socket_ ? send(out_fd_, out_buf_, out_len_, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : write(out_fd_, out_buf_, out_len_);
    if (w < 0) {
        if (would_block(errno)) blocked_ = true;
        else if (errno != EINTR) gone();
        return;
    }
    const size_t done = static_cast<size_t>(w);
    std::memmove(out_buf_, out_buf_ + done, out_len_ - done);
    out_len_ -= done;
    // A short write means the kernel's buffer is full.
    blocked_ = out_len_ > 0;
}

// Reads once into the free end of the buffer, after moving unread bytes to the front. With
// in_start_ at 100 and in_end_ at 4096, 3996 bytes move and 100 can be read.
void StreamLine::fill() {
    if (!open_) return;
    if (in_start_ == in_end_) {
        in_start_ = in_end_ = 0;
    } else if (in_start_ > 0) {
        std::memmove(in_buf_, in_buf_ + in_start_, in_end_ - in_start_);
        in_end_ -= in_start_;
        in_start_ = 0;
    }
    const size_t room = buffer_bytes - in_end_;
    // A read of zero bytes would return 0, which below means end of file, so a full buffer would
    // look like a hang-up.
    if (room == 0) return;
    uint8_t* to = in_buf_ + in_end_;
    const ssize_t r = in_socket_ ? recv(in_fd_, to, room, MSG_DONTWAIT) : read(in_fd_, to, room);
    if (r > 0) {
        in_end_ += static_cast<size_t>(r);
    } else if (r == 0) {
        gone();  // end of file: the caller hung up
    } else if (!would_block(errno) && errno != EINTR) {
        gone();
    }
}

// Both ways may share one descriptor, which is then closed once. Setting them to -1 makes a second
// call harmless. EINTR is neither reported nor tried again, since Linux has already released the
// descriptor by then.
void StreamLine::close_owned() {
    if (!owned_) return;
    if (in_fd_ >= 0 && close(in_fd_) != 0 && errno != EINTR)
        std::fprintf(stderr, "quorvath: closing the line: %s\n", std::strerror(errno));
    if (out_fd_ != in_fd_ && out_fd_ >= 0) close(out_fd_);
    in_fd_ = out_fd_ = -1;
}

// Output that still waits is dropped, but received bytes stay in in_buf_, so the UART can still
// read what the caller sent before the line closed. A handed-over descriptor stays open until
// release() puts its settings back.
void StreamLine::lost() {
    set_open(false);
    blocked_ = false;
    out_len_ = 0;
    close_owned();
}

void StreamLine::gone() {
    lost();
    if (hangups_final_) stop_real_time();
}

// Does nothing on a handed-over descriptor. The single flush() gives queued output a last chance
// without waiting for a slow peer.
void StreamLine::hang_up() {
    if (!open_ || !owned_) return;
    flush();
    if (in_socket_ && shutdown(in_fd_, SHUT_RDWR) != 0 && errno != ENOTCONN)
        std::fprintf(stderr, "quorvath: hanging up: %s\n", std::strerror(errno));
    lost();
}

// Does input and output at once after a wait, otherwise at most once per io_interval_us. Say the
// line was quiet and a byte is queued at 5000: it leaves at once and next_io_us_ becomes 6000. A
// byte queued at 5200 then waits until 6000, because quiet_ is now false. Only an interval that
// starts with nothing to send sets quiet_ again.
void StreamLine::poll(uint64_t now) {
    if (!open_) return;
    if (hangup_ && *hangup_) {
        gone();
        return;
    }
    // The interval holds back a stream of output, not the first bytes
    // after a quiet spell (the door's first screen, an answer).
    const bool fresh_output = out_len_ > 0 && quiet_;
    if (!woke_ && now < next_io_us_ && !fresh_output) return;
    woke_ = false;
    next_io_us_ = now + io_interval_us;
    // Must be noted before flush() empties the buffer, or every interval would look quiet and
    // output would no longer be held back.
    quiet_ = out_len_ == 0;
    flush();
    fill();
}

bool StreamLine::can_take() {
    // A closed line swallows bytes, as a modem without a carrier does.
    return !open_ || out_len_ < buffer_bytes;
}

// False means the byte was not stored and must be offered again. The 4096th byte fills the buffer
// and triggers a flush at once, so the next byte is refused only if the transport took nothing.
bool StreamLine::offer_byte(uint8_t byte) {
    if (!open_) return true;  // swallowed
    if (out_len_ == buffer_bytes) return false;
    out_buf_[out_len_++] = byte;
    if (out_len_ == buffer_bytes) flush();
    return true;
}

ModemInputs StreamLine::modem() {
    ModemInputs m;
    m.dcd = open_;
    m.dsr = open_;
    m.cts = true;
    return m;
}

void StreamLine::set_dtr(bool on) {
    // A modem hangs up when DTR drops; so does a connection the door made.
    if (dtr_ && !on) hang_up();
    dtr_ = on;
}

// Called before the machine waits: queued output goes out first, and woke_ lets the next poll()
// read without regard to the interval. The stream has no timed events; its descriptors from
// wait_fds() end the wait.
uint64_t StreamLine::next_event_us() {
    flush();
    woke_ = true;
    return no_event;
}

int StreamLine::wait_fds(WaitFd* out, int max) {
    if (!open_ || max < 1) return 0;
    const bool want_read = in_end_ - in_start_ < buffer_bytes;
    // Writability is asked for only after a write fell short. A descriptor with room is writable
    // all the time and would end each wait at once.
    const bool want_write = blocked_ && out_len_ > 0;
    if (in_fd_ == out_fd_) {
        if (!want_read && !want_write) return 0;
        out[0] = {in_fd_, want_read, want_write};
        return 1;
    }
    int k = 0;
    if (want_read) out[k++] = {in_fd_, true, false};
    if (want_write && k < max) out[k++] = {out_fd_, false, true};
    return k;
}

// Each decision follows a write attempt made after the wait, so time in
// which a loaded host did not run the door never counts as the caller's.
void StreamLine::flush_at_exit() {
    if (restored_) return;
    uint64_t taken_at = monotonic_ms();
    for (;;) {
        const size_t before = out_len_;
        flush();
        if (!open_ || out_len_ == 0) return;
        // The stall is counted from the last time the transport took something. If it has taken
        // nothing for 4000 ms, the poll below waits at most 6000 ms more; any progress starts the
        // 10000 ms afresh.
        const uint64_t now = monotonic_ms();
        if (out_len_ < before) taken_at = now;
        else if (now - taken_at >= static_cast<uint64_t>(exit_stall_ms)) return;
        pollfd p{out_fd_, POLLOUT, 0};
        const int wait_ms = static_cast<int>(exit_stall_ms - (now - taken_at));
        if (::poll(&p, 1, wait_ms) < 0 && errno != EINTR) return;
    }
}

void StreamLine::restore() {
    flush_at_exit();
    release();
}

void StreamLine::release() {
    if (restored_) return;
    // Set before the work, so a repeated call returns above and cannot touch a descriptor number
    // that has since been reused.
    restored_ = true;
    if (owned_) {
        set_open(false);
        close_owned();
        return;
    }
    put_back(saved_[1]);
    put_back(saved_[0]);
    hangup_ = nullptr;
}

// Runs on the signal path, so it uses only tcsetattr and fcntl, which POSIX allows in a handler,
// and prints nothing. It leaves the saved state as it is, so a later release() can still put it
// back.
void StreamLine::put_back_quietly(const SavedFd& s) {
    if (s.fd < 0) return;
    if (s.termios_saved) tcsetattr(s.fd, TCSANOW, &s.tio);
    if (s.flags_changed) fcntl(s.fd, F_SETFL, s.flags);
}

void StreamLine::restore_on_signal() {
    if (restored_ || owned_) return;
    put_back_quietly(saved_[1]);
    put_back_quietly(saved_[0]);
}

// Asks the saved descriptors, so a line opened as fd:0 counts as well, and after release() has
// emptied them the answer is false.
bool StreamLine::uses_stdio() const {
    return !owned_ && (saved_[0].fd == STDIN_FILENO || saved_[0].fd == STDOUT_FILENO ||
                       saved_[1].fd == STDIN_FILENO || saved_[1].fd == STDOUT_FILENO);
}

Line* open_stdio_line(char* message, size_t n) {
    if (!stdio_line.start(STDIN_FILENO, STDOUT_FILENO, false, message, n)) return nullptr;
    return &stdio_line;
}

Line* open_fd_line(int fd, char* message, size_t n) {
    if (!fd_line.start(fd, fd, false, message, n)) return nullptr;
    return &fd_line;
}

namespace {

// The lines let go of their descriptors; the objects then are as the
// program was loaded.
void line_stream_reset() {
    stdio_line.release();
    fd_line.release();
    reload(stdio_line);
    reload(fd_line);
}

const ResetEntry line_stream_reset_entry{ResetRank::devices, line_stream_reset};

}  // namespace

}  // namespace pc
