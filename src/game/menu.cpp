// SPDX-License-Identifier: MIT
#include "game/menu.h"

#include <cstring>

#include "door/startup.h"
#include "call/state.h"
#include "game/config.h"
#include "game/rooms.h"
#include "game/series.h"
#include "monitor/time_keeping.h"
#include "pc/core/machine.h"
#include "terminal/file_display.h"
#include "terminal/input.h"
#include "terminal/output.h"

// Draws the door's main menu, takes the caller's choice and runs the room or screen it stands for;
// the ANSI notice and the thank-you screen are here too. Screens are built from tables of placed
// text: a ColorTable escape goes out first and stays in force while put_at writes the pieces.
// main_menu moves words from the shared input_buffer to input_word through menu_take_choice and
// draws the menu again only once that buffer is empty. The shared exit_requested flag ends the
// loop or, right after a prompt, the program. Colours are picked by index, so the table's order
// must hold.
const char* const ColorTable[color_table_size] = {
    "\x1b[0m",         // 0  attributes off
    "\x1b[1;5;31m",    // 1  blinking bright red
    "\x1b[1;5;34m",    // 2  blinking bright blue
    "\x1b[1;5;32m",    // 3  blinking bright green
    "\x1b[1;5;33m",    // 4  blinking yellow
    "\x1b[1;5;37m",    // 5  blinking white
    "\x1b[1;5;30m",    // 6  blinking dark grey
    "\x1b[1;5;36m",    // 7  blinking bright cyan
    "\x1b[1;5;35m",    // 8  blinking bright magenta
    "\x1b[1;36;44m",   // 9  bright cyan on blue
    "\x1b[1;31;44m",   // 10 bright red on blue
    "\x1b[1;31;46m",   // 11 bright red on cyan
    "\x1b[1;34;43m",   // 12 bright blue on brown
    "\x1b[1;35;44m",   // 13 bright magenta on blue
    "\x1b[1;37;44m",   // 14 white on blue
    "\x1b[1;33;44m",   // 15 yellow on blue
    "\x1b[1;32;44m",   // 16 bright green on blue
    "\x1b[1;43m",      // 17 bright, on brown
    "\x1b[1;44m",      // 18 bright, on blue
    "\x1b[1;42m",      // 19 bright, on green
    "\x1b[1;46m",      // 20 bright, on cyan
    "\x1b[1;31;43m",   // 21 bright red on brown
    "\x1b[1;33;46m",   // 22 yellow on cyan
    "\x1b[1;32;46m",   // 23 bright green on cyan
    "\x1b[1;35;46m",   // 24 bright magenta on cyan
    "\x1b[1;34;46m",   // 25 bright blue on cyan
    "\x1b[1;30;46m",   // 26 dark grey on cyan
    "\x1b[0;30;46m",   // 27 black on cyan
    "\x1b[0;34;46m",   // 28 blue on cyan
    "\x1b[0;31;46m",   // 29 red on cyan
    "\x1b[0;5;31;46m", // 30 blinking red on cyan
    "\x1b[0;31m",      // 31 red
    "\x1b[1;33m",      // 32 yellow
    "\x1b[1;34m",      // 33 bright blue
    "\x1b[1;36m",      // 34 bright cyan
    "\x1b[1;32m",      // 35 bright green
    "\x1b[1;31m",      // 36 bright red
    "\x1b[1;37m",      // 37 white
    "\x1b[1;35m",      // 38 bright magenta
    "\x1b[0;30;44m",   // 39 black on blue
    "\x1b[5;31;44m",   // 40 blinking red on blue
};

namespace {

// ColorTable entries the screens use.
constexpr int color_plain = 0;
constexpr int color_blink_white = 5;
constexpr int color_title = 15;
constexpr int color_frame = 20;
constexpr int color_item = 22;
constexpr int color_item_note = 23;
constexpr int color_credits = 26;
constexpr int color_help_label = 27;
constexpr int color_item_key = 28;
constexpr int color_help_word = 30;

// term_color indices.
constexpr int term_color_rejected = 5;
// These numbers belong to term_color and are not interchangeable with ColorTable indices: 14 is
// the prompt colour here, while ColorTable[14] is white on blue.
constexpr int term_color_score_list = 11;
constexpr int term_color_prompt = 14;

constexpr int exit_code_quit = 0;
constexpr int exit_code_after_prompt = 1;

// The frame, in code page 437: 54 columns from column 12 to column 65.
constexpr int frame_column = 12;
constexpr int frame_width = 54;
// The corner pieces fill columns 12-15 and 62-65, leaving 46 blanks between them for the title.
// The version bar, one row lower, spans columns 15 to 62, so its ends meet the inner corners.
constexpr char frame_top[] =  // ╔══╗ … ╔══╗
    "\xC9\xCD\xCD\xBB                                              \xC9\xCD\xCD\xBB";
// The 52 blanks are needed: writing them paints the inside of the box with the frame's background
// colour.
constexpr char frame_side[] =  // ║ … ║
    "\xBA                                                    \xBA";
// The first bracket pair encloses columns 15 to 26, where "H = " (16-19) and "HELP" (20-23) are
// written. The second closes at column 63, so a series name starting at column 49 has 14 cells
// before it overwrites the bracket.
constexpr char frame_series_bar[] =  // ╠═[            ]═══[ Current Series:               ]═╣
    "\xCC\xCD[            ]\xCD\xCD\xCD[ Current Series:               ]\xCD\xB9";
constexpr char frame_bottom[] =  // ╚═…═╝
    "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC";
constexpr char title_version_bar[] =  // ╚════════════════[ ver 1.0 ]═══════════════════╝
    "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD[ ver 1.0 ]"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC";
static_assert(sizeof frame_top - 1 == frame_width && sizeof frame_side - 1 == frame_width &&
              sizeof frame_series_bar - 1 == frame_width && sizeof frame_bottom - 1 == frame_width);
constexpr int version_bar_width = 48;  // closes the title box from column 15 to column 62
static_assert(sizeof title_version_bar - 1 == version_bar_width);

constexpr int frame_top_row = 1, frame_series_row = 18, frame_bottom_row = 21;
constexpr int title_row = 1, title_column = 17;
constexpr int version_row = 2, version_column = 15;
constexpr int help_label_column = 16, help_word_column = 20;
constexpr int series_name_column = 49;

// A piece of text and the screen cell where it starts. It carries no colour; the text takes
// whichever one was sent last.
struct Placed {
    int row;
    int column;
    const char* text;
};

constexpr int item_column = 18;
constexpr int note_column = 20;
constexpr int key_column = 19;
constexpr int board_line_row = 16;

// The menu lines, each in its own colour, in the order they are drawn.
struct ColoredLine {
    int color;
    Placed line;
};
// The blank in each "[ ]" is column 19, filled afterwards from menu_keys in another colour, so a
// moved item needs its key moved to the same row. The "Return to " entry must stay last, because
// draw_menu writes the board's name wherever the cursor is left.
constexpr ColoredLine menu_lines[] = {
    {color_item, {4, item_column, "[ ]ick the Question Series to Play"}},
    {color_item, {6, item_column, "[ ]aunting Room (Max of 1 per day)"}},
    {color_item_note, {7, note_column, "Practice - You might even learn something"}},
    {color_item, {9, item_column, "[ ]ctual Testing Room"}},
    {color_item_note, {10, note_column, "3 tries per question, 3 min. per try"}},
    {color_item, {12, item_column, "[ ]ragging Room for High Score"}},
    {color_item_note, {13, note_column, "See who really can call themselves a FAN!"}},
    {color_item, {15, item_column, "[ ]uit ZEMLOK Trivia Door"}},
    {color_item_note, {board_line_row, note_column, "Return to "}},
};
constexpr Placed menu_keys[] = {
    {4, key_column, "P"}, {6, key_column, "T"}, {9, key_column, "A"}, {12, key_column, "B"}, {15, key_column, "Q"},
};
// The game's makers, inside the frame's lower part.
constexpr Placed menu_credits[] = {
    {19, 14, "Written by Halvard Brisk and Mira Quell"},
    {20, 20, "Brisk & Quell Doorworks, 1994"},
};

constexpr int prompt_row = 22, prompt_column = 14;
constexpr const char* prompt_text = "Your Choice ?? >>  ";

constexpr int score_list_row = 11, score_list_column = 25;
constexpr const char* score_file_name = "zemlok.hs";
constexpr char score_missing_text[] = "\a\a\a\n HIGH SCORE File NOT Found !?!";
// sizeof counts the terminating NUL, which strcpy copies as well, so a longer message fails to
// compile instead of overrunning the buffer.
static_assert(sizeof score_missing_text <= missing_file_text_size);

constexpr const char* help_file_name = "ZEMLOK.HLP";
constexpr int help_enter_row = 22, help_enter_column = 17;

void put_at(const Placed& p) {
    term_goto(p.row, p.column);
    term_ansi(p.text);
}

// Works in layers: the frame first, then title, labels and items written over its cells. Drawing
// the frame later would blank them out.
void draw_menu() {
    // The frame's escape sets brightness and background but no foreground, so attributes left by
    // an earlier screen would show in it without this reset.
    term_ansi(ColorTable[color_plain]);
    term_cls();
    term_newline();

    term_ansi(ColorTable[color_frame]);
    term_goto(frame_top_row, frame_column);
    term_ansi(frame_top);
    for (int row = frame_top_row + 1; row < frame_series_row; ++row) {
        term_goto(row, frame_column);
        term_ansi(frame_side);
    }
    term_goto(frame_series_row, frame_column);
    term_ansi(frame_series_bar);
    for (int row = frame_series_row + 1; row < frame_bottom_row; ++row) {
        term_goto(row, frame_column);
        term_ansi(frame_side);
    }
    term_goto(frame_bottom_row, frame_column);
    term_ansi(frame_bottom);

    term_ansi(ColorTable[color_title]);
    term_goto(title_row, title_column);
    term_ansi("QUORVATH Trivia Door");
    term_goto(version_row, version_column);
    term_ansi(title_version_bar);

    term_ansi(ColorTable[color_help_label]);
    term_goto(frame_series_row, help_label_column);
    term_ansi("H = ");
    term_goto(frame_series_row, series_name_column);
    term_ansi(current_series.display_name);
    term_ansi(ColorTable[color_help_word]);
    term_goto(frame_series_row, help_word_column);
    term_ansi("HELP");

    // The HELP colour blinks, and the item colours do not begin with a 0 that would turn blinking
    // off; without this reset the menu lines would blink too.
    term_ansi(ColorTable[color_plain]);
    for (const ColoredLine& l : menu_lines) {
        term_ansi(ColorTable[l.color]);
        put_at(l.line);
    }
    // Continues on the row of the last menu line: "Return to " takes columns 20 to 29, so the name
    // starts at column 30.
    term_ansi(board_name);

    term_ansi(ColorTable[color_item_key]);
    for (const Placed& k : menu_keys) put_at(k);

    term_color(term_color_prompt);
    term_ansi(ColorTable[color_credits]);
    for (const Placed& c : menu_credits) put_at(c);
}

// Asks on row 22, just below the frame, so an empty answer can be asked again without redrawing
// the menu.
void prompt() {
    term_newline();
    term_goto(prompt_row, prompt_column);
    show_time_status();
    term_color(term_color_prompt);
    term_puts(prompt_text);
    term_input();
}

void show_score_list() {
    term_color(term_color_score_list);
    term_cls();
    term_goto(score_list_row, score_list_column);
    std::strcpy(missing_file_text, score_missing_text);
    if (term_show_file(score_file_name)) term_newline();
    // The text is shared by the callers of term_show_file; emptying it keeps the score message
    // from still standing there when show_help calls with its own file.
    missing_file_text[0] = 0;
    term_press_enter();
}

void show_help() {
    term_cls();
    term_show_file(help_file_name);
    term_goto(help_enter_row, help_enter_column);
    term_press_enter();
}

// Must not return: the Q case in main_menu has no break and would run on into the refusal of the
// choice.
[[noreturn]] void quit_game() {
    term_cls();
    thanks_screen();
    term_cls();
    exit_reason = exit_normal;
    door_exit();
    pc::program_exit(exit_code_quit);
}

}  // namespace

void main_menu() {
    while (!on(exit_requested)) {
        // Words still waiting in the line are taken without drawing the menu or prompting.
        if (input_buffer[0] == 0) {
            draw_menu();
            do {
                prompt();
            } while (!on(exit_requested) && input_buffer[0] == 0);
        }
        if (!menu_take_choice()) continue;
        // Only the first letter counts, so "PLAY" selects the same as "P". The cases match
        // capitals only.
        switch (input_word[0]) {
        case 'P':
            select_series();
            break;
        case 'T':
            practice_room();
            break;
        case 'A':
            testing_room();
            break;
        case 'B':
            show_score_list();
            break;
        case 'H':
            show_help();
            break;
        case 'Q':
            quit_game();
        default:
            term_newline();
            menu_refuse_choice();
            // Drops the rest of the line, so words typed after a refused one are not run as
            // choices; the next pass draws the menu afresh.
            input_buffer[0] = 0;
            break;
        }
    }
}

bool menu_take_choice() {
    // Tested before a word is taken, because the prompt loop also ends when exit_requested is set,
    // possibly with nothing typed. Unlike quit_game, this path leaves exit_reason as it stands.
    if (on(exit_requested)) {
        door_exit();
        pc::program_exit(exit_code_after_prompt);
    }
    if (!term_next_word()) return false;
    term_newline();
    return true;
}

void menu_refuse_choice() {
    term_color(term_color_rejected);
    // Quotes input_word, so it has to run before another word is taken. The nullptr marks the end
    // of the list of pieces.
    term_putsv("(", input_word, ") is not allowed!  Try again:", nullptr);
}

namespace {

constexpr const char* ansi_notice_lines[] = {
    "\n\nYou are in NON Graphics mode -\n\r\n\r",
    "    This DOOR uses **Extensive ANSI** Calls\n\r",
    "    If you have ANSI.SYS loaded or if you have ANSI Capabilities\n\r",
    "    then please continue by pressing (C) \n\r",
    "    or press any other key to return to BBS...\n\r\n\r",
    "    Your Choice >> (C)=continue / any other key to Quit >> ",
};

// The trivia questions' author and his board, thanked by name.
constexpr Placed thanks_lines[] = {
    {3, 20, "INTRODUCING A REAL FAN and A GREAT GUY"},
    {4, 22, "Edric Mallowby of Zelphar's Rest BBS"},
    {6, 18, "We would like to take a couple seconds and say"},
};
constexpr Placed thanks_banner = {8, 35, "THANK YOU"};
constexpr Placed thanks_body[] = {
    {10, 18, "to Edric Mallowby of Zelphar's Rest BBS for"},
    {12, 18, "the many, many hours he has spent putting"},
    {14, 18, "together the truly challenging trivia questions"},
    {16, 18, "used in this door!  Without users/friends such "},
    {18, 18, "as Edric, this door would NOT have been possible."},
    {20, 18, "Call Zelphar's Rest and tell Edric his work shows!"},
};
constexpr int thanks_enter_row = 22, thanks_enter_column = 18;

}  // namespace

void ansi_notice() {
    input_buffer[0] = 0;
    term_cls();
    for (const char* line : ansi_notice_lines) term_puts(line);
    term_input();
    // Looks at the raw line rather than a parsed word: the very first character must be a capital
    // C, so "CONTINUE" passes while a leading blank or an empty line ends the program.
    if (input_buffer[0] == 'C') {
        ansi_enabled = 1;
        return;
    }
    // This way out skips the thank-you screen, which is drawn with the escapes the caller has just
    // declined.
    term_cls();
    exit_reason = exit_normal;
    door_exit();
    pc::program_exit(exit_code_quit);
}

// Does not clear the screen itself; quit_game does that before and after the call.
void thanks_screen() {
    term_ansi(ColorTable[color_plain]);
    for (const Placed& p : thanks_lines) put_at(p);
    term_ansi(ColorTable[color_blink_white]);
    put_at(thanks_banner);
    // Ends the banner's blinking, which would otherwise carry on through the lines below it.
    term_ansi(ColorTable[color_plain]);
    for (const Placed& p : thanks_body) put_at(p);
    term_goto(thanks_enter_row, thanks_enter_column);
    term_press_enter();
}
