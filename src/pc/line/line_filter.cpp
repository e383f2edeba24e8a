// SPDX-License-Identifier: MIT
#include "pc/line/line_filter.h"

#include <cstring>

namespace pc {

void FilteredLine::attach(Line* line, ByteFilter* filter) {
    line_ = line;
    keep_modem_changes(line->modem_changes());
    filter_ = filter;
    started_ = false;
    now_us_ = 0;
    in_start_ = in_end_ = 0;
    out_start_ = out_end_ = 0;
    start_on_carrier();
}

void FilteredLine::start_on_carrier() {
    if (started_ || !line_->modem().dcd) return;
    started_ = true;
    filter_->start();
    push();
}

void FilteredLine::pull() {
    if (in_start_ == in_end_) {
        in_start_ = in_end_ = 0;
    } else if (in_end_ == input_bytes && in_start_ > 0) {
        std::memmove(in_, in_ + in_start_, in_end_ - in_start_);
        in_end_ -= in_start_;
        in_start_ = 0;
    }
    while (in_end_ < input_bytes && line_->bytes_waiting()) {
        uint8_t byte = 0;
        if (filter_->decode(line_->take_byte(), now_us_, byte)) in_[in_end_++] = byte;
    }
}

void FilteredLine::push() {
    if (out_start_ == out_end_) out_start_ = out_end_ = 0;
    // The filter's own sequences join the queue whole, or wait in the filter.
    if (out_end_ < output_bytes && started_)
        out_end_ += filter_->take_own_output(out_ + out_end_, output_bytes - out_end_);
    while (out_start_ < out_end_ && line_->can_take()) line_->put_byte(out_[out_start_++]);
}

void FilteredLine::poll(uint64_t now) {
    line_->poll(now);
    now_us_ = now;
    start_on_carrier();
    pull();
    push();
}

bool FilteredLine::can_take() {
    push();
    return out_start_ == out_end_ && line_->can_take();
}

void FilteredLine::put_byte(uint8_t byte) {
    // The UART asks can_take() first, so the queue is empty and a whole
    // byte's form fits; the queue is kept in order all the same.
    if (out_start_ > 0) {
        std::memmove(out_, out_ + out_start_, out_end_ - out_start_);
        out_end_ -= out_start_;
        out_start_ = 0;
    }
    if (output_bytes - out_end_ < ByteFilter::max_encoded) return;
    out_end_ += filter_->encode(byte, out_ + out_end_);
    push();
}

size_t FilteredLine::bytes_waiting() {
    if (in_start_ == in_end_) pull();
    return in_end_ - in_start_;
}

uint64_t FilteredLine::next_event_us() {
    push();
    return line_->next_event_us();
}

// What waits here follows the line's own buffer out, for as long as the
// transport keeps taking bytes.
void FilteredLine::flush_at_exit() {
    for (;;) {
        push();
        line_->flush_at_exit();
        if (out_start_ == out_end_ || !line_->can_take()) return;
    }
}

void FilteredLine::restore() {
    flush_at_exit();
    line_->restore();
}

}  // namespace pc
