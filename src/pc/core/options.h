// The machine's command-line options, taken off before the door sees its
// own words.
#pragma once

#include <cstddef>

#include "pc/core/boot.h"

namespace pc {

constexpr const char* usage_text =
    "usage: quorvath [--line=SPEC] [--uart=16550a|16450|8250|16750] [--baud=N] "
    "[--console=auto|on|off] [--dir=DIR] DROPFILE [PORT:03F8:4]";

constexpr int max_door_words = 2;

struct CommandLine {
    MachineConfig config;
    const char* words[max_door_words] = {nullptr, nullptr};  // absent words are null
};

// Fills `out` from argv. Returns false with a message for an unknown or
// malformed option. Words past the door's two are ignored, as DOS does.
bool parse_command_line(int argc, char** argv, CommandLine& out, char* message, size_t n);

}  // namespace pc
