// SPDX-License-Identifier: MIT
#include "door/hooks.h"

#include "comm/line_control.h"
#include "comm/serial.h"
#include "console/status_line.h"
#include "console/sysop_keys.h"
#include "monitor/time_keeping.h"
#include "monitor/timer_tick.h"
#include "pc/core/cpu.h"
#include "pc/core/services.h"
#include "screen/local_screen.h"
#include "terminal/input.h"

// Ties the lower-level waits to their handlers and swaps the door's interrupt handlers in and out.
// The callbacks are set first in door_init; the vectors are taken after com_open and returned
// after com_close, through saved vectors both functions share.
void door_hooks_connect() {
    serial_hooks.poll_keys = term_getkey;
    serial_hooks.time_check = time_check;
    term_hooks.local_key_read = local_key_read;
    term_hooks.local_last_key = local_last_key;
    term_hooks.time_check = time_check;
    term_hooks.status_refresh = status_refresh;
}

// A second call without an unhook between would save the door's own handlers as the old ones and
// lose the originals.
void door_vectors_hook() {
    {
        // Keeps a tick from arriving halfway through the swap.
        pc::InterruptsOff guard;
        saved_timer_vector = pc::get_vector(pc::vec_timer);
        pc::set_vector(pc::vec_timer, timer_tick);
    }
    saved_video_vector = pc::get_vector(pc::vec_video);
    pc::set_vector(pc::vec_video, video_hook);
    saved_dos_vector = pc::get_vector(pc::vec_dos);
    pc::set_vector(pc::vec_dos, dos_hook);
    saved_break_vector = pc::get_vector(pc::vec_break);
    pc::set_vector(pc::vec_break, com_break_handler);
}

// Needs an earlier door_vectors_hook, since the saved vectors are restored unchecked.
void door_vectors_unhook() {
    {
        pc::InterruptsOff guard;
        pc::set_vector(pc::vec_timer, saved_timer_vector);
    }
    pc::set_vector(pc::vec_video, saved_video_vector);
    pc::set_vector(pc::vec_dos, saved_dos_vector);
    pc::set_vector(pc::vec_break, saved_break_vector);
    pc::sti();
}
