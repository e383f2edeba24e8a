// The sysop's terminal: shows the 80 x 25 cells in UTF-8 with their colours,
// repainting only what changed, and turns its keys into BIOS key words.
#pragma once

#include <cstddef>

namespace pc::host {

enum class ConsoleMode { automatic, on, off };

// Decides whether the local screen is shown: `on` always (when stdin and
// stdout are a terminal), `automatic` when they are a terminal that is not
// the caller's line. A terminal smaller than 80 x 25 gets a message in
// `message` and no console. Returns true when the console is running.
bool start(ConsoleMode mode, bool line_uses_stdio, char* message, size_t n);

// Puts the terminal back exactly as it was. Safe to call more than once.
void stop();

bool active();

}  // namespace pc::host
