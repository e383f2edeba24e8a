// SPDX-License-Identifier: MIT
// Question files for sysops: building one from a plain list, and checking
// an existing one record by record.
#pragma once

#include <string>
#include <vector>

namespace qfile {

constexpr size_t question_width = 50;
constexpr size_t answer_width = 28;
constexpr size_t record_width = question_width + answer_width;  // then CR LF

// The `line` of a message about the file as a whole.
constexpr size_t whole_file = 0;

struct Message {
    size_t line = 0;  // 1-based line of the input or record number of the file, or whole_file
    bool error = false;
    std::string text;
};

// Each line of `list` is a question and its answer separated by a '|' or a
// tab; blank lines and lines starting with '#' are skipped. The list is
// UTF-8 and the file code page 437 (é becomes 82h); answers are
// upper-cased, accented letters too. Returns the file's bytes; errors
// leave the record out.
std::string build(const std::string& list, std::vector<Message>& messages);

// Checks every record of a question file: length, CR LF, capitals, bytes
// that would show as control characters, UTF-8 that was never converted,
// and answers the mask cannot judge whole. Returns the number of complete
// records.
size_t check(const std::string& file, std::vector<Message>& messages);

bool has_errors(const std::vector<Message>& messages);

// The line a sysop reads: "BRANX.DAT: record 3: error: ...", the `unit`
// ("line", "record") and number left out for the whole file.
std::string message_line(const std::string& file_name, const Message& m, const char* unit);

}  // namespace qfile
