// What the sysop reads after a call: lines on standard error.
#pragma once

namespace pc {

// Sets up the reports for a boot: the hook that, at program exit, prints
// what was held back while the local screen used standard error's terminal.
void report_boot();

// "quorvath: text" on standard error. While the local screen is drawn on
// that terminal, the line waits until the screen has given it back.
void report(const char* text);

}  // namespace pc
