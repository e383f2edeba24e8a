// SPDX-License-Identifier: MIT
#include "pc/dos/dos.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/bios/ansi.h"
#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/bios/keyboard.h"
#include "pc/core/machine_fixture.h"
#include "pc/core/services.h"
#include "pc/bios/video.h"

namespace {

namespace fs = std::filesystem;
using namespace pc;

// A temporary working directory with DOS on vector 21h and a simulated clock.
class DosTest : public ::testing::Test {
protected:
    // Each test gets its own directory, and relative DOS names are looked up in it. int86 reaches
    // the code under test through the vector set here, so the handler must be installed before the
    // first call().
    void SetUp() override {
        char tmpl[] = "/tmp/dos_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        set_clock(&clock_);
        keyboard::reset();
        dos::reset();
        set_vector(vec_dos, dos::handler);
        ASSERT_TRUE(dos::set_working_dir(dir_.c_str()));
    }
    // clock_ is a member of the fixture, so the global clock pointer has to be dropped before the
    // fixture is destroyed. The error_code overload keeps a failed removal from throwing out of
    // TearDown.
    void TearDown() override {
        dos::reset();
        set_clock(nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string host(const std::string& rel) const { return dir_ + "/" + rel; }
    // Writes through the host file system, bypassing DOS, and creates missing parent directories.
    // The temporary stream closes at the end of its statement, so the bytes can be seen when this
    // returns.
    void put_file(const std::string& rel, const std::string& bytes) const {
        fs::create_directories(fs::path(host(rel)).parent_path());
        std::ofstream(host(rel), std::ios::binary) << bytes;
    }
    // Reads the host file directly, so it shows what DOS writes have really left there. A missing
    // file also gives an empty string; use names() where that difference matters.
    std::string file_bytes(const std::string& rel) const {
        std::ifstream in(host(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Directory iteration has no defined order, so the names are sorted to make them comparable
    // with a literal list. Subdirectories are listed too, but not entered.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Takes the registers by value and returns the copy that the handler changed, so a caller's
    // Regs can be used again. On return, carry set means that ax holds an error code.
    static Regs call(uint8_t fn, Regs r = {}) {
        r.set_ah(fn);
        int86(vec_dos, r);
        return r;
    }
    // With carry clear, ax of the result is the new handle; the other helpers take it as h.
    static Regs open(const char* name, uint8_t mode) {
        Regs r;
        r.set_al(mode);
        r.ptr = const_cast<char*>(name);
        return call(dos_fn::open, r);
    }
    static Regs create(const char* name, uint16_t attributes = 0) {
        Regs r;
        r.cx = attributes;
        r.ptr = const_cast<char*>(name);
        return call(dos_fn::create, r);
    }
    static Regs close(uint16_t h) {
        Regs r;
        r.bx = h;
        return call(dos_fn::close, r);
    }
    static Regs read(uint16_t h, void* buf, uint16_t n) {
        Regs r;
        r.bx = h;
        r.cx = n;
        r.ptr = buf;
        return call(dos_fn::read, r);
    }
    // The count goes in the 16-bit cx, so s must be shorter than 65536 bytes. An empty s is a
    // request of its own: it sets the file's end at the current position.
    static Regs write(uint16_t h, const std::string& s) {
        Regs r;
        r.bx = h;
        r.cx = static_cast<uint16_t>(s.size());
        r.ptr = const_cast<char*>(s.data());
        return call(dos_fn::write, r);
    }
    // The signed offset travels as two 16-bit halves, high in cx and low in dx. For example, -5 is
    // FFFFFFFBh, which gives cx = FFFFh and dx = FFFBh.
    static Regs seek(uint16_t h, int32_t offset, uint8_t origin) {
        Regs r;
        r.bx = h;
        r.set_al(origin);
        r.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
        r.dx = static_cast<uint16_t>(offset);
        return call(dos_fn::seek, r);
    }
    // Joins the halves of a seek's answer: dx = 1 and ax = 4464 give 65536 + 4464 = 70000.
    static uint32_t position(const Regs& r) { return (static_cast<uint32_t>(r.dx) << 16) | r.ax; }
    // Makes a single read from the current position, so it returns at most 512 bytes. An error
    // gives a marker text, which keeps it apart from the empty string at the end of the file.
    static std::string read_all(uint16_t h) {
        char buf[512];
        const Regs r = read(h, buf, sizeof buf);
        return r.carry ? "<error>" : std::string(buf, r.ax);
    }

    std::string dir_;
    SimClock clock_{DateTime{1994, 3, 15, 13, 45, 30, 25, 0}};
};

constexpr uint8_t read_only = open_mode::access_read;
constexpr uint8_t write_only = open_mode::access_write;
constexpr uint8_t read_write = open_mode::access_read_write;

// --- names ---

struct NameCase {
    const char* name;
    const char* host;  // relative to the working directory
};

// Each DOS spelling must come out as the full host path in the case stored on disk. The rows also
// cover a drive prefix, "." and ".." components and a doubled separator.
TEST_F(DosTest, ResolvesNamesInAnyCaseAndWithEitherSeparator) {
    put_file("Branx.Dat", "q");
    put_file("Data/Sub/Index.HS", "i");
    const NameCase cases[] = {
        {"BRANX.DAT", "Branx.Dat"},
        {"branx.dat", "Branx.Dat"},
        {"DATA\\SUB\\INDEX.HS", "Data/Sub/Index.HS"},
        {"data/sub\\index.hs", "Data/Sub/Index.HS"},
        {"C:DATA\\SUB\\INDEX.HS", "Data/Sub/Index.HS"},
        {".\\DATA\\.\\SUB\\\\INDEX.HS", "Data/Sub/Index.HS"},
        {"DATA\\SUB\\..\\..\\BRANX.DAT", "Branx.Dat"},
    };
    for (const auto& c : cases) {
        char out[PATH_MAX];
        ASSERT_TRUE(dos::resolve_path(c.name, out, sizeof out, false)) << c.name;
        EXPECT_EQ(std::string(out), host(c.host)) << c.name;
    }
}

TEST_F(DosTest, ResolvesAnUpperCasedAbsolutePath) {
    // The door upper-cases the drop file's path as DOS programs do.
    put_file("Node1/pcboard.sys", "x");
    // The upper-casing also hits /tmp and the random directory name, so the lookup has to match
    // every component from the root down without regard to case, not just the last one.
    std::string upper = "C:" + host("Node1/pcboard.sys");
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::replace(upper.begin(), upper.end(), '/', '\\');
    char out[PATH_MAX];
    ASSERT_TRUE(dos::resolve_path(upper.c_str(), out, sizeof out, false)) << upper;
    EXPECT_EQ(std::string(out), host("Node1/pcboard.sys"));
}

// Needs a host file system that keeps names differing only in case apart. "a.TXT" matches none of
// the three exactly, so byte order decides: upper-case letters sort before lower-case ones, and
// "A.TXT" comes first.
TEST_F(DosTest, PrefersTheExactNameThenTheFirstInSortedOrder) {
    put_file("a.txt", "lower");
    put_file("A.TXT", "upper");
    put_file("A.txt", "mixed");
    char out[PATH_MAX];
    ASSERT_TRUE(dos::resolve_path("a.txt", out, sizeof out, false));
    EXPECT_EQ(std::string(out), host("a.txt"));
    ASSERT_TRUE(dos::resolve_path("a.TXT", out, sizeof out, false));
    EXPECT_EQ(std::string(out), host("A.TXT"));  // "A.TXT" < "A.txt" < "a.txt"
}

TEST_F(DosTest, OpensAFileNamedInAnotherCaseInASubdirectory) {
    put_file("Games/Branx.Dat", "QUESTION");
    const Regs r = open("GAMES\\BRANX.DAT", read_only);
    ASSERT_FALSE(r.carry) << r.ax;
    EXPECT_EQ(read_all(r.ax), "QUESTION");
}

// The error depends on which component fails: a missing last name is file_not_found, while a
// missing or non-directory component before it is path_not_found. Create follows the same rule for
// its directory part.
TEST_F(DosTest, TellsAMissingFileFromAMissingDirectory) {
    put_file("Branx.Dat", "q");
    fs::create_directory(host("empty"));
    struct Row {
        const char* name;
        uint16_t error;
    } rows[] = {
        {"NOFILE.DAT", dos_error::file_not_found},
        {"EMPTY\\NOFILE.DAT", dos_error::file_not_found},
        {"NODIR\\BRANX.DAT", dos_error::path_not_found},
        {"BRANX.DAT\\X", dos_error::path_not_found},  // a file is no directory
        {"", dos_error::file_not_found},
        {"EMPTY", dos_error::access_denied},  // a directory is not opened as a file
    };
    for (const auto& row : rows) {
        const Regs r = open(row.name, read_only);
        EXPECT_TRUE(r.carry) << row.name;
        EXPECT_EQ(r.ax, row.error) << row.name;
    }
    const Regs c = create("NODIR\\NEW.DAT");
    EXPECT_TRUE(c.carry);
    EXPECT_EQ(c.ax, dos_error::path_not_found);
}

// The three names exceed the host limits in one component, in total length, and in a directory
// component. Either not-found code will do; what matters is an ordinary DOS error in ax.
TEST_F(DosTest, LongNamesFailCleanly) {
    const std::string component(NAME_MAX + 10, 'A');
    std::string deep;
    while (deep.size() < PATH_MAX + 100) deep += "D\\";
    for (const std::string& name : {component, deep + "F", component + "\\F"}) {
        const Regs r = open(name.c_str(), read_only);
        EXPECT_TRUE(r.carry);
        EXPECT_TRUE(r.ax == dos_error::file_not_found || r.ax == dos_error::path_not_found) << r.ax;
    }
    // The temporary directory's path alone is 20 characters, so the result cannot fit in 8 bytes.
    // The call has to report failure and not hand back a shortened path.
    char small[8];
    put_file("Branx.Dat", "q");
    EXPECT_FALSE(dos::resolve_path("BRANX.DAT", small, sizeof small, false));
}

TEST_F(DosTest, CreateKeepsTheGivenNameAndReusesAnExistingFileInAnotherCase) {
    const Regs r = create("NewFile.TXT");
    ASSERT_FALSE(r.carry) << r.ax;
    ASSERT_FALSE(write(r.ax, "abc").carry);
    close(r.ax);
    EXPECT_EQ(names(), std::vector<std::string>{"NewFile.TXT"});

    put_file("index.hs", "old contents");
    // The existing index.hs is found in spite of its case and is emptied in place. A second file
    // named INDEX.HS would show up in names() below.
    const Regs again = create("INDEX.HS");
    ASSERT_FALSE(again.carry);
    close(again.ax);
    EXPECT_EQ(names(), (std::vector<std::string>{"NewFile.TXT", "index.hs"}));
    EXPECT_EQ(file_bytes("index.hs"), "");  // truncated
}

// --- handles ---

TEST_F(DosTest, ReadsWritesAndSeeks) {
    const Regs c = create("DATA.BIN");
    ASSERT_FALSE(c.carry);
    const uint16_t h = c.ax;
    // Handles 0 to 4 belong to the standard devices, so files start at 5.
    EXPECT_GE(h, 5);
    Regs w = write(h, "hello world");
    ASSERT_FALSE(w.carry);
    EXPECT_EQ(w.ax, 11);

    Regs s = seek(h, 0, seek_origin::start);
    EXPECT_FALSE(s.carry);
    EXPECT_EQ(position(s), 0u);
    char buf[5];
    Regs rd = read(h, buf, 5);
    EXPECT_EQ(std::string(buf, rd.ax), "hello");

    // The read of 5 bytes left the position at 5, and one more step skips the blank to reach 6.
    s = seek(h, 1, seek_origin::current);
    EXPECT_EQ(position(s), 6u);
    EXPECT_EQ(read_all(h), "world");
    EXPECT_EQ(read_all(h), "");  // at the end: 0 bytes, no error

    // The file is 11 bytes long, so 5 back from the end is 6, the "w" of "world". The write
    // replaces that single byte and moves the position to 7.
    s = seek(h, -5, seek_origin::end);
    EXPECT_EQ(position(s), 6u);
    w = write(h, "W");
    EXPECT_EQ(file_bytes("DATA.BIN"), "hello World");

    // From position 7 this would land at -13.
    s = seek(h, -20, seek_origin::current);
    EXPECT_TRUE(s.carry);  // before the start
    // 7 is no seek origin, and it is reported as a bad function, not as a bad position.
    s = seek(h, 0, 7);
    EXPECT_TRUE(s.carry);
    EXPECT_EQ(s.ax, dos_error::invalid_function);

    // A write of no bytes sets the end of the file at the position.
    seek(h, 5, seek_origin::start);
    w = write(h, "");
    EXPECT_FALSE(w.carry);
    EXPECT_EQ(file_bytes("DATA.BIN"), "hello");

    EXPECT_FALSE(close(h).carry);
    // The first close freed the handle, so closing, reading or writing through the old number must
    // fail instead of reaching some other file.
    EXPECT_EQ(close(h).ax, dos_error::invalid_handle);
    EXPECT_TRUE(read(h, buf, 1).carry);
    EXPECT_EQ(read(h, buf, 1).ax, dos_error::invalid_handle);
    // This number lies past the end of the handle table, so it has to be caught by a range check
    // before the table is indexed.
    EXPECT_EQ(write(dos::max_handles + 3, "x").ax, dos_error::invalid_handle);
}

// 70000 does not fit in 16 bits: the end is reported as dx = 1 and ax = 4464. Going back 69999
// from there also needs both halves of the offset and lands at 1.
TEST_F(DosTest, SeekReportsPositionsBeyond64KInDxAx) {
    put_file("BIG.DAT", std::string(70000, 'x'));
    const Regs o = open("BIG.DAT", read_only);
    ASSERT_FALSE(o.carry);
    const Regs s = seek(o.ax, 0, seek_origin::end);
    EXPECT_EQ(s.dx, 1);
    EXPECT_EQ(s.ax, 70000 - 65536);
    EXPECT_EQ(position(seek(o.ax, -69999, seek_origin::current)), 1u);
}

TEST_F(DosTest, AccessOfTheHandleIsEnforced) {
    put_file("F.DAT", "abc");
    const Regs ro = open("F.DAT", read_only);
    ASSERT_FALSE(ro.carry);
    EXPECT_EQ(write(ro.ax, "x").ax, dos_error::access_denied);
    const Regs wo = open("F.DAT", write_only);
    ASSERT_FALSE(wo.carry);
    char buf[4];
    const Regs r = read(wo.ax, buf, sizeof buf);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, dos_error::access_denied);
    // Opening for writing does not truncate: the new byte goes over the first one and "bc" stays.
    EXPECT_FALSE(write(wo.ax, "X").carry);
    EXPECT_EQ(file_bytes("F.DAT"), "Xbc");
}

TEST_F(DosTest, RefusesBadOpenModes) {
    put_file("F.DAT", "abc");
    // The low three bits hold the access and bits 4 to 6 the sharing mode. 03h and 07h ask for
    // access 3 and 7, beyond read-write (2); 50h and 70h ask for sharing 5 and 7, beyond deny-none
    // (4).
    for (uint8_t mode : {uint8_t{0x03}, uint8_t{0x07}, uint8_t{0x50}, uint8_t{0x70}}) {
        const Regs r = open("F.DAT", mode);
        EXPECT_TRUE(r.carry) << int(mode);
        EXPECT_EQ(r.ax, dos_error::invalid_access) << int(mode);
    }
}

TEST_F(DosTest, TheHandleTableFillsUp) {
    put_file("F.DAT", "abc");
    std::vector<uint16_t> open_handles;
    for (;;) {
        const Regs r = open("F.DAT", read_only);
        if (r.carry) {
            EXPECT_EQ(r.ax, dos_error::too_many_open);
            break;
        }
        open_handles.push_back(r.ax);
        // Bounds the loop: if the table never reported that it was full, the test would stop here
        // instead of running on.
        ASSERT_LT(open_handles.size(), size_t{dos::max_handles});
    }
    EXPECT_EQ(open_handles.size(), size_t{dos::max_handles - 5});  // 0 to 4 are the devices
    EXPECT_EQ(create("NEW.DAT").ax, dos_error::too_many_open);
    // With the table full, this makes exactly one slot free, so the next open has to return the
    // same number.
    close(open_handles[3]);
    const Regs again = open("F.DAT", read_only);
    ASSERT_FALSE(again.carry);
    EXPECT_EQ(again.ax, open_handles[3]);
}

TEST_F(DosTest, AReadOnlyFileIsNotOpenedForWriting) {
    put_file("PCBOARD.SYS", "record");
    chmod(host("PCBOARD.SYS").c_str(), 0444);
    // Opens that ask for write access are refused, and so is create, whichever case the name is
    // given in. The contents are compared afterwards because a create that truncated before it
    // refused would have emptied the file.
    EXPECT_EQ(open("PCBOARD.SYS", write_only).ax, dos_error::access_denied);
    const Regs rw = open("PCBOARD.SYS", read_write | open_mode::share_deny_all);
    EXPECT_TRUE(rw.carry);
    EXPECT_EQ(rw.ax, dos_error::access_denied);
    EXPECT_EQ(create("pcboard.sys").ax, dos_error::access_denied);
    EXPECT_EQ(file_bytes("PCBOARD.SYS"), "record");
    const Regs ro = open("PCBOARD.SYS", read_only);
    ASSERT_FALSE(ro.carry);
    EXPECT_EQ(read_all(ro.ax), "record");
}

// The attribute applies to later opens and not to the handle that create returns. That handle
// still takes its 4 bytes, while a new read-write open is denied.
TEST_F(DosTest, CreateWithTheReadOnlyAttributeStillWrites) {
    const Regs c = create("LOCKED.DAT", 0x01);
    ASSERT_FALSE(c.carry);
    EXPECT_EQ(write(c.ax, "data").ax, 4);
    close(c.ax);
    EXPECT_EQ(file_bytes("LOCKED.DAT"), "data");
    EXPECT_EQ(open("LOCKED.DAT", read_write).ax, dos_error::access_denied);
}

// --- sharing ---

struct ShareCase {
    const char* what;
    uint8_t first;
    uint8_t second;
    bool second_allowed;
};

constexpr uint8_t deny_all = open_mode::share_deny_all;
constexpr uint8_t deny_write = open_mode::share_deny_write;
constexpr uint8_t deny_read = open_mode::share_deny_read;
constexpr uint8_t deny_none = open_mode::share_deny_none;
constexpr uint8_t compat = open_mode::share_compat;

// An open is refused if an earlier one denies the access it asks for, or if it denies an access
// that an earlier one has. So a compatibility writer, which denies nothing itself, still blocks a
// new deny-write. The table serves both the one-process and the two-process test, so both must
// follow the same rules.
const ShareCase share_cases[] = {
    {"deny-all keeps a reader out", read_write | deny_all, read_only | deny_none, false},
    {"deny-all keeps a deny-none writer out", read_write | deny_all, write_only | deny_none, false},
    {"deny-none lets a writer in", read_write | deny_none, read_write | deny_none, true},
    {"deny-none lets a reader in", read_only | deny_none, read_only | deny_none, true},
    {"deny-write lets a reader in", read_only | deny_write, read_only | deny_none, true},
    {"deny-write keeps a writer out", read_only | deny_write, write_only | deny_none, false},
    {"deny-read keeps a reader out", write_only | deny_read, read_only | deny_none, false},
    {"deny-read lets a writer in", write_only | deny_read, write_only | deny_none, true},
    {"a new deny-all is refused while a reader has it", read_only | deny_none, read_write | deny_all, false},
    {"a new deny-write is refused while a writer has it", write_only | deny_none, read_only | deny_write, false},
    {"a new deny-write is let in beside a reader", read_only | deny_none, read_only | deny_write, true},
    {"compatibility counts as deny-none", read_write | compat, read_write | compat, true},
    {"compatibility writer blocks a new deny-write", read_write | compat, read_only | deny_write, false},
    {"compatibility reader meets deny-all", read_only | compat, read_only | deny_all, false},
};

TEST_F(DosTest, SharingBetweenTwoHandlesOfOneProcess) {
    put_file("SHARED.DAT", "data");
    for (const auto& c : share_cases) {
        const Regs first = open("SHARED.DAT", c.first);
        ASSERT_FALSE(first.carry) << c.what;
        // The first handle stays open here, so the conflict has to be noticed between two opens of
        // the same process.
        const Regs second = open("SHARED.DAT", c.second);
        EXPECT_EQ(!second.carry, c.second_allowed) << c.what;
        if (second.carry) {
            EXPECT_EQ(second.ax, dos_error::sharing_violation) << c.what;
        } else {
            close(second.ax);
        }
        close(first.ax);
        // Closing the first open takes its locks with it.
        const Regs after = open("SHARED.DAT", c.second);
        EXPECT_FALSE(after.carry) << c.what;
        close(after.ax);
    }
}

// A child process that opens a file with a mode and holds it until told.
class OtherProcess {
public:
    // The child inherits the vectors and the working directory through fork, so int86 works there
    // as it does here. It reports 'K' or 'F' on one pipe and then waits on the other. The
    // constructor returns once the report is in, so the file is already held when opened() is
    // asked.
    OtherProcess(const char* name, uint8_t mode) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            Regs r;
            r.set_ah(dos_fn::open);
            r.set_al(mode);
            r.ptr = const_cast<char*>(name);
            int86(vec_dos, r);
            const char status = r.carry ? 'F' : 'K';
            if (::write(up[1], &status, 1) != 1) _exit(2);
            // Nothing is ever sent: the read ends at end-of-file when the parent closes its end.
            // That works because the child closed its own copy of down[1] above.
            char go;
            (void)::read(down[0], &go, 1);
            // _exit ends the child without running the fixture's destructors or the rest of the
            // test program a second time.
            _exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        to_child_ = down[1];
        char status = 0;
        // If the child dies before reporting, the read meets end-of-file, because the parent has
        // closed its copy of up[1]. opened_ then stays false.
        if (::read(up[0], &status, 1) == 1) opened_ = status == 'K';
        ::close(up[0]);
    }
    ~OtherProcess() { finish(); }
    bool opened() const { return opened_; }
    // Closing the pipe is what lets the child exit, so it must come before waitpid, which would
    // otherwise wait forever. Resetting pid_ makes a second call harmless, as when the destructor
    // runs after an explicit finish().
    void finish() {
        if (pid_ <= 0) return;
        ::close(to_child_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    bool opened_ = false;
};

TEST_F(DosTest, SharingBetweenTwoProcesses) {
    put_file("PCBOARD.SYS", "record");
    for (const auto& c : share_cases) {
        OtherProcess other("PCBOARD.SYS", c.first);
        ASSERT_TRUE(other.opened()) << c.what;
        // The lower-case spelling must lead to the same host file that the child opened, or no
        // conflict would be seen.
        const Regs mine = open("pcboard.sys", c.second);
        EXPECT_EQ(!mine.carry, c.second_allowed) << c.what;
        if (mine.carry) {
            EXPECT_EQ(mine.ax, dos_error::sharing_violation) << c.what;
        } else {
            close(mine.ax);
        }
        other.finish();
        // The other process has ended: its locks are gone.
        const Regs after = open("PCBOARD.SYS", c.second);
        EXPECT_FALSE(after.carry) << c.what;
        close(after.ax);
    }
}

// The sharing check has to come before the truncation. If the file were emptied while being
// opened, the refusal would arrive too late for the process that relies on deny-write.
TEST_F(DosTest, CreateDoesNotTruncateAFileOthersDenyWriting) {
    put_file("INDEX.HS", "ten best");
    OtherProcess other("INDEX.HS", read_only | deny_write);
    ASSERT_TRUE(other.opened());
    const Regs c = create("INDEX.HS");
    EXPECT_TRUE(c.carry);
    EXPECT_EQ(c.ax, dos_error::sharing_violation);
    EXPECT_EQ(file_bytes("INDEX.HS"), "ten best");
}

TEST_F(DosTest, AForeignFlockDoesNotHangAnOpen) {
    put_file("DOOR.SYS", "x");
    const int fd = ::open(host("DOOR.SYS").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The exclusive flock is taken on a separate descriptor, outside DOS. A blocking lock attempt
    // inside open would hang this test, since the descriptor is not closed until the open has
    // returned.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const Regs r = open("DOOR.SYS", read_only | deny_none);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, dos_error::sharing_violation);
    ::close(fd);
    const Regs again = open("DOOR.SYS", read_only | deny_none);
    EXPECT_FALSE(again.carry);
}

// --- the rest of int 21h ---

TEST_F(DosTest, DateAndTimeComeFromTheMachineClock) {
    // The year comes in cx, month and day in dh and dl, and the weekday in al, counted from Sunday
    // as 0.
    Regs d = call(dos_fn::get_date);
    EXPECT_FALSE(d.carry);
    EXPECT_EQ(d.cx, 1994);
    EXPECT_EQ(d.dh(), 3);
    EXPECT_EQ(d.dl(), 15);
    EXPECT_EQ(d.al(), 2);  // a Tuesday
    // The clock starts at 13:45:30.25, so 1.5 seconds later it shows 31 seconds and 75 hundredths;
    // dl carries the hundredths.
    clock_.advance_to(clock_.now_us() + 1500000);  // 1.5 s
    Regs t = call(dos_fn::get_time);
    EXPECT_EQ(t.ch(), 13);
    EXPECT_EQ(t.cl(), 45);
    EXPECT_EQ(t.dh(), 31);
    EXPECT_EQ(t.dl(), 75);
}

// Shared by the tests that use counting_hook, so a test that compares the count has to set it to 0
// first. The hook is a plain function because that is what a vector holds.
int hook_calls = 0;
void counting_hook(Regs&) { ++hook_calls; }

// Sets through DOS and reads through the core, then reads through DOS as well. Both ways must use
// the same vector table.
TEST_F(DosTest, SetsAndGetsVectors) {
    Regs s;
    s.set_al(0x1C);
    s.vec = counting_hook;
    EXPECT_FALSE(call(dos_fn::set_vector, s).carry);
    EXPECT_EQ(get_vector(0x1C), &counting_hook);
    Regs g;
    g.set_al(0x1C);
    g = call(dos_fn::get_vector, g);
    EXPECT_EQ(g.vec, &counting_hook);
}

TEST_F(DosTest, APendingBreakRunsVector23hBeforeTheCall) {
    hook_calls = 0;
    set_vector(vec_break, counting_hook);
    keyboard::signal_break();
    const Regs d = call(dos_fn::get_date);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(d.cx, 1994);  // the call itself still answers
    // The first call used up the pending break, so this one leaves the count at 1.
    call(dos_fn::get_date);
    EXPECT_EQ(hook_calls, 1);
}

// A door that waits polling the keyboard through the BIOS makes no DOS
// call: its Ctrl-C still reaches vector 23h, at the next timer tick.
class DosBreakTest : public test::MachineTest {
protected:
    // The user tick vector gets dos::break_tick, which gives a break a way to vector 23h that does
    // not depend on a DOS call.
    void SetUp() override {
        MachineTest::SetUp();
        dos::reset();
        set_vector(vec_dos, dos::handler);
        set_vector(vec_user_tick, dos::break_tick);
        set_vector(vec_break, counting_hook);
        hook_calls = 0;
    }
    void TearDown() override {
        dos::reset();
        MachineTest::TearDown();
    }
};

TEST_F(DosBreakTest, ABreakReachesVector23hAtTheNextTickWithoutADosCall) {
    sleep_ms(10);
    keyboard::signal_break();
    // Polls until less than 1000 microseconds remain before the first tick. The loop goes through
    // the keyboard BIOS alone, so a hook call counted by then could not be blamed on a DOS call.
    while (now_us() + 1000 < pit::tick_time_us(1)) {
        Regs peek;
        peek.set_ah(keyboard_fn::peek_key);
        int86(vec_keyboard, peek);
        sleep_ms(1);
    }
    EXPECT_EQ(hook_calls, 0) << "before the tick";
    // Carries the simulated machine past the first tick, as the tick count of 1 confirms.
    idle();
    EXPECT_EQ(pit::bios_ticks(), 1u);
    EXPECT_EQ(hook_calls, 1);
    // Several more ticks pass in 200 ms, at about 55 ms each. A break flag that was not cleared
    // would raise the count again.
    sleep_ms(200);
    EXPECT_EQ(hook_calls, 1) << "taken once";
}

TEST_F(DosTest, UnknownFunctionsAreRefused) {
    for (uint8_t fn : {uint8_t{0x99}, uint8_t{0x00}}) {
        const Regs r = call(fn);
        EXPECT_TRUE(r.carry) << int(fn);
        EXPECT_EQ(r.ax, dos_error::invalid_function) << int(fn);
    }
}

// The console: DOS output goes through the ANSI driver onto the BIOS screen.
class DosConsoleTest : public DosTest {
protected:
    // The base SetUp comes first because it resets DOS and installs its vector. Screen and ANSI
    // state are then reset so that output starts at the top left with no half-read escape
    // sequence.
    void SetUp() override {
        DosTest::SetUp();
        video::reset();
        console_ansi_reset();
        set_vector(vec_video, video::handler);
    }
    // Drops the blanks at the end of the row. For an empty row find_last_not_of gives npos, and
    // adding 1 wraps to 0, so the result is an empty string.
    static std::string row_text(int row) {
        std::string s;
        for (int c = 0; c < screen_cols; ++c) s += static_cast<char>(video::cell(row, c).ch);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
};

TEST_F(DosConsoleTest, DisplayOutputDrawsThroughTheAnsiDriver) {
    // Each character is a call of its own, so the driver must remember a partly received escape
    // sequence between calls. Codes 1 and 31 mean bright and red: 8 + 4 = 0Ch in a screen
    // attribute.
    for (uint8_t ch : std::string("\x1b[1;31mHi\r\n")) {
        Regs r;
        r.set_dl(ch);
        r = call(dos_fn::display_output, r);
        EXPECT_FALSE(r.carry);
    }
    EXPECT_EQ(row_text(0), "Hi");
    EXPECT_EQ(video::cell(0, 0).attr, 0x0C);  // bright red on black
    EXPECT_EQ(video::cursor_row(), 1);
    EXPECT_EQ(video::cursor_col(), 0);
}

TEST_F(DosConsoleTest, WritesToStandardOutputAndErrorShowOnTheScreen) {
    Regs w = write(handle_stdout, "0123456789");
    EXPECT_FALSE(w.carry);
    EXPECT_EQ(w.ax, 10);
    w = write(handle_stderr, "\r\nerr");
    // The count covers the carriage return and line feed as well as the three letters. Both
    // handles share one cursor, so the text goes on where standard output stopped.
    EXPECT_EQ(w.ax, 5);
    EXPECT_EQ(row_text(0), "0123456789");
    EXPECT_EQ(row_text(1), "err");
    // A closed standard handle stays the console.
    EXPECT_FALSE(close(handle_stdout).carry);
    EXPECT_EQ(write(handle_stdout, "!").ax, 1);
    EXPECT_EQ(row_text(1), "err!");
}

TEST_F(DosTest, StandardInputGivesNothing) {
    char buf[8];
    const Regs r = read(handle_stdin, buf, sizeof buf);
    EXPECT_FALSE(r.carry);
    // A count of 0 with carry clear is how DOS reports end-of-file, so a program reading its input
    // stops and does not wait.
    EXPECT_EQ(r.ax, 0);
}

// --- region locks, commits, removes, renames ---

Regs lock_region(uint16_t h, uint32_t offset, uint32_t length, uint8_t fn = lock_fn::lock) {
    Regs r;
    r.set_al(fn);
    r.bx = h;
    r.cx = static_cast<uint16_t>(offset >> 16);
    r.dx = static_cast<uint16_t>(offset);
    r.si = static_cast<uint16_t>(length >> 16);
    r.di = static_cast<uint16_t>(length);
    r.set_ah(dos_fn::lock_region);
    int86(vec_dos, r);
    return r;
}

// Serves the calls that take names instead of a handle. Rename reads the old name from ptr and the
// new one from ptr2; remove needs just the first.
Regs named(uint8_t fn, const char* name, const char* new_name = nullptr) {
    Regs r;
    r.set_ah(fn);
    r.ptr = const_cast<char*>(name);
    r.ptr2 = const_cast<char*>(new_name);
    int86(vec_dos, r);
    return r;
}

TEST_F(DosTest, ARegionLockKeepsOtherHandlesOutOfItsBytesOnly) {
    put_file("QZUSER.FIL", std::string(200, 'x'));
    const Regs a = open("QZUSER.FIL", read_write | deny_none);
    const Regs b = open("qzuser.fil", read_write | deny_none);
    ASSERT_FALSE(a.carry || b.carry);
    // Takes bytes 81 to 161. The request for 0 to 81 below overlaps it in the single byte 81 and
    // fails, while 0 to 80 just touches it and is granted.
    EXPECT_FALSE(lock_region(a.ax, 81, 81).carry);
    EXPECT_FALSE(lock_region(a.ax, 81, 81).carry);  // its own lock again
    const Regs overlap = lock_region(b.ax, 0, 82);
    EXPECT_TRUE(overlap.carry);
    EXPECT_EQ(overlap.ax, dos_error::lock_violation);
    EXPECT_FALSE(lock_region(b.ax, 0, 81).carry);              // the bytes before
    EXPECT_FALSE(lock_region(b.ax, 0xFFFFFF00u, 0xFF).carry);  // far past the end
    // After the unlock the other handle can lock bytes 100 to 109, which lay inside the region.
    EXPECT_FALSE(lock_region(a.ax, 81, 81, lock_fn::unlock).carry);
    EXPECT_FALSE(lock_region(b.ax, 100, 10).carry);
    close(b.ax);  // closing frees what the handle held
    // Spans both regions the other handle still held when it was closed, 0 to 80 and 100 to 109,
    // so it succeeds only if the close released them.
    EXPECT_FALSE(lock_region(a.ax, 0, 200).carry);
    close(a.ax);
}

// Three different refusals: a handle without write access, a device that is no file, and a lock
// function number that does not exist.
TEST_F(DosTest, RegionLocksRefuseWhatCannotHoldThem) {
    put_file("INDEX.HS", "list");
    const Regs ro = open("INDEX.HS", read_only | deny_none);
    EXPECT_EQ(lock_region(ro.ax, 0, 1).ax, dos_error::access_denied);
    EXPECT_EQ(lock_region(handle_stdout, 0, 1).ax, dos_error::invalid_handle);
    EXPECT_EQ(lock_region(ro.ax, 0, 1, 7).ax, dos_error::invalid_function);
    close(ro.ax);
}

TEST_F(DosTest, ALockOfAnotherProcessGoesWithItsEnd) {
    put_file("INDEX.LCK", "");
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(up[0]);
        ::close(down[1]);
        // The child opens the file itself after the fork, so the lock belongs to an open that the
        // parent does not share. It reports 'K' only when both the open and the lock succeeded.
        const Regs h = open("INDEX.LCK", read_write | deny_none);
        const char status = !h.carry && !lock_region(h.ax, 0, 1).carry ? 'K' : 'F';
        if (::write(up[1], &status, 1) != 1) _exit(2);
        char go;
        (void)::read(down[0], &go, 1);
        _exit(0);  // ends holding the lock
    }
    ::close(up[1]);
    ::close(down[0]);
    char status = 0;
    ASSERT_EQ(::read(up[0], &status, 1), 1);
    ASSERT_EQ(status, 'K');
    // Deny-none on both sides lets this open through, so the refusal that follows comes from the
    // locked byte and not from the sharing mode.
    const Regs mine = open("INDEX.LCK", read_write | deny_none);
    EXPECT_EQ(lock_region(mine.ax, 0, 1).ax, dos_error::lock_violation);
    ::close(down[1]);
    // Waiting for the child makes sure that it has ended before the lock is tried again; without
    // this the retry could come too early.
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(lock_region(mine.ax, 0, 1).carry);
    close(mine.ax);
    ::close(up[0]);
}

TEST_F(DosTest, CreateNewRefusesEveryExistingName) {
    put_file("OLD.TMP", "keep");
    // The link points nowhere. A check that followed it would find no file, yet the name is taken,
    // so create_new must still refuse it.
    ASSERT_EQ(symlink("/nonexistent/target", host("LINK.TMP").c_str()), 0);
    for (const char* name : {"old.tmp", "LINK.TMP"}) {
        Regs r;
        r.ptr = const_cast<char*>(name);
        r = call(dos_fn::create_new, r);
        EXPECT_TRUE(r.carry) << name;
        EXPECT_EQ(r.ax, dos_error::file_exists) << name;
    }
    EXPECT_EQ(file_bytes("OLD.TMP"), "keep");
    Regs r;
    r.ptr = const_cast<char*>("NEW.TMP");
    r = call(dos_fn::create_new, r);
    ASSERT_FALSE(r.carry);
    EXPECT_FALSE(write(r.ax, "new").carry);
    Regs c;
    c.bx = r.ax;
    EXPECT_FALSE(call(dos_fn::commit, c).carry);
    close(r.ax);
    EXPECT_EQ(file_bytes("NEW.TMP"), "new");
    // Committing a console handle succeeds, whereas a number that is not open gives
    // invalid_handle.
    c.bx = handle_stdout;
    EXPECT_FALSE(call(dos_fn::commit, c).carry);
    c.bx = 19;
    EXPECT_EQ(call(dos_fn::commit, c).ax, dos_error::invalid_handle);
}

TEST_F(DosTest, RenameReplacesTheNewNameInOneStep) {
    put_file("index.tmp", "new list");
    put_file("index.hs", "old list");
    // Both upper-case names lead to the lower-case files on disk. The result keeps the spelling
    // index.hs, and the old name is gone from the list.
    EXPECT_FALSE(named(dos_fn::rename, "INDEX.TMP", "INDEX.HS").carry);
    EXPECT_EQ(file_bytes("index.hs"), "new list");
    EXPECT_EQ(names(), (std::vector<std::string>{"index.hs"}));
    // A new name that does not exist yet keeps the case it is given.
    put_file("zemlok.tmp", "bulletin");
    EXPECT_FALSE(named(dos_fn::rename, "ZEMLOK.TMP", "zemlok.hs").carry);
    EXPECT_EQ(file_bytes("zemlok.hs"), "bulletin");
    // The missing source decides the error, even though the new name exists.
    EXPECT_EQ(named(dos_fn::rename, "GONE.TMP", "INDEX.HS").ax, dos_error::file_not_found);
}

TEST_F(DosTest, RenameReplacesASymbolicLinkInsteadOfItsTarget) {
    // The target lies beside the test directory, not in it, so TearDown does not remove it and the
    // test deletes it itself.
    const std::string outside = dir_ + "_outside";
    std::ofstream(outside, std::ios::binary) << "not the door's";
    ASSERT_EQ(symlink(outside.c_str(), host("zemlok.hs").c_str()), 0);
    put_file("zemlok.tmp", "bulletin");
    EXPECT_FALSE(named(dos_fn::rename, "ZEMLOK.TMP", "ZEMLOK.HS").carry);
    struct stat st {};
    // lstat looks at the name itself. stat would follow a link that was still there and report its
    // target as a regular file.
    ASSERT_EQ(lstat(host("zemlok.hs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::ifstream in(outside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not the door's");
    std::remove(outside.c_str());
}

// On the host, renaming and unlinking depend on the directory's permissions and not on the file's
// own mode. The DOS layer therefore has to check the read-only state itself before it does either.
TEST_F(DosTest, ReadOnlyFilesAreNeitherReplacedNorRemoved) {
    put_file("index.hs", "frozen");
    put_file("index.tmp", "new");
    ASSERT_EQ(chmod(host("index.hs").c_str(), 0444), 0);
    EXPECT_EQ(named(dos_fn::rename, "INDEX.TMP", "INDEX.HS").ax, dos_error::access_denied);
    EXPECT_EQ(named(dos_fn::remove, "INDEX.HS").ax, dos_error::access_denied);
    EXPECT_EQ(file_bytes("index.hs"), "frozen");
    ASSERT_EQ(mkdir(host("SUB").c_str(), 0755), 0);
    EXPECT_EQ(named(dos_fn::remove, "SUB").ax, dos_error::access_denied);
    EXPECT_EQ(named(dos_fn::rename, "INDEX.TMP", "SUB").ax, dos_error::access_denied);
    // The refused renames must have left the source in place, so this remove succeeds and the next
    // one finds nothing.
    EXPECT_FALSE(named(dos_fn::remove, "INDEX.TMP").carry);
    EXPECT_EQ(named(dos_fn::remove, "INDEX.TMP").ax, dos_error::file_not_found);
    EXPECT_EQ(names(), (std::vector<std::string>{"SUB", "index.hs"}));
}

// The disk seam: the errno to give each step of one file, by name.
std::string faulty_name;
// Together with the name and errno beside it, this describes one armed fault. It is global because
// the hook is a plain function with no object to read it from.
dos::DiskStep faulty_step = dos::DiskStep::write;
int fault_errno = 0;
// Returns 0, meaning no fault, unless both the step and the exact spelling of the name match. Case
// counts, so arm the fault with the name as it stands on disk.
int fault_for(dos::DiskStep step, const char* name) {
    return step == faulty_step && faulty_name == name ? fault_errno : 0;
}

class DiskFaultTest : public DosTest {
protected:
    void SetUp() override {
        DosTest::SetUp();
        dos::set_disk_fault(fault_for);
    }
    // The hook is global, so it is taken out before the base teardown; otherwise later tests would
    // still run through it.
    void TearDown() override {
        dos::set_disk_fault(nullptr);
        DosTest::TearDown();
    }
    // Arms one fault in place of the one before. It is not used up when it strikes: it stays until
    // the next call here or until TearDown removes the hook.
    void fail_next(dos::DiskStep step, const char* name, int e) {
        faulty_step = step;
        faulty_name = name;
        fault_errno = e;
    }
};

TEST_F(DiskFaultTest, AFullDiskWritesNothingAndAnIoErrorIsAnError) {
    put_file("qzuser.fil", "records");
    const Regs h = open("QZUSER.FIL", read_write | deny_none);
    fail_next(dos::DiskStep::write, "qzuser.fil", ENOSPC);
    // A full disk is no error in DOS: carry stays clear and the count is 0, less than the 4 bytes
    // asked for. Callers have to compare the count to notice it.
    const Regs full = write(h.ax, "more");
    EXPECT_FALSE(full.carry);
    EXPECT_EQ(full.ax, 0);  // DOS shows a full disk as a short count
    fail_next(dos::DiskStep::write, "qzuser.fil", EIO);
    EXPECT_EQ(write(h.ax, "more").ax, dos_error::access_denied);
    Regs c;
    c.bx = h.ax;
    // This also disarms the write fault, so the failure that follows belongs to the commit step.
    fail_next(dos::DiskStep::commit, "qzuser.fil", EIO);
    EXPECT_TRUE(call(dos_fn::commit, c).carry);
    close(h.ax);
    EXPECT_EQ(file_bytes("qzuser.fil"), "records");
    // Another file's writes go through.
    fail_next(dos::DiskStep::write, "qzuser.fil", EIO);
    const Regs other = create("INDEX.HS");
    EXPECT_EQ(write(other.ax, "list").ax, 4);
    close(other.ax);
    put_file("index.tmp", "new");
    // The rename fault is matched against the new name. After the failure the old list must still
    // be whole, since the replacement happens in one step or not at all.
    fail_next(dos::DiskStep::rename, "INDEX.HS", EIO);
    EXPECT_TRUE(named(dos_fn::rename, "INDEX.TMP", "INDEX.HS").carry);
    EXPECT_EQ(file_bytes("INDEX.HS"), "list");
}

}  // namespace
