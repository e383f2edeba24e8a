// The sim line as a cable end: what a test controls and observes.
#include "pc/line_sim.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

// Calls put_byte without asking can_take first, so a test can send with the carrier gone or fill
// the unread buffer to its limit.
void put(const std::string& s) {
    for (char c : s) sim_line::line().put_byte(static_cast<uint8_t>(c));
}

TEST(SimLine, CallerTypesAndReceives) {
    sim_line::reset();
    Line& l = sim_line::line();
    sim_line::caller_send("hi");
    EXPECT_EQ(sim_line::caller_pending(), 2u);
    EXPECT_EQ(l.take_byte(), 'h');
    EXPECT_EQ(l.take_byte(), 'i');
    EXPECT_EQ(l.bytes_waiting(), 0u);
    put("ok");
    EXPECT_EQ(sim_line::caller_received(), "ok");
    const ModemInputs m = l.modem();
    EXPECT_TRUE(m.dcd && m.cts && m.dsr);
    EXPECT_FALSE(m.ri);
}

// The line keeps two records: "a" is in both, while "ATH1\r", written with DCD low, shows in
// line_output alone.
TEST(SimLine, WithoutCarrierBytesReachOnlyTheModem) {
    sim_line::reset();
    put("a");
    sim_line::set_dcd(false);
    put("ATH1\r");
    EXPECT_EQ(sim_line::caller_received(), "a");
    EXPECT_EQ(sim_line::line_output(), "aATH1\r");
    EXPECT_FALSE(sim_line::line().modem().dcd);
}

TEST(SimLine, CallerWhoStopsReadingFillsABufferThenDropsCts) {
    sim_line::reset();
    Line& l = sim_line::line();
    // Three bytes is the limit, so "abc" fills it exactly and can_take and CTS go false together.
    sim_line::caller_stop_reading(3);
    put("abc");
    EXPECT_EQ(sim_line::caller_unread(), 3u);
    EXPECT_FALSE(l.can_take());
    EXPECT_FALSE(l.modem().cts);
    sim_line::set_cts(true);  // the modem's own CTS is high; the pile still holds it low
    EXPECT_FALSE(l.modem().cts);
    // Reading on empties the pile, and with set_cts(true) still in force CTS rises. Either cause
    // alone holds it low, as the last two lines show.
    sim_line::caller_resume_reading();
    EXPECT_EQ(sim_line::caller_received(), "abc");
    EXPECT_TRUE(l.modem().cts);
    sim_line::set_cts(false);
    EXPECT_FALSE(l.modem().cts);
}

TEST(SimLine, CountsDtrDropsAndForgetsAtReset) {
    sim_line::reset();
    Line& l = sim_line::line();
    // DTR is low after a reset, so this is no drop. A drop is a change from high to low, of which
    // two follow.
    l.set_dtr(false);
    EXPECT_EQ(sim_line::dtr_drops(), 0u);
    l.set_dtr(true);
    l.set_rts(true);
    EXPECT_TRUE(sim_line::dtr());
    EXPECT_TRUE(sim_line::rts());
    l.set_dtr(false);
    l.set_dtr(true);
    l.set_dtr(false);
    EXPECT_EQ(sim_line::dtr_drops(), 2u);
    sim_line::caller_send("x");
    sim_line::reset();
    EXPECT_EQ(sim_line::dtr_drops(), 0u);
    EXPECT_EQ(sim_line::caller_pending(), 0u);
    EXPECT_FALSE(sim_line::dtr());
}

}  // namespace
}  // namespace pc
