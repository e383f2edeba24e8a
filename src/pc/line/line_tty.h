// SPDX-License-Identifier: MIT
// `tty:/dev/...`: a real serial port (or a pty). Raw mode without changing
// the speed the board set; DCD, CTS, DSR and RI come from the device's
// modem lines (TIOCMGET) and DTR and RTS go to them (TIOCMBIS/TIOCMBIC).
// A device without modem lines, such as a pty, is treated as a stream:
// carrier while it is open, CTS while the kernel takes bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/line/line_stream.h"

namespace pc {

class TtyLine final : public StreamLine {
public:
    // The modem lines are read at most this often while the machine is busy,
    // and after every wait.
    static constexpr uint64_t modem_poll_us = 10000;

    bool open(const char* path, char* message, size_t n);
    bool has_modem_lines() const { return modem_lines_; }

    void poll(uint64_t now_us) override;
    ModemInputs modem() override;
    void set_dtr(bool on) override;
    void set_rts(bool on) override;
    uint64_t next_event_us() override;
    void release() override;

private:
    void read_modem_lines();
    void set_modem_bit(int bit, bool on);

    int fd_ = -1;
    bool modem_lines_ = false;
    bool modem_due_ = true;
    uint64_t next_modem_us_ = 0;
    int bits_ = 0;  // TIOCM_* as last read
};

Line* open_tty_line(const char* path, char* message, size_t n);

}  // namespace pc
