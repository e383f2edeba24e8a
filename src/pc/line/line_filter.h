// SPDX-License-Identifier: MIT
// A stage between the UART and the transport that rewrites the bytes both
// ways: telnet on a raw socket, UTF-8 for a caller whose terminal speaks it.
// The UART still times its own bytes; whatever a stage makes of one byte
// leaves with it. A line without stages goes straight to its transport.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/line/line.h"

namespace pc {

// The rewriting alone, over bytes (no descriptor, no clock of its own), so
// that tests and fuzzers drive it directly.
class ByteFilter {
public:
    // The most bytes encode() makes of one byte.
    static constexpr size_t max_encoded = 4;

    virtual ~ByteFilter() = default;
    // A new connection: every state back to the start.
    virtual void start() = 0;
    // A byte from the UART on its way out: its wire form into `out` (room for
    // max_encoded); returns how many bytes that is.
    virtual size_t encode(uint8_t byte, uint8_t* out) = 0;
    // A byte from the wire, arriving at now_us: true with the byte the UART
    // receives in `out`; false when the filter kept it.
    virtual bool decode(uint8_t byte, uint64_t now_us, uint8_t& out) = 0;
    // What the filter sends of its own accord (telnet answers), whole
    // sequences only, as many as fit in `room`; returns how many bytes.
    virtual size_t take_own_output(uint8_t* out, size_t room) {
        (void)out;
        (void)room;
        return 0;
    }
};

// A line seen through a filter. The filter starts when the line first has a
// carrier (a listening line waits for its caller). Bytes the line cannot
// take yet wait here, in order, so no sequence is ever cut: while any wait,
// the UART is told the line takes nothing more.
class FilteredLine final : public Line {
public:
    static constexpr size_t input_bytes = 1024;
    static constexpr size_t output_bytes = 64;

    void attach(Line* line, ByteFilter* filter);
    Line* inner() const { return line_; }

    void poll(uint64_t now_us) override;
    bool can_take() override;
    void put_byte(uint8_t byte) override;
    size_t bytes_waiting() override;
    uint8_t take_byte() override { return in_[in_start_++]; }
    ModemInputs modem() override { return line_->modem(); }
    void set_dtr(bool on) override { line_->set_dtr(on); }
    void set_rts(bool on) override { line_->set_rts(on); }
    uint64_t next_event_us() override;
    int wait_fds(WaitFd* out, int max) override { return line_->wait_fds(out, max); }
    void flush_at_exit() override;
    void restore() override;
    void restore_on_signal() override { line_->restore_on_signal(); }
    void watch_hangup(const volatile sig_atomic_t* flag) override { line_->watch_hangup(flag); }
    bool uses_stdio() const override { return line_->uses_stdio(); }

private:
    void start_on_carrier();
    // Decodes what the line holds, as far as there is room.
    void pull();
    // Hands waiting bytes to the line while it takes them.
    void push();

    Line* line_ = nullptr;
    ByteFilter* filter_ = nullptr;
    bool started_ = false;
    uint64_t now_us_ = 0;

    uint8_t in_[input_bytes];
    size_t in_start_ = 0, in_end_ = 0;
    uint8_t out_[output_bytes];
    size_t out_start_ = 0, out_end_ = 0;
};

}  // namespace pc
