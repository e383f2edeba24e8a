// SPDX-License-Identifier: MIT
// Checks of the game's shared files as the door writes them, for tests
// that run many calls, kill doors or run nodes side by side: each returns
// an empty text for a sound file, else what is wrong with it.
#pragma once

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace file_checks {

constexpr size_t record_size = 81;
constexpr size_t list_entries = 10;
constexpr size_t entry_blanks = 27;
constexpr size_t name_width = 26;  // 25 characters and a NUL

// A record as the door writes it; `position_field` is the five bytes of
// the question position as they stand.
inline std::string player_record(const std::string& name, int number, const std::string& date,
                                 const std::string& points, const std::string& position_field) {
    std::string rec(record_size, '\0');
    rec.replace(0, name.size(), name);
    std::string field = std::to_string(number) + std::string(1, '\0');
    while (field.size() < 4) field += ' ';
    if (field.size() < 5) field += '\0';
    rec.replace(26, 5, field.substr(0, 5));
    rec.replace(31, 8, date);
    rec[39] = ' ';
    rec.replace(40, points.size(), points);
    rec.replace(73, 5, position_field);
    rec.replace(78, 3, "Q\r\n");
    return rec;
}

// The question position of a new record: the digit 0, three blanks, NUL.
inline const std::string new_position("0   \0", 5);

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline size_t digit_run(const std::string& s, size_t from, size_t width) {
    size_t n = 0;
    while (n < width && from + n < s.size() && is_digit(s[from + n])) ++n;
    return n;
}

// A number field: digits; then, in a field with room, a NUL or a blank
// after them, blanks, and a NUL in the last byte.
inline bool number_field_ok(const std::string& f) {
    const size_t d = digit_run(f, 0, f.size());
    if (d == 0) return false;
    if (d == f.size()) return true;
    if (f.back() != '\0') return false;
    for (size_t i = d; i + 1 < f.size(); ++i) {
        if (f[i] != ' ' && !(i == d && f[i] == '\0')) return false;
    }
    return true;
}

// qzuser.fil: whole 81-byte records, each holding its own place as its
// number, a name found in no other record, and every field in its form.
inline std::string player_file_problems(const std::string& bytes) {
    if (bytes.size() % record_size != 0) return "length " + std::to_string(bytes.size()) + " is not whole records";
    std::set<std::string> names;
    for (size_t place = 1; place * record_size <= bytes.size(); ++place) {
        const std::string rec = bytes.substr((place - 1) * record_size, record_size);
        const std::string at = "record " + std::to_string(place) + ": ";
        const size_t name_len = strnlen(rec.c_str(), name_width);
        if (name_len == 0 || name_len >= name_width) return at + "no name ending in a NUL";
        for (size_t i = name_len; i < name_width; ++i) {
            if (rec[i] != '\0') return at + "bytes after the name";
        }
        const std::string name = rec.substr(0, name_len);
        if (!names.insert(name).second) return at + "a second record for " + name;
        const std::string number = rec.substr(26, 5);
        if (!number_field_ok(number) || std::stoul(number) != place) return at + "number is not its place";
        const std::string date = rec.substr(31, 8);
        for (size_t i : {0, 1, 3, 4, 6, 7}) {
            if (!is_digit(date[i])) return at + "date " + date;
        }
        if (date[2] != '/' || date[5] != '/') return at + "date " + date;
        if (rec[39] != ' ') return at + "separator";
        const size_t points = digit_run(rec, 40, 25);
        if (points == 0) return at + "points";
        for (size_t i = 40 + points; i < 73; ++i) {
            if (rec[i] != '\0') return at + "bytes after the points";
        }
        if (!number_field_ok(rec.substr(73, 5))) return at + "question position";
        if (rec.substr(78) != "Q\r\n") return at + "end mark and line end";
    }
    return "";
}

// The lines of index.hs as they stand on disk, each with its line end (CR
// LF, or CR LF CR for the newest entry); a tail without one is the last.
inline std::vector<std::string> list_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find("\r\n", pos);
        end = end == std::string::npos ? bytes.size() : end + 2;
        if (end < bytes.size() && bytes[end] == '\r') ++end;
        lines.push_back(bytes.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

// The door's ranking: the first six characters as text; a score of seven
// or more digits by its value.
inline int compare_keys(const std::string& a, const std::string& b) {
    const size_t da = digit_run(a, 0, a.size());
    const size_t db = digit_run(b, 0, b.size());
    if ((da >= 7 || db >= 7) && da > 0 && db > 0) {
        if (da != db) return da < db ? -1 : 1;
        return a.compare(0, da, b, 0, db);
    }
    return std::strncmp(a.c_str(), b.c_str(), 6);
}

// index.hs: up to ten entries, best first, each a score, 27 blanks and a
// name, with its line end; only the newest ends CR LF CR.
inline std::string score_list_problems(const std::string& bytes) {
    const std::vector<std::string> lines = list_lines(bytes);
    if (lines.size() > list_entries) return std::to_string(lines.size()) + " entries";
    int newest = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const std::string at = "entry " + std::to_string(i + 1) + ": ";
        size_t body = l.size();
        if (l.size() >= 3 && l.compare(l.size() - 3, 3, "\r\n\r") == 0) {
            body -= 3;
            ++newest;
        } else if (l.size() >= 2 && l.compare(l.size() - 2, 2, "\r\n") == 0) {
            body -= 2;
        } else {
            return at + "no line end";
        }
        const size_t digits = digit_run(l, 0, body);
        if (digits < 3) return at + "no score";
        if (l.compare(digits, entry_blanks, std::string(entry_blanks, ' ')) != 0) return at + "not 27 blanks";
        if (body < digits + entry_blanks + 1 || body - digits - entry_blanks >= name_width) return at + "name";
        for (size_t c = digits + entry_blanks; c < body; ++c) {
            if (static_cast<unsigned char>(l[c]) < ' ') return at + "a control character in the name";
        }
        if (i > 0 && compare_keys(lines[i - 1], l) < 0) return at + "ranks above the entry before it";
    }
    if (newest > 1) return std::to_string(newest) + " entries end as the newest";
    return "";
}

// zemlok.hs as the door writes it for the list in index.hs.
inline std::string bulletin_for(const std::string& index) {
    const std::string rule = "            " + std::string(44, '\xCD') + "                 \r\n";
    std::string out = "            QUORVATH Trivia Door                 \r\n" + rule +
                      "                        TOP ACADEMY SCORES                               \r\n" + rule;
    const std::vector<std::string> lines = list_lines(index);
    for (size_t i = 0; i < list_entries; ++i) out += "\r              " + (i < lines.size() ? lines[i] : "");
    return out;
}

// The names of index.hs's entries, best first.
inline std::vector<std::string> list_names(const std::string& bytes) {
    std::vector<std::string> names;
    for (const std::string& l : list_lines(bytes)) {
        const size_t start = digit_run(l, 0, l.size()) + entry_blanks;
        const size_t end = l.find('\r');
        names.push_back(start < l.size() ? l.substr(start, end - start) : "");
    }
    return names;
}

}  // namespace file_checks
