// SPDX-License-Identifier: MIT
// The program's entry routine: the game's defaults, door start-up, the
// configuration, the opening screen, the log-in, the series choice, the
// main menu, and door exit with the exit code the board reads.
#include "game/flow.h"

#include <cstring>

#include "door/startup.h"
#include "call/state.h"
#include "game/config.h"
#include "game/menu.h"
#include "game/player.h"
#include "game/series.h"
#include "pc/core/machine.h"
#include "terminal/file_display.h"
#include "terminal/input.h"
#include "terminal/output.h"
#include "pc/core/state_reset.h"

uint8_t saved_page_length = default_page_length;

namespace {

constexpr uint8_t game_exit_color = 15;  // white
constexpr int exit_code_normal = 0;
constexpr int color_attributes_off = 0;  // ColorTable entry 0

constexpr char default_series_name[] = "RADIO Series";
constexpr char default_series_file[] = "BRANX.DAT";
constexpr char opening_screen_plain[] = "BRANX.OP";
constexpr char opening_screen_ansi[] = "BRANX.OPG";

constexpr char farewell_lead[] = "Returning to ";
constexpr char farewell_tail[] = "....";
static_assert(sizeof farewell_lead - 1 + board_name_size - 1 + sizeof farewell_tail - 1 < normal_exit_text_size,
              "the normal farewell holds the longest board name");

static_assert(sizeof default_series_name <= series_text_size && sizeof default_series_file <= series_text_size);

// "Returning to ", the board's name as branx.cfg gave it (with its
// trailing blank), "....". No line end follows.
void build_normal_exit_text() {
    std::strcpy(normal_exit_text, farewell_lead);
    std::strcat(normal_exit_text, board_name);
    std::strcat(normal_exit_text, farewell_tail);
}

void opening_screen() {
    term_cls();
    if (!on(ansi_enabled)) {
        term_show_file(opening_screen_plain);  // pauses as the caller's page length says
        term_newline();
        term_press_enter();
        ansi_notice();  // returns with ANSI on, or ends the call
        return;
    }
    // An ANSI screen counts its escapes as lines: show it without pauses.
    page_length = 0;
    term_show_file(opening_screen_ansi);
    page_length = saved_page_length;
    term_press_enter();
}

}  // namespace

void game_main(const char* drop_file, const char* port_word) {
    hangup_on_carrier_loss = 1;
    std::strcpy(current_series.display_name, default_series_name);
    std::strcpy(current_series.file_name, default_series_file);
    exit_color = game_exit_color;

    door_init(drop_file, port_word);
    saved_page_length = page_length;

    read_config();
    build_normal_exit_text();

    // From here on every activity returns at once when the call must end;
    // series selection and the main menu test exit_requested first.
    opening_screen();

    term_ansi(ColorTable[color_attributes_off]);
    player_login();
    term_ansi(ColorTable[color_attributes_off]);

    select_series();
    main_menu();

    door_exit();
    pc::program_exit(exit_code_normal);
}

namespace {

void flow_reset() { saved_page_length = default_page_length; }

const pc::ResetEntry flow_reset_entry{pc::ResetRank::door, flow_reset};

}  // namespace
