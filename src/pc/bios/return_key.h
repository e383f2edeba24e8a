// SPDX-License-Identifier: MIT
// A board or the door server asks for its caller back with SIGUSR1: the
// machine presses F8 on the sysop's keyboard, so the door ends the call in
// its orderly way with the sysop's farewell.
#pragma once

namespace pc::return_key {

// Installs the handler and unblocks SIGUSR1 (a server blocks it across
// exec, so a request that came before the door was ready waits for it).
void install();

}  // namespace pc::return_key
