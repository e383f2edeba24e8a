// SPDX-License-Identifier: MIT
// What the cable behind a UART reaches: a transport seen one byte at a time,
// with its modem lines. The UART knows nothing else of it; each transport
// (stdio and fd:N, tcp and listen, tty) is its own file pair, and the
// board's sim line is one more.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "pc/core/device.h"

namespace pc {

// The modem's outputs as the UART's inputs see them.
struct ModemInputs {
    bool dcd = false;  // carrier detect
    bool cts = false;  // clear to send
    bool dsr = false;  // data set ready
    bool ri = false;   // ring indicator
};

class Line {
public:
    virtual ~Line() = default;

    // Moves bytes between the transport and the line's own buffers. Runs at
    // every step of the UART, so it must be cheap when there is nothing to do.
    virtual void poll(uint64_t now_us) = 0;

    // Output: true when put_byte takes one more byte now.
    virtual bool can_take() = 0;
    virtual void put_byte(uint8_t byte) = 0;
    // The two in one call, for a transmitter that sends each byte as it
    // comes: true when the line took the byte. A line may answer it at the
    // cost of one call.
    virtual bool offer_byte(uint8_t byte) {
        if (!can_take()) return false;
        put_byte(byte);
        return true;
    }

    // Input: bytes that arrived and wait for the UART; take_byte only when
    // bytes_waiting() is not 0.
    virtual size_t bytes_waiting() = 0;
    virtual uint8_t take_byte() = 0;
    // Whether a byte may still join those the UART's receiver holds before
    // the program reads them (a burst that the transport hands over in
    // pieces): an unpaced FIFO waits a moment for it before it reports what
    // it holds. A line that hands over bytes only into an empty receiver
    // answers no, and each byte is reported as it lands.
    virtual bool input_may_follow() { return true; }

    virtual ModemInputs modem() = 0;
    // A count that moves whenever modem() may answer differently, so a UART
    // may keep its last answer while the count stands; null for a line that
    // keeps none: its modem() is asked again after every call into it.
    const uint32_t* modem_changes() const { return modem_changes_; }
    // Called on every change of the UART's DTR and RTS pins.
    virtual void set_dtr(bool on) = 0;
    virtual void set_rts(bool on) = 0;

    // The machine asks for the next event right before it waits: the line
    // pushes out what it holds then, and names its own next deadline.
    virtual uint64_t next_event_us() { return no_event; }
    // Descriptors whose readiness is worth waking for; returns how many.
    virtual int wait_fds(WaitFd* out, int max) {
        (void)out;
        (void)max;
        return 0;
    }

    // At program exit, before the UART's last byte: pushes out what the line
    // holds for as long as the transport keeps taking it.
    virtual void flush_at_exit() {}
    // At program exit: pushes out what is left, gives back what the line
    // changed on descriptors it was handed, closes what it opened. Safe to
    // call more than once.
    virtual void restore() {}
    // From a signal handler, as the process dies: puts back only what
    // restore() puts back on descriptors the line was handed (flags,
    // terminal settings). Async-signal-safe.
    virtual void restore_on_signal() {}

    // A flag a signal handler sets when the board says the caller is gone
    // (SIGHUP, SIGTERM): the next poll drops the carrier for good.
    virtual void watch_hangup(const volatile sig_atomic_t* flag) { (void)flag; }

    // True when the line is the process's own standard input or output.
    virtual bool uses_stdio() const { return false; }

protected:
    // A line that moves a count on every change of its modem inputs names
    // it here; a line over another one names the other's.
    void keep_modem_changes(const uint32_t* count) { modem_changes_ = count; }

private:
    const uint32_t* modem_changes_ = nullptr;
};

}  // namespace pc
