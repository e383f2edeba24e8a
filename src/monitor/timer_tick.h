// Vector 08h: the caller's idle time, warning bells, the keyboard time-out
// and the carrier test, chained to the previous handler.
#pragma once

#include "pc/cpu.h"

void timer_tick(pc::Regs& r);
