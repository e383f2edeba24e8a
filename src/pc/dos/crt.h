// SPDX-License-Identifier: MIT
// A small C runtime over DOS handles, as a DOS program's library gives it:
// low-level handles (open, read, write, lseek, close) and streams with the
// text mode the game relies on: reading drops every carriage return and
// stops at a Ctrl-Z; writing sends each line feed as CR LF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// Low-level handles; -1 on failure, with crt_errno() the DOS error code.
int crt_open(const char* name, uint8_t dos_mode);  // dos_mode: open_mode access | sharing
int crt_creat(const char* name);                   // create or truncate, read/write
int crt_creat_new(const char* name);               // create, read/write; fails when the name exists
// Opens with dos_mode, creating the file first when it is missing; an
// existing file is never emptied, whoever creates it meanwhile.
int crt_open_always(const char* name, uint8_t dos_mode);
int crt_read(int handle, void* buf, unsigned n);
int crt_write(int handle, const void* buf, unsigned n);
long crt_lseek(int handle, long offset, uint8_t origin);
int crt_close(int handle);
int crt_commit(int handle);  // 0 once the file's data is on the disk
// Sets the file's end at `size`, as the library's chsize does it on DOS: a
// seek there and a write of no bytes (function 40h, CX 0); 0 on success.
int crt_chsize(int handle, long size);
uint16_t crt_errno();

// Region locks, exclusive, as DOS function 5Ch keeps them: held by this
// handle until unlocked or closed, and by nobody once the process ends.
// A lock waits up to crt_lock_wait_ms for another holder to let go, then
// fails with lock_violation. On a real clock it waits in the host's queue
// of the region's waiters, which hands the region over the moment it is
// free, a timer tick's time at most before the machine runs again; on a
// simulated clock, where the holder's time is the machine's, it tries
// again after each such slice.
constexpr uint32_t crt_lock_wait_ms = 10000;
constexpr uint32_t crt_lock_retry_ms = 55;
int crt_lock(int handle, long offset, long length);
int crt_unlock(int handle, long offset, long length);

// Names.
int crt_remove(const char* name);
int crt_rename(const char* old_name, const char* new_name);  // replaces a file of the new name

struct CrtFile;

// Streams open at once, besides crt_stdout and crt_stderr.
constexpr int crt_max_streams = 16;
// crt_fprintf formats into a buffer of this size; longer output is cut.
constexpr size_t crt_format_max = 1024;

// Modes as fopen's: "r", "w", "a", "r+", "w+", "a+", each with an optional
// "b" for binary and, after "w", an "x" that refuses a name that exists.
// Text mode by default. Null on failure.
CrtFile* crt_fopen(const char* name, const char* mode);
int crt_fclose(CrtFile* f);
int crt_fgetc(CrtFile* f);  // -1 at the end
char* crt_fgets(char* buf, int n, CrtFile* f);
int crt_fputc(int c, CrtFile* f);
int crt_fputs(const char* s, CrtFile* f);
int crt_fprintf(CrtFile* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
size_t crt_fread(void* buf, size_t size, size_t count, CrtFile* f);
size_t crt_fwrite(const void* buf, size_t size, size_t count, CrtFile* f);
int crt_fseek(CrtFile* f, long offset, uint8_t origin);
long crt_ftell(CrtFile* f);
bool crt_feof(CrtFile* f);
bool crt_ferror(CrtFile* f);  // a read or write of the stream has failed
int crt_fileno(CrtFile* f);

// Streams on DOS handles 1 and 2, in text mode.
CrtFile* crt_stdout();
CrtFile* crt_stderr();

}  // namespace pc
