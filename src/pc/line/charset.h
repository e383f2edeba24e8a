// SPDX-License-Identifier: MIT
// A caller whose terminal speaks UTF-8 (`--charset=utf8`): every code page
// 437 byte the door sends leaves as its glyph in UTF-8, and the caller's
// UTF-8 comes back as code page 437, so the door, its columns and its files
// stay as they are. The bytes that drive the terminal pass untouched: NUL,
// BEL, BS, TAB, LF, FF, CR, XON, XOFF and ESC (and with it every ANSI
// sequence, which is ASCII). The other bytes below 32 and 7Fh are glyphs on
// the PC's screen, and leave as those glyphs (0x01 as a smiling face), so a
// UTF-8 terminal never takes them for controls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/bios/cp437.h"
#include "pc/line/line_filter.h"

namespace pc {

class Utf8Filter final : public ByteFilter {
public:
    void start() override { decoder_.reset(); }
    size_t encode(uint8_t byte, uint8_t* out) override;
    // ASCII comes in as it is, keys and control bytes alike. A character
    // beyond it becomes its byte of the code page's upper half; one without
    // a glyph there is dropped, and so is the glyph of a control byte (a
    // typed "‼" must not reach the door as XOFF). A broken sequence is
    // dropped and the byte that broke it read afresh.
    bool decode(uint8_t byte, uint64_t now_us, uint8_t& out) override;

private:
    cp437::Utf8Decoder decoder_;
};

}  // namespace pc
