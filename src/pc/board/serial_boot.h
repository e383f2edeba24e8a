// SPDX-License-Identifier: MIT
// The serial side of boot: a UART at every standard base (and at a PORT
// option's base when the door asks), and the line the cable reaches.
#pragma once

#include <cstddef>

#include "pc/board/machine_config.h"

namespace pc {

bool serial_boot(const MachineConfig& config, char* message, size_t n);

// True when the line is the process's own standard input and output, so
// the local screen must not use them.
bool serial_line_uses_stdio();

// True when a line is on the cable: one given at boot, or one attached since.
bool serial_line_attached();

// What the cable reaches, as the command line names it ("fd:5", "stdio"),
// or null when nothing is attached.
const char* serial_line_name();

// True when fd is an open descriptor of this process.
bool serial_descriptor_open(int fd);

// True when standard error is the line `line` names ("stdio", "fd:N"): a
// board or inetd put the caller there, so the sysop's lines must not go.
bool serial_line_is_stderr(const char* line);

// Puts a descriptor the board handed over on the cable, as a line "fd:N"
// at boot would; the UART the door opens carries it. False with a message
// when it cannot carry a call (not open, the sysop's terminal, not open
// for reading and writing), or when a line is attached already. When the
// descriptor is standard error's, reports keep off standard error.
bool serial_attach_descriptor(int fd, char* message, size_t n);

}  // namespace pc
