// SPDX-License-Identifier: MIT
// The lock that makes a node one call's: "quorvath.lck" in the node's
// directory (the drop file's), with two one-byte OFD locks. The door holds
// the call byte for its whole call; a server holds the claim byte from
// choosing the node until its door has ended, so two servers never choose
// the same node and a server never chooses a node whose door still runs.
// The kernel drops both when their holder dies.
#pragma once

#include <cstddef>

namespace pc {

constexpr const char* node_lock_name = "quorvath.lck";
constexpr int node_lock_claim_byte = 0;
constexpr int node_lock_call_byte = 1;

// Opens (creating) the lock file in the directory `dir_fd`; a link or FIFO
// there is refused. -1 with errno set.
int node_lock_open(int dir_fd);

// Takes the write lock on `byte` without waiting; false when another open
// of the file holds it (errno EAGAIN) or the lock failed.
bool node_lock_try(int fd, int byte);

// True when nobody holds `byte`, without taking it.
bool node_lock_free(int fd, int byte);

// The door's side: holds the call byte of the node whose drop file is at
// `drop_file` (a DOS name) until the program ends. False when another call
// holds it or the lock file cannot be opened.
bool node_lock_hold(const char* drop_file);

// The door's note in the lock file it holds (the caller's name once it is
// known), for the server that started it to log when the call ends.
// Nothing when no lock is held.
void node_lock_note(const char* text);

// Reads that note through any open of the lock file; returns its length.
size_t node_lock_read_note(int fd, char* out, size_t n);

}  // namespace pc
