// Which UART carries the call: the drop file's COM port or the PORT option.
#pragma once

#include <cstdint>

#include "door/state.h"

extern Flag port_option_given;

// 1 = go on, 0 = usage error (already shown on the local screen).
uint16_t com_parse_port_option(const char* argument);
void com_select_port(uint8_t port_number);
void com_detect_fifo();
