// SPDX-License-Identifier: MIT
// The sysop's terminal's bytes through the key decoder. The input is pairs:
// a pause in milliseconds before the byte, then the byte. No byte gives more
// events than it may, a key event always carries a key word, and once time
// has run out nothing is left waiting for more time.
#include "fuzz_support.h"
#include "pc/host/keydecode.h"

namespace {

constexpr uint64_t us_per_ms = 1000;

void check_events(const pc::keydecode::Event* ev, int n, int most) {
    using fuzz::check;
    check(n >= 0 && n <= most, "no more events than the decoder may give");
    for (int i = 0; i < n; ++i)
        if (ev[i].kind == pc::keydecode::EventKind::key) check(ev[i].key_word != 0, "a key event carries a key word");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzz::check;
    using namespace pc::keydecode;
    Decoder decoder;
    uint64_t now = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint64_t later = now + data[i] * us_per_ms;
        Event ev[max_events_per_byte];
        // As the console does: time that passed with no byte is given first.
        if (decoder.deadline_us() != pc::no_event && decoder.deadline_us() <= later)
            check_events(ev, decoder.expire(later, ev), 1);
        now = later;
        check_events(ev, decoder.feed(data[i + 1], now, ev), max_events_per_byte);
        const uint64_t deadline = decoder.deadline_us();
        check(deadline == pc::no_event || deadline > now, "what waits for time waits for a later moment");
    }
    Event ev[max_events_per_byte];
    check_events(ev, decoder.expire(now + lone_esc_timeout_us, ev), 1);
    check(decoder.deadline_us() == pc::no_event, "once its time has run out nothing waits any longer");
    return 0;
}
