// SPDX-License-Identifier: MIT
#include "pc/board/line_sim.h"

#include <cstring>

#include "pc/core/device.h"
#include "pc/core/state_reset.h"

namespace pc::sim_line {

namespace {

// Plays the far end of the cable with a few strings. caller_send() adds to typed_, which is
// drained through bytes_waiting() and take_byte(). In the other direction put_byte() logs the byte
// in output_ and, with DCD up, adds it to received_, or to pile_ while the caller is not reading.
// The free functions work on the one sim object, and those that type, move a modem line or stop
// and resume reading also ask for an early device step.
class SimLine final : public Line {
public:
    SimLine() { keep_modem_changes(&modem_changes_); }

    void reset() {
        typed_.clear();
        typed_taken_ = 0;
        received_.clear();
        output_.clear();
        pile_.clear();
        reading_ = true;
        pile_limit_ = 0;
        inputs_ = ModemInputs{true, true, true, false};
        // Counted up, not zeroed, so the count after a reset differs from the one before it.
        ++modem_changes_;
        dtr_ = rts_ = false;
        dtr_drops_ = 0;
        ++generation_;
    }

    void poll(uint64_t) override {}
    // With a limit of 4 and the caller not reading, bytes are taken while the pile holds 0 to 3
    // and refused at 4. Without carrier the pile does not grow, so its size does not matter.
    bool can_take() override { return reading_ || !inputs_.dcd || pile_.size() < pile_limit_; }
    void put_byte(uint8_t byte) override {
        output_.push_back(static_cast<char>(byte));
        if (!inputs_.dcd) return;  // the modem has no caller to pass it to
        if (reading_) received_.push_back(static_cast<char>(byte));
        else pile_.push_back(static_cast<char>(byte));
    }
    size_t bytes_waiting() override { return typed_.size() - typed_taken_; }
    uint8_t take_byte() override {
        // Needs bytes_waiting() above 0, as the index is not checked. Taking a byte only moves the
        // index; the string is emptied once its last byte has gone.
        const uint8_t b = static_cast<uint8_t>(typed_[typed_taken_++]);
        if (typed_taken_ == typed_.size()) {
            typed_.clear();
            typed_taken_ = 0;
        }
        return b;
    }
    ModemInputs modem() override { return inputs_; }
    void set_dtr(bool on) override {
        if (dtr_ && !on) ++dtr_drops_;
        dtr_ = on;
    }
    void set_rts(bool on) override { rts_ = on; }

    std::string typed_;
    size_t typed_taken_ = 0;
    std::string received_;
    std::string output_;
    std::string pile_;
    bool reading_ = true;
    size_t pile_limit_ = 0;
    ModemInputs inputs_{true, true, true, false};
    uint32_t modem_changes_ = 0;
    bool dtr_ = false, rts_ = false;
    uint32_t dtr_drops_ = 0;
    uint32_t generation_ = 0;
} sim;

Uart test_uart;

}  // namespace

void reset() { sim.reset(); }

namespace {

// The test UART as loaded; the machine's own reset forgets its ports. The
// caller's strings keep their buffers: the next call's reset() empties them.
void line_sim_reset() { reload(test_uart); }

const ResetEntry line_sim_reset_entry{ResetRank::board, line_sim_reset};

}  // namespace

Line& line() { return sim; }

Uart& attach_uart(uint16_t base, int irq, UartKind kind, uint32_t bps) {
    reset();
    // The old UART is taken out before setup() gives it a new base and IRQ.
    test_uart.uninstall();
    reset_shared_irqs();
    test_uart.setup(kind, base, &shared_irq(irq));
    test_uart.program(bps);
    test_uart.set_paced(bps != 0);
    test_uart.connect(&sim, true);
    test_uart.install();
    return test_uart;
}

// The caller's side acts from outside the machine: the UART sees it at the
// next service point.
void caller_send(const void* bytes, size_t n) {
    sim.typed_.append(static_cast<const char*>(bytes), n);
    step_devices_soon();
}

void caller_send(const char* text) { caller_send(text, std::strlen(text)); }

size_t caller_pending() { return sim.bytes_waiting(); }

const std::string& caller_received() { return sim.received_; }

const std::string& line_output() { return sim.output_; }

namespace {

// A modem line the test moves; the UART sees it at the next service point.
void set_input(bool ModemInputs::*input, bool on) {
    // The count goes up even when the line already had this level.
    sim.inputs_.*input = on;
    ++sim.modem_changes_;
    step_devices_soon();
}

}  // namespace

void set_dcd(bool on) { set_input(&ModemInputs::dcd, on); }
void set_cts(bool on) { set_input(&ModemInputs::cts, on); }
void set_dsr(bool on) { set_input(&ModemInputs::dsr, on); }
void set_ri(bool on) { set_input(&ModemInputs::ri, on); }

bool dtr() { return sim.dtr_; }
bool rts() { return sim.rts_; }
uint32_t dtr_drops() { return sim.dtr_drops_; }

void caller_stop_reading(size_t buffer_bytes) {
    sim.reading_ = false;
    sim.pile_limit_ = buffer_bytes;
    step_devices_soon();
}

void caller_resume_reading() {
    sim.reading_ = true;
    // The pile came after everything in received_, so appending it keeps the order in which the
    // bytes were sent.
    sim.received_ += sim.pile_;
    sim.pile_.clear();
    step_devices_soon();
}

size_t caller_unread() { return sim.pile_.size(); }

namespace detail {
uint32_t generation() { return sim.generation_; }
}  // namespace detail

}  // namespace pc::sim_line
