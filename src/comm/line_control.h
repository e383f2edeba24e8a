// SPDX-License-Identifier: MIT
// Opening and closing the serial line with its interrupt, modem
// control, the drain, direct modem commands and the break handler.
#pragma once

#include <cstdint>

#include "pc/core/cpu.h"

// The port's vector as it was before com_open, which com_close puts back;
// and the break vector as it was before start-up hooked it.
extern pc::Handler saved_com_vector;
extern pc::Handler saved_break_vector;

void com_open(uint8_t port_number);
void com_close();
// Waits until all output has left, while it moves: sysop keys and the exit
// request do not end it, a lost carrier or cycles without progress do.
void com_drain();
// Waits, as the drain does, until the transmit queue has room for `bytes`:
// 1 when it has, 0 when the carrier went or the line took nothing for
// good (tx_stalled is then on).
uint16_t com_make_room(uint16_t bytes);
void com_dtr_off();
void com_dtr_on();
void com_uart_reset();
void com_send_command(const char* command);
void com_hangup();
void com_echo_direct(uint8_t byte);
// True when the caller's terminal shows what the caller types itself (a
// telnet client in line mode), so the door must not echo it back; asked of
// the machine's BIOS serial services.
bool com_caller_echoes();
void com_break_handler(pc::Regs& r);
