// SPDX-License-Identifier: MIT
// The call's lines in the sysop's log (--log=FILE): one when it starts,
// one when it ends. The machine adds the time and, at the end, the exit code.
#pragma once

// At the end of door_init: node, caller, drop-file kind and line.
void door_log_start();
// After door_log_start, when the node's lock was not taken: another call
// holds it, or the lock file cannot be made in the drop file's directory.
void door_log_node_not_held();
// In door_exit, once the exit reason is settled: the reason and the
// minutes used.
void door_log_end();
