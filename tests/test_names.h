// SPDX-License-Identifier: MIT
// Names for parameterised cases, so that --gtest_list_tests shows a case a
// person can read and pick with --gtest_filter (or ctest -R, for the cases
// registered one ctest each), and a failure says which row broke.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace test_names {

// Text as a test name: letters and digits kept, each run of anything else
// one '_'. Text of symbols alone is spelled in hex ("/" is "x2F"); empty
// text is "empty".
inline std::string identifier(std::string_view text) {
    auto is_alnum = [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    };
    if (text.empty()) return "empty";
    std::string out;
    bool any_alnum = false;
    for (unsigned char c : text) {
        if (is_alnum(c)) {
            out += static_cast<char>(c);
            any_alnum = true;
        } else if (out.empty() || out.back() != '_') {
            out += '_';
        }
    }
    if (any_alnum) return out;
    out.clear();
    for (unsigned char c : text) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "x%02X", c);
        out += hex;
    }
    return out;
}

// A number as a test name: "minus3" for -3.
inline std::string number(long n) { return n < 0 ? "minus" + std::to_string(-n) : std::to_string(n); }

// For rows that carry their own `name`.
struct ByName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
        return identifier(info.param.name);
    }
};

}  // namespace test_names
