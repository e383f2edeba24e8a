// SPDX-License-Identifier: MIT
// qzquest: builds a question file (code page 437) from a plain UTF-8 list,
// or checks one.
//   qzquest build LIST.TXT BRANX.DAT
//   qzquest check BRANX.DAT
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/host/command_line.h"
#include "question_file.h"

namespace {

constexpr int usage_exit_code = 2;

constexpr const char* usage_text =
    "usage: qzquest build LIST.TXT OUTPUT.DAT   (a UTF-8 list, each line: question | answer)\n"
    "       qzquest check FILE.DAT\n"
    "       qzquest -h|--help | -V|--version\n";

constexpr const char* help_text =
    "\n"
    "Builds and checks the question files of the Quorvath door.\n"
    "\n"
    "  build LIST.TXT OUTPUT.DAT  a file of fixed records in code page 437 from a\n"
    "                             UTF-8 list; not written when the list has errors\n"
    "  check FILE.DAT             reports records the door would misread or never\n"
    "                             judge right\n"
    "  -h, --help                 this text\n"
    "  -V, --version              the version\n"
    "\n"
    "'--' ends the options, for a file name starting with '-'.\n"
    "Exit codes: 0 done, 1 a file could not be read or written or had errors,\n"
    "2 for a command line it does not understand.\n";

// The leading ':' also stops getopt_long from printing its own messages, so a bad option is
// reported once, through usage_error.
constexpr char short_options[] = ":hV";  // ':' first: a missing value is told apart

// With a null flag field getopt_long returns the last field, so --help and -h reach the same case
// in main. The all-zero entry ends the table.
constexpr option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Binary mode keeps each CR LF as it is on disk, which the record check depends on. An empty file
// counts as read: inserting nothing sets the fail bit on ss, but str() still gives an empty
// string.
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

int usage_error(const char* why) {
    std::fprintf(stderr, "qzquest: %s\n%s", why, usage_text);
    return usage_exit_code;
}

// Messages are printed before the error test, so those that are not errors still show when the
// build succeeds. The output is opened only after that test because opening it truncates it: a
// list with errors leaves an existing file as it was.
int build(const char* list_name, const char* out_name) {
    std::string list;
    if (!read_file(list_name, list)) {
        std::fprintf(stderr, "qzquest: cannot read %s\n", list_name);
        return 1;
    }
    std::vector<qfile::Message> messages;
    const std::string out = qfile::build(list, messages);
    print(list_name, messages, "line");
    if (qfile::has_errors(messages)) {
        std::fprintf(stderr, "qzquest: %s not written: fix the errors above\n", out_name);
        return 1;
    }
    // In text mode some platforms would write CR LF as CR CR LF and shift every later record.
    std::ofstream f(out_name, std::ios::binary);
    f << out;
    // Flushing brings out a write error while it can still be reported. A failed open ends up here
    // too, as the stream is already in a failed state.
    if (!f.flush()) {
        std::fprintf(stderr, "qzquest: cannot write %s\n", out_name);
        return 1;
    }
    // A record takes 50 + 28 + 2 = 80 bytes, so 240 bytes are 3 questions.
    std::printf("%s: %zu questions\n", out_name, out.size() / (qfile::record_width + 2));
    return 0;
}

int check(const char* name) {
    std::string file;
    if (!read_file(name, file)) {
        std::fprintf(stderr, "qzquest: cannot read %s\n", name);
        return 1;
    }
    std::vector<qfile::Message> messages;
    const size_t records = qfile::check(file, messages);
    print(name, messages, "record");
    std::printf("%s: %zu complete records, %s\n", name, records, qfile::has_errors(messages) ? "with errors" : "good");
    // Messages that are not errors leave the exit code at 0.
    return qfile::has_errors(messages) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    pc::options_begin();
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'h':
            return pc::print_to_stdout("qzquest", (std::string(usage_text) + help_text).c_str()) ? 0 : 1;
        case 'V':
            return pc::print_to_stdout("qzquest", "qzquest " QUORVATH_VERSION "\n") ? 0 : 1;
        default: {
            char why[256];
            pc::option_problem(c, long_options, argv, why, sizeof why);
            return usage_error(why);
        }
        }
    }
    // The command itself is counted: "qzquest check A.DAT" has argc 3 and optind 1, so words is 2.
    const int words = argc - optind;
    char** word = argv + optind;
    if (words == 0) return usage_error("a command is needed: build or check");
    const std::string command = word[0];
    if (command == "build" && words == 3) return build(word[1], word[2]);
    if (command == "check" && words == 2) return check(word[1]);
    if (command == "build" || command == "check") {
        // Only "build" or "check" gets here, so 64 bytes hold the whole text.
        char why[64];
        std::snprintf(why, sizeof why, "%s takes %d file names", command.c_str(), command == "build" ? 2 : 1);
        return usage_error(why);
    }
    return usage_error(("unknown command '" + command + "'").c_str());
}
