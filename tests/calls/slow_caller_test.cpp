// A screen larger than every buffer between the door and the caller, sent
// nonstop to a caller who reads more slowly than the door writes, who stops
// reading for seconds, or who reads as fast as it can: it arrives whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "calls/door_session.h"
#include "calls/harness.h"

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
    calls::DoorSession::Options o;
    o.dir = node.path();
    o.socket_buffer = 8192;
    calls::DoorSession door(o);
    ASSERT_TRUE(door.wait_for("Press (Enter) to continue")) << door.seen();
    door.type("\r");
    ASSERT_TRUE(door.wait_for("Press (Enter) to continue")) << door.seen();
    door.type("\r");
    ASSERT_TRUE(door.wait_for("Which Series of Questions")) << door.seen();
    door.type("Q\r");
    ASSERT_TRUE(door.wait_for("Your Choice ?? >>")) << door.seen();
    const size_t start = door.seen().size();
    door.type("H\r");
    ASSERT_TRUE(door.wait_for("More: ")) << door.seen();
    door.read_rate(r.bytes_per_s);
    door.type("NS\r");
    if (r.pause_after) {
        const std::string mark = help_line(static_cast<int>(r.pause_after / line_bytes));
        ASSERT_TRUE(door.wait_for(mark, 60000)) << door.seen().size() - start;
        door.stop_reading();
        door.pump(r.pause_ms);
        door.resume_reading();
    }
    // The whole display at the slowest rate takes 1.4 s; a stranded
    // display never gets here.
    const bool whole = door.wait_for(help_line(help_lines), 60000);
    ASSERT_TRUE(whole) << "stopped after " << door.seen().size() - start << " bytes";
    ASSERT_TRUE(door.wait_for("Press (Enter) to continue")) << door.seen().substr(door.seen().size() - 200);
    const std::string& seen = door.seen();
    size_t at = start;
    for (int i = 1; i <= help_lines; ++i) {
        const size_t found = seen.find(help_line(i), at);
        ASSERT_NE(found, std::string::npos) << "line " << i << " missing";
        at = found + line_bytes;
    }
    door.read_rate(0);
    door.type("\rQ\r");
    ASSERT_TRUE(door.wait_for("THANK YOU")) << seen.substr(seen.size() - 200);
    door.type("\r");
    EXPECT_EQ(door.exit_code(), 0);
}

std::string reader_name(const ::testing::TestParamInfo<Reader>& i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Readers, NonstopDisplay,
                         ::testing::Values(Reader{"OneMegabyteASecond", 1000000, 0, 0},
                                           Reader{"StopsForThreeSeconds", 1000000, 300000, 3000},
                                           Reader{"AsFastAsItCan", 0, 0, 0}),
                         reader_name);

}  // namespace
