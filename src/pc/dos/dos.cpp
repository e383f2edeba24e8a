// SPDX-License-Identifier: MIT
#include "pc/dos/dos.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/bios/ansi.h"
#include "pc/core/clock.h"
#include "pc/dos/dos_exec.h"
#include "pc/dos/dos_files.h"
#include "pc/dos/dos_reply.h"
#include "pc/bios/keyboard.h"
#include "pc/core/services.h"
#include "pc/core/state_reset.h"

namespace pc::dos {

namespace {

// Handles 0 to 4 are the devices every DOS program starts with.
constexpr uint16_t handle_aux = 3;
constexpr uint16_t handle_prn = 4;
// The table's 20 slots leave 15 for files, numbers 5 to 19.
constexpr uint16_t first_file_handle = 5;

// The largest position DX:AX can report.
constexpr int64_t max_position = 0xFFFFFFFFLL;

// The kind decides where a call ends: a file reaches the host, console output goes to the ANSI
// driver, and the null device accepts writes and drops them.
enum class Kind : uint8_t { unused, console, null_device, file };

// One slot of the table; its index is the DOS handle number. While the kind is file the slot owns
// fd, which close_handle() or reset() closes. A default-constructed Handle is a free slot.
struct Handle {
    Kind kind = Kind::unused;
    int fd = -1;
    // Checked here before a read or write, so a wrong direction gives access_denied without a host
    // call.
    uint8_t access = open_mode::access_read;
    char name[NAME_MAX + 1] = "";  // the file's own name, for the disk seam
};

Handle handles[max_handles];
DiskFault disk_fault = nullptr;

// Returns a pointer into path, not a copy; a path without a slash comes back whole.
const char* last_component(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The errno the disk seam makes this step fail with, or 0.
int injected(DiskStep step, const char* name) { return disk_fault ? disk_fault(step, name) : 0; }

// An unused slot and a number past the table both give null, which the callers report as
// invalid_handle. The number is unsigned, so one bound is enough.
Handle* handle_at(uint16_t n) {
    if (n >= max_handles || handles[n].kind == Kind::unused) return nullptr;
    return &handles[n];
}

// Takes the lowest free number, as DOS does: with 5, 6 and 7 open, closing 6 makes the next file
// 6. The search starts past the devices, so a file never gets one of their numbers. Returns -1
// when the table is full.
int free_handle() {
    for (int i = first_file_handle; i < max_handles; ++i) {
        if (handles[i].kind == Kind::unused) return i;
    }
    return -1;
}

// Hands fd over to the slot and replies with the slot's number as the new handle. The caller must
// have found the slot free, or the descriptor in it would be lost.
void install(Regs& r, int slot, int fd, uint8_t access, const char* path) {
    handles[slot].kind = Kind::file;
    handles[slot].fd = fd;
    handles[slot].access = access;
    std::snprintf(handles[slot].name, sizeof handles[slot].name, "%s", last_component(path));
    succeed(r, static_cast<uint16_t>(slot));
}

enum class Opening : uint8_t { open, create, create_new };

void open_or_create(Regs& r, Opening how) {
    // The slot is found before the host is touched: with a full table, a create must not empty an
    // existing file and then fail.
    const int slot = free_handle();
    if (slot < 0) return fail(r, dos_error::too_many_open);
    char path[PATH_MAX];
    // Both create calls let the last component be missing; a plain open needs the whole name to
    // exist.
    if (const uint16_t e = files::resolve(static_cast<const char*>(r.ptr), path, sizeof path, how != Opening::open)) {
        return fail(r, e);
    }
    uint16_t error = 0;
    if (how != Opening::open) {
        const int fd = how == Opening::create ? files::create_file(path, r.cx, error)
                                              : files::create_new_file(path, r.cx, error);
        if (fd < 0) return fail(r, error);
        // A created file is open for reading and writing, whatever attributes CX asked for.
        install(r, slot, fd, open_mode::access_read_write, path);
    } else {
        // open_file() gets the whole of AL, sharing bits included; the slot keeps just the access
        // bits, so that they compare directly with access_read and access_write.
        const uint8_t mode = r.al();
        const int fd = files::open_file(path, mode, error);
        if (fd < 0) return fail(r, error);
        install(r, slot, fd, mode & open_mode::access_mask, path);
    }
}

void close_handle(Regs& r) {
    Handle* h = handle_at(r.bx);
    if (!h) return fail(r, dos_error::invalid_handle);
    // The standard devices stay: the console is always there.
    if (h->kind == Kind::file) {
        // Closed before the slot is cleared, because clearing puts fd back to -1 and frees the
        // number for the next open.
        close(h->fd);
        *h = Handle{};
    }
    succeed(r, 0);
}

// The position is the host descriptor's own, shared with write_handle() and seek_handle(). The end
// of the file is a success with a count of 0, and a short count is passed on as it is.
void read_handle(Regs& r) {
    Handle* h = handle_at(r.bx);
    if (!h) return fail(r, dos_error::invalid_handle);
    if (h->kind != Kind::file) return succeed(r, 0);  // no console input through DOS; NUL gives nothing
    if (h->access == open_mode::access_write) return fail(r, dos_error::access_denied);
    // A null buffer passes only when no bytes are asked for.
    if (r.cx && !r.ptr) return fail(r, dos_error::access_denied);
    ssize_t got;
    do {
        got = read(h->fd, r.ptr, r.cx);
    } while (got == -1 && errno == EINTR);
    if (got < 0) return fail(r, files::error_from_errno(errno));
    succeed(r, static_cast<uint16_t>(got));
}

void write_handle(Regs& r) {
    Handle* h = handle_at(r.bx);
    if (!h) return fail(r, dos_error::invalid_handle);
    const auto* bytes = static_cast<const uint8_t*>(r.ptr);
    if (r.cx && !bytes) return fail(r, dos_error::access_denied);
    switch (h->kind) {
    case Kind::console:
        // Byte by byte through the ANSI driver, so a sequence split over two writes still goes
        // through in order. The console takes everything, so the reply is the full count.
        for (uint16_t i = 0; i < r.cx; ++i) console_ansi_put(bytes[i]);
        return succeed(r, r.cx);
    case Kind::null_device:
        return succeed(r, r.cx);
    default:
        break;
    }
    // Tested before the case of no bytes, so a handle open for reading cannot change the file's
    // length either.
    if (h->access == open_mode::access_read) return fail(r, dos_error::access_denied);
    if (r.cx == 0) {
        // DOS: a write of no bytes sets the file's end at the position.
        if (const int e = injected(DiskStep::write, h->name)) return fail(r, files::error_from_errno(e));
        // With the position at 100, a longer file is cut to 100 bytes and a shorter one grows to
        // 100, filled with zeros.
        const off_t at = lseek(h->fd, 0, SEEK_CUR);
        if (at == -1 || ftruncate(h->fd, at) == -1) return fail(r, files::error_from_errno(errno));
        return succeed(r, 0);
    }
    size_t done = 0;
    // The host may take less than asked: of 1000 bytes it may accept 600, and the next round
    // offers the other 400 from bytes + 600.
    while (done < r.cx) {
        // Asked again in each round, so a test can fail a write part of the way. An injected errno
        // takes the same path below as a real one; EINTR therefore just tries again.
        const int e = injected(DiskStep::write, h->name);
        if (e) errno = e;
        const ssize_t put = e ? -1 : write(h->fd, bytes + done, r.cx - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
            continue;
        }
        if (put == -1 && errno == EINTR) continue;
        // A full disk shows as a short count, as DOS reports it.
        if (done > 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
        // Reached with nothing written. Once some bytes are on their way to the file, an error
        // ends the loop instead and the short count tells of it.
        return fail(r, files::error_from_errno(errno));
    }
    succeed(r, static_cast<uint16_t>(done));
}

void seek_handle(Regs& r) {
    Handle* h = handle_at(r.bx);
    if (!h) return fail(r, dos_error::invalid_handle);
    const uint8_t origin = r.al();
    // With larger values refused here, an origin that is neither current nor end below means the
    // start, where base stays 0.
    if (origin > seek_origin::end) return fail(r, dos_error::invalid_function);
    if (h->kind != Kind::file) {
        r.dx = 0;
        return succeed(r, 0);
    }
    // CX:DX is a signed distance: CX FFFFh with DX FFFEh is -2, two bytes back from the base.
    const int32_t offset = static_cast<int32_t>((static_cast<uint32_t>(r.cx) << 16) | r.dx);
    int64_t base = 0;
    if (origin == seek_origin::current) {
        const off_t at = lseek(h->fd, 0, SEEK_CUR);
        if (at == -1) return fail(r, files::error_from_errno(errno));
        base = at;
    } else if (origin == seek_origin::end) {
        // The size comes from fstat() rather than a seek to the end, so a target refused below
        // leaves the position where it was.
        struct stat st {};
        if (fstat(h->fd, &st) == -1) return fail(r, files::error_from_errno(errno));
        base = st.st_size;
    }
    // Added in 64 bits, so the sum cannot wrap round before the range is checked. A target past
    // the file's end is allowed.
    const int64_t target = base + offset;
    if (target < 0 || target > max_position) return fail(r, dos_error::invalid_function);
    if (lseek(h->fd, static_cast<off_t>(target), SEEK_SET) == -1) return fail(r, files::error_from_errno(errno));
    // Position 70000 is 11170h: DX gets 1 and AX 1170h. DX is written after the host's seek has
    // worked, so a failed seek leaves it alone.
    r.dx = static_cast<uint16_t>(target >> 16);
    succeed(r, static_cast<uint16_t>(target));
}

void commit_handle(Regs& r) {
    Handle* h = handle_at(r.bx);
    if (!h) return fail(r, dos_error::invalid_handle);
    if (h->kind != Kind::file) return succeed(r, 0);  // the devices keep nothing back
    // Asked before the host call, so an injected failure means the commit was not tried.
    if (const int e = injected(DiskStep::commit, h->name)) return fail(r, files::error_from_errno(e));
    if (const uint16_t e = files::commit_file(h->fd)) return fail(r, e);
    succeed(r, 0);
}

void lock_handle_region(Regs& r) {
    Handle* h = handle_at(r.bx);
    // Unlike commit, a lock on a device is an error, as there is no file to hold the region.
    if (!h || h->kind != Kind::file) return fail(r, dos_error::invalid_handle);
    const uint8_t fn = r.al();
    if (fn != lock_fn::lock && fn != lock_fn::unlock) return fail(r, dos_error::invalid_function);
    // Offset in CX:DX and length in SI:DI, both unsigned: CX 1 with DX 0 is offset 65536.
    const uint32_t offset = (static_cast<uint32_t>(r.cx) << 16) | r.dx;
    const uint32_t length = (static_cast<uint32_t>(r.si) << 16) | r.di;
    if (const uint16_t e = files::lock_region(h->fd, offset, length, fn == lock_fn::lock)) return fail(r, e);
    succeed(r, 0);
}

void remove_name(Regs& r) {
    char path[PATH_MAX];
    if (const uint16_t e = files::resolve(static_cast<const char*>(r.ptr), path, sizeof path, false)) return fail(r, e);
    if (const uint16_t e = files::remove_file(path)) return fail(r, e);
    succeed(r, 0);
}

void rename_name(Regs& r) {
    char from[PATH_MAX];
    char to[PATH_MAX];
    // The old name must exist in full, while the new one may lack its last component. Each needs
    // its own buffer, as both host paths are used together below.
    if (const uint16_t e = files::resolve(static_cast<const char*>(r.ptr), from, sizeof from, false)) return fail(r, e);
    if (const uint16_t e = files::resolve(static_cast<const char*>(r.ptr2), to, sizeof to, true)) return fail(r, e);
    // Asked once both names are resolved and before the host's rename, so an injected failure
    // leaves the files as they were.
    if (const int e = injected(DiskStep::rename, last_component(to))) return fail(r, files::error_from_errno(e));
    if (const uint16_t e = files::rename_file(from, to)) return fail(r, e);
    succeed(r, 0);
}

}  // namespace

void set_disk_fault(DiskFault fault) { disk_fault = fault; }

void reset() {
    for (auto& h : handles) {
        // Only file slots own a descriptor, and it must be closed before the slot is overwritten.
        // The devices are then set up again from empty slots.
        if (h.kind == Kind::file) close(h.fd);
        h = Handle{};
    }
    handles[handle_stdin].kind = Kind::console;
    handles[handle_stdout].kind = Kind::console;
    handles[handle_stderr].kind = Kind::console;
    handles[handle_aux].kind = Kind::null_device;
    handles[handle_prn].kind = Kind::null_device;
    for (int i = 0; i < first_file_handle; ++i) handles[i].access = open_mode::access_read_write;
    files::set_working_dir(nullptr);
    files::working_dir();  // taken now, from the process's current directory
}

// Null is refused here because files::set_working_dir() accepts it from reset() with a meaning of
// its own.
bool set_working_dir(const char* dir) { return dir && files::set_working_dir(dir); }

const char* working_dir() { return files::working_dir(); }

bool resolve_path(const char* name, char* out, size_t n, bool for_create) {
    return files::resolve(name, out, n, for_create) == 0;
}

namespace {

// Out of line: the registers it copies would otherwise be a cost of every
// call, each character of display output among them.
[[gnu::noinline]] void run_break(const Regs& at) {
    // Taken before the vector runs: its handler may call int 21h, which would find the same break
    // waiting and start the handler again.
    keyboard::take_break();
    // The handler works on a copy, so what it leaves in the registers does not reach the
    // interrupted call.
    Regs b = at;
    int86(vec_break, b);
}

// A Ctrl-C waiting from the keyboard runs vector 23h. While a program
// runs it is that program's, and it stays waiting for it. A call with no
// Ctrl-C waiting, nearly every one, looks no further.
void run_pending_break(const Regs& at) {
    // A running program's output is shown through int 21h and so passes here too. Without the
    // exec_running() test the break would be used up before the session's take_keys() could send
    // it on as a Ctrl-C byte.
    if (!keyboard::break_waiting() || exec_running()) return;
    run_break(at);
}

}  // namespace

void break_tick(Regs& r) { run_pending_break(r); }

namespace {

// Every function but display output, out of line: the local screen's
// every character would otherwise pay for their registers.
[[gnu::noinline]] void other_function(Regs& r) {
    switch (r.ah()) {
    case dos_fn::set_vector:
        set_vector(r.al(), r.vec);
        break;
    case dos_fn::get_date: {
        // One reading fills all the fields, so midnight cannot fall between the day and the month.
        const DateTime t = clock().local_time();
        r.cx = static_cast<uint16_t>(t.year);
        r.set_dh(static_cast<uint8_t>(t.month));
        r.set_dl(static_cast<uint8_t>(t.day));
        r.set_al(static_cast<uint8_t>(t.weekday));
        break;
    }
    case dos_fn::get_time: {
        const DateTime t = clock().local_time();
        r.set_ch(static_cast<uint8_t>(t.hour));
        r.set_cl(static_cast<uint8_t>(t.minute));
        r.set_dh(static_cast<uint8_t>(t.second));
        r.set_dl(static_cast<uint8_t>(t.hundredths));
        break;
    }
    case dos_fn::get_vector:
        r.vec = get_vector(r.al());
        break;
    case dos_fn::create:
        open_or_create(r, Opening::create);
        break;
    case dos_fn::create_new:
        open_or_create(r, Opening::create_new);
        break;
    case dos_fn::open:
        open_or_create(r, Opening::open);
        break;
    case dos_fn::close:
        close_handle(r);
        break;
    case dos_fn::read:
        read_handle(r);
        break;
    case dos_fn::write:
        write_handle(r);
        break;
    case dos_fn::seek:
        seek_handle(r);
        break;
    case dos_fn::remove:
        remove_name(r);
        break;
    case dos_fn::rename:
        rename_name(r);
        break;
    case dos_fn::lock_region:
        lock_handle_region(r);
        break;
    case dos_fn::commit:
        commit_handle(r);
        break;
    case dos_fn::exec:
        // Returns once the program has ended or could not be started. Its exit code is not in this
        // reply but waits for get_return_code.
        exec_program(r);
        break;
    case dos_fn::get_return_code:
        get_return_code(r);
        break;
    default:
        fail(r, dos_error::invalid_function);
        break;
    }
}

}  // namespace

void handler(Regs& r) {
    // BREAK ON: before the call itself.
    run_pending_break(r);
    // Cleared for all functions alike, since some, such as the date, time and vector calls, reply
    // in registers without going through succeed().
    r.carry = false;
    if (r.ah() == dos_fn::display_output) {
        // AL first: the character's drawing is then the call's last step.
        r.set_al(r.dl());
        console_ansi_put(r.dl());
        return;
    }
    other_function(r);
}

uint16_t wait_for_lock(int handle, uint32_t offset, uint32_t length, uint32_t wait_ms) {
    // The sign is tested before the cast to 16 bits, which would turn -65531 into 5, a valid file
    // handle.
    Handle* h = handle < 0 ? nullptr : handle_at(static_cast<uint16_t>(handle));
    if (!h || h->kind != Kind::file) return dos_error::invalid_handle;
    return files::wait_for_region(h->fd, offset, length, wait_ms);
}

namespace {

// Ties reset() to the machine's reset at the devices rank. The program runner's exec_reset has the
// same rank; the two share no state, so their order does not matter.
const ResetEntry dos_reset_entry{ResetRank::devices, reset};

}  // namespace

}  // namespace pc::dos
