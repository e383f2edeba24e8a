// SPDX-License-Identifier: MIT
#include "fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "call/state.h"
#include "door/hooks.h"
#include "monitor/clock_text.h"
#include "pc/bios/keyboard.h"
#include "pc/board/boot.h"
#include "pc/core/clock.h"

namespace fuzz {

namespace {

std::string node;

void remove_node() {
    std::error_code ec;
    if (!node.empty()) std::filesystem::remove_all(node, ec);
}

pc::DateTime fuzz_day() {
    pc::DateTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 22;
    t.hour = 20;
    return t;
}

// Boot resets every global of the machine and the door, then plugs the
// machine in on the scratch node.
void boot_machine() {
    static pc::SimClock clock(fuzz_day());
    pc::MachineConfig config;
    config.clock = &clock;
    config.dir = node.c_str();
    config.console = pc::host::ConsoleMode::off;
    char message[256];
    if (!pc::boot(config, message, sizeof message)) {
        std::fprintf(stderr, "fuzz: boot: %s\n", message);
        std::abort();
    }
}

}  // namespace

void check(bool ok, const char* what, const char* file, int line) {
    if (ok) return;
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

bool terminated(const char* field, size_t size, size_t max_chars) {
    const void* end = std::memchr(field, '\0', size);
    return end && static_cast<size_t>(static_cast<const char*>(end) - field) <= max_chars;
}

void boot_node() {
    if (!node.empty()) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvath-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) {
        std::perror("fuzz: mkdtemp");
        std::abort();
    }
    node = templ;
    std::atexit(remove_node);
    boot_machine();
    clock_date_text(start_date);
}

void put_file(const char* name, const uint8_t* bytes, size_t n) {
    const std::string path = node + "/" + name;
    // A new file each time: rewriting a truncated one makes ext4 flush it
    // to disk at close, which would cost more than the input's whole run.
    unlink(path.c_str());
    if (!bytes) return;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    check(fd >= 0, "the scratch node takes a file");
    size_t done = 0;
    while (done < n) {
        const ssize_t w = write(fd, bytes + done, n - done);
        check(w > 0, "the scratch node takes the file's bytes");
        done += static_cast<size_t>(w);
    }
    close(fd);
}

std::string get_file(const char* name) {
    const std::string path = node + "/" + name;
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return out;
    char buf[4096];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
    close(fd);
    return out;
}

void reset_door() {
    if (node.empty()) boot_node();
    else boot_machine();
    door_hooks_connect();
    // No line: the readers' screens go to the local side only.
    local_mode = 1;
    local_display = 1;
    ansi_enabled = 1;
    clock_date_text(start_date);
}

}  // namespace fuzz
