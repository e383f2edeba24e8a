// SPDX-License-Identifier: MIT
// The sysop's DOS shell (F5): the command interpreter named by COMSPEC runs
// on the whole screen while the call waits, then the status line comes back.
#pragma once

// Runs inside the key poll that read F5; the interrupted wait goes on
// afterwards. The serial interrupt routine, the timer tick (its supervision
// suspended) and the video and DOS hooks stay installed throughout.
void sysop_shell();
