// SPDX-License-Identifier: MIT
// What start-up hooks into the rooms below it and into the machine: the
// waits' callbacks (the key poll, the sysop's keyboard, the clock check,
// the status refresh) and the vectors of the timer tick, the video and DOS
// hooks and the break handler.
#pragma once

// Sets every callback of the lower rooms to its handler above them.
void door_hooks_connect();

// After com_open: the timer tick, then the video, DOS and break vectors.
// Also in local mode and without a port: the local screen, the time
// keeping and the break key work in every call.
void door_vectors_hook();
// After com_close: each of them put back, then interrupts on.
void door_vectors_unhook();
