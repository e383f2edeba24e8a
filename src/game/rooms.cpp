// SPDX-License-Identifier: MIT
#include "game/rooms.h"

#include <cstdio>
#include <string>

#include "game/bulletin.h"
#include "game/flow.h"
#include "game/menu.h"
#include "game/questions.h"
#include "game/series.h"
#include "pc/core/machine.h"
#include "terminal/file_display.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "pc/core/state_reset.h"

// Set as the last step of practice_room and tested on its entry. A visit that finds no question
// returns before that step, so it does not use up the day's visit.
Flag practice_done = 0;
Flag test_done = 0;
uint32_t player_points = 0;

namespace {

// ColorTable entries of the question screen.
constexpr int color_off = 0;
constexpr int color_points = 9;
constexpr int color_wrong = 10;
constexpr int color_frame = 14;
constexpr int color_label = 15;
constexpr int color_reveal = 16;
constexpr int color_blink_red = 40;

// term_color entries (the terminal's own table).
constexpr int term_yellow = 14;
constexpr int term_white = 15;

constexpr int tries_per_question = 3;
constexpr int questions_per_test = 3;
// Must be at least tries_per_question times points_per_miss, because the running value is
// unsigned: 3000 - 3 * 1000 ends exactly at 0, and a smaller start would wrap to a huge number.
constexpr uint32_t first_try_points = 3000;
constexpr uint32_t points_per_miss = 1000;
constexpr uint32_t pause_ms = 1000;

// Absolute cell inside the points box: row 20 is the box's middle row, and its eight inner cells
// are columns 61 to 68. A change to the frame's rows has to be followed here.
constexpr int points_row = 20, points_column = 63;
constexpr int verdict_row = 17;
constexpr int practice_verdict_column = 16, test_verdict_column = 10;
constexpr int frame_first_row = 8;

// CP437 frame characters.
constexpr char dbl_top_left = '\xC9', dbl_top_right = '\xBB';
constexpr char dbl_bottom_left = '\xC8', dbl_bottom_right = '\xBC';
constexpr char dbl_horizontal = '\xCD', dbl_vertical = '\xBA';
constexpr char top_left = '\xDA', top_right = '\xBF';
constexpr char bottom_left = '\xC0', bottom_right = '\xD9';
constexpr char horizontal = '\xC4', vertical = '\xB3';

enum class Room { practice, test };

// Builds the columns 2 to 75 of a frame row from (character, count) runs.
struct Run {
    char c;
    int count;
};

// Starts each row with a blank, so the first run lands in column 2. The counts of a call must add
// up to 74 for the right border to fall in column 75, as 1 + 72 + 1 does in plain_row.
void frame_row(std::initializer_list<Run> runs) {
    std::string line = " ";
    for (const Run& r : runs) line.append(static_cast<size_t>(r.count), r.c);
    line += " \n\r";
    term_ansi(line.c_str());
}

void plain_row() { frame_row({{dbl_vertical, 1}, {' ', 72}, {dbl_vertical, 1}}); }

// Draws the row through the middle of the 38-wide box, not its top border. With with_points_top
// set, the same row also opens the points box, because rows are printed whole and that box starts
// one row below the reveal box.
void box_top_row(bool with_points_top) {
    if (with_points_top)
        frame_row({{dbl_vertical, 1}, {' ', 3}, {vertical, 1}, {' ', 38}, {vertical, 1}, {' ', 14},
                   {top_left, 1}, {horizontal, 8}, {top_right, 1}, {' ', 5}, {dbl_vertical, 1}});
    else
        frame_row({{dbl_vertical, 1}, {' ', 3}, {vertical, 1}, {' ', 38}, {vertical, 1}, {' ', 29}, {dbl_vertical, 1}});
}

void answer_box() {
    frame_row({{dbl_vertical, 1}, {' ', 3}, {top_left, 1}, {horizontal, 38}, {top_right, 1}, {' ', 29}, {dbl_vertical, 1}});
    box_top_row(false);
    frame_row({{dbl_vertical, 1}, {' ', 3}, {bottom_left, 1}, {horizontal, 38}, {bottom_right, 1}, {' ', 29},
               {dbl_vertical, 1}});
}

void points_box_row(char left, char fill, char right) {
    frame_row({{dbl_vertical, 1}, {' ', 57}, {left, 1}, {fill, 8}, {right, 1}, {' ', 5}, {dbl_vertical, 1}});
}

// Nothing here positions the cursor: the 15 rows follow one another from where intro_lines
// stopped, rows 8 to 22. Both branches print three rows, so the absolute positions used later for
// labels, verdicts and points fit either room.
void draw_frame(Room room) {
    term_ansi(ColorTable[color_frame]);
    frame_row({{dbl_top_left, 1}, {dbl_horizontal, 18}, {'[', 1}, {' ', 32}, {']', 1}, {dbl_horizontal, 20},
               {dbl_top_right, 1}});
    plain_row();
    plain_row();
    plain_row();
    answer_box();
    plain_row();
    plain_row();
    plain_row();
    if (room == Room::practice) {
        // The reveal box beside the points box.
        frame_row({{dbl_vertical, 1}, {' ', 3}, {top_left, 1}, {horizontal, 38}, {top_right, 1}, {' ', 29},
                   {dbl_vertical, 1}});
        box_top_row(true);
        frame_row({{dbl_vertical, 1}, {' ', 3}, {bottom_left, 1}, {horizontal, 38}, {bottom_right, 1}, {' ', 14},
                   {vertical, 1}, {' ', 8}, {vertical, 1}, {' ', 5}, {dbl_vertical, 1}});
    } else {
        plain_row();
        points_box_row(top_left, horizontal, top_right);
        points_box_row(vertical, ' ', vertical);
    }
    points_box_row(bottom_left, horizontal, bottom_right);
    frame_row({{dbl_bottom_left, 1}, {dbl_horizontal, 72}, {dbl_bottom_right, 1}});
}

void draw_labels(Room room) {
    term_ansi(ColorTable[color_label]);
    // The gap between the brackets is columns 22 to 53. From column 23 the practice heading takes
    // 18 cells, so a series name of more than 13 characters would run over the bracket.
    term_goto(frame_first_row, 23);
    term_ansi(room == Room::practice ? "PRACTICE TEST on: " : "ACTUAL TEST on: ");
    term_ansi(current_series.display_name);
    term_goto(13, 51);
    term_ansi("Answer to Question");
    if (room == Room::practice) {
        term_goto(17, 5);
        term_ansi("RESULTS:");
    }
    term_goto(18, 57);
    term_ansi("Points Possible");
}

// The line feeds count, since the frame starts where this text ends: from row 1, the blank line
// and the feeds 2 + 1 + 1 + 2 lead seven rows down to row 8, frame_first_row.
void intro_lines() {
    term_ansi(ColorTable[color_off]);
    term_cls();
    term_newline();
    term_color(term_yellow);
    term_puts(" You will be asked a question concerning Quorvath \n\n\r");
    term_puts(" The answer will be hidden, but the format of the answer will be shown.     \n\r");
    term_puts(" All alpha characters will be shown as ");
    term_color(term_white);
    term_puts("*");
    term_color(term_yellow);
    term_puts(", numbers shown as");
    term_color(term_white);
    term_puts(" #");
    term_color(term_yellow);
    term_puts(",  and all      \n\r");
    term_puts(" other symbols will be shown as themselves!  (");
    term_color(term_white);
    term_puts(" ! = !  . = .  ? = ?  etc.. ");
    term_color(term_yellow);
    term_puts(")\n\n\r");
}

void question_screen(Room room) {
    intro_lines();
    draw_frame(room);
    draw_labels(room);
}

void show_points(uint32_t points) {
    // A 32-bit value has at most ten digits, so any value fits with its terminator. Old digits are
    // not erased on the screen: 3000, 2000 and 1000 cover one another because they are equally
    // long.
    char text[12];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(points));
    term_ansi(ColorTable[color_points]);
    term_goto(points_row, points_column);
    term_ansi(text);
}

// A room's introduction file, shown without More pauses.
void show_intro_file(const char* name) {
    term_ansi(ColorTable[color_off]);
    term_cls();
    page_length = 0;
    term_show_file(name);
    term_press_enter();
    page_length = saved_page_length;
}

void practice_refusal() {
    term_ansi(ColorTable[color_off]);
    term_cls();
    term_color(term_yellow);
    term_goto(9, 8);
    term_puts("The Vardok MASTER looks at his lists and says, ");
    term_color(term_white);
    term_goto(11, 10);
    term_puts("\"I'm sorry, but you are allowed only 1 visit per day!\"");
    term_goto(12, 10);
    term_puts("\"Please come back tomorrow\"");
    term_color(term_yellow);
    term_goto(14, 8);
    term_puts("The Zelphar Gateway is then closed, leaving you standing");
    term_goto(15, 8);
    term_puts("there looking and feeling like a true fool since you");
    term_goto(16, 8);
    term_puts("know the rules and knew you had access only once per day.");
    term_goto(20, 3);
    term_press_enter();
}

void test_refusal() {
    term_ansi(ColorTable[color_off]);
    term_cls();
    term_goto(10, 8);
    term_puts(" As you approach the Testing Hall, you realize that you");
    term_goto(11, 8);
    term_puts(" are allowed only 1 visit per day.  Not wishing to look");
    term_goto(12, 8);
    term_puts(" as foolish as you now feel, you turn and head a different");
    term_goto(13, 8);
    term_puts(" direction knowing that tomorrow you can make another attempt.");
    term_goto(20, 3);
    term_press_enter();
}

// Opens the series' file and shows the player's next question; -1 (after
// the not-found message) when there is no question to ask.
int open_next_question(QuestionRecord& record, int& judged) {
    const int file = question_open();
    // A negative handle ends the test before question_read_next is tried. Both failures share one
    // path, so question_close is called with that negative handle too.
    if (file < 0 || !question_read_next(file, record)) {
        question_close(file);
        question_not_found();
        return -1;
    }
    // Set only on success and handed unchanged to answer_judge for each try. From here on the
    // caller owns the open file and has to close it.
    judged = question_show(record);
    return file;
}

// Shows the points at stake and judges one guess.
bool try_once(uint32_t points, const QuestionRecord& record, int judged) {
    show_points(points);
    return answer_judge(guess_read(), record.answer, judged);
}

// Runs once the verdict is printed: empties the guess just judged, then holds the screen for one
// second before the next try.
void end_of_try() {
    input_buffer[0] = '\0';
    pc::sleep_ms(pause_ms);
}

// What a room prints at the verdict's place for a wrong guess; `tries` is
// how many have been spent, tries_per_question on the last.
using MissText = void (*)(int tries, const QuestionRecord& record);

// The three tries at one question, each worth a thousand points less than
// the one before. Returns the points won, 0 when every try missed.
uint32_t three_tries(const QuestionRecord& record, int judged, int verdict_column, MissText missed) {
    uint32_t points = first_try_points;
    for (int tries = 1; tries <= tries_per_question; ++tries) {
        const bool right = try_once(points, record, judged);
        // Placed for both outcomes, since the congratulation and the "try again" texts print from
        // the cursor. They are all 29 characters long, so a right answer fully covers an earlier
        // miss.
        term_goto(verdict_row, verdict_column);
        if (right) {
            term_ansi(ColorTable[color_frame]);
            term_ansi("CONGRATULATIONS! That's Right");
            end_of_try();
            return points;
        }
        missed(tries, record);
        // The lower value shows only when the next try calls show_points. After the third miss
        // there is no next try, which is why both miss functions write "0000" themselves.
        points -= points_per_miss;
        end_of_try();
    }
    return 0;
}

// Prints the rebuke on every miss, the last included. Only on the third does it wait a second and
// write the longer explanation from column 5, which covers both "RESULTS:" and the rebuke.
void practice_miss(int tries, const QuestionRecord& record) {
    term_ansi(ColorTable[color_wrong]);
    term_ansi("THAT'S DISGRACEFUL, Try again");
    if (tries < tries_per_question) return;
    pc::sleep_ms(pause_ms);
    term_ansi(ColorTable[color_label]);
    term_goto(17, 5);
    term_ansi("You were incorrect three times! Here is the correct answer:");
    term_ansi(ColorTable[color_reveal]);
    // Inside the reveal box, whose inner cells are columns 7 to 44, so an answer of up to 35
    // characters stays within the border.
    term_goto(19, 10);
    term_ansi(record.answer);
    term_ansi(ColorTable[color_label]);
    term_goto(21, 6);
    term_ansi("Unfortunately, you would have failed miserably!");
    term_ansi(ColorTable[color_blink_red]);
    term_goto(points_row, points_column);
    term_ansi("0000");
    term_ansi(ColorTable[color_off]);
}

// The correct answer is not shown here; the unnamed record is in the signature only to match
// MissText.
void test_miss(int tries, const QuestionRecord&) {
    if (tries < tries_per_question) {
        term_ansi(ColorTable[color_wrong]);
        term_ansi("That's Disgraceful, Try Again");
        return;
    }
    term_ansi(ColorTable[color_reveal]);
    term_goto(17, 7);
    // The six blanks after "You" are columns 40 to 45. "NEED" is written into them afterwards, at
    // 41 to 44, to get a color of its own.
    term_ansi("Incorrect for the LAST time!  You      to study!!");
    term_goto(17, 41);
    term_ansi(ColorTable[color_blink_red]);
    term_ansi("NEED");
    term_goto(points_row, points_column);
    term_ansi("0000");
    term_ansi(ColorTable[color_off]);
}

}  // namespace

void practice_room() {
    if (on(practice_done)) {
        practice_refusal();
        return;
    }
    show_intro_file("TAUNTING.RM");
    question_screen(Room::practice);

    QuestionRecord record;
    int judged = 0;
    const int file = open_next_question(record, judged);
    if (file < 0) return;
    // The points returned are dropped, so a right answer leaves player_points as it was.
    three_tries(record, judged, practice_verdict_column, practice_miss);
    question_close(file);
    term_goto(23, 20);
    term_press_enter();
    practice_done = 1;
}

void testing_room() {
    if (on(test_done)) {
        test_refusal();
        return;
    }
    show_intro_file("TESTING.RM");

    bool ending = false;
    // A question missed three times wins 0 and ends the test, but earlier winnings stay: 3000,
    // then 2000, then three misses add 5000. Three first-try answers add the most, 9000.
    for (int question = 0; question < questions_per_test && !ending; ++question) {
        question_screen(Room::test);
        QuestionRecord record;
        int judged = 0;
        const int file = open_next_question(record, judged);
        if (file < 0) return;
        const uint32_t points = three_tries(record, judged, test_verdict_column, test_miss);
        ending = points == 0;
        question_close(file);
        player_points += points;
    }
    bulletin_update();
    term_press_enter();
    test_done = 1;
}

namespace {

// game_reset in state_reset.cpp sets the same three values, so a changed start value has to go
// into both.
void rooms_reset() {
    practice_done = 0;
    test_done = 0;
    player_points = 0;
}

const pc::ResetEntry rooms_reset_entry{pc::ResetRank::door, rooms_reset};

}  // namespace
