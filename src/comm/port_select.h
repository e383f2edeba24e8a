// SPDX-License-Identifier: MIT
// Which UART carries the call: the drop file's COM port or the PORT option.
#pragma once

#include <cstdint>

#include "call/state.h"

extern Flag port_option_given;

// What a second command-line word says as a PORT option, read without
// touching any state: the one reading of the word, which also tells the
// machine where to place the UART the door will drive.
enum class PortWordKind { absent, valid, malformed };
struct PortWord {
    uint16_t base;
    uint8_t irq;  // 0 to 7
};
// `out` is filled only for a valid word. A null argument is absent.
PortWordKind com_read_port_word(const char* argument, PortWord& out);

// 1 = go on, 0 = usage error (already shown on the local screen).
uint16_t com_parse_port_option(const char* argument);
void com_select_port(uint8_t port_number);
void com_detect_fifo();
