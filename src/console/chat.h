// SPDX-License-Identifier: MIT
// The sysop's chat (F10): both sides type on a cleared screen and see each
// other's keys until the sysop presses ESC.
#pragma once

// Runs inside the key poll that read F10; the interrupted wait goes on
// afterwards. Nothing typed here reaches the game. The hot keys still work,
// and the chat ends early when the call must end.
void sysop_chat();
