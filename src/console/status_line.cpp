// SPDX-License-Identifier: MIT
#include "console/status_line.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "comm/serial.h"
#include "screen/local_screen.h"
#include "call/pcboard_record.h"
#include "call/state.h"
#include "monitor/clock_text.h"
#include "pc/core/cpu.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"

// Draws the status rows page by page and changes the board switches and the sysop flag.
// status_refresh, status_clear, status_next_page and status_flag_key ask may_draw first, then go
// through draw, which sets status_busy, opens the window, writes the chosen page and puts window,
// cursor and attribute back. Those callers clear status_busy themselves afterwards, so a call that
// arrives in the middle of a draw finds it set and draws nothing. A switch takes another path:
// board_switch_toggle writes its text field, derives the flag in memory from that text, and the
// toggle functions then redraw.
uint16_t status_page = status_page_caller;
char status_text[2][status_text_size] = {};

namespace {

constexpr uint8_t attr_status = 0x70;      // black on grey
constexpr uint8_t attr_node = 0x0B;        // bright cyan on black
constexpr uint8_t attr_warning = 0xF0;     // blinking black on grey

constexpr int row_first = 24, row_second = 25;  // 1-based screen rows
constexpr int columns = 80;
constexpr int caller_block_width = 67;    // node text and composed text
constexpr int logon_width = 5;            // HH:MM
constexpr int clock_width = 5;            // hh:mm of the current time
constexpr int help_column = 46;           // "ALT-H=Help" in columns 46 to 55
constexpr int title_last_column = 79;
constexpr int flag_column = 74;
constexpr int help_second_column = 3;
constexpr int com_second_column = 20;
constexpr int com_lines_column = 50;
constexpr int com_warning_column = 67;
constexpr int digit_first = 6, digit_second = 13;  // in the line templates
constexpr uint16_t low_byte = 0x00FF;  // the overflow count's low byte decides the warning

constexpr char flag_blank = ' ';
constexpr uint16_t sysop_user_record = 1;

constexpr int switch_field_width = 2;
constexpr const char* switch_on_text = "-1";
constexpr const char* switch_off_text = " 0";

// With a text drop file the switches are written here, standing for the
// first bytes of that file's text: the board never reads them back.
constexpr std::array<uint8_t, pcboard_sysop_flag + 1> text_switches_at_load = {' ', '0', ' ', '0', ' ', '0',
                                                                                ' ', '0', ' '};
// The working copy that toggles write into; status_reset puts the load-time bytes back.
std::array<uint8_t, pcboard_sysop_flag + 1> text_switch_image = text_switches_at_load;

// With a PCBoard drop file the switches are changed in the record itself, otherwise in the text
// image. Both use the same field offsets, so board_switch_toggle needs no case of its own.
uint8_t* switch_image() {
    return caller.drop_kind == DropKind::pcboard ? pcboard_record : text_switch_image.data();
}

// The letter of the sysop-flag key that the next page-5 draw applies.
char flag_letter = flag_blank;

bool pcboard_float() { return caller.drop_kind == DropKind::pcboard && on(pcboard_float_layout); }

// Appends s to the row text, never past its end.
void append(char* row, const char* s) {
    // The row must already be terminated and be one of the 81-byte status_text rows. With 78
    // characters used, room is 2: strncat copies at most two more and puts the terminator in the
    // last byte.
    const size_t used = std::strlen(row);
    const size_t room = status_text_size - 1 - used;
    std::strncat(row, s, room);
}

// Fills with blanks up to length characters in total; a row that is already longer stays as it is,
// not cut.
void pad_to(char* row, int length) {
    size_t used = std::strlen(row);
    if (length > status_text_size - 1) length = status_text_size - 1;
    while (used < static_cast<size_t>(length)) row[used++] = ' ';
    row[used] = '\0';
}

void write_at(int row, int column, const char* text) {
    local_goto(row, column);
    local_puts(text);
}

// Has to run before the page text: the pages start row 24 with a plain local_puts, which goes on
// from where the cursor is left here. It also leaves the status attribute set for them.
void node_prefix() {
    local_goto(row_first, 1);
    local_set_attribute((pcboard_float() || caller.drop_kind == DropKind::generic) ? attr_status : attr_node);
    local_puts(caller.node);
    if (caller.node[0]) local_puts(" ");
    local_set_attribute(attr_status);
}

// With toggle set, the letter on the screen decides the new state: pressing X while X shows blanks
// it, pressing X while N shows replaces N. Without toggle the letter is redrawn from the record.
// Drop files of other kinds leave at once, with nothing changed.
void show_sysop_flag(bool toggle, char letter) {
    if (!on(local_display) || caller.drop_kind != DropKind::pcboard) return;
    local_goto(row_first, flag_column);
    char shown = static_cast<char>(pcboard_record[pcboard_sysop_flag]);
    if (toggle) {
        pc::Regs r;
        // The BIOS reads the character under the cursor, so the local_goto above has to come
        // first.
        r.ax = static_cast<uint16_t>(pc::video_fn::read_char_attr << 8);
        pc::int86(pc::vec_video, r);
        shown = r.al() == static_cast<uint8_t>(letter) ? flag_blank : letter;
        pcboard_record[pcboard_sysop_flag] = static_cast<uint8_t>(shown);
    }
    // The record byte may hold something other than the two known letters; that is shown as a
    // blank, and the record keeps it.
    if (shown != sysop_flag_next && shown != sysop_flag_dos) shown = flag_blank;
    if (shown != flag_blank) local_set_attribute(attr_warning);
    local_putc(static_cast<uint8_t>(shown));
}

void caller_page() {
    clock_time_text(current_time);
    const int node_length = static_cast<int>(std::strlen(caller.node));

    char* first = status_text[0];
    first[0] = '\0';
    if (caller.drop_kind != DropKind::generic) {
        append(first, "(");
        append(first, caller.connect_speed);
        append(first, on(caller.error_corrected) && !on(local_mode) ? "E) " : ") ");
    }
    append(first, caller.user_record == sysop_user_record ? "SYSOP" : caller.full_name);
    if (caller.city[0]) {
        append(first, " - ");
        append(first, caller.city);
    }
    // The block ends before column 69 whatever the name and city hold.
    const int block = caller_block_width - node_length;
    if (static_cast<int>(std::strlen(first)) > block) first[block] = '\0';
    // Cut above if too long and filled here if too short, the text is exactly block characters,
    // which keeps the clock in its column.
    pad_to(first, block);
    char clock[clock_width + 1];
    // Only the first five characters of the time text are shown, and the copy brings no terminator
    // with it.
    std::memcpy(clock, current_time, clock_width);
    clock[clock_width] = '\0';
    append(first, clock);
    append(first, " ");
    // A short log-on time is padded, so row 25 always starts on row 25.
    const size_t row_before_logon = std::strlen(first);
    append(first, caller.logon_time);
    pad_to(first, static_cast<int>(row_before_logon) + logon_width);
    append(first, " ");
    local_puts(first);

    char* second = status_text[1];
    second[0] = '\0';
    append(second, start_date);
    const DropKind kind = caller.drop_kind;
    if (kind == DropKind::callinfo || kind == DropKind::dorinfo || kind == DropKind::door32 ||
        kind == DropKind::door_sys) {
        append(second, "  Sec=");
        append(second, caller.security);
    }
    append(second, "          ");
    if (kind == DropKind::pcboard || kind == DropKind::generic) {
        if (on(caller.caller_alarm)) append(second, "(A)");
        if (on(caller.page_bell)) append(second, "(B)");
        if (on(caller.printer_on)) append(second, "(P)");
    }
    // Filling to 45 characters makes the help text start in column 46.
    pad_to(second, help_column - 1);
    append(second, "ALT-H=Help");
    // The 17 characters of the title follow 62 others and so end in column 79. Column 80 stays
    // free, as a character put there would move the cursor off the last row.
    pad_to(second, title_last_column - static_cast<int>(std::strlen(door_title)));
    append(second, door_title);
    write_at(row_second, 1, second);

    // Comes after row 24 is written, because that text holds a blank where the flag belongs.
    show_sysop_flag(false, flag_blank);
}

void help_page() {
    local_puts(" Alt ->  N=Next X=DOS H=Com port status");
    write_at(row_second, help_second_column,
             " F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat");
}

char digit(bool v) { return v ? '1' : '0'; }

void com_page() {
    // Called for its effect, before the line flags below are shown; the returned bits are not
    // used.
    com_modem_status();
    local_puts(" DTE Baud: ");
    local_puts(caller.dte_speed);
    write_at(row_first, com_second_column, " ErrCorr: ");
    local_puts(on(caller.error_corrected) ? "Yes" : "No");
    write_at(row_second, help_second_column, " Carrier : ");
    local_puts(caller.connect_speed);
    write_at(row_second, com_second_column, " Uart   : ");
    // A speed text that starts with L has no UART type to show. Otherwise the burst size tells: 15
    // means a working FIFO, 1 means none.
    if (caller.connect_speed[0] == 'L') {
        local_puts("N/A");
    } else if (tx_burst == tx_burst_fifo) {
        local_puts("16550A FIFO enabled");
    } else {
        local_puts("8250/16450");
    }
    char lines[] = " CTS:   DCD:  ";
    // CTS is not read here: 1 means that output is not stalled. The digits replace blanks at index
    // 6 and 13 of the template.
    lines[digit_first] = digit(!on(tx_stalled));
    lines[digit_second] = digit(on(line_dcd));
    write_at(row_first, com_lines_column, lines);
    char modem[] = " DSR:   DTR:  ";
    modem[digit_first] = digit(on(line_dsr));
    modem[digit_second] = digit(on(line_dtr));
    write_at(row_second, com_lines_column, modem);
    if (tx_paused) {
        local_set_attribute(attr_warning);
        write_at(row_second, com_warning_column, "FLOW");
        local_set_attribute(attr_status);
    }
    if (tx_overflow & low_byte) {
        local_set_attribute(attr_warning);
        write_at(row_first, com_warning_column, "TQUEUE FULL");
        local_set_attribute(attr_status);
    }
}

void blank_page() {
    local_set_attribute(attr_status);
    local_goto(row_first, 1);
    for (int i = 0; i < columns; ++i) local_putc(' ');
    local_goto(row_second, 1);
    for (int i = 0; i < columns - 1; ++i) local_putc(' ');
    // The last cell is written without moving the cursor past the screen.
    pc::Regs r;
    r.ax = static_cast<uint16_t>((pc::video_fn::write_char_attr << 8) | ' ');
    // The high byte, BH, is 0 and selects display page 0; the low byte, BL, is the attribute.
    r.bx = attr_status;
    r.cx = 1;
    pc::int86(pc::vec_video, r);
}

// Does not test may_draw, and leaves status_busy on for the caller to clear. The page comes by
// value, so the cases can set status_page for the next draw without disturbing this one.
void draw(uint16_t page) {
    const uint16_t row = local_row();
    const uint16_t column = local_column();
    const uint16_t attribute = local_get_attribute();

    status_busy = 1;
    window_release();
    if (page != status_page_blank) node_prefix();
    switch (page) {
    case status_page_help:
        help_page();
        break;
    case status_page_com:
        com_page();
        break;
    case status_page_flag:
        // Back to the caller page at once: drawing the flag page a second time would toggle the
        // letter again.
        status_page = status_page_caller;
        show_sysop_flag(true, flag_letter);
        break;
    case status_page_blank:
        blank_page();
        break;
    default:
        // Takes in numbers without a page of their own, such as 4, and makes them the caller page.
        status_page = status_page_caller;
        caller_page();
        break;
    }
    // The window is closed over the status rows again before the cursor returns to where the
    // interrupted output left it.
    window_protect();
    local_goto(row, column);
    local_set_attribute(attribute);
}

bool may_draw() { return !on(status_busy) && on(local_display); }

Flag* switch_flag(BoardSwitch which) {
    switch (which) {
    case switch_display:
        return &local_display;
    case switch_printer:
        return &caller.printer_on;
    case switch_page_bell:
        return &caller.page_bell;
    case switch_caller_alarm:
        return &caller.caller_alarm;
    }
    return nullptr;
}

}  // namespace

void status_draw() { draw(status_page); }

void status_refresh() {
    if (may_draw()) {
        status_page = status_page_caller;
        status_draw();
        status_busy = 0;
    }
    minute_tick = 0;
}

void status_reset() {
    status_page = status_page_caller;
    std::memset(status_text, 0, sizeof status_text);
    text_switch_image = text_switches_at_load;
    flag_letter = flag_blank;
}

void status_clear() {
    if (!may_draw()) return;
    // Passes the blank page directly, so status_page keeps its value and status_next_page can
    // count on from it.
    draw(status_page_blank);
    status_text[0][0] = '\0';
    status_text[1][0] = '\0';
    minute_tick = 0;
    status_busy = 0;
}

void status_next_page() {
    if (!may_draw()) return;
    status_clear();
    // Pages go 1, 2, 3 and then 4, which draw turns back into 1.
    ++status_page;
    status_draw();
    status_busy = 0;
}

void status_flag_key(char letter) {
    if (!may_draw()) return;
    // Must be set before the draw, which reads it when it reaches the flag page.
    flag_letter = letter;
    status_page = status_page_flag;
    status_draw();
    status_busy = 0;
}

// The new value is the field read back as a number AND 1: the opposite of
// the old one.
void board_switch_toggle(BoardSwitch which) {
    Flag* flag = switch_flag(which);
    if (!flag) return;
    // Indexed by the BoardSwitch value, so the order here has to match the enum.
    static constexpr int field_offset[] = {pcboard_switch_display, pcboard_switch_printer, pcboard_switch_page_bell,
                                           pcboard_switch_caller_alarm};
    char* field = reinterpret_cast<char*>(switch_image() + field_offset[which]);
    // Exactly two bytes are written, without a terminator, so the bytes after the field stay
    // untouched; the copy below adds the terminator atoi needs.
    std::memcpy(field, on(*flag) ? switch_off_text : switch_on_text, switch_field_width);
    const char text[switch_field_width + 1] = {field[0], field[1], '\0'};
    *flag = static_cast<Flag>(std::atoi(text) & 1);
}

void toggle_printer() {
    board_switch_toggle(switch_printer);
    status_refresh();
}

void toggle_page_bell() {
    board_switch_toggle(switch_page_bell);
    status_refresh();
}

void toggle_caller_alarm() {
    board_switch_toggle(switch_caller_alarm);
    status_refresh();
}

void toggle_display() {
    // The flag changes first, since may_draw tests it: once it is off, the status functions draw
    // nothing, and once it is on, the two calls at the end can draw.
    board_switch_toggle(switch_display);
    if (!on(local_display)) {
        // Nothing more is written locally, and the status line is not drawn.
        local_clear_all();
        return;
    }
    local_goto(1, 1);
    local_puts("<Screen Display On>");
    status_clear();
    status_refresh();
}

namespace {

// Nothing in the code above calls status_reset; this entry hands it to the state reset under the
// door rank.
const pc::ResetEntry status_reset_entry{pc::ResetRank::door, status_reset};

}  // namespace
