// SPDX-License-Identifier: MIT
// A screen larger than every buffer between the door and the caller, sent
// nonstop to a caller who reads more slowly than the door writes, who stops
// reading for seconds, or who reads as fast as it can: it arrives whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "calls/harness.h"
#include "support/door_program.h"

namespace {

constexpr int help_lines = 20000;
constexpr size_t line_bytes = 70;  // with its CR LF: 1.4 MB in all

std::string help_line(int n) {
    char head[32];
    std::snprintf(head, sizeof head, "Help line %05d ", n);
    std::string line = head;
    line.append(line_bytes - 2 - line.size(), 'q');
    return line + "\r\n";
}

std::string help_text() {
    std::string text;
    text.reserve(help_lines * line_bytes);
    for (int i = 1; i <= help_lines; ++i) text += help_line(i);
    return text;
}

// How the caller reads; a pause stops reading after `pause_after` bytes.
struct Reader {
    const char* name;
    size_t bytes_per_s;  // 0: as fast as it can
    size_t pause_after;  // 0: never
    int pause_ms;
};

void PrintTo(const Reader& r, std::ostream* os) { *os << r.name; }

class NonstopDisplay : public ::testing::TestWithParam<Reader> {
protected:
    void SetUp() override {
        node.copy_demo();
        node.write("DOOR.SYS", harness::door_sys({{1, "COM1:"}}));
        node.write("ZEMLOK.HLP", help_text());
    }
    harness::NodeDir node;
};

TEST_P(NonstopDisplay, ArrivesWhole) {
    const Reader& r = GetParam();
    door_program::Call o;
    o.dir = node.path();
    o.socket_buffer = 8192;
    door_program::DoorProgram door(o);
    door_program::CallerLine& c = door.caller();
    ASSERT_TRUE(c.to_menu()) << c.seen();
    const size_t start = c.seen().size();
    c.type("H\r");
    ASSERT_TRUE(c.wait_for("More: ")) << c.seen();
    c.read_rate(r.bytes_per_s);
    c.type("NS\r");
    if (r.pause_after) {
        const std::string mark = help_line(static_cast<int>(r.pause_after / line_bytes));
        ASSERT_TRUE(c.wait_for(mark, 60000)) << c.seen().size() - start;
        c.stop_reading();
        c.pump(r.pause_ms);
        c.resume_reading();
    }
    // The whole display at the slowest rate takes 1.4 s; a stranded
    // display never gets here.
    const bool whole = c.wait_for(help_line(help_lines), 60000);
    ASSERT_TRUE(whole) << "stopped after " << c.seen().size() - start << " bytes";
    ASSERT_TRUE(c.wait_for("Press (Enter) to continue")) << c.seen().substr(c.seen().size() - 200);
    const std::string& seen = c.seen();
    size_t at = start;
    for (int i = 1; i <= help_lines; ++i) {
        const size_t found = seen.find(help_line(i), at);
        ASSERT_NE(found, std::string::npos) << "line " << i << " missing";
        at = found + line_bytes;
    }
    c.read_rate(0);
    c.type("\r");
    ASSERT_TRUE(c.quit()) << seen.substr(seen.size() - 200);
    EXPECT_EQ(door.exit_code(), 0);
}

std::string reader_name(const ::testing::TestParamInfo<Reader>& i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Readers, NonstopDisplay,
                         ::testing::Values(Reader{"OneMegabyteASecond", 1000000, 0, 0},
                                           Reader{"StopsForThreeSeconds", 1000000, 300000, 3000},
                                           Reader{"AsFastAsItCan", 0, 0, 0}),
                         reader_name);

}  // namespace
