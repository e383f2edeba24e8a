// SPDX-License-Identifier: MIT
// index.hs: a result (three bytes of points, a name's length and letters)
// and the list (the rest), merged by bulletin_update. The new list is best
// first, every line of it an entry of at most 78 characters; the new
// entry is in it unless ten entries rank above it; zemlok.hs is the title
// and the same entries in the same order.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "game/bulletin.h"
#include "game/player.h"
#include "game/rooms.h"

namespace {

constexpr char index_name[] = "index.hs";
constexpr char bulletin_name[] = "zemlok.hs";
constexpr size_t points_bytes = 3;
constexpr size_t name_max = 25;
constexpr int list_entries = bulletin_slots - 1;
constexpr size_t entry_chars_max = bulletin_line_size - 1;
constexpr size_t key_width = 6;
constexpr size_t title_lines = 4;
constexpr char bulletin_entry_indent[] = "              ";

// The file as text mode reads it: carriage returns dropped, cut at its
// line feeds; a last line without one counts too.
std::vector<std::string> text_lines(const std::string& file) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : file) {
        if (c == '\r') continue;
        if (c == '\x1a') break;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// a ranks at least as high as b: sorting b, a (ascending) moves nothing.
bool ranks_at_least(const std::string& a, const std::string& b) {
    char table[2][bulletin_line_size] = {};
    std::snprintf(table[0], bulletin_line_size, "%s\n", b.c_str());
    std::snprintf(table[1], bulletin_line_size, "%s\n", a.c_str());
    bulletin_sort(table, 2);
    return std::strncmp(table[1], a.c_str(), a.size()) == 0;
}

std::string score_text(uint32_t points) {
    std::string digits = std::to_string(points);
    if (digits.size() <= 4) return "00" + digits;
    if (digits.size() == 5) return "0" + digits;
    return digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzz::check;
    if (size < points_bytes + 1) return 0;
    const uint32_t points = static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16);
    const size_t name_len = data[points_bytes] % (name_max + 1);
    if (size < points_bytes + 1 + name_len) return 0;
    // A caller's name: capitals and blanks, as the drop files give it.
    std::string name;
    for (size_t i = 0; i < name_len; ++i) {
        const uint8_t b = data[points_bytes + 1 + i];
        name += b % 27 == 26 ? ' ' : static_cast<char>('A' + b % 27);
    }
    const uint8_t* list = data + points_bytes + 1 + name_len;
    const size_t list_size = size - (list - data);

    fuzz::boot_node();
    fuzz::reset_door();
    std::strcpy(caller.full_name, name.c_str());
    player_points = points;
    player_record_number = 0;  // no record: the save fails, the bulletin goes on
    static const uint8_t nothing = 0;
    fuzz::put_file(index_name, list_size ? list : &nothing, list_size);
    check(bulletin_update(), "the bulletin is updated");

    const std::vector<std::string> entries = text_lines(fuzz::get_file(index_name));
    check(entries.size() <= list_entries, "the list holds at most ten entries");
    for (const std::string& e : entries) check(e.size() <= entry_chars_max, "every entry is one line of at most 78");
    // Ranked on six characters: a line shorter than that (a damaged one) is
    // ranked with its line end, which the rewrite may have given it, so
    // only whole keys are held to the order.
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t j = i + 1; j < entries.size(); ++j)
            if (entries[i].size() >= key_width && entries[j].size() >= key_width)
                check(ranks_at_least(entries[i], entries[j]), "the list is best first");
    const std::string mine = score_text(points) + std::string(27, ' ') + name;
    bool listed = false;
    for (const std::string& e : entries) listed = listed || e == mine;
    if (!listed) {
        check(entries.size() == list_entries, "the new entry is left out only from a full list");
        for (const std::string& e : entries)
            if (e.size() >= key_width) check(ranks_at_least(e, mine), "only for ten entries that rank above it");
    }

    const std::vector<std::string> shown = text_lines(fuzz::get_file(bulletin_name));
    check(shown.size() >= title_lines + entries.size(), "zemlok.hs holds the title and every entry");
    check(shown[0].find("QUORVATH Trivia Door") != std::string::npos, "zemlok.hs begins with its title");
    for (size_t i = 0; i < entries.size(); ++i)
        check(shown[title_lines + i] == bulletin_entry_indent + entries[i], "zemlok.hs lists the same entries in order");
    for (size_t i = title_lines + entries.size(); i < shown.size(); ++i)
        check(shown[i].find_first_not_of(' ') == std::string::npos, "after the entries only the empty slots' blanks");
    return 0;
}
