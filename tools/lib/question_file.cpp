// SPDX-License-Identifier: MIT
#include "question_file.h"

#include <cstdio>
#include <cstring>

#include "list_charset.h"
#include "pc/bios/cp437.h"

namespace qfile {

namespace {

constexpr unsigned char end_of_file_mark = 26;  // Ctrl-Z
constexpr unsigned char first_printable = 32;
// It has the same value as ascii_max, so check_answer would accept it as ASCII. The refusal comes
// from check_bytes, which must run first.
constexpr unsigned char delete_byte = 0x7F;  // the house glyph, a caller's Backspace
constexpr unsigned char ascii_max = 0x7F;
// '/', '+' and '#' are absent, and so is the blank. An answer ending in one of those three marks
// gets a warning from check_answer.
constexpr char mask_symbols[] = "-?.@!$^%&()'\",:";

// The test for 0 is needed because strchr also finds the terminating NUL of mask_symbols and would
// report a NUL byte as shown.
bool shown_in_mask(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           pc::cp437::is_typed_letter(c) || (c != 0 && std::strchr(mask_symbols, c) != nullptr);
}

// Strips blanks and tabs only, so build removes a trailing CR itself. Text with nothing else in it
// gives "", which also keeps substr from being called with npos.
std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The line is a list line for build, a record number for check, or whole_file when no single one
// is to blame.
void add(std::vector<Message>& m, size_t line, bool error, const std::string& text) {
    m.push_back({line, error, text});
}

std::string hex_byte(unsigned char c) {
    // Two hex digits, the 'h' and the terminating NUL fill the four bytes exactly.
    char text[4];
    std::snprintf(text, sizeof text, "%02Xh", c);
    return text;
}

// What the door compares of an answer: its positions from the first
// through the last the mask shows. Characters after that (a '/', a '#')
// are never judged, so a guess differing there still
// counts as right.
void check_answer(const std::string& answer, size_t line, std::vector<Message>& m) {
    // judged is a count, one past the last shown character, while last is the index of the last
    // non-blank. For "ROCK//" they end as 4 and 5, so 5 + 1 - 4 = 2 characters go unjudged.
    size_t judged = 0, last = 0;
    bool any = false;
    for (size_t i = 0; i < answer.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(answer[i]);
        if (c >= 'a' && c <= 'z') {
            // Answers from build are already in capitals here, so this concerns records read by
            // check. The return keeps it to one error for each answer.
            add(m, line, true, "answer has lower-case letters; a caller's guess is upper-cased, so it can never match");
            return;
        }
        // A caller's prompt takes printable ASCII and the code page's
        // letters; any other character can never be typed in a guess.
        if (c > ascii_max && !pc::cp437::is_typed_letter(c)) {
            add(m, line, true,
                "answer has '" + cp437_glyph(c) + "' (" + hex_byte(c) +
                    "), which no caller can type at the guess prompt, so it can never be answered right");
            return;
        }
        // Stored answers arrive padded to 28 with blanks. Since blanks move neither last nor
        // judged, the padding never counts as unjudged text, and a field of blanks alone is empty.
        if (c != ' ') {
            last = i;
            any = true;
        }
        if (shown_in_mask(c)) judged = i + 1;
    }
    if (!any) {
        add(m, line, true, "answer is empty");
        return;
    }
    // An answer with no shown character still counts as one judged position: "//" warns about its
    // second character, and a lone "/" draws no warning.
    if (judged == 0) judged = 1;
    if (judged < last + 1) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "answer ends in %zu character(s) the mask does not show ('/', '+', ...); only "
                      "its first %zu positions are judged",
                      last + 1 - judged, judged);
        add(m, line, false, text);
    }
}

// Stops at the first bad byte, so a field gets at most one such message. It also keeps NUL and 7Fh
// away from check_answer.
bool check_bytes(const std::string& s, const char* what, size_t line, std::vector<Message>& m) {
    for (unsigned char c : s) {
        if (c < first_printable || c == end_of_file_mark || c == delete_byte) {
            add(m, line, true, std::string(what) + " holds a control byte");
            return false;
        }
    }
    return true;
}

// The list is UTF-8 and the file code page 437: the line is converted
// whole, so a fault names its column and every length after it counts
// the characters a caller sees.
bool list_line_in_cp437(std::string& line, size_t line_no, std::vector<Message>& m) {
    std::string converted, fault;
    if (!utf8_line_to_cp437(line, converted, fault)) {
        add(m, line_no, true, fault);
        return false;
    }
    // The line is replaced only after the whole of it converted. From here on one byte is one
    // character.
    line = converted;
    return true;
}

// Answers are kept in capitals, accented ones too (é becomes É); a
// lower-case letter the code page has no capital for cannot be kept.
bool capitalise_answer(std::string& answer, size_t column, size_t line_no, std::vector<Message>& m) {
    // The column is the 1-based place in the list line where the answer starts. With "Dessert? |
    // crème" it is 12, and è at index 2 is reported at 14. On failure the answer is left partly in
    // capitals, so the caller must drop it.
    for (size_t i = 0; i < answer.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(answer[i]);
        const unsigned char capital = to_capital(c);
        if (is_lower_case(c) && capital == 0) {
            add(m, line_no, true,
                "column " + std::to_string(column + i) + ": answer has '" + cp437_glyph(c) +
                    "', a lower-case letter that code page 437 has no capital for; answers are in capitals");
            return false;
        }
        answer[i] = static_cast<char>(capital);
    }
    return true;
}

// A lower-case accented letter in a stored answer, which the door never
// upper-cases for the comparison.
bool check_accented_case(const std::string& answer, size_t record, std::vector<Message>& m) {
    for (size_t i = 0; i < answer.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(answer[i]);
        // Unaccented lower-case letters are left to check_answer, which has its own message for
        // them.
        if (c < 0x80 || !is_lower_case(c)) continue;
        const unsigned char capital = to_capital(c);
        std::string text = "answer has the lower-case letter '" + cp437_glyph(c) + "' (" + hex_byte(c) +
                           ") at column " + std::to_string(i + 1) + "; answers are in capitals";
        // to_capital gives 0 when there is no capital, so the text either names the letter to
        // write or says there is none.
        text += capital ? ": write '" + cp437_glyph(capital) + "' (" + hex_byte(capital) + ")"
                        : ", and code page 437 has no capital for it";
        add(m, record, true, text);
        return false;
    }
    return true;
}

// UTF-8 copied into the file unconverted: the caller sees each of its
// bytes as a code page 437 character ("Café" as "Caf├⌐").
void report_utf8(const std::string& field, const char* what, size_t record, std::vector<Message>& m) {
    // Reports the first run in the field only, and as a warning: it does not by itself make
    // has_errors true.
    Utf8Run run;
    if (!find_utf8_run(field, run)) return;
    std::string as_shown;
    for (size_t i = 0; i < run.length; ++i) as_shown += cp437_glyph(static_cast<unsigned char>(field[run.offset + i]));
    add(m, record, false,
        std::string(what) + " holds UTF-8 at column " + std::to_string(run.offset + 1) + ": '" +
            field.substr(run.offset, run.length) + "' reaches the caller as '" + as_shown +
            "'; build the file from a UTF-8 list with qzquest build");
}

// What is wrong with the line end of the record at `pos`, which is not
// CR LF right after 78 characters.
std::string line_end_fault(const std::string& file, size_t pos) {
    const size_t lf = file.find('\n', pos);
    if (lf == std::string::npos) return "record has no line end; the game needs CR LF after every record";
    // The test lf == pos comes first so that file[lf - 1] cannot read the byte before this record,
    // or before the start of the file.
    const bool bare = lf == pos || file[lf - 1] != '\r';
    // The CR is part of the line end and not of the length. With 80 characters and CR LF the LF is
    // at pos + 81, giving 81 - 1 = 80.
    const size_t length = lf - pos - (bare ? 0 : 1);
    if (bare && length == record_width)
        return "record ends in a bare LF (a Unix line end); the game needs CR LF after every record: convert the "
               "file's line ends to CR LF";
    return "record is " + std::to_string(length) + " characters before its " + (bare ? "line end, a bare LF" : "CR LF") +
           "; every record must be exactly 78 characters and CR LF";
}

}  // namespace

// Takes the list line by line through conversion, splitting, capitals and checks, and appends a
// record for each line without an error. A bad line adds messages and is left out while the others
// are still written, so a non-empty result does not mean success: ask has_errors. Messages are
// appended to what the caller passes in.
std::string build(const std::string& list, std::vector<Message>& messages) {
    std::string out;
    size_t line_no = 0;
    // An editor may open a UTF-8 list with a byte order mark.
    constexpr char byte_order_mark[] = "\xEF\xBB\xBF";
    size_t pos = list.compare(0, 3, byte_order_mark) == 0 ? 3 : 0;
    while (pos < list.size()) {
        size_t end = list.find('\n', pos);
        // The last line may lack a line feed. pos then becomes size + 1, which ends the loop.
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // This comes before conversion, so a comment may hold characters the code page lacks.
        // Skipped lines have already been counted, which keeps the line numbers true to the list.
        if (trim(line).empty() || trim(line)[0] == '#') continue;
        if (!list_line_in_cp437(line, line_no, messages)) continue;
        // The first '|' wins, even over an earlier tab; a tab separates only in a line without
        // '|'. Further bars stay in the answer.
        size_t sep = line.find('|');
        if (sep == std::string::npos) sep = line.find('\t');
        if (sep == std::string::npos) {
            add(messages, line_no, true, "no '|' or tab between the question and the answer");
            continue;
        }
        const std::string question = trim(line.substr(0, sep));
        std::string answer = trim(line.substr(sep + 1));
        // With an empty answer the search gives npos and adding 1 wraps to 0. That value is never
        // printed, since capitalise_answer then has no characters to complain about.
        const size_t answer_column = line.find_first_not_of(" \t", sep + 1) + 1;
        if (!capitalise_answer(answer, answer_column, line_no, messages)) continue;
        bool ok = check_bytes(question, "question", line_no, messages) &&
                  check_bytes(answer, "answer", line_no, messages);
        // These checks do not stop at the first fault, so one line can report both an empty
        // question and an answer that is too long.
        if (question.empty()) {
            add(messages, line_no, true, "question is empty");
            ok = false;
        }
        if (question.size() > question_width) {
            add(messages, line_no, true,
                "question is " + std::to_string(question.size()) + " characters; at most 50 fit");
            ok = false;
        }
        if (answer.size() > answer_width) {
            add(messages, line_no, true, "answer is " + std::to_string(answer.size()) + " characters; at most 28 fit");
            ok = false;
        }
        // Must come before the padding below: for an over-long field the unsigned width minus size
        // would wrap to a huge count.
        if (!ok) continue;
        // The vector may hold errors from earlier lines, so only messages added from this index on
        // decide whether this line is kept. A warning alone does not drop it.
        const size_t before = messages.size();
        check_answer(answer, line_no, messages);
        bool answer_error = false;
        for (size_t i = before; i < messages.size(); ++i) answer_error |= messages[i].error;
        if (answer_error) continue;
        out += question + std::string(question_width - question.size(), ' ');
        out += answer + std::string(answer_width - answer.size(), ' ');
        out += "\r\n";
    }
    return out;
}

// Walks the file in steps of 80 bytes and returns how many records were framed correctly. A fault
// inside a field is reported and the walk goes on; a Ctrl-Z or a bad length or line end stops it,
// since later record positions could not be relied on.
size_t check(const std::string& file, std::vector<Message>& messages) {
    size_t records = 0;
    size_t pos = 0;
    size_t n = 0;
    while (pos < file.size()) {
        // n is the 1-based number of the record being looked at, a broken one included, while
        // records counts only those that were complete.
        ++n;
        const size_t eof = file.find(static_cast<char>(end_of_file_mark), pos);
        // Ctrl-Z marks with nothing else after them are the normal end of the file.
        if (eof == pos && file.find_first_not_of(static_cast<char>(end_of_file_mark), pos) == std::string::npos) break;
        // When there is no mark, eof is npos, the largest size_t, and the comparison is false. A
        // mark beyond this record is dealt with when its own record comes up.
        if (eof < pos + record_width + 2) {
            add(messages, n, true,
                "record holds a Ctrl-Z (byte 26) at column " + std::to_string(eof - pos + 1) +
                    "; the door takes it as the end of the file and never asks this record or any after it");
            break;
        }
        const bool line_ends_here = file.find('\n', pos) != std::string::npos;
        // Fewer than 80 bytes are left. If a line feed is among them the record has a wrong length
        // or line end; if not, it was cut off, which the next test reports.
        if (file.size() - pos < record_width + 2 && line_ends_here) {
            add(messages, n, true, line_end_fault(file, pos));
            break;
        }
        if (file.size() - pos < record_width + 2) {
            add(messages, n, true,
                "record is cut short (" + std::to_string(file.size() - pos) +
                    " bytes); the door never asks it and starts again at record 1");
            break;
        }
        const std::string rec = file.substr(pos, record_width + 2);
        if (rec[record_width] != '\r' || rec[record_width + 1] != '\n') {
            add(messages, n, true, line_end_fault(file, pos));
            break;
        }
        const std::string question = rec.substr(0, question_width);
        const std::string answer = rec.substr(question_width, answer_width);
        // The answer is not checked for control bytes once the question has failed. The UTF-8
        // reports below run in either case.
        bool ok = check_bytes(question, "question", n, messages) && check_bytes(answer, "answer", n, messages);
        report_utf8(question, "question", n, messages);
        report_utf8(answer, "answer", n, messages);
        // Each step runs only if the one before passed, so an accented lower-case letter is
        // reported once, with the capital to write, and check_answer is skipped.
        if (ok) ok = check_accented_case(answer, n, messages);
        if (ok) check_answer(answer, n, messages);
        ++records;
        pos += record_width + 2;
    }
    // This comes on top of the fault that stopped the first record, so such a file yields two
    // messages.
    if (records == 0) add(messages, whole_file, true, "the file holds no complete record");
    return records;
}

bool has_errors(const std::vector<Message>& messages) {
    for (const auto& m : messages)
        if (m.error) return true;
    return false;
}

// The unit is the word put before the number, such as "record". For whole_file both are left out,
// so no false "record 0" appears.
std::string message_line(const std::string& file_name, const Message& m, const char* unit) {
    std::string line = file_name + ": ";
    if (m.line != whole_file) line += std::string(unit) + " " + std::to_string(m.line) + ": ";
    return line + (m.error ? "error: " : "warning: ") + m.text;
}

}  // namespace qfile
