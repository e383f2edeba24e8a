// SPDX-License-Identifier: MIT
// The ten best of index.hs for the web: read under the bulletin's lock and
// written as an HTML table or as JSON.
#pragma once

#include <cstddef>

namespace server {

constexpr int score_rows = 10;
constexpr size_t score_name_chars = 25;
// A page of ten rows, every name at its longest and every byte escaped.
constexpr size_t scores_page_bytes = 8192;

struct ScoreRow {
    unsigned long points = 0;
    char name[score_name_chars + 1] = {};  // code page 437, as the door wrote it
};

struct ScoreList {
    ScoreRow rows[score_rows];
    int count = 0;
};

// The rows of index.hs's text, best first as the door keeps them: each line
// the points, blanks, the name. Lines without points are left out.
void scores_parse(const char* text, size_t n, ScoreList& out);

enum class ScoresRead { read, locked, failed };

// index.hs in the current directory, read while holding index.lck shared:
// `locked` when a door is rewriting it just now (the caller tries again
// later rather than wait).
ScoresRead scores_read(ScoreList& out);

// The list as a whole HTML page or as JSON, names in UTF-8 and escaped.
// Returns the length; the text is cut, never overrun, at `n`.
size_t scores_html(const ScoreList& list, char* out, size_t n);
size_t scores_json(const ScoreList& list, char* out, size_t n);

}  // namespace server
