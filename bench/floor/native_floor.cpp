// SPDX-License-Identifier: MIT
// make bench's native floor: the door's two busiest jobs without the
// machine. On descriptor 3 (a socketpair, as the door's line) it echoes each
// key as the door echoes at a prompt (a backspace as "\b \b") and answers a
// carriage return with FILE, read in pieces and written to the line. The
// door's figures less these are what the emulation costs.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace {

constexpr int line_fd = 3;
constexpr size_t file_piece = 4096;
constexpr size_t key_piece = 256;
constexpr char backspace = '\b';
constexpr char carriage_return = '\r';
constexpr char erase_echo[] = {'\b', ' ', '\b'};

bool write_all(const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(line_fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool send_file(const char* path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    char piece[file_piece];
    ssize_t r;
    bool ok = true;
    while (ok && (r = read(fd, piece, sizeof piece)) > 0) ok = write_all(piece, static_cast<size_t>(r));
    close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: native_floor FILE (the line on descriptor 3)\n", stderr);
        return 2;
    }
    char keys[key_piece];
    ssize_t n;
    while ((n = read(line_fd, keys, sizeof keys)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            const char k = keys[i];
            const bool ok = k == carriage_return ? send_file(argv[1])
                            : k == backspace     ? write_all(erase_echo, sizeof erase_echo)
                                                 : write_all(&k, 1);
            if (!ok) return 1;
        }
    }
    return 0;
}
