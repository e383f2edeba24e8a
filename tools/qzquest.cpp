// qzquest: builds a question file (code page 437) from a plain UTF-8 list,
// or checks one.
//   qzquest build LIST.TXT BRANX.DAT
//   qzquest check BRANX.DAT
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "question_file.h"

namespace {

bool read_file(const char* name, std::string& out) {
    std::ifstream f(name, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return true;
}

void print(const char* name, const std::vector<qfile::Message>& messages, const char* unit) {
    for (const auto& m : messages) std::fprintf(stderr, "%s\n", qfile::message_line(name, m, unit).c_str());
}

int usage() {
    std::fprintf(stderr,
                 "usage: qzquest build LIST.TXT OUTPUT.DAT   (a UTF-8 list, each line: question | answer)\n"
                 "       qzquest check FILE.DAT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    if (cmd == "build" && argc == 4) {
        std::string list;
        if (!read_file(argv[2], list)) {
            std::fprintf(stderr, "qzquest: cannot read %s\n", argv[2]);
            return 1;
        }
        std::vector<qfile::Message> messages;
        const std::string out = qfile::build(list, messages);
        print(argv[2], messages, "line");
        if (qfile::has_errors(messages)) {
            std::fprintf(stderr, "qzquest: %s not written: fix the errors above\n", argv[3]);
            return 1;
        }
        std::ofstream f(argv[3], std::ios::binary);
        f << out;
        if (!f.flush()) {
            std::fprintf(stderr, "qzquest: cannot write %s\n", argv[3]);
            return 1;
        }
        std::printf("%s: %zu questions\n", argv[3], out.size() / (qfile::record_width + 2));
        return 0;
    }
    if (cmd == "check" && argc == 3) {
        std::string file;
        if (!read_file(argv[2], file)) {
            std::fprintf(stderr, "qzquest: cannot read %s\n", argv[2]);
            return 1;
        }
        std::vector<qfile::Message> messages;
        const size_t records = qfile::check(file, messages);
        print(argv[2], messages, "record");
        std::printf("%s: %zu complete records, %s\n", argv[2], records,
                    qfile::has_errors(messages) ? "with errors" : "good");
        return qfile::has_errors(messages) ? 1 : 0;
    }
    return usage();
}
