// SPDX-License-Identifier: MIT
// The telnet filter. The input is first what a client sends (a byte every
// 20 ms, so a long subnegotiation also runs out of time), then the door's
// own data for a round trip. The filter's answers are whole commands, at
// most one per command received besides its three offers; once the line is
// quiet, a request that changes nothing gets no answer; without IAC the
// caller's bytes pass as they are, CR NUL and CR LF read as CR; and data
// sent the way a client sends it comes through exactly.
#include <vector>

#include "fuzz_support.h"
#include "pc/line/telnet.h"

namespace {

constexpr uint8_t nul = 0x00, lf = 0x0A, cr = 0x0D, plain = 'x';
constexpr uint64_t byte_gap_us = 20000;
constexpr size_t command_bytes = 3;
constexpr size_t offers = 3;

bool known(uint8_t option) { return option == pc::telnet::opt_echo || option == pc::telnet::opt_sga; }

// Takes the filter's answers and checks their form; returns how many.
size_t answers(pc::TelnetFilter& f) {
    using fuzz::check;
    uint8_t out[pc::TelnetFilter::answer_bytes];
    const size_t n = f.take_own_output(out, sizeof out);
    check(n % command_bytes == 0, "answers are whole commands");
    for (size_t i = 0; i < n; i += command_bytes) {
        const uint8_t cmd = out[i + 1], option = out[i + 2];
        check(out[i] == pc::telnet::iac && cmd >= pc::telnet::will, "an answer is IAC WILL, WONT, DO or DONT");
        if (!known(option))
            check(cmd == pc::telnet::wont || cmd == pc::telnet::dont, "an option the door does not speak is refused");
    }
    return n / command_bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzz::check;
    pc::TelnetFilter f;
    f.start();
    size_t answered = answers(f);
    size_t commands = 0;
    std::vector<uint8_t> passed;
    uint64_t now = 0;
    for (size_t i = 0; i < size; ++i) {
        now += byte_gap_us;
        uint8_t out = 0;
        if (f.decode(data[i], now, out)) passed.push_back(out);
        commands += data[i] == pc::telnet::iac;
        answered += answers(f);
    }
    check(answered <= commands + offers, "no more answers than commands, besides the offers");

    bool any_iac = false;
    for (size_t i = 0; i < size; ++i) any_iac = any_iac || data[i] == pc::telnet::iac;
    if (!any_iac) {
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < size; ++i) {
            const bool line_end_tail = i > 0 && data[i - 1] == cr && (data[i] == nul || data[i] == lf);
            if (!line_end_tail) expected.push_back(data[i]);
        }
        check(passed == expected, "without IAC the caller's bytes pass, CR NUL and CR LF as CR");
    }

    // Quiet again: a stale subnegotiation has run out, any command is done.
    now += 2 * pc::TelnetFilter::max_subnegotiation_us;
    uint8_t ignored = 0;
    f.decode(plain, now, ignored);
    answers(f);
    for (uint8_t cmd : {pc::telnet::do_, pc::telnet::dont, pc::telnet::will, pc::telnet::wont}) {
        for (uint8_t option : {pc::telnet::opt_echo, pc::telnet::opt_sga}) {
            // The client's own echo is refused each time it is offered.
            if (cmd == pc::telnet::will && option == pc::telnet::opt_echo) continue;
            for (uint8_t b : {pc::telnet::iac, cmd, option}) f.decode(b, now, ignored);
            answers(f);
            for (uint8_t b : {pc::telnet::iac, cmd, option}) f.decode(b, now, ignored);
            check(answers(f) == 0, "a request that changes nothing is not answered");
        }
    }

    // The round trip: the input as data, sent as a client sends it.
    pc::TelnetFilter g;
    g.start();
    std::vector<uint8_t> wire;
    for (size_t i = 0; i < size; ++i) {
        uint8_t enc[pc::ByteFilter::max_encoded];
        const size_t n = g.encode(data[i], enc);
        check(n == (data[i] == pc::telnet::iac ? 2 : 1) && enc[0] == data[i] && (n == 1 || enc[1] == pc::telnet::iac),
              "the door's 0xFF is doubled, every other byte goes as it is");
        wire.push_back(data[i]);
        if (data[i] == pc::telnet::iac) wire.push_back(pc::telnet::iac);
        if (data[i] == cr) wire.push_back(nul);
    }
    std::vector<uint8_t> back;
    for (uint8_t b : wire) {
        uint8_t out = 0;
        if (g.decode(b, 0, out)) back.push_back(out);
    }
    check(back == std::vector<uint8_t>(data, data + size), "data a client sends comes through exactly");
    return 0;
}
