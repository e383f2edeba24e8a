// SPDX-License-Identifier: MIT
// Every parameterised case of this test program is named after its row,
// not numbered: the lists and failures show the names, and a number says
// nothing.
#include <gtest/gtest.h>

#include <string>

namespace {

bool all_digits(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

TEST(TestNames, EveryParameterisedCaseIsNamedAfterItsRow) {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    int parameterised = 0;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            if (!info.value_param()) continue;
            ++parameterised;
            const std::string name = info.name();
            EXPECT_FALSE(all_digits(name.substr(name.rfind('/') + 1))) << suite.name() << "." << name;
        }
    }
    EXPECT_GT(parameterised, 0) << "the program's cases were not seen";
}

}  // namespace
