// SPDX-License-Identifier: MIT
// branx.cfg: the board's and the sysop's names, read through DOS in text
// mode. Each name ends within its buffer, is empty or ends in the one
// blank that stands for its line end, and holds no line end itself; the
// board's name is the file's first line, as far as it goes.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "game/config.h"

namespace {

constexpr char file_name[] = "branx.cfg";
constexpr uint8_t byte_cr = 0x0D, byte_lf = 0x0A, byte_ctrl_z = 0x1A;

void check_name(const char* name, size_t size, const char* what) {
    using fuzz::check;
    check(fuzz::terminated(name, size, size - 1), what);
    const size_t n = std::strlen(name);
    check(n == 0 || name[n - 1] == ' ', "a name is empty or ends in its blank");
    check(!std::strchr(name, '\n'), "a name holds no line end");
}

// The first line as text mode reads it: carriage returns dropped, up to
// the line feed, a Ctrl-Z or a NUL.
std::string first_line(const uint8_t* data, size_t size) {
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == byte_lf || data[i] == byte_ctrl_z || data[i] == 0) break;
        if (data[i] != byte_cr) line += static_cast<char>(data[i]);
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::boot_node();
    fuzz::reset_door();
    static const uint8_t nothing = 0;
    fuzz::put_file(file_name, size ? data : &nothing, size);
    board_name[0] = sysop_name[0] = '\0';
    read_config();
    check_name(board_name, board_name_size, "board_name ends within 37");
    check_name(sysop_name, sysop_name_size, "sysop_name ends within 30");
    const size_t n = std::strlen(board_name);
    if (n > 0) {
        const std::string line = first_line(data, size);
        const std::string kept = line.substr(0, board_name_size - 2);
        fuzz::check(std::string(board_name, n - 1) == kept, "board_name is the first line, cut to 36");
    }
    return 0;
}
