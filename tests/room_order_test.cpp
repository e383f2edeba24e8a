// SPDX-License-Identifier: MIT
// The rooms of src/ and the order docs/code-map.md gives them ("Room
// order"): every #include "..." of src/ goes from its file's room to a room
// the table allows, the allowed edges form no cycle, and every folder of
// src/ belongs to a row. A row names a folder of src/ ("." is src/
// itself); a file belongs to the deepest folder with a row, and a room
// named in the second column stands for every room inside it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* room_order_heading = "## Room order";
constexpr const char* table_header = "| Room | May include |";
constexpr const char* table_rule = "|---|---|";
constexpr const char* no_rooms = "-";
constexpr const char* top_room = ".";

// What read_room_table found. Faults are collected beside the rows that could be read, so one run
// reports them together; the map's sorted keys keep the order of later reports stable.
struct RoomTable {
    std::map<std::string, std::vector<std::string>> may_include;
    std::vector<std::string> problems;
};

// Strips spaces and tabs at both ends. A blank cell has to return early, because there is no first
// character to cut from.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// `name` -> name; anything else is not a room name.
bool unquote(const std::string& cell, std::string& name) {
    const std::string t = trim(cell);
    // Three characters is the least: two backticks around one letter.
    if (t.size() < 3 || t.front() != '`' || t.back() != '`') return false;
    name = t.substr(1, t.size() - 2);
    // An inner backtick means more than one name, as in `a` `b`. By then name has already been
    // written, so callers use it only after a true result.
    return name.find('`') == std::string::npos;
}

// Reads the rows under the room order heading. A bad row becomes a problem with its line number
// and reading goes on, so the rest of the table still takes part in the checks.
RoomTable read_room_table(const std::string& markdown, const std::string& where) {
    RoomTable table;
    std::istringstream in(markdown);
    std::string line;
    int number = 0;
    bool in_section = false, seen_header = false;
    while (std::getline(in, line)) {
        ++number;
        const std::string at = where + ":" + std::to_string(number) + ": ";
        // Any "## " heading opens or closes the section. A "### " heading does not match, so it
        // leaves the section open.
        if (line.rfind("## ", 0) == 0) {
            in_section = line == room_order_heading;
            continue;
        }
        if (!in_section || line.empty() || line[0] != '|') continue;
        // Both lines are compared character for character. A header spelled otherwise falls
        // through and is reported as a malformed row.
        if (line == table_header || line == table_rule) {
            seen_header = true;
            continue;
        }
        std::vector<std::string> cells;
        // Without the leading bar, "| `low` | - |" splits into two cells, " `low` " and " - ". The
        // closing bar adds no third, since getline returns nothing after a final delimiter.
        std::stringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
        std::string room;
        if (cells.size() != 2 || !unquote(cells[0], room)) {
            table.problems.push_back(at + "not a row of `| Room | May include |`: " + line);
            continue;
        }
        // A repeated room is reported, yet its list is still added to that of the first row.
        if (table.may_include.count(room)) table.problems.push_back(at + "a second row for `" + room + "`");
        // The entry is created before the "-" test, so a room that may include nothing still has a
        // row; room_of and allowed depend on that.
        std::vector<std::string>& allowed = table.may_include[room];
        if (trim(cells[1]) == no_rooms) continue;
        std::stringstream list(cells[1]);
        for (std::string item; std::getline(list, item, ',');) {
            std::string name;
            if (unquote(item, name)) {
                allowed.push_back(name);
            } else {
                table.problems.push_back(at + "`" + room + "` may include something not a room in backticks: " +
                                         trim(item));
            }
        }
    }
    // Rows without a header and a header without rows both count as no table.
    if (!seen_header || table.may_include.empty())
        table.problems.push_back(where + ": no table under " + room_order_heading);
    return table;
}

// The folder `inside` is `room` or lies within it.
bool within(const std::string& inside, const std::string& room) {
    // The top room holds just the files directly in src/. If it held subfolders too, a folder
    // without a row would fall back to it and go unreported.
    if (room == top_room) return inside == top_room;
    // The added slash keeps a room `pc` from claiming a folder such as pcx.
    return inside == room || inside.rfind(room + "/", 0) == 0;
}

// The deepest room with a row that holds the folder; empty when none does.
std::string room_of(const RoomTable& table, const std::string& folder) {
    std::string best;
    // Every room that holds the folder is a leading part of its path, so the longest name is the
    // deepest: pc/core/x goes to `pc/core` even when `pc` has a row too.
    for (const auto& [room, allowed] : table.may_include)
        if (within(folder, room) && room.size() > best.size()) best = room;
    return best;
}

// A room may include itself without saying so. A room nested inside it is a separate room, though:
// with rows for both `pc` and `pc/core`, `pc` reaches `pc/core` only if its list covers it.
bool allowed(const RoomTable& table, const std::string& from, const std::string& to) {
    if (from == to) return true;
    const auto row = table.may_include.find(from);
    if (row == table.may_include.end()) return false;
    return std::any_of(row->second.begin(), row->second.end(),
                       [&](const std::string& room) { return within(to, room); });
}

// Rooms of the table that a room's allowed list reaches (a listed room
// stands for every room of the table inside it).
std::vector<std::string> reached(const RoomTable& table, const std::string& from) {
    std::vector<std::string> out;
    // The room itself is left out, because allowed accepts it and find_cycle would take that edge
    // for a cycle.
    for (const auto& [room, unused] : table.may_include)
        if (room != from && allowed(table, from, room)) out.push_back(room);
    return out;
}

// Depth-first search; the first cycle found, as "a -> b -> a".
bool find_cycle(const RoomTable& table, const std::string& room, std::map<std::string, int>& state,
                std::vector<std::string>& path, std::string& cycle) {
    enum { unvisited = 0, on_path = 1, done = 2 };
    // on_path marks the rooms of the current chain, done those whose edges led to no cycle. A room
    // not yet in the map reads as 0, which is unvisited.
    state[room] = on_path;
    path.push_back(room);
    for (const std::string& next : reached(table, room)) {
        if (state[next] == on_path) {
            const auto start = std::find(path.begin(), path.end(), next);
            // The chain is cut to the part that repeats: with a, b, c on the path and an edge from
            // c to b, the text is "b -> c -> b".
            for (auto p = start; p != path.end(); ++p) cycle += *p + " -> ";
            cycle += next;
            // path and state stay as they are after a find, so the caller must stop searching with
            // them, as check_rooms does.
            return true;
        }
        if (state[next] == unvisited && find_cycle(table, next, state, path, cycle)) return true;
    }
    path.pop_back();
    state[room] = done;
    return false;
}

std::string folder_under(const fs::path& src, const fs::path& file) {
    const std::string folder = file.parent_path().lexically_relative(src).generic_string();
    return folder.empty() ? top_room : folder;
}

// Every problem of the tree under `root` (src/ and docs/code-map.md), each
// naming where it is.
std::vector<std::string> check_rooms(const fs::path& root) {
    const fs::path src = root / "src";
    const fs::path map_path = root / "docs" / "code-map.md";
    std::ifstream map_file(map_path);
    std::stringstream markdown;
    // A map file that can't be opened leaves this text empty, and read_room_table then reports
    // that there is no table.
    markdown << map_file.rdbuf();
    RoomTable table = read_room_table(markdown.str(), "docs/code-map.md");
    std::vector<std::string> problems = table.problems;

    for (const auto& [room, rooms] : table.may_include) {
        if (room != top_room && !fs::is_directory(src / room))
            problems.push_back("docs/code-map.md: `" + room + "` is no folder of src/");
        for (const std::string& to : rooms) {
            // A listed room needs no row of its own if it holds one: `pc` is accepted when only
            // `pc/board` and `pc/core` have rows. A misspelled name holds none and is reported.
            const bool holds_a_row = std::any_of(table.may_include.begin(), table.may_include.end(),
                                                 [&](const auto& row) { return within(row.first, to); });
            if (!holds_a_row)
                problems.push_back("docs/code-map.md: `" + room + "` may include `" + to + "`, which has no row");
        }
    }
    // Shared by all the starting rooms, so a room finished in one search is not walked again in
    // the next.
    std::map<std::string, int> state;
    for (const auto& [room, unused] : table.may_include) {
        std::vector<std::string> path;
        std::string cycle;
        if (state[room] == 0 && find_cycle(table, room, state, path, cycle)) {
            problems.push_back("docs/code-map.md: the allowed edges form a cycle: " + cycle);
            break;
        }
    }

    // Matches the quoted form only, so <vector> is passed over. The anchor at the line start also
    // skips an include behind "//".
    const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::set<std::string> rowless;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(entry.path());
    }
    // Directory iteration has no fixed order. Sorting makes the report repeatable, which the tests
    // need because they compare its whole text.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const std::string folder = folder_under(src, file);
        const std::string from = room_of(table, folder);
        if (from.empty()) {
            // insert tells whether the folder is new, so a folder with many files is named once.
            // Its files' includes go unchecked, as they have no room to start from.
            if (rowless.insert(folder).second)
                problems.push_back("src/" + (folder == top_room ? "" : folder + "/") + ": no row in the room table");
            continue;
        }
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include_line)) continue;
            // As the compiler looks: beside the file, then from src/.
            fs::path target = file.parent_path() / m[1].str();
            if (!fs::exists(target)) target = src / m[1].str();
            if (!fs::exists(target)) continue;  // not a file of src/
            // Canonical form folds "..": src/low/../high/b.h becomes src/high/b.h. Left as
            // written, its folder would begin with "low/" and count as the room `low`.
            const std::string to = room_of(table, folder_under(src, fs::weakly_canonical(target)));
            if (to.empty() || allowed(table, from, to)) continue;
            problems.push_back("src/" + file.lexically_relative(src).generic_string() + ":" +
                               std::to_string(number) + ": " + from + " -> " + to + " (\"" + m[1].str() +
                               "\") is not in the room table");
        }
    }
    return problems;
}

// No problems gives an empty string, so a test can compare the whole report at once.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

TEST(RoomOrder, EveryIncludeOfSrcGoesWhereTheTableAllows) {
    const fs::path root = QUORVATH_SOURCE_DIR;
    // The root is made canonical because include targets are, and folder_under needs both to share
    // the same beginning.
    const std::vector<std::string> problems = check_rooms(fs::weakly_canonical(root));
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// A scratch tree with its own src/ and docs/code-map.md.
class RoomFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/room_order_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = fs::weakly_canonical(pattern);
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const std::string& path, const std::string& text) {
        fs::create_directories((root_ / path).parent_path());
        // The stream is a temporary that closes at the end of this statement, so the text is in
        // the file before check_rooms reads it.
        std::ofstream(root_ / path) << text;
    }
    void write_table(const std::string& rows) {
        write("docs/code-map.md", std::string("# Code map\n\n") + room_order_heading + "\n" + table_header + "\n" +
                                      table_rule + "\n" + rows + "\n## Elsewhere\n| `x` | `y` |\n");
    }
    // `high` over `low`; high/b.cpp includes low/a.h, as the table allows.
    void write_two_rooms() {
        write("src/low/a.h", "#pragma once\n");
        write("src/high/b.h", "#pragma once\n");
        write("src/high/b.cpp", "#include \"high/b.h\"\n\n#include \"low/a.h\"\n#include <vector>\n");
    }
    std::vector<std::string> problems() const { return check_rooms(root_); }

    fs::path root_;
};

TEST_F(RoomFixture, AnIncludeTheTableAllowsPasses) {
    write_two_rooms();
    write_table("| `high` | `low` |\n| `low` | - |\n");
    EXPECT_EQ(joined(problems()), "");
}

TEST_F(RoomFixture, AWrongWayIncludeIsNamedByFileLineAndEdge) {
    write_two_rooms();
    write("src/low/c.cpp", "#include \"low/a.h\"\n// the low room reaching up\n#include \"high/b.h\"\n");
    write_table("| `high` | `low` |\n| `low` | - |\n");
    EXPECT_EQ(joined(problems()), "src/low/c.cpp:3: low -> high (\"high/b.h\") is not in the room table\n");
}

TEST_F(RoomFixture, AnIncludeBesideTheFileCountsAsItsOwnRoom) {
    write_two_rooms();
    // "a.h" is found beside c.cpp and stays within `low`, so only the second include is reported.
    write("src/low/c.cpp", "#include \"a.h\"\n#include \"../high/b.h\"\n");
    write_table("| `high` | `low` |\n| `low` | - |\n");
    EXPECT_EQ(joined(problems()), "src/low/c.cpp:2: low -> high (\"../high/b.h\") is not in the room table\n");
}

TEST_F(RoomFixture, ARoomStandsForTheRoomsInsideIt) {
    write("src/pc/core/cpu.h", "#pragma once\n");
    write("src/pc/board/boot.cpp", "#include \"pc/core/cpu.h\"\n");
    write("src/door/start.cpp", "#include \"pc/board/boot.h\"\n#include \"pc/core/cpu.h\"\n");
    write("src/pc/board/boot.h", "#pragma once\n");
    // `pc` has no row here; listing it lets `door` reach both `pc/board` and `pc/core`.
    write_table("| `door` | `pc` |\n| `pc/board` | `pc/core` |\n| `pc/core` | - |\n");
    EXPECT_EQ(joined(problems()), "");
    write("src/pc/core/cpu.cpp", "#include \"pc/board/boot.h\"\n");
    EXPECT_EQ(joined(problems()),
              "src/pc/core/cpu.cpp:1: pc/core -> pc/board (\"pc/board/boot.h\") is not in the room table\n");
}

TEST_F(RoomFixture, ACycleOfAllowedEdgesFails) {
    write_two_rooms();
    write_table("| `high` | `low` |\n| `low` | `high` |\n");
    // The search takes rooms in sorted order, so the cycle is told from `high`.
    EXPECT_EQ(joined(problems()), "docs/code-map.md: the allowed edges form a cycle: high -> low -> high\n");
}

TEST_F(RoomFixture, AFolderWithoutARowFails) {
    write_two_rooms();
    write("src/main.cpp", "#include \"high/b.h\"\n");
    write("src/side/d.cpp", "#include \"low/a.h\"\n");
    write_table("| `high` | `low` |\n| `low` | - |\n");
    EXPECT_EQ(joined(problems()), "src/: no row in the room table\nsrc/side/: no row in the room table\n");
}

TEST_F(RoomFixture, AMissingOrMalformedTableFails) {
    write_two_rooms();
    write("docs/code-map.md", "# Code map\n\n## Other\n| `high` | `low` |\n");
    // A search for one line, since without a table the folders of src/ are reported as well.
    EXPECT_NE(joined(problems()).find("docs/code-map.md: no table under ## Room order"), std::string::npos);
    // The unquoted low is dropped from the list, which leaves `high` with nothing allowed. Its
    // include of low/a.h then fails too, giving the third line below.
    write_table("| `high` | low |\n| `low` | - |\n| `gone` | - |\n");
    EXPECT_EQ(joined(problems()),
              "docs/code-map.md:6: `high` may include something not a room in backticks: low\n"
              "docs/code-map.md: `gone` is no folder of src/\n"
              "src/high/b.cpp:3: high -> low (\"low/a.h\") is not in the room table\n");
}

}  // namespace
