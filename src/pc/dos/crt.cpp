// SPDX-License-Identifier: MIT
#include "pc/dos/crt.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/core/machine.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"
#include "pc/dos/dos.h"

namespace pc {

namespace {

constexpr uint8_t ctrl_z = 26;  // end of a text file's data
constexpr uint8_t cr = 13;
constexpr uint8_t lf = 10;
// Sizes both the read-ahead and the text-mode output chunk, so it must stay at least 2, the room
// one LF takes as CR LF.
constexpr size_t stream_buffer_size = 512;
constexpr unsigned max_dos_count = 0xFFFF;  // CX of one read or write

}  // namespace

// One open stream. Only reads are buffered: writes reach DOS before the call returns, so closing
// has nothing to flush. While read-ahead is held, the DOS file position is len - pos bytes past
// the stream's own.
struct CrtFile {
    bool used = false;
    int handle = -1;
    bool text = true;
    bool can_read = false;
    bool can_write = false;
    bool append = false;
    // Once set, reads give nothing more until crt_fseek succeeds or the slot is reused.
    bool eof = false;
    // Sticky: a seek does not clear it, only closing or the reset does.
    bool error = false;
    // Read-ahead: raw bytes from the file; the stream stands at buf[pos].
    uint8_t buf[stream_buffer_size];
    size_t len = 0;
    size_t pos = 0;
};

namespace {

// The code of the latest failure. A DOS call that succeeds leaves the old value, so it means
// something only right after a call reported failure.
uint16_t last_error = 0;
CrtFile streams[crt_max_streams];
CrtFile stdout_stream;
CrtFile stderr_stream;

// The streams' handles belong to DOS, whose reset closes them.
void crt_reset() {
    last_error = 0;
    for (auto& f : streams) f = CrtFile{};
    stdout_stream = CrtFile{};
    stderr_stream = CrtFile{};
}

// Ranked with the devices, so it runs after the board and core resets and before the door's.
const ResetEntry crt_reset_entry{ResetRank::devices, crt_reset};

// The one gate from this library to int 21h: the carry flag decides success, and only on failure
// is AX an error code to keep.
bool call_dos(Regs& r) {
    int86(vec_dos, r);
    if (r.carry) {
        last_error = r.ax;
        return false;
    }
    return true;
}

// A handle that BX cannot carry would name another file.
bool valid_handle(int handle) {
    if (handle >= 0 && handle <= 0xFFFF) return true;
    last_error = dos_error::invalid_handle;
    return false;
}

// Compares addresses, so a file stream that happens to use handle 1 or 2 is not taken for the
// console.
bool is_console_stream(const CrtFile* f) { return f == &stdout_stream || f == &stderr_stream; }

// Runs at every crt_stdout or crt_stderr call but sets up just the first one after a reset.
// can_read stays false, so reading from these streams fails with access_denied.
void init_console_stream(CrtFile& f, int handle) {
    if (f.used) return;
    f.used = true;
    f.handle = handle;
    f.text = true;
    f.can_write = true;
}

// Takes back the read-ahead, so the DOS position is the stream's again.
bool drop_read_ahead(CrtFile* f) {
    // With 512 bytes read and 100 consumed, 412 are unread and DOS is moved back by 412. Without
    // this a write would land after the read-ahead instead of where the reader stopped.
    const size_t unread = f->len - f->pos;
    f->len = f->pos = 0;
    if (unread && crt_lseek(f->handle, -static_cast<long>(unread), seek_origin::current) < 0) {
        f->error = true;
        return false;
    }
    return true;
}

// Makes sure at least one byte waits at buf[pos], asking DOS only when the buffer is used up. A
// short read is not yet the end; only a read of 0 bytes sets eof.
bool fill(CrtFile* f) {
    if (f->pos < f->len) return true;
    f->pos = f->len = 0;
    const int got = crt_read(f->handle, f->buf, sizeof f->buf);
    if (got < 0) {
        f->error = true;
        return false;
    }
    if (got == 0) {
        f->eof = true;
        return false;
    }
    f->len = static_cast<size_t>(got);
    return true;
}

// The next byte as the stream gives it, or -1 at the end.
int get_byte(CrtFile* f) {
    for (;;) {
        if (f->eof || !fill(f)) return -1;
        const uint8_t c = f->buf[f->pos];
        if (f->text) {
            if (c == ctrl_z) {
                f->eof = true;  // stays on the Ctrl-Z: the data ends here
                return -1;
            }
            if (c == cr) {
                ++f->pos;
                continue;
            }
        }
        ++f->pos;
        return c;
    }
}

// The gate for every read call. A closed or null stream is refused without touching last_error; a
// write-only one also gets its error flag set.
bool readable(CrtFile* f) {
    if (!f || !f->used) return false;
    if (!f->can_read) {
        last_error = dos_error::access_denied;
        f->error = true;
        return false;
    }
    return true;
}

// A short write counts as a failure, since DOS reports a full disk by a smaller count and no
// carry. Callers pass at most 65535 bytes, so the casts lose nothing.
bool put_all(CrtFile* f, const uint8_t* p, size_t n) {
    if (n == 0) return true;
    const int put = crt_write(f->handle, p, static_cast<unsigned>(n));
    if (put != static_cast<int>(n)) {
        f->error = true;
        return false;
    }
    return true;
}

// Writes n bytes of the caller's data; returns how many of them went out.
size_t write_stream(CrtFile* f, const void* data, size_t n) {
    if (!f || !f->used) return 0;
    if (!f->can_write) {
        last_error = dos_error::access_denied;
        f->error = true;
        return 0;
    }
    if (!drop_read_ahead(f)) return 0;
    // Moves to the end before each write, so data appended through another handle in the meantime
    // is not overwritten.
    if (f->append && crt_lseek(f->handle, 0, seek_origin::end) < 0) {
        f->error = true;
        return 0;
    }
    const auto* src = static_cast<const uint8_t*>(data);
    if (!f->text) {
        size_t done = 0;
        while (done < n) {
            const size_t part = n - done < max_dos_count ? n - done : max_dos_count;
            if (!put_all(f, src + done, part)) return done;
            done += part;
        }
        return done;
    }
    // Text mode turns each LF into CR LF: "a", LF, "b" goes out as 4 bytes, but the result is 3,
    // counted in the caller's bytes.
    uint8_t chunk[stream_buffer_size];
    size_t fill_len = 0;
    size_t chunk_start = 0;  // first source byte in chunk
    for (size_t i = 0; i < n; ++i) {
        const size_t need = src[i] == lf ? 2 : 1;
        // Keeps a CR LF pair in one chunk: with 511 bytes held an LF needs 2, so the 511 go out
        // first and the pair opens the next chunk. After a failed write, chunk_start tells how
        // many source bytes the earlier chunks covered.
        if (fill_len + need > sizeof chunk) {
            if (!put_all(f, chunk, fill_len)) return chunk_start;
            fill_len = 0;
            chunk_start = i;
        }
        if (src[i] == lf) chunk[fill_len++] = cr;
        chunk[fill_len++] = src[i];
    }
    if (!put_all(f, chunk, fill_len)) return chunk_start;
    return n;
}

}  // namespace

// Gives the handle from AX, 0 or above, or -1 with the reason in crt_errno.
int crt_open(const char* name, uint8_t dos_mode) {
    Regs r;
    r.set_ah(dos_fn::open);
    r.set_al(dos_mode);
    r.ptr = const_cast<char*>(name);
    return call_dos(r) ? r.ax : -1;
}

// Create (3Ch) or create new (5Bh): the same call but for what an
// existing name does.
static int create_by(uint8_t function, const char* name) {
    Regs r;
    r.set_ah(function);
    r.cx = 0;  // normal attributes
    r.ptr = const_cast<char*>(name);
    return call_dos(r) ? r.ax : -1;
}

int crt_creat(const char* name) { return create_by(dos_fn::create, name); }

int crt_creat_new(const char* name) { return create_by(dos_fn::create_new, name); }

// Opens the file, creating it first when missing. The create refuses an existing name, so a file
// another node makes between the two calls is opened on the next turn and never emptied.
int crt_open_always(const char* name, uint8_t dos_mode) {
    // A name that exists but cannot be opened as missing (a link to nowhere)
    // would go round for ever: a few turns settle any race.
    constexpr int turns = 3;
    for (int turn = 0; turn < turns; ++turn) {
        const int h = crt_open(name, dos_mode);
        // Only a missing file leads to a create; a refusal such as a sharing violation goes back
        // to the caller.
        if (h >= 0 || last_error != dos_error::file_not_found) return h;
        const int created = crt_creat_new(name);
        if (created < 0 && last_error == dos_error::file_exists) continue;  // another made it first: open that
        if (created < 0) return -1;
        // The new file's handle has read/write access; the mode's own sharing
        // and access come with a proper open of it.
        crt_close(created);
    }
    return -1;
}

// Splits the request into DOS calls of at most 65535 bytes: 100000 becomes 65535 and 34465. A
// failure after some bytes arrived returns those bytes, so -1 means that nothing was read.
int crt_read(int handle, void* buf, unsigned n) {
    if (!valid_handle(handle)) return -1;
    // The count is returned as an int, so a larger request is cut to what an int can hold.
    if (n > INT_MAX) n = INT_MAX;
    unsigned total = 0;
    while (total < n) {
        const unsigned part = n - total < max_dos_count ? n - total : max_dos_count;
        Regs r;
        r.set_ah(dos_fn::read);
        r.bx = static_cast<uint16_t>(handle);
        r.cx = static_cast<uint16_t>(part);
        r.ptr = static_cast<uint8_t*>(buf) + total;
        if (!call_dos(r)) return total ? static_cast<int>(total) : -1;
        total += r.ax;
        if (r.ax < part) break;  // the end of the file
    }
    return static_cast<int>(total);
}

// Split like crt_read. A result below n means a full disk or an error in a later part, so callers
// must compare it with n.
int crt_write(int handle, const void* buf, unsigned n) {
    // A DOS write of no bytes would cut the file; the library's writes nothing.
    if (!valid_handle(handle)) return -1;
    if (n == 0) return 0;
    if (n > INT_MAX) n = INT_MAX;
    unsigned total = 0;
    while (total < n) {
        const unsigned part = n - total < max_dos_count ? n - total : max_dos_count;
        Regs r;
        r.set_ah(dos_fn::write);
        r.bx = static_cast<uint16_t>(handle);
        r.cx = static_cast<uint16_t>(part);
        r.ptr = const_cast<uint8_t*>(static_cast<const uint8_t*>(buf) + total);
        if (!call_dos(r)) return total ? static_cast<int>(total) : -1;
        total += r.ax;
        if (r.ax < part) break;  // the disk is full
    }
    return static_cast<int>(total);
}

long crt_lseek(int handle, long offset, uint8_t origin) {
    if (!valid_handle(handle)) return -1;
    // DOS takes a signed 32-bit offset; a wider long would be cut to another position.
    if (offset < INT32_MIN || offset > INT32_MAX) {
        last_error = dos_error::invalid_function;
        return -1;
    }
    // The two's complement bits go out in halves: -412 is 0xFFFFFE64, so CX is 0xFFFF and DX is
    // 0xFE64.
    const uint32_t raw = static_cast<uint32_t>(static_cast<int32_t>(offset));
    Regs r;
    r.set_ah(dos_fn::seek);
    r.set_al(origin);
    r.bx = static_cast<uint16_t>(handle);
    r.cx = static_cast<uint16_t>(raw >> 16);
    r.dx = static_cast<uint16_t>(raw);
    if (!call_dos(r)) return -1;
    return static_cast<long>((static_cast<uint32_t>(r.dx) << 16) | r.ax);
}

// Sets the length by moving to it and writing 0 bytes, which DOS takes as "the file ends here". It
// calls DOS directly because crt_write returns early for 0 bytes. The file position is left at the
// new end.
int crt_chsize(int handle, long size) {
    if (crt_lseek(handle, size, seek_origin::start) != size) return -1;
    Regs r;
    r.set_ah(dos_fn::write);
    r.bx = static_cast<uint16_t>(handle);
    r.cx = 0;
    return call_dos(r) ? 0 : -1;
}

int crt_close(int handle) {
    if (!valid_handle(handle)) return -1;
    Regs r;
    r.set_ah(dos_fn::close);
    r.bx = static_cast<uint16_t>(handle);
    return call_dos(r) ? 0 : -1;
}

int crt_commit(int handle) {
    if (!valid_handle(handle)) return -1;
    Regs r;
    r.set_ah(dos_fn::commit);
    r.bx = static_cast<uint16_t>(handle);
    return call_dos(r) ? 0 : -1;
}

namespace {

// Locks or unlocks a byte range. Offset and length are unsigned 32-bit here, unlike in crt_lseek,
// and travel as halves: offset 0x12345 is CX 1, DX 0x2345.
bool region_call(int handle, uint8_t fn, long offset, long length) {
    if (!valid_handle(handle)) return false;
    if (offset < 0 || length < 0 || offset > UINT32_MAX || length > UINT32_MAX) {
        last_error = dos_error::invalid_function;
        return false;
    }
    const uint32_t at = static_cast<uint32_t>(offset);
    const uint32_t len = static_cast<uint32_t>(length);
    Regs r;
    r.set_ah(dos_fn::lock_region);
    r.set_al(fn);
    r.bx = static_cast<uint16_t>(handle);
    r.cx = static_cast<uint16_t>(at >> 16);
    r.dx = static_cast<uint16_t>(at);
    r.si = static_cast<uint16_t>(len >> 16);
    r.di = static_cast<uint16_t>(len);
    return call_dos(r);
}

}  // namespace

// Tries at once, then keeps trying for up to crt_lock_wait_ms. Only a lock_violation is worth
// waiting for; another error, such as a bad handle, ends the call immediately.
int crt_lock(int handle, long offset, long length) {
    // Other nodes hold their locks for a few file operations; between the
    // slices of the wait the machine runs, so the line and the clock go on.
    const uint64_t start = now_us();
    const uint64_t bound_us = static_cast<uint64_t>(crt_lock_wait_ms) * 1000;
    for (;;) {
        if (region_call(handle, lock_fn::lock, offset, length)) return 0;
        const uint64_t waited = now_us() - start;
        if (last_error != dos_error::lock_violation || waited >= bound_us) return -1;
        // Rounded up, so 1 microsecond left is a slice of 1 ms; rounding down would give 0 and
        // spin without waiting.
        const uint64_t left_ms = (bound_us - waited + 999) / 1000;
        const uint32_t slice = left_ms < crt_lock_retry_ms ? static_cast<uint32_t>(left_ms) : crt_lock_retry_ms;
        // A simulated clock moves only when the machine moves it, so the slice is slept on that
        // clock and the lock tried again.
        if (clock().simulated()) {
            sleep_ms(slice);
            continue;
        }
        // region_call has checked the handle and the range.
        last_error = dos::wait_for_lock(handle, static_cast<uint32_t>(offset), static_cast<uint32_t>(length), slice);
        service();
        if (last_error == 0) return 0;
        if (last_error != dos_error::lock_violation) return -1;
    }
}

int crt_unlock(int handle, long offset, long length) {
    return region_call(handle, lock_fn::unlock, offset, length) ? 0 : -1;
}

int crt_remove(const char* name) {
    Regs r;
    r.set_ah(dos_fn::remove);
    r.ptr = const_cast<char*>(name);
    return call_dos(r) ? 0 : -1;
}

int crt_rename(const char* old_name, const char* new_name) {
    Regs r;
    r.set_ah(dos_fn::rename);
    r.ptr = const_cast<char*>(old_name);
    r.ptr2 = const_cast<char*>(new_name);
    return call_dos(r) ? 0 : -1;
}

// Valid right after a failed call; success does not clear it.
uint16_t crt_errno() { return last_error; }

// The mode is checked and a slot found before DOS is called, because "w" empties an existing file:
// a bad mode or a full table must leave the file as it was.
CrtFile* crt_fopen(const char* name, const char* mode) {
    if (!name || !mode) {
        last_error = dos_error::invalid_access;
        return nullptr;
    }
    const char kind = mode[0];
    bool plus = false;
    bool binary = false;
    bool exclusive = false;
    if (kind != 'r' && kind != 'w' && kind != 'a') {
        last_error = dos_error::invalid_access;
        return nullptr;
    }
    // The letters after the first may come in any order. Text is the default, and of several 'b'
    // and 't' the last one counts.
    for (const char* p = mode + 1; *p; ++p) {
        switch (*p) {
        case '+': plus = true; break;
        case 'b': binary = true; break;
        case 't': binary = false; break;
        case 'x':
            if (kind != 'w') {
                last_error = dos_error::invalid_access;
                return nullptr;
            }
            exclusive = true;
            break;
        default:
            last_error = dos_error::invalid_access;
            return nullptr;
        }
    }
    CrtFile* f = nullptr;
    for (auto& s : streams) {
        if (!s.used) {
            f = &s;
            break;
        }
    }
    if (!f) {
        last_error = dos_error::too_many_open;
        return nullptr;
    }

    int handle = -1;
    switch (kind) {
    case 'r':  // an existing file, from its start
        handle = crt_open(name, (plus ? open_mode::access_read_write : open_mode::access_read) | open_mode::share_compat);
        break;
    case 'w':  // emptied or created; with x only created
        handle = exclusive ? crt_creat_new(name) : crt_creat(name);
        break;
    case 'a':  // kept, created when missing; every write goes to the end
        handle = crt_open_always(name,
                                 (plus ? open_mode::access_read_write : open_mode::access_write) | open_mode::share_compat);
        break;
    }
    // The slot is not marked used yet, so a failed open leaves it free.
    if (handle < 0) return nullptr;

    *f = CrtFile{};
    f->used = true;
    f->handle = handle;
    f->text = !binary;
    f->can_read = kind == 'r' || plus;
    f->can_write = kind != 'r' || plus;
    f->append = kind == 'a';
    return f;
}

int crt_fclose(CrtFile* f) {
    if (!f || !f->used) return -1;
    if (is_console_stream(f)) return 0;  // the console stays
    // The slot is freed even when DOS reports an error, so the stream must not be used again
    // either way.
    const int result = crt_close(f->handle);
    *f = CrtFile{};
    return result;
}

int crt_fgetc(CrtFile* f) { return readable(f) ? get_byte(f) : -1; }

// Reads up to n - 1 bytes and keeps the LF. A last line without an LF is still returned; null
// comes when the data ended before the first byte.
char* crt_fgets(char* buf, int n, CrtFile* f) {
    if (!buf || n <= 0 || !readable(f)) return nullptr;
    int i = 0;
    while (i < n - 1) {
        const int c = get_byte(f);
        if (c < 0) break;
        buf[i++] = static_cast<char>(c);
        if (c == lf) break;
    }
    buf[i] = '\0';
    // With n of 1 there is room for the terminator alone: the result is an empty string and
    // nothing is read.
    if (i == 0 && n > 1) return nullptr;
    return buf;
}

int crt_fputc(int c, CrtFile* f) {
    const uint8_t b = static_cast<uint8_t>(c);
    // Returns the byte as 0 to 255, so writing 0xFF is not mistaken for the -1 of a failure.
    return write_stream(f, &b, 1) == 1 ? b : -1;
}

int crt_fputs(const char* s, CrtFile* f) {
    if (!s) return -1;
    const size_t n = std::strlen(s);
    return write_stream(f, s, n) == n ? 0 : -1;
}

int crt_fprintf(CrtFile* f, const char* fmt, ...) {
    char out[crt_format_max];
    va_list ap;
    va_start(ap, fmt);
    const int len = std::vsnprintf(out, sizeof out, fmt, ap);
    va_end(ap);
    if (len < 0) return -1;
    // vsnprintf returns the full length even when it cut the text. Only what fits in
    // crt_format_max, less the terminator, is written and counted.
    const size_t n = static_cast<size_t>(len) < sizeof out ? static_cast<size_t>(len) : sizeof out - 1;
    return write_stream(f, out, n) == n ? static_cast<int>(n) : -1;
}

size_t crt_fread(void* buf, size_t size, size_t count, CrtFile* f) {
    if (!buf || size == 0 || count == 0 || !readable(f)) return 0;
    // Keeps size * count from wrapping to a small number.
    if (count > SIZE_MAX / size) count = SIZE_MAX / size;
    const size_t want = size * count;
    auto* dst = static_cast<uint8_t*>(buf);
    size_t got = 0;
    while (got < want) {
        if (f->text) {
            const int c = get_byte(f);
            if (c < 0) break;
            dst[got++] = static_cast<uint8_t>(c);
            continue;
        }
        if (f->eof || !fill(f)) break;
        size_t part = f->len - f->pos;
        if (part > want - got) part = want - got;
        std::memcpy(dst + got, f->buf + f->pos, part);
        f->pos += part;
        got += part;
    }
    // Counts whole items: 10 bytes of 4-byte items give 2, though all 10 were consumed and stored.
    return got / size;
}

size_t crt_fwrite(const void* buf, size_t size, size_t count, CrtFile* f) {
    if (!buf || size == 0 || count == 0) return 0;
    // Unlike crt_fread, a product that would wrap is refused, not cut.
    if (count > SIZE_MAX / size) return 0;
    return write_stream(f, buf, size * count) / size;
}

int crt_fseek(CrtFile* f, long offset, uint8_t origin) {
    if (!f || !f->used) return -1;
    // The caller counts from the stream's position, DOS from the end of the read-ahead: with 412
    // bytes unread, a move of +10 becomes -402. This must be worked out before the next line
    // empties the buffer.
    if (origin == seek_origin::current) offset -= static_cast<long>(f->len - f->pos);
    f->len = f->pos = 0;
    if (crt_lseek(f->handle, offset, origin) < 0) return -1;
    f->eof = false;
    return 0;
}

// Gives the position in raw file bytes, CRs included: DOS at 512 with 412 unread is 100. It keeps
// the read-ahead.
long crt_ftell(CrtFile* f) {
    if (!f || !f->used) return -1;
    const long at = crt_lseek(f->handle, 0, seek_origin::current);
    if (at < 0) return -1;
    return at - static_cast<long>(f->len - f->pos);
}

bool crt_feof(CrtFile* f) { return f && f->used && f->eof; }

bool crt_ferror(CrtFile* f) { return f && f->used && f->error; }

int crt_fileno(CrtFile* f) { return f && f->used ? f->handle : -1; }

CrtFile* crt_stdout() {
    init_console_stream(stdout_stream, handle_stdout);
    return &stdout_stream;
}

CrtFile* crt_stderr() {
    init_console_stream(stderr_stream, handle_stderr);
    return &stderr_stream;
}

}  // namespace pc
