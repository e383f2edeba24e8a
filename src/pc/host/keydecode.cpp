// SPDX-License-Identifier: MIT
#include "pc/host/keydecode.h"

#include "pc/bios/cp437.h"
#include "pc/core/services.h"

namespace pc::keydecode {

namespace {

constexpr uint8_t esc_byte = 0x1B;
constexpr uint8_t ctrl_c_byte = 0x03;
constexpr uint8_t backspace_byte = 0x08;
constexpr uint8_t tab_byte = 0x09;
constexpr uint8_t line_feed = 0x0A;
constexpr uint8_t carriage_return = 0x0D;
constexpr uint8_t delete_byte = 0x7F;
constexpr uint8_t first_printable = 0x20;
constexpr uint8_t high_half = 0x80;

// UTF-8: lead bytes of two-, three- and four-byte characters (C0, C1 and
// F5-FF never lead), continuation bytes 10xxxxxx.
constexpr uint8_t lead2_first = 0xC2, lead2_last = 0xDF;
constexpr uint8_t lead3_first = 0xE0, lead3_last = 0xEF;
constexpr uint8_t lead4_first = 0xF0, lead4_last = 0xF4;
constexpr uint8_t lead2_bits = 0x1F, lead3_bits = 0x0F, lead4_bits = 0x07;
constexpr uint8_t continuation_mask = 0xC0, continuation_tag = 0x80, continuation_bits = 0x3F;
// The smallest code point that needs 1, 2 or 3 continuation bytes.
constexpr uint32_t shortest_form[4] = {0, 0x80, 0x800, 0x10000};

// CSI parameter, intermediate and final byte ranges.
constexpr uint8_t param_first = 0x30, param_last = 0x3F;
constexpr uint8_t intermediate_first = 0x20, intermediate_last = 0x2F;
constexpr uint8_t final_first = 0x40, final_last = 0x7E;

// A number past this in a "~" sequence names no key.
constexpr int max_param_value = 999;

constexpr uint16_t word(uint8_t scan_code, uint8_t ch) {
    return static_cast<uint16_t>(scan_code << 8 | ch);
}

// Scan codes of the keys that type 0x20-0x7E on a US keyboard, shifted or not.
constexpr uint8_t printable_scan[0x7F - 0x20] = {
    scan::space, scan::digit1, scan::apostrophe, scan::digit3,           //   ! " #
    scan::digit4, scan::digit5, scan::digit7, scan::apostrophe,          // $ % & '
    scan::digit9, scan::digit0, scan::digit8, scan::equals,              // ( ) * +
    scan::comma, scan::minus, scan::period, scan::slash,                 // , - . /
    scan::digit0, scan::digit1, scan::digit2, scan::digit3,              // 0 1 2 3
    scan::digit4, scan::digit5, scan::digit6, scan::digit7,              // 4 5 6 7
    scan::digit8, scan::digit9, scan::semicolon, scan::semicolon,        // 8 9 : ;
    scan::comma, scan::equals, scan::period, scan::slash,                // < = > ?
    scan::digit2, scan::a, scan::b, scan::c, scan::d, scan::e, scan::f,  // @ A-F
    scan::g, scan::h, scan::i, scan::j, scan::k, scan::l, scan::m,       // G-M
    scan::n, scan::o, scan::p, scan::q, scan::r, scan::s, scan::t,       // N-T
    scan::u, scan::v, scan::w, scan::x, scan::y, scan::z,                // U-Z
    scan::left_bracket, scan::backslash, scan::right_bracket,            // [ \ ]
    scan::digit6, scan::minus, scan::grave,                              // ^ _ `
    scan::a, scan::b, scan::c, scan::d, scan::e, scan::f, scan::g,       // a-g
    scan::h, scan::i, scan::j, scan::k, scan::l, scan::m, scan::n,       // h-n
    scan::o, scan::p, scan::q, scan::r, scan::s, scan::t, scan::u,       // o-u
    scan::v, scan::w, scan::x, scan::y, scan::z,                         // v-z
    scan::left_bracket, scan::backslash, scan::right_bracket,            // { | }
    scan::grave,                                                         // ~
};

uint8_t letter_scan(uint8_t letter) {  // 'a'-'z' or 'A'-'Z'
    return printable_scan[(letter | 0x20) - first_printable];
}

bool is_letter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

int emit(Event* out, uint16_t key_word) {
    if (key_word == 0) return 0;
    out[0] = {EventKind::key, key_word};
    return 1;
}

// Keys sent as ESC [ n ~ (also with rxvt's $ ^ @ finals for Shift, Ctrl
// and both). F11 and F12 are left out: int 16h function 00h never returns
// those keys of the enhanced keyboard.
uint16_t tilde_key(int n) {
    switch (n) {
    case 1: return key::home;       // VT220 Find, Home on the Linux console
    case 2: return key::insert;
    case 3: return key::del;
    case 4: return key::end;        // VT220 Select, End on the Linux console
    case 5: return key::page_up;
    case 6: return key::page_down;
    case 7: return key::home;       // rxvt
    case 8: return key::end;        // rxvt
    case 11: return key::f1;
    case 12: return key::f2;
    case 13: return key::f3;
    case 14: return key::f4;
    case 15: return key::f5;
    case 17: return key::f6;
    case 18: return key::f7;
    case 19: return key::f8;
    case 20: return key::f9;
    case 21: return key::f10;
    default: return 0;
    }
}

// Finals shared by CSI and SS3: cursor keys, Home/End and F1-F4.
uint16_t cursor_or_pf_key(uint8_t final_byte) {
    switch (final_byte) {
    case 'A': return key::up;
    case 'B': return key::down;
    case 'C': return key::right;
    case 'D': return key::left;
    case 'H': return key::home;
    case 'F': return key::end;
    case 'P': return key::f1;
    case 'Q': return key::f2;
    case 'R': return key::f3;
    case 'S': return key::f4;
    default: return 0;
    }
}

// The keypad in application mode (ESC O p .. ESC O y and its operators)
// types what it types with NumLock on.
uint8_t keypad_char(uint8_t final_byte) {
    if (final_byte >= 'p' && final_byte <= 'y') return static_cast<uint8_t>('0' + (final_byte - 'p'));
    switch (final_byte) {
    case 'j': return '*';
    case 'k': return '+';
    case 'l': return ',';
    case 'm': return '-';
    case 'n': return '.';
    case 'o': return '/';
    case 'X': return '=';
    default: return 0;
    }
}

}  // namespace

uint16_t ascii_key_word(uint8_t ch) {
    if (ch >= first_printable && ch < delete_byte) return word(printable_scan[ch - first_printable], ch);
    switch (ch) {
    case 0x00: return word(scan::digit2, 0);          // Ctrl-@ (Ctrl-2)
    case backspace_byte: return key::backspace;
    case tab_byte: return key::tab;
    case line_feed: return key::enter;
    case carriage_return: return key::enter;
    case esc_byte: return key::esc;
    case 0x1C: return word(scan::backslash, ch);      // Ctrl-backslash
    case 0x1D: return word(scan::right_bracket, ch);  // Ctrl-]
    case 0x1E: return word(scan::digit6, ch);         // Ctrl-^ (Ctrl-6)
    case 0x1F: return word(scan::minus, ch);          // Ctrl-_ (Ctrl--)
    case delete_byte: return key::backspace;
    default: break;
    }
    if (ch < first_printable) return word(letter_scan(static_cast<uint8_t>('a' + ch - 1)), ch);  // Ctrl-A .. Ctrl-Z
    return 0;
}

void Decoder::reset() {
    state_ = State::ground;
    since_us_ = 0;
    param_len_ = 0;
    params_overflow_ = false;
    private_marker_ = false;
    intermediate_ = false;
    code_point_ = 0;
    utf8_left_ = 0;
    utf8_extra_ = 0;
}

bool Decoder::waiting_for_time() const {
    return state_ == State::esc || (state_ == State::ss3 && param_len_ == 0 && !params_overflow_);
}

uint64_t Decoder::deadline_us() const {
    return waiting_for_time() ? since_us_ + lone_esc_timeout_us : no_event;
}

int Decoder::timed_out(Event* out) {
    const bool alt_o = state_ == State::ss3;
    state_ = State::ground;
    return emit(out, alt_o ? word(scan::o, 0) : key::esc);
}

int Decoder::expire(uint64_t now_us, Event* out) {
    if (!waiting_for_time() || now_us < since_us_ + lone_esc_timeout_us) return 0;
    return timed_out(out);
}

int Decoder::feed(uint8_t byte, uint64_t now_us, Event* out) {
    now_us_ = now_us;
    int n = 0;
    if (waiting_for_time() && now_us >= since_us_ + lone_esc_timeout_us) n = timed_out(out);
    switch (state_) {
    case State::ground: return n + ground(byte, out + n);
    case State::esc: return n + escape(byte, out + n);
    case State::csi: return n + csi(byte, out + n);
    case State::csi_linux: return n + csi_linux(byte, out + n);
    case State::ss3: return n + ss3(byte, out + n);
    case State::utf8: return n + utf8(byte, out + n);
    }
    return n;
}

int Decoder::ground(uint8_t byte, Event* out) {
    switch (byte) {
    case esc_byte:
        state_ = State::esc;
        since_us_ = now_us_;
        return 0;
    case ctrl_c_byte:
        out[0] = {EventKind::break_key, key::ctrl_c};
        return 1;
    default:
        break;
    }
    if (byte < high_half) return emit(out, ascii_key_word(byte));
    if (byte >= lead2_first && byte <= lead2_last) {
        code_point_ = byte & lead2_bits;
        utf8_left_ = 1;
    } else if (byte >= lead3_first && byte <= lead3_last) {
        code_point_ = byte & lead3_bits;
        utf8_left_ = 2;
    } else if (byte >= lead4_first && byte <= lead4_last) {
        code_point_ = byte & lead4_bits;
        utf8_left_ = 3;
    } else {
        return 0;  // a stray continuation byte or one that never leads
    }
    utf8_extra_ = utf8_left_;
    state_ = State::utf8;
    return 0;
}

int Decoder::utf8(uint8_t byte, Event* out) {
    if ((byte & continuation_mask) != continuation_tag) {  // the character broke off: drop it
        state_ = State::ground;
        return ground(byte, out);
    }
    code_point_ = code_point_ << 6 | (byte & continuation_bits);
    if (--utf8_left_ > 0) return 0;
    state_ = State::ground;
    if (code_point_ < shortest_form[utf8_extra_]) return 0;  // an overlong form
    uint8_t ch = 0;
    // Only the glyphs of 0x80-0xFF: typed as a character they arrive as on a
    // PC typed with Alt and the keypad (scan code 0). The glyphs of control
    // bytes would act as control keys (Ctrl-K aborts a display), so they go.
    if (!cp437::from_unicode(code_point_, ch) || ch < high_half) return 0;
    return emit(out, word(0, ch));
}

int Decoder::escape(uint8_t byte, Event* out) {
    param_len_ = 0;
    params_overflow_ = false;
    private_marker_ = false;
    intermediate_ = false;
    if (byte == '[') {
        state_ = State::csi;
        return 0;
    }
    if (byte == 'O') {  // SS3, or Alt-Shift-O when nothing follows in time
        state_ = State::ss3;
        since_us_ = now_us_;
        return 0;
    }
    if (byte < first_printable || byte >= delete_byte) {
        // Esc, then a key of its own (another ESC starts a new wait).
        int n = emit(out, key::esc);
        state_ = State::ground;
        return n + ground(byte, out + n);
    }
    state_ = State::ground;
    if (is_letter(byte)) return emit(out, word(letter_scan(byte), 0));  // Alt-letter
    if (byte >= '1' && byte <= '9') return emit(out, word(static_cast<uint8_t>(scan::alt_digit1 + (byte - '1')), 0));
    switch (byte) {
    case '0': return emit(out, word(scan::alt_digit0, 0));
    case '-': return emit(out, word(scan::alt_minus, 0));
    case '=': return emit(out, word(scan::alt_equals, 0));
    default: return 0;  // Alt with a key the PC's BIOS gives no code for
    }
}

int Decoder::first_param() const {
    int value = 0;
    for (size_t i = 0; i < param_len_; ++i) {
        const char c = params_[i];
        if (c == ';' || c == ':') break;
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        if (value > max_param_value) return 0;
    }
    return value;
}

int Decoder::csi(uint8_t byte, Event* out) {
    if (byte == esc_byte) {  // a new sequence cuts this one off
        state_ = State::esc;
        since_us_ = now_us_;
        return 0;
    }
    if (byte < first_printable || byte >= delete_byte) {
        state_ = State::ground;
        return ground(byte, out);
    }
    const bool first = param_len_ == 0 && !params_overflow_ && !private_marker_ && !intermediate_;
    if (byte == '[' && first) {  // Linux console: ESC [ [ A .. E
        state_ = State::csi_linux;
        return 0;
    }
    if (byte >= param_first && byte <= param_last) {
        if (byte == '<' || byte == '=' || byte == '>' || byte == '?') {
            private_marker_ = true;
        } else if (param_len_ < max_params) {
            params_[param_len_++] = static_cast<char>(byte);
        } else {
            params_overflow_ = true;
        }
        return 0;
    }
    // rxvt ends Shift-modified keys with '$', elsewhere an intermediate byte.
    const bool rxvt_shift = byte == '$' && param_len_ > 0 && !private_marker_ && !intermediate_;
    if (byte >= intermediate_first && byte <= intermediate_last && !rxvt_shift) {
        intermediate_ = true;
        return 0;
    }
    state_ = State::ground;
    if (private_marker_ || intermediate_ || params_overflow_) return 0;  // a report, not a key
    switch (byte) {
    case '~':  // VT220 keys, ESC [ n ~ (modifiers after a ;)
    case '$':  // rxvt: with Shift
    case '^':  // rxvt: with Ctrl
    case '@':  // rxvt: with Ctrl and Shift
        return emit(out, tilde_key(first_param()));
    case 'Z':  // back tab
        return emit(out, key::shift_tab);
    default:
        return emit(out, cursor_or_pf_key(byte));
    }
}

int Decoder::csi_linux(uint8_t byte, Event* out) {
    if (byte == esc_byte) {
        state_ = State::esc;
        since_us_ = now_us_;
        return 0;
    }
    state_ = State::ground;
    if (byte < first_printable || byte >= delete_byte) return ground(byte, out);
    switch (byte) {
    case 'A': return emit(out, key::f1);
    case 'B': return emit(out, key::f2);
    case 'C': return emit(out, key::f3);
    case 'D': return emit(out, key::f4);
    case 'E': return emit(out, key::f5);
    default: return 0;
    }
}

int Decoder::ss3(uint8_t byte, Event* out) {
    const bool bare = param_len_ == 0 && !params_overflow_;
    if (byte == esc_byte || byte < first_printable || byte >= delete_byte) {
        // ESC O and then another key: that was Alt-Shift-O.
        int n = bare ? emit(out, word(scan::o, 0)) : 0;
        state_ = State::ground;
        return n + ground(byte, out + n);
    }
    if (byte >= param_first && byte <= param_last) {  // old xterm: ESC O 5 P
        if (param_len_ < max_params) {
            params_[param_len_++] = static_cast<char>(byte);
        } else {
            params_overflow_ = true;
        }
        return 0;
    }
    state_ = State::ground;
    if (byte < final_first || byte > final_last || params_overflow_) return 0;
    if (byte == 'M') return emit(out, key::enter);  // keypad Enter
    const uint8_t keypad = keypad_char(byte);
    if (keypad) return emit(out, ascii_key_word(keypad));
    return emit(out, cursor_or_pf_key(byte));
}

}  // namespace pc::keydecode
