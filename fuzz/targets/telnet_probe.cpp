// SPDX-License-Identifier: MIT
// The server's question to a telnet caller's terminal. The input is what
// a client sends, read once whole and once a byte at a time, as the socket
// may deliver it: both take the same bytes and come to the same end, take
// only from the front, never send more than whole answers, and keep the
// terminal's name printable and within its 40 characters.
#include <string>

#include "fuzz_support.h"
#include "server/telnet_probe.h"

namespace {

struct Reading {
    size_t taken = 0;
    std::string answered;
    server::TelnetProbe probe;
    bool done = false;
};

// Feeds `data` in steps of `step` bytes, each on top of what is still unread.
Reading read_in_steps(const uint8_t* data, size_t size, size_t step) {
    using fuzz::check;
    Reading r;
    size_t arrived = 0;
    while (arrived < size && !r.done) {
        arrived = arrived + step < size ? arrived + step : size;
        size_t used = 0;
        server::ProbeAnswer answer;
        const size_t unread = arrived - r.taken;
        r.done = server::telnet_probe_feed(r.probe, data + r.taken, unread, used, answer) == server::ProbeState::done;
        check(used <= unread, "no more is taken than there is");
        check(answer.length <= server::probe_answer_bytes, "the answer fits its buffer");
        check(answer.length % 3 == 0, "answers are whole commands");
        r.taken += used;
        r.answered.append(reinterpret_cast<const char*>(answer.bytes), answer.length);
    }
    check(fuzz::terminated(r.probe.terminal), "the terminal's name ends within its field");
    for (const char* c = r.probe.terminal; *c; ++c) check(*c >= 0x20 && *c <= 0x7E, "the name is printable");
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzz::check;
    const Reading whole = read_in_steps(data, size, size ? size : 1);
    const Reading bytewise = read_in_steps(data, size, 1);
    check(whole.taken == bytewise.taken, "how the bytes arrive changes nothing taken");
    check(whole.done == bytewise.done, "nor whether it is done");
    check(whole.answered == bytewise.answered, "nor what is answered");
    check(telnet_probe_ansi(whole.probe) == telnet_probe_ansi(bytewise.probe), "nor what it concludes");
    server::ProbeAnswer answer;
    server::TelnetProbe after = whole.probe;
    server::telnet_probe_time_up(after, answer);
    check(answer.length <= server::probe_answer_bytes && answer.length % 3 == 0, "the giving back is whole commands");
    return 0;
}
