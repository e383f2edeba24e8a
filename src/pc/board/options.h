// SPDX-License-Identifier: MIT
// The machine's command-line options, taken off before the door sees its
// own words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/board/boot.h"

namespace pc {

constexpr const char* usage_text =
    "usage: quorvath [--line=LINE] [--telnet] [--charset=cp437|utf8] [--uart=16550a|16450|8250|16750] "
    "[--baud=N] [--console=auto|on|off] [--dir=DIR] [--log=FILE] [--ansi=auto|on|off] "
    "[--player-name=real|alias] [--] DROPFILE [PORT:03F8:4]\n"
    "       quorvath -h|--help | -V|--version\n"
    "       quorvath serve --listen=ADDRESS --dir=DIR [...]  (quorvath serve --help)";

// --help: the usage, every option and the line kinds.
constexpr const char* help_text =
    "\n"
    "A trivia door for one caller: the board runs it with the drop file it wrote.\n"
    "\n"
    "  DROPFILE          PCBOARD.SYS, CALLINFO.BBS, DORINFOx.DEF, GENERIC.SYS,\n"
    "                    DOOR32.SYS, or any other name, read as DOOR.SYS\n"
    "  PORT:03F8:4       a non-standard UART: base address (hex) and IRQ (0-7)\n"
    "  --line=LINE       the caller's line:\n"
    "                      stdio             standard input and output\n"
    "                      fd:N              a connected descriptor from the board\n"
    "                      tcp:HOST:PORT     connect to HOST:PORT\n"
    "                      listen:HOST:PORT  wait there for one caller (telnet)\n"
    "                      tty:/dev/ttyS0    a serial port with its modem lines\n"
    "                      sim               a simulated caller, for tests\n"
    "                    A drop file that names no usable port puts the caller\n"
    "                    on this line; a DOOR32.SYS names its own descriptor.\n"
    "  --telnet          the line is a raw telnet socket: the door speaks telnet\n"
    "  --charset=SET     cp437 (default) or utf8: the caller's terminal's characters\n"
    "  --uart=MODEL      16550a (default), 16450, 8250 or 16750\n"
    "  --baud=N          pace the line at N bps, as a wire would\n"
    "  --console=MODE    the local screen on this terminal: auto (default), on, off\n"
    "  --dir=DIR         the node directory (default: the current one)\n"
    "  --log=FILE        append a line when a call starts and when it ends, and\n"
    "                    one for every start that failed\n"
    "  --ansi=MODE       the caller's ANSI: auto (default: as the drop file\n"
    "                    says), on, or off\n"
    "  --player-name=N   the name that keys the player and is shown: real or\n"
    "                    alias (default: DOOR32.SYS's alias, the real name\n"
    "                    elsewhere); an empty alias gives the real name\n"
    "  -h, --help        this text\n"
    "  -V, --version     the version\n"
    "\n"
    "An option's value follows an '=' or comes as the next word (--line stdio).\n"
    "Options may stand anywhere; '--' ends them, so a DROPFILE starting with '-'\n"
    "goes after it.\n"
    "\n"
    "Exit codes: 0 after a call, 1 when the door cannot start or the call\n"
    "ended at a menu prompt, 2 for a command line it does not understand.\n";

constexpr int max_door_words = 2;

// The door's own options, which the machine reads and main hands to the
// door before it starts.
enum class AnsiPreset : uint8_t { from_drop_file, on, off };
enum class PlayerName : uint8_t { drop_file_default, real, alias };
struct DoorOptions {
    AnsiPreset ansi = AnsiPreset::from_drop_file;
    PlayerName player_name = PlayerName::drop_file_default;
};
constexpr int usage_exit_code = 2;  // a command line the program does not understand

struct CommandLine {
    MachineConfig config;
    DoorOptions door;
    const char* words[max_door_words] = {nullptr, nullptr};  // absent words are null
    bool help = false;     // -h, --help: print the usage and help_text, nothing else
    bool version = false;  // -V, --version
};

// The program's version, as `--version` prints it.
const char* version_text();

// Fills `out` from argv with getopt_long, which may reorder argv's
// pointers. Returns false with a message for an unknown or malformed
// option; the options after it are still read, so a --log given later
// records the failure. --help or --version ends the read. Words past the
// door's two are ignored, as DOS does.
bool parse_command_line(int argc, char** argv, CommandLine& out, char* message, size_t n);

}  // namespace pc
