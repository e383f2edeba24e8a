// SPDX-License-Identifier: MIT
// The sim line as a cable end: what a test controls and observes.
#include "pc/board/line_sim.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/board/boot.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/machine_internal.h"
#include "pc/chips/uart.h"
#include "pc/core/state_reset.h"

namespace pc {
namespace {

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

TEST(SimLine, WithoutCarrierBytesReachOnlyTheModem) {
    sim_line::reset();
    put("a");
    sim_line::set_dcd(false);
    put("ATH1\r");
    EXPECT_EQ(sim_line::caller_received(), "a");
    EXPECT_EQ(sim_line::line_output(), "aATH1\r");
    EXPECT_FALSE(sim_line::line().modem().dcd);
}

// A caller who stops reading is a slow wire, not a CTS drop: the line takes
// no more, and CTS stays the modem's own.
TEST(SimLine, CallerWhoStopsReadingFillsABufferThenTakesNoMore) {
    sim_line::reset();
    Line& l = sim_line::line();
    sim_line::caller_stop_reading(3);
    put("abc");
    EXPECT_EQ(sim_line::caller_unread(), 3u);
    EXPECT_FALSE(l.can_take());
    EXPECT_TRUE(l.modem().cts);
    sim_line::caller_resume_reading();
    EXPECT_EQ(sim_line::caller_received(), "abc");
    EXPECT_TRUE(l.can_take());
    sim_line::set_cts(false);
    EXPECT_FALSE(l.modem().cts);
    EXPECT_TRUE(l.can_take());
}

TEST(SimLine, CountsDtrDropsAndForgetsAtReset) {
    sim_line::reset();
    Line& l = sim_line::line();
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

namespace pc {
namespace {

constexpr uint16_t com2 = 0x2F8;

// The whole machine booted with `--line=sim`: the caller sees what COM2's
// THR sends on an ANSI screen, paced at the sim line's default rate, and
// what the caller types arrives in RBR.
TEST(SimLineBoot, CallerScreenThroughTheBootedMachine) {
    static SimClock clock{DateTime{}};
    MachineConfig config;
    config.clock = &clock;
    config.console = host::ConsoleMode::off;
    config.line = "sim";
    char message[256];
    ASSERT_TRUE(boot(config, message, sizeof message)) << message;
    outb(com2 + UartReg::mcr, Mcr::dtr | Mcr::rts | Mcr::out2);
    EXPECT_TRUE(inb(com2 + UartReg::msr) & Msr::dcd);

    const char text[] = "\x1b[2J\x1b[1;31mQuorvath\x1b[0m calling";
    const uint64_t t0 = now_us();
    for (const char* p = text; *p; ++p) {
        while (!(inb(com2 + UartReg::lsr) & Lsr::thr_empty)) idle();
        outb(com2 + UartReg::thr, static_cast<uint8_t>(*p));
    }
    while (!(inb(com2 + UartReg::lsr) & Lsr::tx_empty)) idle();
    const uint64_t chars = sizeof text - 1;
    EXPECT_GE(now_us() - t0, chars * char_time_us(divisor_for(sim_line::default_baud), Lcr::eight_n_1));
    EXPECT_EQ(sim_line::caller_screen().row_text(0), "Quorvath calling");
    EXPECT_EQ(sim_line::caller_screen().attr_at(0, 0), 0x0C);  // bright red on black
    EXPECT_EQ(sim_line::caller_screen().attr_at(0, 9), 0x07);

    sim_line::caller_send("y");
    while (!(inb(com2 + UartReg::lsr) & Lsr::data_ready)) idle();
    EXPECT_EQ(inb(com2 + UartReg::rbr), 'y');
    state_reset();
}

}  // namespace
}  // namespace pc
