// SPDX-License-Identifier: MIT
#include "pc/core/state_reset.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace pc {

namespace {

// The list is filled by the rooms' entries during static initialisation,
// in an order no one controls. A plain array and count are zero before any
// constructor runs, so an entry may add itself before or after this file's
// own initialisation. An entry is defined in the file whose globals it
// resets: a static library leaves out an object nobody references, but
// then its globals are left out with it, and nothing goes unreset.
constexpr int max_entries = 64;
constinit const ResetEntry* entries[max_entries] = {};
constinit int entry_count = 0;

}  // namespace

ResetEntry::ResetEntry(ResetRank r, void (*fn)()) : rank(r), reset(fn) {
    if (entry_count == max_entries) {
        std::fputs("pc: the reset list is full\n", stderr);
        std::abort();
    }
    entries[entry_count++] = this;
}

void state_reset() {
    for (ResetRank rank : {ResetRank::board, ResetRank::core, ResetRank::devices, ResetRank::door})
        for (int i = 0; i < entry_count; ++i)
            if (entries[i]->rank == rank) entries[i]->reset();
}

}  // namespace pc
