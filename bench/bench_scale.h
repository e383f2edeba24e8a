// SPDX-License-Identifier: MIT
// The scale run: many doors on one door directory, each with its own caller,
// arriving in waves of callers who log in at once, idling at the menu
// together and then playing a testing room whose last answers all arrive
// at one moment.
#pragma once

#include <string>

namespace bench {

struct ScaleResult {
    int doors = 0;
    int at_menu = 0;            // callers that reached the menu
    int wave = 0;               // callers that log in at once
    double menu_after_s = 0;    // the slowest wave: last Enter to its last caller at the menu
    double pss_mean_mib = 0;    // proportional set size of a door at the menu
    double pss_max_mib = 0;
    double idle_s = 0;          // length of the idle window
    double idle_cpu_share = 0;  // all doors together, of one core
    double peak_rss_max_mib = 0;
    double peak_rss_median_mib = 0;
    int played = 0;  // callers whose testing room ran to the menu and out
    int saved = 0;   // results found right in qzuser.fil
    double saved_after_s = 0;  // the last answers to the last caller past the bulletin update
    int refused = 0;           // callers not past it when the bulletin lock's wait would end
    bool bulletin_right = false;  // index.hs holds the best ten results
    std::string problems;         // what went wrong, for the report
};

ScaleResult scale_run(int doors, double idle_s);

}  // namespace bench
