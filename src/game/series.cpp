// SPDX-License-Identifier: MIT
#include "game/series.h"

#include <cstring>

#include "game/menu.h"
#include "terminal/file_display.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "pc/core/state_reset.h"

// The program flow sets the radio series again when the call starts.
QuestionSeries current_series = {"RADIO Series", "BRANX.DAT"};

namespace {

// Only displayed, by choice 3; it is not made the question file, so current_series stays as it
// was.
constexpr const char* books_file_name = "BOOKDAT.FIL";

// The box: 38 characters a row from column 20, in code page 437
// (▐ DE, ▌ DD, ▀ DF, ▄ DC, ▓ B2).
constexpr int box_column = 20;
// ▐▀▀…▀▀▌
constexpr char box_top[] =
    "\xDE\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF"
    "\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDF\xDD";
// The blank after \xDE also ends the hex escape; a "C" directly behind it would be read as one
// more hex digit.
constexpr char box_current[] = "\xDE    Current:                        \xDD";
constexpr char box_blank[] = "\xDE                                    \xDD";
constexpr char box_title[] = "\xDE        QUORVATH                    \xDD";
constexpr char box_question[] = "\xDE  Which Series of Questions ?   \xB2   \xDD";
// ▐▄▄…▄▄▌
constexpr char box_bottom[] =
    "\xDE\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC"
    "\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDD";
constexpr char box_key_tv[] = "\xDE    [ ] Covers Television Series    \xDD";
constexpr char box_key_radio[] = "\xDE    [ ] Covers the Radio Scripts    \xDD";
constexpr char box_key_books[] = "\xDE    [ ] Covers the BOOKs            \xDD";
constexpr char box_key_quit[] = "\xDE    [ ]uit to play Trivia!          \xDD";

constexpr int box_width = 38;
// sizeof counts the terminator, hence the - 1. Each text fills its row from column 20 to 57, so
// one that is a character short or long would shift the right border.
static_assert(sizeof box_top - 1 == box_width && sizeof box_current - 1 == box_width &&
              sizeof box_blank - 1 == box_width && sizeof box_title - 1 == box_width &&
              sizeof box_question - 1 == box_width && sizeof box_bottom - 1 == box_width &&
              sizeof box_key_tv - 1 == box_width && sizeof box_key_radio - 1 == box_width &&
              sizeof box_key_books - 1 == box_width && sizeof box_key_quit - 1 == box_width);

struct BoxRow {
    int row;
    const char* text;
};

constexpr BoxRow box_rows[] = {
    {4, box_top},     {5, box_current},    {6, box_top},        {7, box_blank},      {8, box_title},
    {9, box_blank},   {10, box_blank},     {11, box_question},  {12, box_bottom},    {13, box_blank},
    {14, box_key_tv}, {15, box_blank},     {16, box_key_radio}, {17, box_blank},     {18, box_key_books},
    {19, box_blank},  {20, box_key_quit},  {21, box_blank},     {22, box_bottom},
};

// Two blanks after "Current:". The longest name, 19 characters, ends in column 53, short of the
// border in column 57.
constexpr int current_row = 5, current_column = 35;
constexpr int key_column = 26;
// The rows must match those of the box_key_ texts in box_rows. Column 26 is the blank between the
// brackets: border in 20, four blanks, bracket in 25. The "Q" thus completes "[Q]uit".
constexpr BoxRow key_labels[] = {{14, "1"}, {16, "2"}, {18, "3"}, {20, "Q"}};
constexpr int prompt_row = 11, prompt_column = 53;  // the cell of the ▓
constexpr int press_enter_row = 22, press_enter_column = 17;

constexpr int color_plain = 0;        // attributes off
constexpr int color_box = 14;         // white on blue
constexpr int color_box_labels = 15;  // yellow on blue
// Paints the complete box first, then writes the series name and the keys over its blanks in the
// label color; in the other order the box texts would wipe them out.
void draw_box() {
    term_cls();
    term_ansi(ColorTable[color_plain]);
    term_ansi(ColorTable[color_box]);
    for (const BoxRow& r : box_rows) {
        term_goto(r.row, box_column);
        term_ansi(r.text);
    }
    term_ansi(ColorTable[color_box_labels]);
    term_goto(current_row, current_column);
    term_ansi(current_series.display_name);
    for (const BoxRow& k : key_labels) {
        term_goto(k.row, key_column);
        term_ansi(k.text);
    }
    term_ansi(ColorTable[color_plain]);
}

}  // namespace

// strncpy adds no terminator when the source fills the 19 characters it may copy, so the last byte
// is zeroed by hand: a 25-character name keeps its first 19. The sources must not lie inside
// current_series.
void set_series(const char* display_name, const char* file_name) {
    std::strncpy(current_series.display_name, display_name, series_text_size - 1);
    current_series.display_name[series_text_size - 1] = 0;
    std::strncpy(current_series.file_name, file_name, series_text_size - 1);
    current_series.file_name[series_text_size - 1] = 0;
}

void select_series() {
    while (!on(exit_requested)) {
        draw_box();
        // An empty line only asks again at the same cell, without redrawing the box. Typed text,
        // an exit request or a disturbed screen ends the loop.
        do {
            term_goto(prompt_row, prompt_column);
            term_input();
        } while (!on(exit_requested) && input_buffer[0] == 0 && !on(screen_disturbed));
        // Cleared because the next draw_box repaints the screen; left on, it would end the prompt
        // loop after every empty line.
        if (on(screen_disturbed)) screen_disturbed = 0;
        if (!menu_take_choice()) continue;
        // Only the first character counts, and only a capital Q leaves. After 1 or 2 the outer
        // loop draws the box again, now with the new name.
        switch (input_word[0]) {
        case '1':
            set_series(tv_series_name, tv_series_file);
            break;
        case '2':
            set_series(radio_series_name, radio_series_file);
            break;
        case '3':
            term_cls();
            term_show_file(books_file_name);
            term_goto(press_enter_row, press_enter_column);
            term_press_enter();
            break;
        case 'Q':
            term_cls();
            return;
        default:
            term_cls();
            term_newline();
            menu_refuse_choice();
            term_newline();
            term_press_enter();
            input_buffer[0] = 0;
            break;
        }
    }
}

namespace {

void series_reset() {
    current_series = QuestionSeries{};
    set_series(radio_series_name, radio_series_file);
}

const pc::ResetEntry series_reset_entry{pc::ResetRank::door, series_reset};

}  // namespace
