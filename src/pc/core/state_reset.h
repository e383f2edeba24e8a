// SPDX-License-Identifier: MIT
// One reset for every global of the machine and the door: each room keeps
// a reset of its own globals next to them and adds it to this list, and
// boot and every test fixture call state_reset(), so a new global needs
// no edit here, only its room's reset.
#pragma once

#include <cstring>
#include <memory>

namespace pc {

// The order the list runs in: the board's wiring first, which lets the line
// it attached push out its last bytes and go while the UARTs and the line
// still work; then the machine's core, the devices on it, and the door
// above them. Within a rank the resets touch only their own room's globals,
// so their order is free.
enum class ResetRank { board, core, devices, door };

// A room's reset, added to the list when the room's object is
// initialised. Defined at namespace scope in the file that owns the
// globals it resets:
//   const pc::ResetEntry serial_reset_entry{pc::ResetRank::door, com_reset_state};
// (the reset test knows an entry by its name ending in _reset_entry).
struct ResetEntry {
    ResetEntry(ResetRank rank, void (*reset)());
    ResetRank rank;
    void (*reset)();
};

// Every global of every room linked into the program back to the value
// the program is loaded with, rank by rank. Leaves the machine with no
// devices, no ports and no clock: boot and the fixtures plug in what they
// need afterwards.
void state_reset();

// One global object back to its bytes as loaded: all zero, padding too,
// then its members' initial values (built from `args`, as the global's own
// definition builds it). Assigning a fresh T{} would copy the
// padding of a temporary, and a class that cannot be assigned (a UART) is
// built again in place. For an object that holds nothing to let go of (no
// heap memory, no open descriptor; a room lets go of those first): its
// destructor is not run, so bytes a call left in any state do no harm.
template <class T, class... Args>
void reload(T& global, Args&... args) {
    std::memset(static_cast<void*>(&global), 0, sizeof global);
    std::construct_at(&global, args...);
}

}  // namespace pc
