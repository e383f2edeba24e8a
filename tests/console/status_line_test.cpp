// SPDX-License-Identifier: MIT
#include "console/status_line.h"

#include <gtest/gtest.h>

#include <string>

#include "console/sysop_keys.h"
#include "pc/board/line_sim.h"
#include "terminal/door_fixture.h"
#include "terminal/output.h"

namespace {

using door_test::at;
using door_test::DoorTest;

// Starts from a PCBoard caller with error correction; a test changes the fields it is about and
// then draws. Strings from row() are indexed from 0, while local_attr and local_goto count rows
// and columns from 1, so index 68 is column 69.
class StatusLineTest : public DoorTest {
protected:
    StatusLineTest() : DoorTest(at(21, 7, 45)) {}

    void SetUp() override {
        DoorTest::SetUp();
        caller.drop_kind = DropKind::pcboard;
        std::strcpy(caller.node, "1");
        std::strcpy(caller.connect_speed, "2400");
        std::strcpy(caller.dte_speed, "19200");
        caller.error_corrected = 1;
        std::strcpy(caller.full_name, "JOHN DOE");
        std::strcpy(caller.logon_time, "20:55");
        // Must not be 1: that record is shown as SYSOP instead of the name.
        caller.user_record = 57;
        // Four switches of two characters each, "-1" for on and " 0" for off: display, printer,
        // page bell, caller alarm. The ninth byte is the sysop flag. Nine bytes are copied,
        // without the terminator.
        std::memcpy(pcboard_record, "-1 0 0 0 ", 9);
    }

    // Draws the caller page as door start-up does.
    void draw_fresh() {
        // Clearing comes first because it also puts status_page back to the caller page, which the
        // refresh then draws.
        status_clear();
        status_refresh();
    }

    static std::string row(int r) {
        std::string s;
        // Keeps trailing blanks, so a test can check padding up to column 80.
        for (int c = 0; c < 80; ++c) s += static_cast<char>(pc::video::cell(r - 1, c).ch);
        return s;
    }
};

TEST_F(StatusLineTest, CallerPageOfAPcboardCall) {
    // A cursor position and colour the drawing would not leave by itself, so the checks at the end
    // show that both were restored.
    local_goto(5, 7);
    local_attribute = 0x0E;
    draw_fresh();
    const std::string r24 = row(24);
    EXPECT_EQ(r24.substr(0, 18), "1 (2400E) JOHN DOE");
    // Text up to index 17 plus 50 blanks reaches index 68, where the time begins.
    EXPECT_EQ(r24.substr(18, 50), std::string(50, ' '));
    EXPECT_EQ(r24.substr(68, 5), "21:07");  // columns 69 to 73
    EXPECT_EQ(r24[73], ' ');               // the flag column
    EXPECT_EQ(r24.substr(74, 5), "20:55");
    EXPECT_EQ(r24[79], ' ');
    // The two node columns have their own colour; the rest of the row has the status colour 0x70.
    EXPECT_EQ(local_attr(24, 1), 0x0B);
    EXPECT_EQ(local_attr(24, 2), 0x0B);
    EXPECT_EQ(local_attr(24, 3), 0x70);
    EXPECT_EQ(local_attr(24, 80), 0x70);

    const std::string r25 = row(25);
    EXPECT_EQ(r25.substr(0, 8), start_date);
    EXPECT_EQ(r25.substr(8, 37), std::string(37, ' '));
    EXPECT_EQ(r25.substr(45, 10), "ALT-H=Help");
    EXPECT_EQ(r25.substr(62, 17), "ZEMLOK Trivia 1.0");
    EXPECT_EQ(local_attr(25, 80), 0x70);  // the blank page's last cell

    // The window is protected again and the sysop's cursor and colour are back.
    EXPECT_EQ(window_bottom, window_bottom_protected);
    EXPECT_EQ(cursor_row(), 5);
    EXPECT_EQ(cursor_column(), 7);
    EXPECT_EQ(local_attribute, 0x0E);
    EXPECT_FALSE(on(status_busy));
    EXPECT_STREQ(current_time, "21:07:45");
}

TEST_F(StatusLineTest, TheCallerNeverSeesIt) {
    draw_fresh();
    status_next_page();
    // The pages are drawn on the local screen only, so nothing may go out on the line.
    EXPECT_EQ(sent(), "");
}

TEST_F(StatusLineTest, TheSysopIsShownAsSysop) {
    caller.user_record = 1;
    std::strcpy(caller.city, "BRANX CITY");
    draw_fresh();
    EXPECT_EQ(row(24).substr(0, 29), "1 (2400E) SYSOP - BRANX CITY ");
}

TEST_F(StatusLineTest, ErrorCorrectionIsNotShownInLocalMode) {
    local_mode = 1;
    std::strcpy(caller.connect_speed, "Local");
    draw_fresh();
    // SetUp left error_corrected at 1, so the missing E is due to local_mode.
    EXPECT_EQ(row(24).substr(0, 19), "1 (Local) JOHN DOE ");
}

TEST_F(StatusLineTest, GenericSysHasNoSpeedNoSecurityAndShowsTheSwitches) {
    caller.drop_kind = DropKind::generic;
    // A node of two blanks still takes its two columns, but in the status colour instead of the
    // node colour.
    std::strcpy(caller.node, "  ");
    std::strcpy(caller.security, "20");
    caller.printer_on = 1;
    caller.page_bell = 1;
    caller.caller_alarm = 1;
    draw_fresh();
    EXPECT_EQ(row(24).substr(0, 12), "   JOHN DOE ");
    EXPECT_EQ(local_attr(24, 1), 0x70);
    EXPECT_EQ(row(24).substr(68, 5), "21:07");
    const std::string r25 = row(25);
    // The switches are packed from index 18 on in the order alarm, bell, printer. With the bell
    // alone, "(B)" stands at index 18, where "(A)" is here.
    EXPECT_EQ(r25.substr(8, 19), "          (A)(B)(P)");
    EXPECT_EQ(r25.find("Sec="), std::string::npos);
}

TEST_F(StatusLineTest, CallinfoShowsTheSecurityAndNoSwitches) {
    caller.drop_kind = DropKind::callinfo;
    std::strcpy(caller.security, "110");
    caller.printer_on = 1;
    draw_fresh();
    const std::string r25 = row(25);
    EXPECT_EQ(r25.substr(8, 9), "  Sec=110");
    // The printer switch is on, so "(P)" is missing because of the drop file kind.
    EXPECT_EQ(r25.find("(P)"), std::string::npos);
    EXPECT_EQ(r25.substr(45, 10), "ALT-H=Help");
}

TEST_F(StatusLineTest, FloatLayoutNodeIsInTheStatusColour) {
    pcboard_float_layout = 1;
    std::strcpy(caller.node, "  ");
    draw_fresh();
    EXPECT_EQ(local_attr(24, 1), 0x70);
    // The speed still follows the blank node, unlike on the generic page.
    EXPECT_EQ(row(24).substr(0, 4), "   (");
}

TEST_F(StatusLineTest, LongTextsKeepTheirColumns) {
    std::strcpy(caller.full_name, "ABCDEFGHIJKLMNOPQRSTUVWXY");
    std::strcpy(caller.city, "ABCDEFGHIJKLMNOPQRSTUVWX");
    std::strcpy(caller.logon_time, "9:5");
    draw_fresh();
    // The name's 25 letters and the city's 24, after ten columns of node and speed, come to 59
    // before any separator, which is short of the time at index 68.
    EXPECT_EQ(row(24).substr(68, 5), "21:07");
    // A short logon time is padded with blanks to the end of the row.
    EXPECT_EQ(row(24).substr(74, 6), "9:5   ");
    EXPECT_EQ(row(25).substr(0, 8), start_date);
}

TEST_F(StatusLineTest, SysopFlagKeysToggleTheRecordsFlag) {
    draw_fresh();
    status_flag_key('N');
    EXPECT_EQ(pcboard_record[8], 'N');
    // video::cell counts from 0, so (23, 73) is row 24, column 74, the same cell whose colour
    // local_attr(24, 74) reads. 0xF0 is the status colour with the blink bit set.
    EXPECT_EQ(pc::video::cell(23, 73).ch, 'N');
    EXPECT_EQ(local_attr(24, 74), 0xF0);

    status_flag_key('N');  // shown, so pressed again it clears
    EXPECT_EQ(pcboard_record[8], ' ');
    EXPECT_EQ(pc::video::cell(23, 73).ch, ' ');

    status_flag_key('N');
    status_flag_key('X');  // replaces N
    EXPECT_EQ(pcboard_record[8], 'X');
    status_refresh();      // the next redraw shows the stored flag
    EXPECT_EQ(pc::video::cell(23, 73).ch, 'X');
    EXPECT_EQ(local_attr(24, 74), 0xF0);
    EXPECT_EQ(status_page, status_page_caller);
}

TEST_F(StatusLineTest, AltHCyclesHelpComAndCallerPages) {
    draw_fresh();
    status_next_page();
    EXPECT_EQ(status_page, status_page_help);
    EXPECT_EQ(row(24).substr(0, 41), "1  Alt ->  N=Next X=DOS H=Com port status");
    EXPECT_EQ(row(25).substr(2, 71), " F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat");

    status_next_page();
    EXPECT_EQ(status_page, status_page_com);
    EXPECT_EQ(row(24).substr(0, 18), "1  DTE Baud: 19200");
    EXPECT_EQ(row(24).substr(19, 13), " ErrCorr: Yes");
    EXPECT_EQ(row(25).substr(2, 15), " Carrier : 2400");
    // The UART name follows tx_burst, which this test leaves as it was; the next test sets it to
    // 15 and gets the FIFO text.
    EXPECT_EQ(row(25).substr(19, 20), " Uart   : 8250/16450");

    status_next_page();
    EXPECT_EQ(status_page, status_page_caller);
    EXPECT_EQ(row(24).substr(0, 18), "1 (2400E) JOHN DOE");
}

TEST_F(StatusLineTest, ComPageReadsTheModemLinesFresh) {
    pc::sim_line::attach_uart(com_base, 4);
    pc::sim_line::set_cts(false);
    pc::sim_line::set_dsr(true);
    pc::sim_line::set_dcd(true);
    tx_burst = 15;
    tx_paused = 1;
    tx_overflow = 3;
    // Setting the page directly makes one status_next_page draw the com page, without going
    // through the others.
    status_page = status_page_help;
    status_next_page();
    ASSERT_EQ(status_page, status_page_com);
    EXPECT_EQ(row(25).substr(19, 29), " Uart   : 16550A FIFO enabled");
    EXPECT_EQ(row(24).substr(49, 14), " CTS: 0 DCD: 1");
    EXPECT_EQ(row(25).substr(49, 14), " DSR: 1 DTR: 1");
    EXPECT_EQ(row(25).substr(66, 4), "FLOW");
    EXPECT_EQ(local_attr(25, 67), 0xF0);
    EXPECT_EQ(row(24).substr(66, 11), "TQUEUE FULL");
    EXPECT_EQ(local_attr(24, 67), 0xF0);

    // The second pass reverses each input, so a swapped label or a value kept from the first
    // drawing would fail. DTR is the door's own output and stays 1 throughout.
    pc::sim_line::set_cts(true);
    pc::sim_line::set_dsr(false);
    pc::sim_line::set_dcd(false);
    tx_paused = 0;
    tx_overflow = 0x100;  // only the low byte counts
    status_page = status_page_help;
    status_next_page();
    EXPECT_EQ(row(24).substr(49, 14), " CTS: 1 DCD: 0");
    EXPECT_EQ(row(25).substr(49, 14), " DSR: 0 DTR: 1");
    EXPECT_EQ(row(25).find("FLOW"), std::string::npos);
    EXPECT_EQ(row(24).find("TQUEUE"), std::string::npos);
}

TEST_F(StatusLineTest, ComPageWithoutAPortShowsTheLastLineFlags) {
    // With no active port the page takes DCD, DSR and DTR from the stored flags. CTS is the
    // inverse of tx_stalled, so 1 there shows as "CTS: 0".
    port_active = 0;
    line_dcd = 0;
    line_dsr = 1;
    line_dtr = 0;
    tx_stalled = 1;
    status_page = status_page_help;
    status_next_page();
    EXPECT_EQ(row(24).substr(49, 14), " CTS: 0 DCD: 0");
    EXPECT_EQ(row(25).substr(49, 14), " DSR: 1 DTR: 0");
    EXPECT_EQ(row(25).substr(19, 20), " Uart   : 8250/16450");
}

TEST_F(StatusLineTest, ComPageInLocalModeHasNoUart) {
    // The speed text alone selects "N/A" here; local_mode is not touched.
    std::strcpy(caller.connect_speed, "Local");
    status_page = status_page_help;
    status_next_page();
    EXPECT_EQ(row(25).substr(19, 13), " Uart   : N/A");
    EXPECT_EQ(row(25).find("FLOW"), std::string::npos);
}

TEST_F(StatusLineTest, PageBellSwitchWritesTheRecordAndShows) {
    draw_fresh();
    toggle_page_bell();
    EXPECT_TRUE(on(caller.page_bell));
    // Bytes 4 and 5 are the page bell's field: "-1" when on, " 0" when off. The row shows the
    // change without a separate refresh.
    EXPECT_EQ(pcboard_record[4], '-');
    EXPECT_EQ(pcboard_record[5], '1');
    EXPECT_EQ(row(25).substr(18, 3), "(B)");
    toggle_page_bell();
    EXPECT_FALSE(on(caller.page_bell));
    EXPECT_EQ(pcboard_record[4], ' ');
    EXPECT_EQ(pcboard_record[5], '0');
    EXPECT_EQ(row(25).find("(B)"), std::string::npos);
}

TEST_F(StatusLineTest, OtherSwitchesUseTheirOwnFields) {
    toggle_printer();
    toggle_caller_alarm();
    // From "-1 0 0 0", the printer changes bytes 2 and 3 and the alarm bytes 6 and 7; the display
    // and bell fields between them keep their values.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pcboard_record), 8), "-1-1 0-1");
    // A text drop file's switches change the flags; nothing goes to the
    // PCBOARD.SYS record.
    caller.drop_kind = DropKind::dorinfo;
    toggle_printer();
    EXPECT_FALSE(on(caller.printer_on));
    // The first toggle left "-1" here. The second cleared the flag but, for this drop file kind,
    // did not write the record.
    EXPECT_EQ(pcboard_record[2], '-');
}

TEST_F(StatusLineTest, NothingIsDrawnWhileTheDisplayIsOff) {
    local_display = 0;
    minute_tick = 1;
    status_refresh();
    // The refresh uses up the minute tick even when it draws nothing.
    EXPECT_FALSE(on(minute_tick));
    EXPECT_EQ(local_row_text(24), "");
    status_next_page();
    status_flag_key('N');
    // Paging and flag keys are ignored as well while the display is off: neither the page nor the
    // record changes.
    EXPECT_EQ(status_page, status_page_caller);
    EXPECT_EQ(pcboard_record[8], ' ');
}

TEST_F(StatusLineTest, NothingIsDrawnWhileADrawingRuns) {
    // status_busy marks a drawing in progress. A refresh that finds it set takes the tick and
    // returns, so one drawing does not start inside another.
    status_busy = 1;
    minute_tick = 1;
    status_refresh();
    EXPECT_FALSE(on(minute_tick));
    EXPECT_EQ(local_row_text(24), "");
}

TEST_F(StatusLineTest, DisplaySwitchClearsTheScreenAndBringsItBack) {
    draw_fresh();
    term_puts("caller text");
    toggle_display();
    EXPECT_FALSE(on(local_display));
    EXPECT_EQ(pcboard_record[0], ' ');
    EXPECT_EQ(pcboard_record[1], '0');
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(local_row_text(r), "") << r;
    // With no status rows to protect, the window extends over the whole screen until the display
    // comes back.
    EXPECT_EQ(window_bottom, window_bottom_released);
    term_puts("unseen");
    EXPECT_EQ(local_row_text(1), "");

    toggle_display();
    EXPECT_TRUE(on(local_display));
    // The screen starts afresh with this line: neither the text from before the switch nor
    // "unseen" is brought back.
    EXPECT_EQ(local_row_text(1), "<Screen Display On>");
    EXPECT_EQ(row(24).substr(0, 18), "1 (2400E) JOHN DOE");
    EXPECT_EQ(window_bottom, window_bottom_protected);
}

TEST_F(StatusLineTest, HotKeysReachTheStatusLineFromTheKeyboard) {
    draw_fresh();
    pc::keyboard::push(pc::key::alt_h);
    // A hot key is acted on inside local_key_read and not handed on, hence local_key_none.
    EXPECT_EQ(local_key_read(), local_key_none);
    EXPECT_EQ(status_page, status_page_help);
    pc::keyboard::push(pc::key::f9);
    EXPECT_EQ(local_key_read(), local_key_none);
    EXPECT_FALSE(on(local_display));
}

TEST_F(StatusLineTest, BlankPageFillsBothRows) {
    // Something must be on the rows first, or the test could not tell clearing from never having
    // drawn.
    draw_fresh();
    status_clear();
    EXPECT_EQ(row(24), std::string(80, ' '));
    EXPECT_EQ(row(25), std::string(80, ' '));
    for (int c = 1; c <= 80; ++c) {
        // Blank cells keep the status colour, so the two rows remain a solid bar.
        EXPECT_EQ(local_attr(24, c), 0x70) << c;
        EXPECT_EQ(local_attr(25, c), 0x70) << c;
    }
    // The stored status text is emptied along with the screen.
    EXPECT_EQ(status_text[0][0], '\0');
    EXPECT_EQ(status_page, status_page_caller);
}

}  // namespace
