// SPDX-License-Identifier: MIT
#include "pc/dos/crt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/dos/dos.h"
#include "pc/core/services.h"

namespace {

namespace fs = std::filesystem;
using namespace pc;

// What reached int 21h's write for handles 1 and 2, seen by a hook that
// answers those writes itself, as the door's DOS hook does.
struct ConsoleWrite {
    uint16_t handle;
    // Copied out of the caller's memory during the call, with cx as the length. The caller may
    // reuse its buffer afterwards, and a NUL byte in the output would be kept.
    std::string bytes;
};
std::vector<ConsoleWrite> console_writes;
// Counts each int 21h call that enters the hook, including the console writes it answers itself,
// so a test can tell that a crt_ function really went through the interrupt.
int dos_calls = 0;

// Writes to handles 1 and 2 end here: ax is set to the requested count and carry is cleared, so
// the caller sees a complete write. All other calls go on to dos::handler, which is why files
// opened by these tests really appear in the temporary directory.
void recording_hook(Regs& r) {
    ++dos_calls;
    if (r.ah() == dos_fn::write && (r.bx == handle_stdout || r.bx == handle_stderr)) {
        console_writes.push_back({r.bx, std::string(static_cast<const char*>(r.ptr), r.cx)});
        r.ax = r.cx;
        r.carry = false;
        return;
    }
    dos::handler(r);
}

// Gives each test its own temporary directory as the DOS working directory and a simulated clock.
// A test prepares and checks files from the host side with put_file and file_bytes, and uses the
// crt_ functions in between, so both ends of the translation are seen.
class CrtTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/crt_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        set_clock(&clock_);
        dos::reset();
        set_vector(vec_dos, recording_hook);
        ASSERT_TRUE(dos::set_working_dir(dir_.c_str()));
        // The recorders are globals and outlive a fixture. Without this, a test that expects
        // exactly one console write would also count those of the test before it.
        console_writes.clear();
        dos_calls = 0;
    }
    void TearDown() override {
        dos::reset();
        // clock_ is a member and dies with the fixture, so the global clock must not be left
        // pointing at it.
        set_clock(nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string host(const std::string& rel) const { return dir_ + "/" + rel; }
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before a crt_ call opens it.
    void put_file(const std::string& rel, const std::string& bytes) const {
        std::ofstream(host(rel), std::ios::binary) << bytes;
    }
    // Reads in binary, so carriage returns and Ctrl-Z show up in comparisons. A file that does not
    // exist gives an empty string, the same as an empty file.
    std::string file_bytes(const std::string& rel) const {
        std::ifstream in(host(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
    SimClock clock_{DateTime{}};
};

// --- text mode reading ---

struct ReadCase {
    const char* what;
    std::string on_disk;
    std::string text;    // what a text-mode stream gives
};

// The literals are split after \x1a because a hex escape takes in every hex digit that follows,
// and c, d, a and b are such digits. The explicit lengths count the bytes: "ab", Ctrl-Z, "cd", CR
// and LF make 7. With 511 x's in front, CR is byte 512 and LF byte 513, so the pair falls on
// either side of a 512-byte block.
const std::vector<ReadCase> read_cases = {
    {"CR LF becomes LF", "one\r\ntwo\r\n", "one\ntwo\n"},
    {"a lone LF stays", "one\ntwo", "one\ntwo"},
    {"a lone CR is dropped", "one\rtwo", "onetwo"},
    {"CR LF CR reads as one line end", "009000 A\r\n\r002000 B\r\n", "009000 A\n002000 B\n"},
    {"a CR at the very end is dropped", "end\r", "end"},
    {"Ctrl-Z in the middle ends the data", std::string("ab\x1a" "cd\r\n", 7), "ab"},
    {"Ctrl-Z first gives nothing", std::string("\x1a" "abc", 4), ""},
    {"CR LF across the read-ahead boundary", std::string(511, 'x') + "\r\ny", std::string(511, 'x') + "\ny"},
    {"a long file", std::string(3000, 'q') + "\r\n", std::string(3000, 'q') + "\n"},
};

TEST_F(CrtTest, TextModeReadingByFgetc) {
    for (const auto& c : read_cases) {
        put_file("T.TXT", c.on_disk);
        CrtFile* f = crt_fopen("T.TXT", "r");
        ASSERT_NE(f, nullptr) << c.what;
        std::string got;
        for (int ch; (ch = crt_fgetc(f)) != -1;) got += static_cast<char>(ch);
        EXPECT_EQ(got, c.text) << c.what;
        // The end has to stick: after the first -1 the stream reports the end, and another read
        // gives -1 again. That holds for the Ctrl-Z rows too, although bytes are still left on
        // disk.
        EXPECT_TRUE(crt_feof(f)) << c.what;
        EXPECT_EQ(crt_fgetc(f), -1) << c.what;
        crt_fclose(f);
    }
}

// The file is written as T.TXT and opened as t.txt, so the name is matched without regard to case.
// Rows longer than the buffer come in pieces of 79 characters: 3000 q's fill 37 pieces, and the
// 38th holds the last 77 and the line feed. Joined, the pieces must equal the whole text.
TEST_F(CrtTest, TextModeReadingByFgets) {
    for (const auto& c : read_cases) {
        put_file("T.TXT", c.on_disk);
        CrtFile* f = crt_fopen("t.txt", "rt");
        ASSERT_NE(f, nullptr) << c.what;
        std::string got;
        char line[80];
        while (crt_fgets(line, sizeof line, f)) {
            EXPECT_LT(std::strlen(line), sizeof line) << c.what;
            got += line;
        }
        EXPECT_EQ(got, c.text) << c.what;
        crt_fclose(f);
    }
}

TEST_F(CrtTest, TextModeReadingByFread) {
    for (const auto& c : read_cases) {
        put_file("T.TXT", c.on_disk);
        CrtFile* f = crt_fopen("T.TXT", "r");
        ASSERT_NE(f, nullptr) << c.what;
        // Ten bytes more than the file holds are asked for, so the read has to stop at the end of
        // the data. With an item size of 1 the result counts characters after translation: the
        // first row has 10 bytes on disk and gives 8.
        std::string got(c.on_disk.size() + 10, '\0');
        const size_t n = crt_fread(got.data(), 1, got.size(), f);
        got.resize(n);
        EXPECT_EQ(got, c.text) << c.what;
        crt_fclose(f);
    }
}

TEST_F(CrtTest, BinaryModeReadsEveryByte) {
    // Read as text, these 8 bytes would give only "a\nbc": the CRs go and Ctrl-Z ends the data. In
    // binary all 8 come back, and asking for 16 is what makes the stream meet its end.
    const std::string raw("a\r\nb\rc\x1a" "d", 8);
    put_file("B.DAT", raw);
    CrtFile* f = crt_fopen("B.DAT", "rb");
    ASSERT_NE(f, nullptr);
    char buf[16];
    EXPECT_EQ(crt_fread(buf, 1, sizeof buf, f), raw.size());
    EXPECT_EQ(std::string(buf, raw.size()), raw);
    EXPECT_TRUE(crt_feof(f));
    crt_fclose(f);
}

TEST_F(CrtTest, FgetsStopsAtTheLineEndOrTheBufferSize) {
    put_file("L.TXT", "abcdefgh\r\nxy\r\n");
    CrtFile* f = crt_fopen("L.TXT", "r");
    ASSERT_NE(f, nullptr);
    // Room for four characters and the terminator. The eight letters take two calls and the line
    // feed is left for a third, so one call is not always one line: only a piece ending in a line
    // feed finishes a line.
    char small[5];
    ASSERT_NE(crt_fgets(small, sizeof small, f), nullptr);
    EXPECT_STREQ(small, "abcd");
    ASSERT_NE(crt_fgets(small, sizeof small, f), nullptr);
    EXPECT_STREQ(small, "efgh");
    ASSERT_NE(crt_fgets(small, sizeof small, f), nullptr);
    EXPECT_STREQ(small, "\n");
    ASSERT_NE(crt_fgets(small, sizeof small, f), nullptr);
    EXPECT_STREQ(small, "xy\n");
    EXPECT_EQ(crt_fgets(small, sizeof small, f), nullptr);
    crt_fclose(f);
}

// --- text mode writing ---

enum class Writer { fputs, fputc, fprintf, fwrite };

// A CR goes before each line feed whatever stands in front of it, so "a\r\nb" gets a second CR.
// The return values count the text as given, not the bytes on disk: 600 line feeds become 1200
// bytes, yet crt_fwrite returns 600.
TEST_F(CrtTest, TextModeWritesEachLineFeedAsCrLf) {
    struct Row {
        std::string text;
        std::string on_disk;
    } rows[] = {
        {"one\ntwo\n", "one\r\ntwo\r\n"},
        {"no line end", "no line end"},
        {"\n\r", "\r\n\r"},  // the bulletin's newest entry
        {"a\r\nb", "a\r\r\nb"},
        {std::string(600, '\n'), [] {
             std::string s;
             for (int i = 0; i < 600; ++i) s += "\r\n";
             return s;
         }()},
    };
    for (const auto& row : rows) {
        for (Writer how : {Writer::fputs, Writer::fputc, Writer::fprintf, Writer::fwrite}) {
            // Mode "w" empties the file, so each of the four writers starts from nothing and must
            // produce the same bytes by itself.
            CrtFile* f = crt_fopen("OUT.TXT", "w");
            ASSERT_NE(f, nullptr);
            switch (how) {
            case Writer::fputs: EXPECT_GE(crt_fputs(row.text.c_str(), f), 0); break;
            case Writer::fputc:
                for (char ch : row.text) EXPECT_EQ(crt_fputc(ch, f), static_cast<uint8_t>(ch));
                break;
            case Writer::fprintf:
                EXPECT_EQ(crt_fprintf(f, "%s", row.text.c_str()), static_cast<int>(row.text.size()));
                break;
            case Writer::fwrite: EXPECT_EQ(crt_fwrite(row.text.data(), 1, row.text.size(), f), row.text.size()); break;
            }
            EXPECT_EQ(crt_fclose(f), 0);
            EXPECT_EQ(file_bytes("OUT.TXT"), row.on_disk) << static_cast<int>(how);
        }
    }
}

TEST_F(CrtTest, BinaryModeWritesBytesUnchanged) {
    CrtFile* f = crt_fopen("OUT.DAT", "wb");
    ASSERT_NE(f, nullptr);
    crt_fputs("a\nb\r\n", f);
    crt_fclose(f);
    EXPECT_EQ(file_bytes("OUT.DAT"), "a\nb\r\n");
}

TEST_F(CrtTest, WriteEmptiesAnExistingFile) {
    // The old content is longer than the new on purpose. If opening did not cut the file, "ld old"
    // would be left behind the five new bytes.
    put_file("INDEX.HS", "old old old");
    CrtFile* f = crt_fopen("index.hs", "w");
    ASSERT_NE(f, nullptr);
    crt_fputs("new\n", f);
    crt_fclose(f);
    EXPECT_EQ(file_bytes("INDEX.HS"), "new\r\n");
}

TEST_F(CrtTest, AppendWritesAtTheEnd) {
    put_file("QZUSER.FIL", "old\r\n");
    CrtFile* f = crt_fopen("QZUSER.FIL", "a");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(crt_fgetc(f), -1);  // "a" does not read
    crt_fputs("new\n", f);
    // Five bytes were there and "new" with its CR LF adds five more. The position counts from the
    // start of the file, not from where appending began.
    EXPECT_EQ(crt_ftell(f), 10);
    crt_fclose(f);
    EXPECT_EQ(file_bytes("QZUSER.FIL"), "old\r\nnew\r\n");

    // "a+" reads anywhere, yet writes still go to the end.
    f = crt_fopen("QZUSER.FIL", "a+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(crt_fseek(f, 0, seek_origin::start), 0);
    EXPECT_EQ(crt_fgetc(f), 'o');
    // The stream stands at offset 1 after the read, but the X lands at offset 10. The seek that
    // follows brings the position back for reading.
    crt_fputs("X", f);
    EXPECT_EQ(crt_fseek(f, 1, seek_origin::start), 0);
    EXPECT_EQ(crt_fgetc(f), 'l');
    crt_fclose(f);
    EXPECT_EQ(file_bytes("QZUSER.FIL"), "old\r\nnew\r\nX");
}

TEST_F(CrtTest, AppendCreatesAMissingFile) {
    CrtFile* f = crt_fopen("NEW.FIL", "a");
    ASSERT_NE(f, nullptr);
    crt_fputs("first\n", f);
    crt_fclose(f);
    EXPECT_EQ(file_bytes("NEW.FIL"), "first\r\n");
}

TEST_F(CrtTest, ReadingThenWritingInUpdateMode) {
    put_file("REC.DAT", "abcdef");
    CrtFile* f = crt_fopen("REC.DAT", "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(crt_fgetc(f), 'a');
    EXPECT_EQ(crt_ftell(f), 1);
    crt_fputc('X', f);  // at the stream's position, not after the read-ahead
    EXPECT_EQ(crt_ftell(f), 2);
    EXPECT_EQ(crt_fgetc(f), 'c');
    crt_fclose(f);
    EXPECT_EQ(file_bytes("REC.DAT"), "aXcdef");
}

// Positions are offsets in the file, not counts of characters handed out. The first line gives
// three characters but takes four bytes, so crt_ftell says 4. Going back two lands on the CR at
// offset 2, and reading there gives the line feed of the pair.
TEST_F(CrtTest, SeekAndTellCountBytesOnDiskInTextMode) {
    put_file("T.TXT", "ab\r\ncd\r\n");
    CrtFile* f = crt_fopen("T.TXT", "r");
    ASSERT_NE(f, nullptr);
    char line[16];
    ASSERT_NE(crt_fgets(line, sizeof line, f), nullptr);
    EXPECT_EQ(crt_ftell(f), 4);
    ASSERT_EQ(crt_fseek(f, -2, seek_origin::current), 0);
    EXPECT_EQ(crt_fgetc(f), '\n');
    ASSERT_EQ(crt_fseek(f, 0, seek_origin::end), 0);
    EXPECT_EQ(crt_fgetc(f), -1);
    EXPECT_TRUE(crt_feof(f));
    ASSERT_EQ(crt_fseek(f, 4, seek_origin::start), 0);
    EXPECT_FALSE(crt_feof(f));  // a seek clears the end
    EXPECT_EQ(crt_fgetc(f), 'c');
    crt_fclose(f);
}

TEST_F(CrtTest, FixedRecordsReadInBinaryMode) {
    // How the question files are walked: records of 80 bytes by position.
    std::string file;
    // 78 characters and CR LF make 80 bytes, so record n starts at 80 * n. Text mode would turn
    // the two end bytes into one and the records would no longer be 80 long.
    for (char c : {'1', '2', '3'}) file += std::string(78, c) + "\r\n";
    put_file("BRANX.DAT", file);
    CrtFile* f = crt_fopen("BRANX.DAT", "rb");
    ASSERT_NE(f, nullptr);
    char rec[80];
    for (int n : {2, 0, 1, 2}) {
        ASSERT_EQ(crt_fseek(f, 80L * n, seek_origin::start), 0);
        ASSERT_EQ(crt_fread(rec, 80, 1, f), 1u);
        EXPECT_EQ(rec[0], '1' + n);
        EXPECT_EQ(rec[79], '\n');
    }
    // The last record read was the third, so the stream stands at byte 240, the end. crt_fread
    // counts whole items, hence 0.
    EXPECT_EQ(crt_fread(rec, 80, 1, f), 0u);
    crt_fclose(f);
}

// --- opening ---

TEST_F(CrtTest, OpenFailuresGiveNullAndTheDosError) {
    EXPECT_EQ(crt_fopen("MISSING.CFG", "r"), nullptr);
    EXPECT_EQ(crt_errno(), dos_error::file_not_found);
    EXPECT_EQ(crt_fopen("NODIR\\X.CFG", "w"), nullptr);
    EXPECT_EQ(crt_errno(), dos_error::path_not_found);
    EXPECT_EQ(crt_fopen("MISSING.CFG", "r+"), nullptr);  // update mode never creates
    put_file("BRANX.CFG", "x");
    // The file exists, so the refusal can come only from the mode string: empty, x without w, and
    // letters that do not belong are all turned down.
    for (const char* bad : {"", "x", "rw", "r+q"}) {
        EXPECT_EQ(crt_fopen("BRANX.CFG", bad), nullptr) << bad;
        EXPECT_EQ(crt_errno(), dos_error::invalid_access) << bad;
    }
}

TEST_F(CrtTest, StreamModesGiveTheirAccess) {
    put_file("F.TXT", "abc");
    CrtFile* r = crt_fopen("F.TXT", "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(crt_fputc('x', r), -1);
    // The refused write has not moved the stream: the first byte is still the next one read.
    EXPECT_EQ(crt_fgetc(r), 'a');
    crt_fclose(r);
    CrtFile* w = crt_fopen("F.TXT", "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(crt_fgetc(w), -1);
    crt_fclose(w);
    CrtFile* wp = crt_fopen("F.TXT", "w+");
    ASSERT_NE(wp, nullptr);
    crt_fputs("zz\n", wp);
    crt_fseek(wp, 0, seek_origin::start);
    char line[8];
    ASSERT_NE(crt_fgets(line, sizeof line, wp), nullptr);
    EXPECT_STREQ(line, "zz\n");
    crt_fclose(wp);
    EXPECT_EQ(file_bytes("F.TXT"), "zz\r\n");
}

TEST_F(CrtTest, TheStreamTableFillsUpWithoutTheHeap) {
    put_file("F.TXT", "abc");
    std::vector<CrtFile*> open_streams;
    // Two limits can stop the opens: the stream table, and the DOS handles left once the first
    // five are taken. The loop goes up to the smaller one, and the next open must report the same
    // error whichever it was.
    for (int i = 0; i < crt_max_streams && i < dos::max_handles - 5; ++i) {
        CrtFile* f = crt_fopen("F.TXT", "r");
        ASSERT_NE(f, nullptr) << i;
        open_streams.push_back(f);
    }
    EXPECT_EQ(crt_fopen("F.TXT", "r"), nullptr);
    EXPECT_EQ(crt_errno(), dos_error::too_many_open);
    for (CrtFile* f : open_streams) EXPECT_EQ(crt_fclose(f), 0);
    CrtFile* again = crt_fopen("F.TXT", "r");
    EXPECT_NE(again, nullptr);
    crt_fclose(again);
}

// --- low level and the console streams ---

TEST_F(CrtTest, HandleCallsGoThroughInt21h) {
    const int h = crt_creat("LOW.DAT");
    ASSERT_GE(h, 5);
    EXPECT_GT(dos_calls, 0);
    EXPECT_EQ(crt_write(h, "hello", 5), 5);
    EXPECT_EQ(crt_lseek(h, -3, seek_origin::end), 2);
    char buf[8];
    EXPECT_EQ(crt_read(h, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "llo");
    EXPECT_EQ(crt_write(h, "", 0), 0);  // nothing written, nothing cut
    // DOS takes a handle in a 16-bit register, where h + 0x10000 would be cut down to h and close
    // the wrong file. The close of h further down still succeeds, which shows that it stayed open.
    EXPECT_EQ(crt_close(h + 0x10000), -1);  // not h under another name
    EXPECT_EQ(crt_errno(), dos_error::invalid_handle);
    EXPECT_EQ(crt_write(-1, "x", 1), -1);
    EXPECT_EQ(crt_close(h), 0);
    EXPECT_EQ(file_bytes("LOW.DAT"), "hello");
    EXPECT_EQ(crt_close(h), -1);
    EXPECT_EQ(crt_errno(), dos_error::invalid_handle);
    EXPECT_EQ(crt_open("LOW.DAT", open_mode::access_read | open_mode::share_deny_none) >= 5, true);
}

TEST_F(CrtTest, ConsoleStreamsReachDosAtOnceInTextMode) {
    crt_fputs("ERROR!\n", crt_stderr());
    ASSERT_EQ(console_writes.size(), 1u);
    EXPECT_EQ(console_writes[0].handle, handle_stderr);
    EXPECT_EQ(console_writes[0].bytes, "ERROR!\r\n");
    crt_fprintf(crt_stdout(), "%d points", 3000);
    ASSERT_EQ(console_writes.size(), 2u);
    EXPECT_EQ(console_writes[1].handle, handle_stdout);
    EXPECT_EQ(console_writes[1].bytes, "3000 points");
    crt_fputc('\n', crt_stdout());
    ASSERT_EQ(console_writes.size(), 3u);
    EXPECT_EQ(console_writes[2].bytes, "\r\n");
    // Closing a console stream reports success but leaves it usable, as the next write shows.
    EXPECT_EQ(crt_fclose(crt_stdout()), 0);
    crt_fputs("still here", crt_stdout());
    EXPECT_EQ(console_writes.back().bytes, "still here");
}

// --- locks and replacing a file ---

TEST_F(CrtTest, ALockWaitsForItsHolderOnlySoLong) {
    // Two records of 81 bytes. The holder locks the second, bytes 81 to 161. The waiter's first
    // try covers 0 to 99 and so overlaps it by 19 bytes, while 0 to 80 just touches it and is
    // granted.
    put_file("QZUSER.FIL", std::string(162, 'r'));
    const int holder = crt_open("QZUSER.FIL", open_mode::access_read_write | open_mode::share_deny_none);
    const int waiter = crt_open("QZUSER.FIL", open_mode::access_read_write | open_mode::share_deny_none);
    ASSERT_GE(holder, 0);
    ASSERT_GE(waiter, 0);
    ASSERT_EQ(crt_lock(holder, 81, 81), 0);
    const uint64_t before = clock_.now_us();
    EXPECT_EQ(crt_lock(waiter, 0, 100), -1);
    EXPECT_EQ(crt_errno(), dos_error::lock_violation);
    const uint64_t waited_ms = (clock_.now_us() - before) / 1000;
    EXPECT_GE(waited_ms, crt_lock_wait_ms);
    // The last retry may begin just before the limit, so some steps of overrun are allowed, but
    // fewer than two.
    EXPECT_LT(waited_ms, crt_lock_wait_ms + 2 * crt_lock_retry_ms);
    // Other bytes are free at once.
    const uint64_t free_at = clock_.now_us();
    EXPECT_EQ(crt_lock(waiter, 0, 81), 0);
    EXPECT_LT(clock_.now_us() - free_at, crt_lock_retry_ms * 1000u);  // no wait
    EXPECT_EQ(crt_unlock(holder, 81, 81), 0);
    EXPECT_EQ(crt_lock(waiter, 81, 81), 0);
    // Errors other than a holder's lock are not waited on.
    const int reader = crt_open("QZUSER.FIL", open_mode::access_read | open_mode::share_deny_none);
    const uint64_t refused_at = clock_.now_us();
    // Byte 200 lies outside every lock held here, so only the handle's read-only access can be the
    // reason for the refusal.
    EXPECT_EQ(crt_lock(reader, 200, 1), -1);
    EXPECT_EQ(crt_errno(), dos_error::access_denied);
    EXPECT_LT(clock_.now_us() - refused_at, crt_lock_retry_ms * 1000u);
    EXPECT_EQ(crt_lock(waiter, -1, 1), -1);
    for (int h : {holder, waiter, reader}) crt_close(h);
}

// The order is what protects the old index: create the new file under another name, write it,
// check the error mark, commit, close, and only then rename. Up to the rename INDEX.HS keeps its
// old content. The x in "wx" makes the open fail when the file exists, so a leftover has to be
// removed first.
TEST_F(CrtTest, AFileIsReplacedByANewOneWrittenBesideIt) {
    put_file("index.hs", "old\r\n");
    put_file("index.tmp", "left by a crash");
    EXPECT_EQ(crt_fopen("INDEX.TMP", "wx"), nullptr);
    EXPECT_EQ(crt_errno(), dos_error::file_exists);
    EXPECT_EQ(crt_fopen("INDEX.TMP", "rx"), nullptr);
    EXPECT_EQ(crt_errno(), dos_error::invalid_access);
    EXPECT_EQ(crt_remove("INDEX.TMP"), 0);
    CrtFile* f = crt_fopen("INDEX.TMP", "wx");
    ASSERT_NE(f, nullptr);
    crt_fputs("new\n", f);
    EXPECT_FALSE(crt_ferror(f));
    EXPECT_EQ(crt_commit(crt_fileno(f)), 0);
    EXPECT_EQ(crt_fclose(f), 0);
    EXPECT_EQ(file_bytes("index.hs"), "old\r\n");
    EXPECT_EQ(crt_rename("INDEX.TMP", "INDEX.HS"), 0);
    EXPECT_EQ(file_bytes("index.hs"), "new\r\n");
    EXPECT_EQ(crt_remove("INDEX.TMP"), -1);
    EXPECT_EQ(crt_errno(), dos_error::file_not_found);
    EXPECT_EQ(crt_rename("INDEX.TMP", "INDEX.HS"), -1);
    EXPECT_EQ(crt_fileno(nullptr), -1);
}

TEST_F(CrtTest, AFailedWriteMarksTheStream) {
    put_file("RO.TXT", "x");
    CrtFile* f = crt_fopen("RO.TXT", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(crt_ferror(f));
    EXPECT_EQ(crt_fputs("y", f), -1);
    EXPECT_TRUE(crt_ferror(f));
    crt_fclose(f);
}

TEST_F(CrtTest, FprintfCutsOutputAtItsBuffer) {
    CrtFile* f = crt_fopen("LONG.TXT", "wb");
    ASSERT_NE(f, nullptr);
    const std::string big(crt_format_max * 2, 'x');
    // One byte of the buffer goes to the terminator. The result is the number of characters really
    // written, unlike the C library's snprintf, which returns the full length the text would have
    // had.
    EXPECT_EQ(crt_fprintf(f, "%s", big.c_str()), static_cast<int>(crt_format_max - 1));
    crt_fclose(f);
    EXPECT_EQ(file_bytes("LONG.TXT"), std::string(crt_format_max - 1, 'x'));
}

}  // namespace
