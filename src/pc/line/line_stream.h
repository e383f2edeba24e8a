// SPDX-License-Identifier: MIT
// Byte-stream lines: the process's standard input and output (`stdio`), a
// descriptor the board hands over (`fd:N`), and the engine that the TCP and
// tty lines build on. DCD is "connection open" (EOF, a reset, EPIPE or any
// other read or write error drops it for good, and the machine then stops
// waiting in real time, unless the line is a modem's), DSR follows DCD, CTS stays
// high. A transport that takes bytes slowly (EAGAIN) is a slow wire: the
// UART's holding register empties later, and no modem-status interrupt,
// which any read of MSR can take away, is needed to go on.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "pc/line/line.h"

namespace pc {

class StreamLine : public Line {
public:
    static constexpr size_t buffer_bytes = 4096;
    // While the machine is busy, the line reads and writes at most this
    // often; before every wait it writes at once and reads right after.
    static constexpr uint64_t io_interval_us = 1000;
    // At exit, what is still buffered leaves while the transport takes it,
    // and is given up after this long in which it took nothing.
    static constexpr int exit_stall_ms = 10000;

    StreamLine() { keep_modem_changes(&modem_changes_); }

    // Runs the stream on in_fd (reading) and out_fd (writing), which may be
    // the same socket. owned: the line opened the descriptor itself; a DTR
    // drop hangs it up and exit closes it. Otherwise the board handed it
    // over: it is never shut down or closed, and its file status flags and
    // terminal settings are put back at exit. A handed-over terminal is put
    // in raw mode (its speed untouched) for the call.
    bool start(int in_fd, int out_fd, bool owned, char* message, size_t n);
    bool connected() const { return open_; }
    int input_fd() const { return in_fd_; }
    int output_fd() const { return out_fd_; }
    void watch_hangup(const volatile sig_atomic_t* flag) override { hangup_ = flag; }

    void poll(uint64_t now_us) override;
    bool can_take() final;
    void put_byte(uint8_t byte) final { offer_byte(byte); }
    bool offer_byte(uint8_t byte) final;
    size_t bytes_waiting() override { return in_end_ - in_start_; }
    uint8_t take_byte() override { return in_buf_[in_start_++]; }
    ModemInputs modem() override;
    void set_dtr(bool on) override;
    void set_rts(bool) override {}
    uint64_t next_event_us() override;
    int wait_fds(WaitFd* out, int max) override;
    void flush_at_exit() override;
    // Pushes out what is left, then releases the descriptors.
    void restore() override;
    void restore_on_signal() override;
    bool uses_stdio() const override;
    // What restore() does after the flush: gives back what the line changed
    // on descriptors it was handed and closes what it opened, dropping
    // output that still waits. Safe to call more than once.
    virtual void release();

protected:
    void flush();
    void fill();
    // The connection is gone for good.
    void lost();
    // The caller is gone for good: lost, and on a line whose hang-ups are
    // final the machine stops waiting in real time.
    void gone();
    void hang_up();
    // A modem's carrier may come back: its line's losses keep real time.
    void set_hangups_final(bool final) { hangups_final_ = final; }
    // What modem() answers may have changed (the connection, a modem line).
    void modem_changed() { ++modem_changes_; }

    bool woke_ = false;  // the machine waited: read at the next poll

private:
    struct SavedFd {
        int fd = -1;
        int flags = 0;
        bool flags_changed = false;
        bool termios_saved = false;
        termios tio{};
    };
    bool take_over(SavedFd& s, int fd, bool raw_tty, char* message, size_t n);
    void put_back(SavedFd& s);
    static void put_back_quietly(const SavedFd& s);
    void close_owned();

    void set_open(bool open) {
        if (open != open_) modem_changed();
        open_ = open;
    }

    int in_fd_ = -1, out_fd_ = -1;
    bool in_socket_ = false, out_socket_ = false;
    bool owned_ = false;
    bool open_ = false;
    bool blocked_ = false;  // the kernel refused bytes at the last write
    bool dtr_ = false;
    bool restored_ = true;
    SavedFd saved_[2];
    uint64_t next_io_us_ = 0;
    bool quiet_ = true;  // the last interval's poll found no output to send
    const volatile sig_atomic_t* hangup_ = nullptr;
    bool hangups_final_ = true;
    uint32_t modem_changes_ = 0;

    uint8_t in_buf_[buffer_bytes];
    size_t in_start_ = 0, in_end_ = 0;
    uint8_t out_buf_[buffer_bytes];
    size_t out_len_ = 0;
};

// `stdio`: standard input and output. Null with a message when unusable.
Line* open_stdio_line(char* message, size_t n);
// `fd:N`: an inherited, connected descriptor (socket, pipe or terminal).
Line* open_fd_line(int fd, char* message, size_t n);

// Shared by the lines: errno as text into message after a prefix.
void line_error(char* message, size_t n, const char* what, int err);

}  // namespace pc
