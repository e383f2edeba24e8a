// One reset for every global of the machine and the door: each room keeps
// a reset of its own globals next to them and adds it to this list, and
// boot and every test fixture call state_reset(), so a new global needs
// no edit here, only its room's reset.
#pragma once

namespace pc {

// The order the list runs in: the machine's core first, then the devices
// on it, then the door above them. Within a rank the resets touch only
// their own room's globals, so their order is free.
enum class ResetRank { core, devices, door };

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

}  // namespace pc
