// SPDX-License-Identifier: MIT
#include "pc/line/line_flow.h"

namespace pc {

void FlowLine::attach(Line* line, bool (*receiver_empty)()) {
    line_ = line;
    stream_ = dynamic_cast<StreamLine*>(line);
    keep_modem_changes(line->modem_changes());
    receiver_empty_ = receiver_empty;
    held_ = false;
    waited_ = false;
    granted_ = false;
    now_us_ = 0;
}

void FlowLine::poll(uint64_t now) {
    now_us_ = now;
    line_->poll(now);
    granted_ = waited_;
    waited_ = false;
}

void FlowLine::note_flow(uint8_t byte) {
    switch (byte) {
    case xoff:  // the program asks the caller to stop
        held_ = true;
        break;
    case xon:  // and to go on
        held_ = false;
        break;
    default:
        break;
    }
}

void FlowLine::put_byte(uint8_t byte) {
    note_flow(byte);
    line_->put_byte(byte);
}

bool FlowLine::offer_byte(uint8_t byte) {
    const bool taken = stream_ ? stream_->StreamLine::offer_byte(byte) : line_->offer_byte(byte);
    if (!taken) return false;
    note_flow(byte);
    return true;
}

size_t FlowLine::bytes_waiting() { return granted_ && byte_ready() ? 1 : 0; }

uint8_t FlowLine::take_byte() {
    granted_ = false;
    return line_->take_byte();
}

// A byte the UART can take now ends the wait at once; otherwise the
// machine sleeps until the UART or the transport has something.
uint64_t FlowLine::next_event_us() {
    const uint64_t next = line_->next_event_us();
    waited_ = true;
    return byte_ready() ? now_us_ : next;
}

}  // namespace pc
