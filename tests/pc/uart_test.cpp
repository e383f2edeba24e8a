/*
 * Pins char_time_us to 4167 for the arguments 48 and eight_n_1.
 */
#include <gtest/gtest.h>
#include "pc/uart.h"
TEST(UartTiming, CharTime) { EXPECT_EQ(pc::char_time_us(48, pc::Lcr::eight_n_1), 4167u); }
