// SPDX-License-Identifier: MIT
// The caller's screen of the sim line, in a file of its own so that tests
// of the line alone do not need the ANSI interpreter.
#include <optional>

#include "pc/board/line_sim.h"
#include "pc/core/state_reset.h"

namespace pc::sim_line {

namespace {

std::optional<ScreenModel> screen;
uint32_t screen_generation = 0;
size_t fed = 0;

// The caller's screen as loaded; the next call's screen is made afresh.
void line_sim_screen_reset() {
    reload(screen);
    screen_generation = 0;
    fed = 0;
}

const ResetEntry line_sim_screen_reset_entry{ResetRank::board, line_sim_screen_reset};

}  // namespace

ScreenModel& caller_screen() {
    if (!screen || screen_generation != detail::generation()) {
        screen.emplace();
        screen_generation = detail::generation();
        fed = 0;
    }
    const std::string& bytes = caller_received();
    if (fed < bytes.size()) {
        screen->feed(bytes.data() + fed, bytes.size() - fed);
        fed = bytes.size();
    }
    return *screen;
}

}  // namespace pc::sim_line
