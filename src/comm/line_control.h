// Opening and closing the serial line with every interrupt hook, modem
// control, the drain, direct modem commands and the break handler.
#pragma once

#include <cstdint>

#include "pc/core/cpu.h"

// The vectors as they were before com_open; the door's hooks chain to them
// and com_close puts them back.
extern pc::Handler saved_com_vector;
extern pc::Handler saved_timer_vector;
extern pc::Handler saved_video_vector;
extern pc::Handler saved_dos_vector;
extern pc::Handler saved_break_vector;

void com_open(uint8_t port_number);
void com_close();
void com_drain();
void com_dtr_off();
void com_dtr_on();
void com_uart_reset();
void com_send_command(const char* command);
void com_hangup();
void com_echo_direct(uint8_t byte);
void com_break_handler(pc::Regs& r);
