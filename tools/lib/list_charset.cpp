// SPDX-License-Identifier: MIT
#include "list_charset.h"

#include <cstdio>

#include "pc/bios/cp437.h"

namespace qfile {

namespace {

constexpr uint32_t ascii_max = 0x7F;
constexpr unsigned char first_printable = 0x20;
constexpr unsigned char delete_byte = 0x7F;

// UTF-8: the lead bytes of two, three and four byte sequences, the
// continuation bytes, and the code points a sequence of each length must
// reach (a smaller one is an overlong form, which no encoder writes).
constexpr unsigned char lead2_first = 0xC2, lead3_first = 0xE0, lead4_first = 0xF0, lead4_last = 0xF4;
constexpr unsigned char continuation_mask = 0xC0, continuation_tag = 0x80;
constexpr uint32_t continuation_bits = 0x3F;
constexpr uint32_t lead2_bits = 0x1F, lead3_bits = 0x0F, lead4_bits = 0x07;
constexpr uint32_t min_of_length[5] = {0, 0, 0x80, 0x800, 0x10000};
constexpr uint32_t surrogate_first = 0xD800, surrogate_last = 0xDFFF;
constexpr uint32_t unicode_max = 0x10FFFF;

// Decodes the sequence at `s`; returns its length, or 0 when the bytes
// there are not UTF-8.
size_t decode(const unsigned char* s, size_t n, uint32_t& cp) {
    const unsigned char lead = s[0];
    if (lead <= ascii_max) {
        cp = lead;
        return 1;
    }
    size_t len;
    if (lead >= lead2_first && lead < lead3_first) {
        len = 2;
        cp = lead & lead2_bits;
    } else if (lead >= lead3_first && lead < lead4_first) {
        len = 3;
        cp = lead & lead3_bits;
    } else if (lead >= lead4_first && lead <= lead4_last) {
        len = 4;
        cp = lead & lead4_bits;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & continuation_mask) != continuation_tag) return 0;
        cp = cp << 6 | (s[i] & continuation_bits);
    }
    if (cp < min_of_length[len] || cp > unicode_max || (cp >= surrogate_first && cp <= surrogate_last)) return 0;
    return len;
}

// Box drawing pairs up as UTF-8 now and then ("═╗" reads as U+037B), so
// only characters a list would hold count: Latin-1, the typographer's
// dashes and quotes, the euro, and whatever the code page itself shows.
constexpr uint32_t latin1_last = 0xFF;
constexpr uint32_t punctuation_first = 0x2000, punctuation_last = 0x206F;
constexpr uint32_t euro_sign = 0x20AC;

bool likely_text(uint32_t cp) {
    uint8_t byte = 0;
    return cp <= latin1_last || (cp >= punctuation_first && cp <= punctuation_last) || cp == euro_sign ||
           pc::cp437::from_unicode(cp, byte);
}

}  // namespace

bool utf8_line_to_cp437(const std::string& line, std::string& out, std::string& fault) {
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(line.data());
    char text[200];
    size_t column = 1;
    for (size_t i = 0; i < line.size(); ++column) {
        uint32_t cp = 0;
        const size_t len = decode(s + i, line.size() - i, cp);
        if (len == 0) {
            std::snprintf(text, sizeof text,
                          "column %zu: byte %02Xh is not UTF-8 (lists are read as UTF-8; "
                          "iconv -f CP437 -t UTF-8 converts a code page 437 list)",
                          column, s[i]);
            fault = text;
            return false;
        }
        const std::string shown = line.substr(i, len);
        i += len;
        if (cp <= ascii_max) {
            out += static_cast<char>(cp);
            continue;
        }
        uint8_t byte = 0;
        if (!pc::cp437::from_unicode(cp, byte)) {
            std::snprintf(text, sizeof text, "column %zu: '%s' (U+%04X) has no code page 437 character", column,
                          shown.c_str(), static_cast<unsigned>(cp));
            fault = text;
            return false;
        }
        if (byte < first_printable || byte == delete_byte) {
            std::snprintf(text, sizeof text,
                          "column %zu: '%s' (U+%04X) is code page 437 byte %02Xh, which a caller's terminal takes "
                          "as a control code",
                          column, shown.c_str(), static_cast<unsigned>(cp), byte);
            fault = text;
            return false;
        }
        out += static_cast<char>(byte);
    }
    return true;
}

bool find_utf8_run(const std::string& field, Utf8Run& run) {
    const auto* s = reinterpret_cast<const unsigned char*>(field.data());
    for (size_t i = 0; i < field.size(); ++i) {
        if (s[i] <= ascii_max) continue;
        uint32_t cp = 0;
        const size_t len = decode(s + i, field.size() - i, cp);
        if (len >= 2 && likely_text(cp)) {
            run = {i, len, cp};
            return true;
        }
    }
    return false;
}

bool is_lower_case(unsigned char c) { return pc::cp437::is_lower(c); }

// The door's own upper-casing: a lower-case letter it leaves as it is has
// no capital.
unsigned char to_capital(unsigned char c) {
    const unsigned char capital = pc::cp437::to_upper(c);
    return is_lower_case(c) && capital == c ? 0 : capital;
}

std::string cp437_glyph(unsigned char c) {
    char out[pc::cp437::max_utf8_bytes + 1] = {};
    pc::cp437::to_utf8(c, out);
    return out;
}

}  // namespace qfile
