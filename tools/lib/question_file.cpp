#include "question_file.h"

#include <cstdio>
#include <cstring>

namespace qfile {

namespace {

constexpr unsigned char end_of_file_mark = 26;  // Ctrl-Z
constexpr unsigned char first_printable = 32;
constexpr char mask_symbols[] = "-?.@!$^%&()'\",:";

bool shown_in_mask(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr(mask_symbols, c) != nullptr);
}

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

void add(std::vector<Message>& m, size_t line, bool error, const std::string& text) {
    m.push_back({line, error, text});
}

// What the door compares of an answer: its first n positions, n being the
// count of characters the mask shows. Characters after that are never
// judged, so a guess differing there still counts as right.
void check_answer(const std::string& answer, size_t line, std::vector<Message>& m) {
    size_t shown = 0, last = 0;
    bool any = false;
    for (size_t i = 0; i < answer.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(answer[i]);
        if (c >= 'a' && c <= 'z') {
            add(m, line, true, "answer has lower-case letters; a caller's guess is upper-cased, so it can never match");
            return;
        }
        if (c != ' ') {
            last = i;
            any = true;
        }
        if (shown_in_mask(c)) ++shown;
    }
    if (!any) {
        add(m, line, true, "answer is empty");
        return;
    }
    if (shown < last + 1) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "answer has %zu character(s) the mask does not show (blanks, '/', ...); only its first %zu "
                      "positions are judged",
                      last + 1 - shown, shown ? shown : 1);
        add(m, line, false, text);
    }
}

bool check_bytes(const std::string& s, const char* what, size_t line, std::vector<Message>& m) {
    for (unsigned char c : s) {
        if (c < first_printable || c == end_of_file_mark) {
            add(m, line, true, std::string(what) + " holds a control byte");
            return false;
        }
    }
    return true;
}

}  // namespace

std::string build(const std::string& list, std::vector<Message>& messages) {
    std::string out;
    size_t line_no = 0;
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find('\n', pos);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (trim(line).empty() || trim(line)[0] == '#') continue;
        size_t sep = line.find('|');
        if (sep == std::string::npos) sep = line.find('\t');
        if (sep == std::string::npos) {
            add(messages, line_no, true, "no '|' or tab between the question and the answer");
            continue;
        }
        const std::string question = trim(line.substr(0, sep));
        std::string answer = trim(line.substr(sep + 1));
        for (char& c : answer)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        bool ok = check_bytes(question, "question", line_no, messages) &&
                  check_bytes(answer, "answer", line_no, messages);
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
        if (!ok) continue;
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

size_t check(const std::string& file, std::vector<Message>& messages) {
    size_t records = 0;
    size_t pos = 0;
    size_t n = 0;
    while (pos < file.size()) {
        ++n;
        const size_t eof = file.find(static_cast<char>(end_of_file_mark), pos);
        if (eof == pos && file.find_first_not_of(static_cast<char>(end_of_file_mark), pos) == std::string::npos) break;
        if (file.size() - pos < record_width + 2) {
            add(messages, n, true,
                "record is cut short (" + std::to_string(file.size() - pos) +
                    " bytes); the door never asks it and starts again at record 1");
            break;
        }
        const std::string rec = file.substr(pos, record_width + 2);
        if (rec[record_width] != '\r' || rec[record_width + 1] != '\n') {
            const size_t lf = file.find('\n', pos);
            add(messages, n, true,
                lf == std::string::npos ? "record has no CR LF line end"
                                        : "record is " + std::to_string(lf - pos - (lf > pos && file[lf - 1] == '\r')) +
                                              " characters before its line end; every record must be exactly 78 "
                                              "characters and CR LF");
            break;
        }
        const std::string question = rec.substr(0, question_width);
        const std::string answer = rec.substr(question_width, answer_width);
        bool ok = check_bytes(question, "question", n, messages) && check_bytes(answer, "answer", n, messages);
        if (ok) check_answer(answer, n, messages);
        ++records;
        pos += record_width + 2;
    }
    if (records == 0) add(messages, 0, true, "the file holds no complete record");
    return records;
}

bool has_errors(const std::vector<Message>& messages) {
    for (const auto& m : messages)
        if (m.error) return true;
    return false;
}

}  // namespace qfile
