// SPDX-License-Identifier: MIT
// The flow stage of an unpaced line: the program's XOFF holds the caller's
// bytes only once the wire took it, and a byte the wire refuses changes
// nothing.
#include "pc/line/line_flow.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/line/line_test_support.h"

namespace pc {
namespace {

using test::Wire;

bool receiver_empty() { return true; }

TEST(FlowLine, XoffTakenByTheWireHoldsTheCallerUntilXon) {
    struct Row {
        const char* bytes;
        size_t room;
        const char* sent;
        bool held;
    };
    const Row rows[] = {
        {"a\x13", 16, "a\x13", true},     // XOFF out: held
        {"\x13" "b\x11", 16, "\x13" "b\x11", false},  // XON after it: going again
        {"a\x13", 1, "a", false},         // the XOFF refused: not held
    };
    for (const Row& row : rows) {
        Wire wire;
        wire.room = row.room;
        wire.typed = "k";
        FlowLine line;
        line.attach(&wire, receiver_empty);
        size_t refused = 0;
        for (const char* b = row.bytes; *b; ++b)
            if (!line.offer_byte(static_cast<uint8_t>(*b))) ++refused;
        EXPECT_EQ(wire.sent, row.sent) << row.bytes;
        EXPECT_EQ(refused, std::string(row.bytes).size() - wire.sent.size()) << row.bytes;
        EXPECT_EQ(line.held(), row.held) << row.bytes;
        // A held line hands the UART no byte, even after a wait.
        line.next_event_us();
        line.poll(0);
        EXPECT_EQ(line.bytes_waiting(), row.held ? 0u : 1u) << row.bytes;
    }
}

}  // namespace
}  // namespace pc
