// SPDX-License-Identifier: MIT
// Cutting a text drop file into lines and walking its layout. Pure
// functions over a byte buffer: no file, no clock, no screen.
//
// Boards on other systems write these files with LF-only line ends (or a
// mix, or CR CR LF after a second conversion), with COMn lacking its
// colon, with a Ctrl-Z at the end, or with huge minute counts. So every LF
// ends a line (the CRs before it are part of the line end), every form
// reads only its own line and the next field always starts on the next
// line, text fields keep no control byte (it would move the status line's
// columns and reach qzuser.fil), and numbers saturate instead of wrapping.
// A DOS file with CR LF line ends and lines of the expected widths reads
// exactly as the board meant it.
#include <cstring>

#include "door/dropfile_text.h"
#include "door/startup.h"

namespace {

constexpr uint8_t byte_lf = 0x0A;
constexpr uint8_t byte_cr = 0x0D;
constexpr uint8_t byte_ctrl_z = 0x1A;  // end of a DOS text
constexpr uint8_t first_printable = 0x20;  // the blank; below it, control bytes

// Wide enough for any width a layout uses; larger values saturate anyway.
constexpr int32_t number_limit = 1000000;

constexpr int full_name_chars = 25;
constexpr int first_name_chars = 14;  // taken from the full name
constexpr int dorinfo_first_name_chars = 15;
constexpr int city_chars = 24;
constexpr int speed_chars = 5;
constexpr int security_chars = 5;
constexpr int node_chars = 2;
constexpr int node_digits = 5;
constexpr int minutes_digits = 5;
constexpr int user_record_digits = 5;
constexpr int page_length_digits = 3;
constexpr int dorinfo_graphics_digits = 1;

constexpr int comm_type_digits = 5;
constexpr int comm_handle_digits = 10;
constexpr int16_t comm_type_local = 0;

constexpr char local_speed[] = "Local";

// DOOR32.SYS line 10 as a word: the emulations that draw with ANSI.
constexpr const char* ansi_emulation_words[] = {"ANSI", "AVATAR", "RIP"};
constexpr int ansi_emulation_first = 1;
constexpr int ansi_emulation_last = 4;

// The lines of the text, handed out in layout order.
class LineWalk {
public:
    explicit LineWalk(const DropfileLines& lines) : lines_(lines) {}
    // The next line, or null past the end of the file.
    const LineSpan* take() {
        const int index = next_++;
        return index < lines_.count ? &lines_.line[index] : nullptr;
    }
    void skip(int n = 1) { next_ += n; }
    // Moves on so that the next line taken is `number` (1-based).
    void to_line(int number) {
        if (next_ < number - 1) next_ = number - 1;
    }

private:
    const DropfileLines& lines_;
    int next_ = 0;
};

bool is_atoi_space(uint8_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');  // blank, TAB, LF, VT, FF, CR
}

// A name line: full_name and the first name taken from it.
void take_full_name(const LineSpan* line) {
    if (!line) return;
    form_text(line, full_name_chars, caller.full_name);
    first_name_from(caller.full_name, caller.first_name);
}

// The name that keys the player where the file gives a real name and an
// alias: the one --player-name chooses, else the file's own default. An
// empty alias gives the real name.
void take_player_name(const LineSpan* real_name, const LineSpan* alias, bool alias_by_default) {
    const pc::PlayerName chosen = door_options.player_name;
    const bool by_alias = chosen == pc::PlayerName::alias ||
                          (chosen == pc::PlayerName::drop_file_default && alias_by_default);
    if (by_alias) form_text(alias, full_name_chars, caller.full_name);
    if (!by_alias || !caller.full_name[0]) form_text(real_name, full_name_chars, caller.full_name);
    first_name_from(caller.full_name, caller.first_name);
}

// A node line: the text field and the whole number beside it.
void take_node(const LineSpan* line) {
    if (!line) return;
    form_text(line, node_chars, caller.node);
    int i = 0;
    while (i < line->length && line->text[i] == ' ') ++i;
    if (i < line->length && line->text[i] >= '0' && line->text[i] <= '9') caller.node_number = form_number(line, node_digits);
}

void set_text(char* field, const char* text) { std::strcpy(field, text); }

// CALLINFO.BBS line 2. Codes outside 0 to 5 name no speed the door knows:
// the speed stays empty, which keeps the serial line in use.
void callinfo_speed(const LineSpan* line) {
    static const char* const speed_by_code[] = {"2400", "300", "1200", "9600", "19200", local_speed};
    const int code = form_char(line, 0);
    if (code >= '0' && code <= '5') set_text(caller.connect_speed, speed_by_code[code - '0']);
}

// A port line without a digit names no port.
void take_port(const LineSpan* line) {
    const int port = form_port(line);
    if (port >= 0) caller.port = static_cast<uint16_t>(port);
}

// DORINFOx.DEF, GENERIC.SYS and DOOR.SYS: port 0 means the board's own
// keyboard. Returns true when the port line said port 0.
bool take_port_local(const LineSpan* line) {
    if (form_port(line) != 0) {
        take_port(line);
        return false;
    }
    caller.port = 0;
    set_text(caller.connect_speed, local_speed);
    return true;
}

void parse_callinfo(const DropfileLines& lines) {
    LineWalk walk(lines);
    take_full_name(walk.take());                                    // 1
    callinfo_speed(walk.take());                                    // 2
    if (const LineSpan* l = walk.take()) form_text(l, city_chars, caller.city);          // 3
    if (const LineSpan* l = walk.take()) form_text(l, security_chars, caller.security);  // 4
    if (const LineSpan* l = walk.take()) caller.minutes_left = clamp_int16(form_number(l, minutes_digits));  // 5
    // 6: COLOR or MONO; bit 1 of (c - 'M') is set for C and clear for M.
    const int graphics = form_char(walk.take(), 0);
    if (graphics >= 0) ansi_enabled = ((graphics - 'M') & 2) ? 1 : 0;
    walk.skip();                                                    // 7
    if (const LineSpan* l = walk.take()) caller.user_record = clamp_uint16(form_number(l, user_record_digits));  // 8
    walk.to_line(23);
    if (const LineSpan* l = walk.take()) page_length = static_cast<uint8_t>(form_number(l, page_length_digits));  // 23
    walk.to_line(29);
    if (form_char(walk.take(), 0) == 'L') set_text(caller.connect_speed, local_speed);  // 29
    take_port(walk.take());                                         // 30
    walk.skip();                                                    // 31
    if (const LineSpan* l = walk.take()) form_text(l, speed_chars, caller.dte_speed);    // 32
    walk.skip();                                                    // 33, not used
    if (const LineSpan* l = walk.take()) caller.error_corrected = form_flag(l);          // 34
    walk.to_line(37);
    take_node(walk.take());                                         // 37
}

void parse_dorinfo(const DropfileLines& lines) {
    LineWalk walk(lines);
    walk.skip(3);                                                   // 1, then 2 and 3
    const bool local = take_port_local(walk.take());                // 4
    const LineSpan* speed = walk.take();                            // 5
    if (speed && !local) form_text(speed, speed_chars, caller.connect_speed);
    walk.skip();                                                    // 6
    const LineSpan* first = walk.take();                            // 7
    const LineSpan* last = walk.take();                             // 8
    if (first) {
        form_text(first, dorinfo_first_name_chars, caller.first_name);
        char part[full_name_chars + 1];
        form_text(first, full_name_chars, caller.full_name);
        form_text(last, full_name_chars, part);
        const size_t used = std::strlen(caller.full_name);
        if (used < full_name_chars) {
            caller.full_name[used] = ' ';
            caller.full_name[used + 1] = '\0';
            std::strncat(caller.full_name, part, full_name_chars - used - 1);
        }
    }
    if (const LineSpan* l = walk.take()) form_text(l, city_chars, caller.city);          // 9
    // 10: graphics 2 and 3 have bit 1 set.
    if (const LineSpan* l = walk.take()) ansi_enabled = (form_number(l, dorinfo_graphics_digits) & 2) ? 1 : 0;
    if (const LineSpan* l = walk.take()) form_text(l, security_chars, caller.security);  // 11
    if (const LineSpan* l = walk.take()) caller.minutes_left = clamp_int16(form_number(l, minutes_digits));  // 12
}

void parse_generic(const DropfileLines& lines) {
    LineWalk walk(lines);
    walk.skip();                                                    // 1
    take_port_local(walk.take());                                   // 2
    if (const LineSpan* l = walk.take()) caller.minutes_left = clamp_int16(form_number(l, minutes_digits));  // 3
}

void parse_door_sys(const DropfileLines& lines) {
    // The short form of exactly 31 lines has no line 38, so it leaves
    // error_corrected off by itself, whatever its line ends.
    LineWalk walk(lines);
    const bool local = take_port_local(walk.take());                // 1
    const LineSpan* speed = walk.take();                            // 2
    if (speed && !local) form_text(speed, speed_chars, caller.connect_speed);
    walk.skip();                                                    // 3, not used
    take_node(walk.take());                                         // 4
    if (const LineSpan* l = walk.take()) form_text(l, speed_chars, caller.dte_speed);    // 5
    if (const LineSpan* l = walk.take()) local_display = form_flag(l);                   // 6
    if (const LineSpan* l = walk.take()) caller.printer_on = form_flag(l);               // 7
    if (const LineSpan* l = walk.take()) caller.page_bell = form_flag(l);                // 8
    if (const LineSpan* l = walk.take()) caller.caller_alarm = form_flag(l);             // 9
    const LineSpan* real_name = walk.take();                        // 10
    if (const LineSpan* l = walk.take()) form_text(l, city_chars, caller.city);          // 11
    walk.to_line(15);
    if (const LineSpan* l = walk.take()) form_text(l, security_chars, caller.security);  // 15
    walk.to_line(19);
    if (const LineSpan* l = walk.take()) caller.minutes_left = clamp_int16(form_number(l, minutes_digits));  // 19
    // 20: GR, NG or 7E; the second character's code is even only for GR.
    const int graphics = form_char(walk.take(), 1);
    if (graphics >= 0) ansi_enabled = (graphics & 1) ? 0 : 1;
    if (const LineSpan* l = walk.take()) page_length = static_cast<uint8_t>(form_number(l, page_length_digits));  // 21
    walk.to_line(26);
    if (const LineSpan* l = walk.take()) caller.user_record = clamp_uint16(form_number(l, user_record_digits));  // 26
    walk.to_line(36);
    const LineSpan* alias = walk.take();                            // 36
    take_player_name(real_name, alias, false);
    walk.skip();                                                    // 37
    if (const LineSpan* l = walk.take()) caller.error_corrected = form_flag(l);          // 38
}

char upper(uint8_t c) { return static_cast<char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c); }

// True when the line, blanks aside, starts with `word` in any case.
bool starts_with_word(const LineSpan& line, const char* word) {
    int i = 0;
    while (i < line.length && line.text[i] == ' ') ++i;
    for (; *word; ++word, ++i)
        if (i >= line.length || upper(line.text[i]) != *word) return false;
    return true;
}

// DOOR32.SYS line 10: 0 is plain ASCII and 1 to 4 draw with ANSI; some
// boards write the emulation's name instead of its number.
Flag door32_ansi(const LineSpan& line) {
    int i = 0;
    while (i < line.length && line.text[i] == ' ') ++i;
    if (i < line.length && line.text[i] >= '0' && line.text[i] <= '9') {
        const int32_t number = form_number(&line, line.length);
        return (number >= ansi_emulation_first && number <= ansi_emulation_last) ? 1 : 0;
    }
    for (const char* word : ansi_emulation_words)
        if (starts_with_word(line, word)) return 1;
    return 0;
}

void parse_door32(const DropfileLines& lines) {
    LineWalk walk(lines);
    if (const LineSpan* l = walk.take()) caller.comm_type = clamp_int16(form_number(l, comm_type_digits));  // 1
    if (const LineSpan* l = walk.take()) caller.comm_handle = form_number(l, comm_handle_digits);          // 2
    const LineSpan* baud = walk.take();                             // 3
    if (caller.comm_type == comm_type_local) {
        set_text(caller.connect_speed, local_speed);
    } else if (baud) {
        form_text(baud, speed_chars, caller.connect_speed);
        form_text(baud, speed_chars, caller.dte_speed);
    }
    walk.skip();                                                    // 4, the board's software
    if (const LineSpan* l = walk.take()) caller.user_record = clamp_uint16(form_number(l, user_record_digits));  // 5
    const LineSpan* real_name = walk.take();                        // 6
    const LineSpan* alias = walk.take();                            // 7
    // The alias keys the player record by default: boards keep it unique,
    // and it is the name callers know each other by on the bulletin.
    take_player_name(real_name, alias, true);
    if (const LineSpan* l = walk.take()) form_text(l, security_chars, caller.security);  // 8
    if (const LineSpan* l = walk.take()) caller.minutes_left = clamp_int16(form_number(l, minutes_digits));  // 9
    if (const LineSpan* l = walk.take()) ansi_enabled = door32_ansi(*l);                 // 10
    take_node(walk.take());                                         // 11
}

}  // namespace

void cut_dropfile_lines(const uint8_t* bytes, int count, DropfileLines& out) {
    out.count = 0;
    if (!bytes || count <= 0) return;
    const void* eof = std::memchr(bytes, byte_ctrl_z, static_cast<size_t>(count));
    const int end = eof ? static_cast<int>(static_cast<const uint8_t*>(eof) - bytes) : count;
    int start = 0;
    while (start < end) {
        int stop = start;
        while (stop < end && bytes[stop] != byte_lf) ++stop;
        const bool has_end = stop < end;
        int length = stop - start;
        // The CRs before the LF are part of the line end; so are CRs that
        // end the text.
        while (length > 0 && bytes[start + length - 1] == byte_cr) --length;
        out.line[out.count++] = LineSpan{bytes + start, length};
        if (!has_end || out.count == dropfile_max_lines) break;
        start = stop + 1;
    }
}

void form_text(const LineSpan* line, int width, char* out) {
    int n = 0;
    if (line) {
        for (int i = 0; i < line->length && n < width; ++i)
            if (line->text[i] >= first_printable) out[n++] = static_cast<char>(line->text[i]);
    }
    out[n] = '\0';
}

int32_t form_number(const LineSpan* line, int width) {
    if (!line) return 0;
    const int limit = width < line->length ? width : line->length;
    int i = 0;
    while (i < limit && is_atoi_space(line->text[i])) ++i;
    bool negative = false;
    if (i < limit && (line->text[i] == '+' || line->text[i] == '-')) negative = line->text[i++] == '-';
    int32_t value = 0;
    for (; i < limit && line->text[i] >= '0' && line->text[i] <= '9'; ++i) {
        value = value * 10 + (line->text[i] - '0');
        if (value > number_limit) value = number_limit;
    }
    return negative ? -value : value;
}

Flag form_flag(const LineSpan* line) { return (line && line->length > 0) ? (line->text[0] & 1) : 0; }

int form_port(const LineSpan* line) {
    constexpr int digit_index = 3;  // C, O, M, then the digit
    const int n = form_char(line, digit_index);
    return (n >= '0' && n <= '9') ? n - '0' : -1;
}

int form_char(const LineSpan* line, int index) {
    if (!line || index < 0 || index >= line->length) return -1;
    return line->text[index];
}

int16_t clamp_int16(int32_t value) {
    if (value > INT16_MAX) return INT16_MAX;
    if (value < INT16_MIN) return INT16_MIN;
    return static_cast<int16_t>(value);
}

uint16_t clamp_uint16(int32_t value) {
    if (value > UINT16_MAX) return UINT16_MAX;
    if (value < 0) return 0;
    return static_cast<uint16_t>(value);
}

void first_name_from(const char* full_name, char* first_name) {
    int n = 0;
    while (n < first_name_chars && full_name[n] != '\0' && full_name[n] != ' ') {
        first_name[n] = full_name[n];
        ++n;
    }
    first_name[n] = '\0';
}

void parse_text_dropfile(const uint8_t* bytes, int count, DropKind kind) {
    local_display = 1;
    caller.minutes_used_before = 0;
    DropfileLines lines;
    cut_dropfile_lines(bytes, count, lines);
    switch (kind) {
    case DropKind::callinfo:
        parse_callinfo(lines);
        break;
    case DropKind::dorinfo:
        parse_dorinfo(lines);
        break;
    case DropKind::generic:
        parse_generic(lines);
        break;
    case DropKind::door32:
        parse_door32(lines);
        break;
    case DropKind::door_sys:
        parse_door_sys(lines);
        break;
    case DropKind::pcboard:  // a binary record: read_pcboard_sys reads it
        break;
    }
}
