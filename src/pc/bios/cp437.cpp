// SPDX-License-Identifier: MIT
#include "pc/bios/cp437.h"

namespace pc::cp437 {

namespace {

constexpr uint32_t ascii_first_printable = 0x20;
constexpr uint32_t ascii_last_printable = 0x7E;
constexpr uint8_t delete_byte = 0x7F;
constexpr uint8_t high_half = 0x80;

// UTF-8: the largest code point of one and of two bytes, and the tags.
constexpr uint32_t utf8_one_byte_max = 0x7F;
constexpr uint32_t utf8_two_byte_max = 0x7FF;
constexpr uint32_t utf8_lead2 = 0xC0, utf8_lead3 = 0xE0, utf8_continuation = 0x80;
constexpr uint32_t utf8_continuation_bits = 0x3F;
constexpr unsigned utf8_continuation_shift = 6;

// Well-formed UTF-8, byte by byte: the leads of two, three and four bytes,
// and the continuations allowed right after the leads that would otherwise
// start an overlong form, a surrogate or a code point beyond U+10FFFF.
constexpr uint8_t continuation_low = 0x80, continuation_high = 0xBF;
constexpr uint8_t lead2_first = 0xC2, lead2_last = 0xDF;
constexpr uint8_t lead3_first = 0xE0, lead3_last = 0xEF;
constexpr uint8_t lead4_first = 0xF0, lead4_last = 0xF4;
constexpr uint8_t lead2_bits = 0x1F, lead3_bits = 0x0F, lead4_bits = 0x07;
constexpr uint8_t lead3_no_overlong = 0xE0, after_e0_low = 0xA0;
constexpr uint8_t lead3_before_surrogates = 0xED, after_ed_high = 0x9F;
constexpr uint8_t lead4_no_overlong = 0xF0, after_f0_low = 0x90;
constexpr uint8_t lead4_last_plane = 0xF4, after_f4_high = 0x8F;

// The IBM glyphs of the control bytes 0x00-0x1F; 0x00 is a blank cell.
constexpr uint32_t control_glyphs[0x20] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0x00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 0x08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 0x10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 0x18
};

constexpr uint32_t house = 0x2302;  // the glyph of 0x7F

constexpr uint32_t high_glyphs[0x80] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// The lower-case letters and their capitals; 0 where the code page has no
// capital (it was made for the letters of a few languages).
struct CasePair {
    uint8_t lower, capital;
};
constexpr CasePair case_pairs[] = {
    {0x87, 0x80},  // ç Ç
    {0x81, 0x9A},  // ü Ü
    {0x82, 0x90},  // é É
    {0x83, 0},     // â
    {0x84, 0x8E},  // ä Ä
    {0x85, 0},     // à
    {0x86, 0x8F},  // å Å
    {0x88, 0},     // ê
    {0x89, 0},     // ë
    {0x8A, 0},     // è
    {0x8B, 0},     // ï
    {0x8C, 0},     // î
    {0x8D, 0},     // ì
    {0x91, 0x92},  // æ Æ
    {0x93, 0},     // ô
    {0x94, 0x99},  // ö Ö
    {0x95, 0},     // ò
    {0x96, 0},     // û
    {0x97, 0},     // ù
    {0x98, 0},     // ÿ
    {0xA0, 0},     // á
    {0xA1, 0},     // í
    {0xA2, 0},     // ó
    {0xA3, 0},     // ú
    {0xA4, 0xA5},  // ñ Ñ
    {0xE0, 0},     // α
    {0xE3, 0},     // π
    {0xE5, 0xE4},  // σ Σ
    {0xE7, 0},     // τ
    {0xEB, 0},     // δ
    {0xED, 0xE8},  // φ Φ
    {0xEE, 0},     // ε
};

const CasePair* case_pair(uint8_t byte) {
    for (const CasePair& p : case_pairs)
        if (p.lower == byte) return &p;
    return nullptr;
}

// The letters a caller types above 127: ç (80h) to Ü (9Ah), á (A0h) to
// Ñ (A5h); the signs ¢ £ ¥ ₧ ƒ lie between.
constexpr uint8_t typed_letters_first = 0x80, typed_letters_last = 0x9A;
constexpr uint8_t typed_letters2_first = 0xA0, typed_letters2_last = 0xA5;

}  // namespace

bool is_lower(uint8_t byte) { return (byte >= 'a' && byte <= 'z') || case_pair(byte) != nullptr; }

uint8_t to_upper(uint8_t byte) {
    if (byte >= 'a' && byte <= 'z') return static_cast<uint8_t>(byte - 'a' + 'A');
    const CasePair* p = case_pair(byte);
    return p && p->capital ? p->capital : byte;
}

bool is_typed_letter(uint8_t byte) {
    return (byte >= typed_letters_first && byte <= typed_letters_last) ||
           (byte >= typed_letters2_first && byte <= typed_letters2_last);
}

uint32_t to_unicode(uint8_t byte) {
    if (byte < ascii_first_printable) return control_glyphs[byte];
    if (byte == delete_byte) return house;
    if (byte >= high_half) return high_glyphs[byte - high_half];
    return byte;
}

size_t to_utf8(uint8_t byte, char* out) {
    const uint32_t cp = to_unicode(byte);
    if (cp <= utf8_one_byte_max) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp <= utf8_two_byte_max) {
        out[0] = static_cast<char>(utf8_lead2 | (cp >> 6));
        out[1] = static_cast<char>(utf8_continuation | (cp & utf8_continuation_bits));
        return 2;
    }
    // Every glyph of the code page lies below U+10000: three bytes at most.
    out[0] = static_cast<char>(utf8_lead3 | (cp >> 12));
    out[1] = static_cast<char>(utf8_continuation | ((cp >> 6) & utf8_continuation_bits));
    out[2] = static_cast<char>(utf8_continuation | (cp & utf8_continuation_bits));
    return 3;
}

bool from_unicode(uint32_t code_point, uint8_t& byte) {
    // Printable ASCII first, so a blank is 0x20 and not the blank of 0x00.
    if (code_point >= ascii_first_printable && code_point <= ascii_last_printable) {
        byte = static_cast<uint8_t>(code_point);
        return true;
    }
    for (int i = 0; i < 0x80; ++i) {
        if (high_glyphs[i] == code_point) {
            byte = static_cast<uint8_t>(high_half + i);
            return true;
        }
    }
    for (int i = 1; i < 0x20; ++i) {
        if (control_glyphs[i] == code_point) {
            byte = static_cast<uint8_t>(i);
            return true;
        }
    }
    if (code_point == house) {
        byte = delete_byte;
        return true;
    }
    return false;
}

Utf8Decoder::Step Utf8Decoder::feed(uint8_t byte, uint32_t& code_point) {
    if (need_ > 0) {
        if (byte < low_ || byte > high_) {
            need_ = 0;
            return Step::interrupted;
        }
        code_point_ = code_point_ << utf8_continuation_shift | (byte & utf8_continuation_bits);
        low_ = continuation_low;
        high_ = continuation_high;
        if (--need_ > 0) return Step::more;
        code_point = code_point_;
        return Step::done;
    }
    if (byte <= utf8_one_byte_max) {
        code_point = byte;
        return Step::done;
    }
    low_ = continuation_low;
    high_ = continuation_high;
    if (byte >= lead2_first && byte <= lead2_last) {
        code_point_ = byte & lead2_bits;
        need_ = 1;
    } else if (byte >= lead3_first && byte <= lead3_last) {
        code_point_ = byte & lead3_bits;
        need_ = 2;
        if (byte == lead3_no_overlong) low_ = after_e0_low;
        if (byte == lead3_before_surrogates) high_ = after_ed_high;
    } else if (byte >= lead4_first && byte <= lead4_last) {
        code_point_ = byte & lead4_bits;
        need_ = 3;
        if (byte == lead4_no_overlong) low_ = after_f0_low;
        if (byte == lead4_last_plane) high_ = after_f4_high;
    } else {
        return Step::invalid;  // a stray continuation, C0, C1 or F5 and above
    }
    return Step::more;
}

}  // namespace pc::cp437
