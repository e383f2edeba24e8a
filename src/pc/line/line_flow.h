// SPDX-License-Identifier: MIT
// An unpaced line as a modem that honours flow control makes it: bytes
// from the caller reach the UART one at a time, each at the machine's first
// step after a wait and only into an empty receiver, so a program that
// answers a byte with XOFF does so before the next arrives; from the
// program's XOFF to its XON none arrives at all. No byte can join one the
// receiver holds, so the FIFO reports each as it lands. What waits stays in
// the transport, as it would behind the modem: a paste arrives whole. (A paced
// line, `--baud`, times its bytes itself and has no such stage.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/line/line.h"
#include "pc/line/line_stream.h"

namespace pc {

class FlowLine final : public Line {
public:
    static constexpr uint8_t xon = 0x11;
    static constexpr uint8_t xoff = 0x13;

    // receiver_empty: whether the UART holds no byte the program has not
    // read yet.
    void attach(Line* line, bool (*receiver_empty)());
    bool held() const { return held_; }

    void poll(uint64_t now_us) override;
    bool can_take() override { return line_->can_take(); }
    void put_byte(uint8_t byte) override;
    bool offer_byte(uint8_t byte) override;
    size_t bytes_waiting() override;
    uint8_t take_byte() override;
    bool input_may_follow() override { return false; }  // only into an empty receiver
    ModemInputs modem() override { return line_->modem(); }
    void set_dtr(bool on) override { line_->set_dtr(on); }
    void set_rts(bool on) override { line_->set_rts(on); }
    uint64_t next_event_us() override;
    int wait_fds(WaitFd* out, int max) override { return line_->wait_fds(out, max); }
    void flush_at_exit() override { line_->flush_at_exit(); }
    void restore() override { line_->restore(); }
    void restore_on_signal() override { line_->restore_on_signal(); }
    void watch_hangup(const volatile sig_atomic_t* flag) override { line_->watch_hangup(flag); }
    bool uses_stdio() const override { return line_->uses_stdio(); }

private:
    // The program's XOFF and XON, as they go out.
    void note_flow(uint8_t byte);
    bool byte_ready() { return !held_ && receiver_empty_() && line_->bytes_waiting() > 0; }

    Line* line_ = nullptr;
    // The same line when it is a byte stream, whose offer_byte is called
    // straight for each of the program's bytes.
    StreamLine* stream_ = nullptr;
    bool (*receiver_empty_)() = nullptr;
    bool held_ = false;    // the program sent XOFF and no XON since
    bool waited_ = false;  // the machine waited since the last step
    bool granted_ = false; // this step may hand the UART one byte
    uint64_t now_us_ = 0;
};

}  // namespace pc
