// SPDX-License-Identifier: MIT
#include "pc/line/line_tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/core/state_reset.h"

namespace pc {

namespace {

TtyLine tty_line;

}  // namespace

bool TtyLine::open(const char* path, char* message, size_t n) {
    restore();
    char what[320];
    fd_ = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        std::snprintf(what, sizeof what, "cannot open %s", path);
        line_error(message, n, what, errno);
        return false;
    }
    auto fail = [&]() {
        release();
        return false;
    };
    if (!isatty(fd_)) {
        std::snprintf(message, n, "%s is not a terminal", path);
        return fail();
    }
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) == 0) {
        modem_lines_ = true;
        bits_ = bits;
        modem_changed();
    } else if (errno == ENOTTY || errno == EINVAL) {
        modem_lines_ = false;  // a pty has none
    } else {
        std::snprintf(what, sizeof what, "cannot read the modem lines of %s", path);
        line_error(message, n, what, errno);
        return fail();
    }
    // The stream engine saves the settings, makes the port raw (the speed
    // stays as the board set it) and puts them back at exit.
    if (!start(fd_, fd_, false, message, n)) return fail();
    set_hangups_final(!modem_lines_);
    // The door watches DCD itself; the kernel must not hang the port up.
    termios t{};
    bool set_up = tcgetattr(fd_, &t) == 0;
    if (set_up) {
        t.c_cflag |= CLOCAL | CREAD;
        set_up = tcsetattr(fd_, TCSANOW, &t) == 0;
    }
    if (!set_up) {
        std::snprintf(what, sizeof what, "cannot set up %s", path);
        line_error(message, n, what, errno);
        return fail();
    }
    modem_due_ = true;
    return true;
}

void TtyLine::read_modem_lines() {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) == 0) {
        if (bits != bits_) modem_changed();
        bits_ = bits;
    } else if (errno != EINTR) {
        std::fprintf(stderr, "quorvath: reading the modem lines: %s\n", std::strerror(errno));
        bits_ = 0;  // the device is gone: no carrier
        modem_changed();
        lost();
    }
}

void TtyLine::poll(uint64_t now) {
    StreamLine::poll(now);
    if (!modem_lines_ || !connected()) return;
    if (!modem_due_ && now < next_modem_us_) return;
    modem_due_ = false;
    next_modem_us_ = now + modem_poll_us;
    read_modem_lines();
}

ModemInputs TtyLine::modem() {
    if (!modem_lines_) return StreamLine::modem();
    ModemInputs m;
    if (!connected()) return m;
    m.dcd = bits_ & TIOCM_CAR;
    m.cts = bits_ & TIOCM_CTS;
    m.dsr = bits_ & TIOCM_DSR;
    m.ri = bits_ & TIOCM_RNG;
    return m;
}

void TtyLine::set_modem_bit(int bit, bool on) {
    if (!modem_lines_ || !connected()) return;
    if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0)
        std::fprintf(stderr, "quorvath: cannot set the modem lines: %s\n", std::strerror(errno));
    modem_due_ = true;
}

// The modem itself hangs up when DTR drops; the port stays open.
void TtyLine::set_dtr(bool on) { set_modem_bit(TIOCM_DTR, on); }

void TtyLine::set_rts(bool on) { set_modem_bit(TIOCM_RTS, on); }

uint64_t TtyLine::next_event_us() {
    modem_due_ = true;
    return StreamLine::next_event_us();
}

void TtyLine::release() {
    StreamLine::release();  // puts the settings back
    if (fd_ >= 0 && close(fd_) != 0)
        std::fprintf(stderr, "quorvath: closing the serial port: %s\n", std::strerror(errno));
    fd_ = -1;
}

Line* open_tty_line(const char* path, char* message, size_t n) {
    if (!tty_line.open(path, message, n)) return nullptr;
    return &tty_line;
}

namespace {

// The port gets its settings back and is closed; the object then is as loaded.
void line_tty_reset() {
    tty_line.release();
    reload(tty_line);
}

const ResetEntry line_tty_reset_entry{ResetRank::devices, line_tty_reset};

}  // namespace

}  // namespace pc
