#include "console/sysop_keys.h"

#include <gtest/gtest.h>

#include "terminal/door_fixture.h"

namespace {

using door_test::DoorTest;

class SysopKeysTest : public DoorTest {};

TEST_F(SysopKeysTest, NoKeyWaiting) {
    EXPECT_EQ(local_key_read(), local_key_none);
    EXPECT_EQ(local_last_key(), 0);
}

TEST_F(SysopKeysTest, OrdinaryKeyGivesItsCharacter) {
    pc::keyboard::push(0x1E61);  // a
    EXPECT_EQ(local_key_read(), local_key_ordinary);
    EXPECT_EQ(local_last_key(), 'a');
    EXPECT_EQ(extended_key, 0);
}

TEST_F(SysopKeysTest, ExtendedKeyNoHotKeyTakesGoesBack) {
    const uint16_t not_hot[] = {pc::key::f1, pc::key::up, pc::key::left, pc::key::home, pc::key::del};
    for (uint16_t k : not_hot) {
        pc::keyboard::push(k);
        EXPECT_EQ(local_key_read(), local_key_extended) << k;
        EXPECT_EQ(local_last_key(), k & 0xFF00);
        EXPECT_EQ(extended_key, k & 0xFF00);
        EXPECT_TRUE(on(extended_key_pending));
    }
}

TEST_F(SysopKeysTest, F8SendsTheCallerBackToTheBoard) {
    pc::keyboard::push(pc::key::f8);
    EXPECT_EQ(local_key_read(), local_key_none);
    EXPECT_TRUE(on(sysop_return));
    EXPECT_TRUE(on(exit_requested));
    EXPECT_EQ(extended_key, 0);
    EXPECT_FALSE(on(extended_key_pending));
    EXPECT_EQ(key_source, key_source_local);
    EXPECT_EQ(local_last_key(), 0);
}

TEST_F(SysopKeysTest, SysopKeyReportsWhatItTook) {
    EXPECT_EQ(sysop_key(pc::key::f8), 1);
    EXPECT_EQ(sysop_key(pc::key::f1), 0);
    EXPECT_EQ(sysop_key(pc::key::enter), 0);
}

}  // namespace
