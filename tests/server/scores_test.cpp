// SPDX-License-Identifier: MIT
// The score list as the web gets it: index.hs's lines as the door writes
// them, names from code page 437 to UTF-8 and escaped for HTML and JSON.
#include "server/scores.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string entry(const std::string& points, const std::string& name) {
    return points + std::string(27, ' ') + name + "\n\r";
}

server::ScoreList parsed(const std::string& text) {
    server::ScoreList list;
    server::scores_parse(text.data(), text.size(), list);
    return list;
}

TEST(Scores, TheDoorsLinesBestFirstWithTheirLineEndsAndOddLinesLeftOut) {
    const auto list = parsed(entry("1234567", "BREN ODAL") + "\r" + entry("009000", "ARIN") + "no points here\n" +
                             entry("000", "TALIA VORNE  "));
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list.rows[0].points, 1234567u);
    EXPECT_STREQ(list.rows[0].name, "BREN ODAL");
    EXPECT_EQ(list.rows[1].points, 9000u);
    EXPECT_STREQ(list.rows[2].name, "TALIA VORNE");
    std::string eleven;
    for (int i = 0; i < 11; ++i) eleven += entry("000100", "P" + std::to_string(i));
    EXPECT_EQ(parsed(eleven).count, server::score_rows);
}

TEST(Scores, NamesAreUtf8AndEscapedForHtmlAndJson) {
    const auto list = parsed(entry("003000", "\x8E" "DA \"Q\" <B&C> \\"));
    char out[server::scores_page_bytes];
    server::scores_html(list, out, sizeof out);
    EXPECT_NE(std::string(out).find("<td>\xC3\x84" "DA &quot;Q&quot; &lt;B&amp;C&gt; \\</td><td>3000</td>"),
              std::string::npos)
        << out;
    server::scores_json(list, out, sizeof out);
    EXPECT_EQ(std::string(out),
              "{\"scores\":[{\"rank\":1,\"name\":\"\xC3\x84" "DA \\\"Q\\\" \\u003cB\\u0026C\\u003e \\\\\",\"points\":3000}]}\n");
}

// A buffer too small for the page is cut, never overrun.
TEST(Scores, APageIsCutAtItsBuffer) {
    const auto list = parsed(entry("003000", "ARIN"));
    char out[16];
    EXPECT_EQ(server::scores_json(list, out, sizeof out), sizeof out - 1);
    EXPECT_EQ(std::string(out), std::string("{\"scores\":[{\"ra"));
}

}  // namespace
