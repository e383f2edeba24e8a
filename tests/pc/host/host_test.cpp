// SPDX-License-Identifier: MIT
#include "pc/host/host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pc/core/clock.h"
#include "pc/core/cpu.h"
#include "pc/bios/keyboard.h"
#include "pc/core/machine.h"
#include "pc/core/machine_internal.h"
#include "pc/core/services.h"
#include "pc/bios/video.h"
#include "pc/core/state_reset.h"

namespace {

// A pty standing for the sysop's terminal: the console runs on the slave,
// the test plays the terminal on the master.
struct Pty {
    // -1 marks an end that is not open. The destructor skips it, so a test that closes an end
    // itself must set it back to -1.
    int master = -1;
    int slave = -1;

    // A failure on the way returns early and leaves slave at -1; a constructor cannot use ASSERT,
    // so the tests check slave or let a later call fail.
    Pty(int cols, int rows) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        const char* name = ptsname(master);
        if (!name) return;
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal. Otherwise the
        // kernel could send the test process its hang-up and window size signals.
        slave = open(name, O_RDWR | O_NOCTTY);
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        // The size belongs to the pair, so setting it on the master is what the console sees on
        // the slave.
        ioctl(master, TIOCSWINSZ, &ws);
        // Without O_NONBLOCK the read in drain() would hang as soon as the console had nothing
        // more to say.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }

    // What the console wrote so far.
    std::string drain() {
        std::string out;
        char buf[4096];
        for (;;) {
            // An empty pty gives -1 with EAGAIN, and one whose slave is closed gives an error too;
            // either ends the loop with what was collected so far.
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    void type(const std::string& bytes) const {
        // A failed ASSERT leaves only this method, not the test that called it; the test is still
        // marked as failed.
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

// Runs the machine (on the real clock: the pty is real) until `done` holds,
// for at most about two seconds.
template <class Pred>
bool run_until(Pred done) {
    // 400 rounds of 5 ms make the two seconds. The sleep is also what lets the machine work, so
    // the condition is tested once more after the last one.
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        pc::sleep_ms(5);
    }
    return done();
}

// Runs the machine for a while, collecting what the terminal receives,
// until `text` has come.
bool output_contains(Pty& pty, std::string& seen, const std::string& text) {
    // The output is added to `seen` rather than searched piece by piece, because the text may
    // arrive split over two reads. Drained bytes are gone from the pty, so later checks must look
    // in `seen`.
    return run_until([&] {
        seen += pty.drain();
        return seen.find(text) != std::string::npos;
    });
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        pc::state_reset();
    }
    void TearDown() override {
        // TearDown also runs after an ASSERT has left a test early, so the next test does not
        // begin with a console still active.
        pc::host::stop();
        pc::state_reset();
    }

    static bool start(const Pty& pty, pc::host::ConsoleMode mode = pc::host::ConsoleMode::on,
                      bool line_uses_stdio = false) {
        // The mark shows whether start_on wrote the message at all: an empty string afterwards
        // means it was cleared on purpose.
        message_[0] = 'x';
        return pc::host::start_on(pty.slave, pty.slave, mode, line_uses_stdio, message_, sizeof message_);
    }

    // Takes one key by way of the BIOS keyboard service, as a program in the machine would. The
    // word has the scan code in the high byte and the character in the low one: 0x1E61 is scan
    // 0x1E with 'a' (0x61).
    static uint16_t read_key() {
        pc::Regs r;
        r.set_ah(pc::keyboard_fn::read_key);
        pc::keyboard::handler(r);
        return r.ax;
    }

    static char message_[160];
};

char HostTest::message_[160];

// Compares every byte, padding included. The callers zero their structures before tcgetattr fills
// them, so bytes it leaves alone do not differ by chance.
bool same_termios(const termios& a, const termios& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(HostTest, ConsoleOnAnEightyByTwentyFiveTerminalGivesItBackExactly) {
    Pty pty(80, 25);
    ASSERT_GE(pty.slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    // The status flags are kept apart from termios and belong to the open file, so they have to be
    // compared on their own after the stop.
    const int flags_before = fcntl(pty.slave, F_GETFL);

    ASSERT_TRUE(start(pty));
    EXPECT_TRUE(pc::host::active());
    EXPECT_STREQ(message_, "");
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u) << "Ctrl-C must arrive as a byte";
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    // With VMIN and VTIME both 0 a read returns at once with whatever is there, even nothing, so
    // polling for keys cannot hold up the machine.
    EXPECT_EQ(raw.c_cc[VMIN], 0);
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    std::string seen;
    ASSERT_TRUE(output_contains(pty, seen, "\x1b[?25h")) << "the first screen is painted at once";
    // Position 0, not merely present: anything written before the switch would land on the sysop's
    // main screen and stay there.
    EXPECT_EQ(seen.find("\x1b[?1049h"), 0u) << "the alternate screen comes first";

    pc::host::stop();
    EXPECT_FALSE(pc::host::active());
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(same_termios(before, after)) << "termios differs after stop";
    EXPECT_EQ(fcntl(pty.slave, F_GETFL), flags_before);
    ASSERT_TRUE(output_contains(pty, seen, "\x1b[?1049l"));
    // The first paint also showed the cursor, so the search is limited to what follows the last
    // reset, home and clear. If that sequence is missing, substr throws and the test fails.
    const std::string tail = seen.substr(seen.rfind("\x1b[0m\x1b[H\x1b[2J"));
    EXPECT_NE(tail.find("\x1b[?25h"), std::string::npos) << "cursor shown again";
    EXPECT_NE(tail.find("\x1b[?7h"), std::string::npos) << "autowrap on again";

    pc::host::stop();  // twice is harmless and writes nothing
    EXPECT_TRUE(same_termios(before, after));
    pc::sleep_ms(5);
    EXPECT_EQ(pty.drain(), "");
}

TEST_F(HostTest, ATerminalSmallerThanTheScreenGetsTheSizeMessageAndNoConsole) {
    Pty pty(60, 20);
    // A start that succeeds comes first, so the size refusal is seen to be false before the small
    // terminal turns it true.
    Pty fits(80, 24);
    ASSERT_TRUE(start(fits));
    EXPECT_FALSE(pc::host::refused_for_size());
    pc::host::stop();
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    for (pc::host::ConsoleMode mode : {pc::host::ConsoleMode::on, pc::host::ConsoleMode::automatic}) {
        EXPECT_FALSE(start(pty, mode));
        EXPECT_FALSE(pc::host::active());
        const std::string message = message_;
        // The message must give both the terminal's size and the least size needed, so the sysop
        // can tell what to change.
        EXPECT_NE(message.find("60 x 20"), std::string::npos) << message;
        EXPECT_NE(message.find("80 x 24"), std::string::npos) << message;
        EXPECT_NE(message.find("runs without it"), std::string::npos) << message;
        EXPECT_TRUE(pc::host::refused_for_size());
    }
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(same_termios(before, after));
    EXPECT_EQ(pty.drain(), "") << "nothing was written to the terminal";
}

// A terminal that does not tell its size is taken only when asked for.
TEST_F(HostTest, ATerminalOfNoSizeIsTakenOnlyWhenAskedFor) {
    Pty unsized(0, 0);
    EXPECT_FALSE(start(unsized, pc::host::ConsoleMode::automatic));
    EXPECT_NE(std::string(message_).find("does not tell its size"), std::string::npos) << message_;
    EXPECT_TRUE(pc::host::refused_for_size());
    EXPECT_TRUE(start(unsized, pc::host::ConsoleMode::on));
    EXPECT_FALSE(pc::host::refused_for_size());
}

// Each terminal has ample room one way and is one short the other: 23 rows where 24 are needed,
// then 79 columns where 80 are needed. A check of the total area would let both pass.
TEST_F(HostTest, OneDimensionTooSmallIsTooSmall) {
    Pty wide(132, 23);
    EXPECT_FALSE(start(wide));
    EXPECT_NE(std::string(message_).find("132 x 23"), std::string::npos) << message_;
    Pty narrow(79, 50);
    EXPECT_FALSE(start(narrow));
    EXPECT_NE(std::string(message_).find("79 x 50"), std::string::npos) << message_;
    Pty big(132, 50);
    EXPECT_TRUE(start(big));
}

TEST_F(HostTest, WhoGetsTheConsole) {
    Pty pty(80, 25);
    // Automatic: not on the caller's line, and quietly.
    EXPECT_FALSE(start(pty, pc::host::ConsoleMode::automatic, true));
    EXPECT_STREQ(message_, "");
    // On: not on the caller's line either, but it says why.
    EXPECT_FALSE(start(pty, pc::host::ConsoleMode::on, true));
    EXPECT_NE(std::string(message_).find("caller's line"), std::string::npos) << message_;
    EXPECT_FALSE(start(pty, pc::host::ConsoleMode::off));
    EXPECT_STREQ(message_, "");
    EXPECT_EQ(pty.drain(), "");

    // A pipe has no terminal settings, so it stands for redirected input and output. Automatic
    // mode passes over it in silence, while a console asked for by name gets a reason.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    char message[160] = "x";
    EXPECT_FALSE(pc::host::start_on(pipe_fds[0], pipe_fds[1], pc::host::ConsoleMode::automatic, false, message,
                                    sizeof message));
    EXPECT_STREQ(message, "");
    EXPECT_FALSE(
        pc::host::start_on(pipe_fds[0], pipe_fds[1], pc::host::ConsoleMode::on, false, message, sizeof message));
    EXPECT_NE(std::string(message).find("not a terminal"), std::string::npos) << message;
    close(pipe_fds[0]);
    close(pipe_fds[1]);

    // The same pty is accepted now, so the refusals above came from the mode and the caller's
    // line, not from the terminal.
    EXPECT_TRUE(start(pty, pc::host::ConsoleMode::automatic, false));
    EXPECT_TRUE(pc::host::active());
}

TEST_F(HostTest, KeysTypedOnTheTerminalArriveInTheKeyboardBuffer) {
    Pty pty(80, 25);
    ASSERT_TRUE(start(pty));
    // Fourteen bytes but six keys: a, F8 (five bytes), Alt-H (two), F1 (three), é (two) and Enter.
    pty.type("a\x1b[19~\x1bh\x1bOP\xc3\xa9\r");
    ASSERT_TRUE(run_until([] { return pc::keyboard::count() == 6; })) << pc::keyboard::count();
    EXPECT_EQ(read_key(), 0x1E61);
    EXPECT_EQ(read_key(), pc::key::f8);
    EXPECT_EQ(read_key(), pc::key::alt_h);
    EXPECT_EQ(read_key(), pc::key::f1);
    // The two UTF-8 bytes become one code page 437 character, 0x82, with scan code 0 because no
    // single key stands for it.
    EXPECT_EQ(read_key(), 0x0082);  // é
    EXPECT_EQ(read_key(), pc::key::enter);
    EXPECT_FALSE(pc::keyboard::take_break());

    pty.type("\x03");
    ASSERT_TRUE(run_until([] { return pc::keyboard::take_break(); }));
    EXPECT_EQ(pc::keyboard::count(), 0) << "Ctrl-C is the break, not a key";

    // An Esc byte may be the start of a sequence, so the key only arrives once the decoder has
    // waited long enough for more bytes.
    pty.type("\x1b");
    ASSERT_TRUE(run_until([] { return pc::keyboard::count() == 1; }));
    EXPECT_EQ(read_key(), pc::key::esc);
}

TEST_F(HostTest, KeysBeyondTheBiosBufferWaitInsteadOfBeingLost) {
    Pty pty(80, 25);
    ASSERT_TRUE(start(pty));
    const std::string typed = "abcdefghijklmnopqrstuvwxyz0123456789";
    pty.type(typed);
    // The count stops at the size of the buffer although 36 keys were typed; the rest have to be
    // held back further up.
    ASSERT_TRUE(run_until([] { return pc::keyboard::count() == pc::keyboard::buffer_keys; }));
    // Each read below frees a place for a waiting key, so all 36 characters must come out in the
    // order typed. The low byte of the key word is the character.
    std::string got;
    while (got.size() < typed.size()) got += static_cast<char>(read_key() & 0xFF);
    EXPECT_EQ(got, typed);
}

TEST_F(HostTest, ScreenChangesAndBellsReachTheTerminal) {
    Pty pty(80, 25);
    ASSERT_TRUE(start(pty));
    std::string seen;
    ASSERT_TRUE(output_contains(pty, seen, "\x1b[?25h"));
    // Forgets the first paint, so that the checks below can only match what the changes cause.
    seen.clear();

    pc::Regs r;
    r.set_ah(pc::video_fn::set_cursor);
    // BIOS rows and columns count from 0 and the terminal's from 1, so row 2, column 5 is expected
    // as 3;6.
    r.set_dh(2);
    r.set_dl(5);
    pc::video::handler(r);
    r = {};
    r.set_ah(pc::video_fn::write_char_attr);
    r.set_al(0xC9);  // ╔
    // The attribute has the background in the high nibble and the foreground in the low one: 1 is
    // blue (44) and 0xE is yellow (93). The two palettes number their colours differently, so the
    // values cannot be passed straight through.
    r.set_bl(0x1E);
    r.cx = 1;
    pc::video::handler(r);
    ASSERT_TRUE(output_contains(pty, seen, "\x1b[3;6H\x1b[0;93;44m\xe2\x95\x94"));
    // Writing with an attribute does not move the BIOS cursor, but the terminal's own moves on
    // after the glyph. It must therefore be sent back to 3;6.
    EXPECT_NE(seen.find("\x1b[3;6H\x1b[?25h"), std::string::npos) << "cursor parked at the BIOS cursor";

    seen.clear();
    r = {};
    r.set_ah(pc::video_fn::teletype);
    // The bell leaves no mark on the screen, so comparing screen contents would miss it; it has to
    // be passed on by itself.
    r.set_al(0x07);
    pc::video::handler(r);
    ASSERT_TRUE(output_contains(pty, seen, "\x07"));
}

// What the door last wrote, as standard error and the log get it when the
// door cannot start: a line longer than a row with the rows it ran over.
TEST_F(HostTest, TheLastLineKeepsTheRowsItRanOnFrom) {
    // 183 characters: at 80 columns that is two full rows and 23 characters of a third.
    const std::string long_path = "ERROR: Unable to open: /" + std::string(150, 'D') + "/DOOR.SYS";
    // A row filled to its last column looks the same whether the text ran on or a line end
    // followed. The last case needs the two kept apart.
    const std::string full_row(pc::screen_cols, 'F');
    const struct {
        const char* name;
        std::string written;
        std::string last;
    } cases[] = {
        {"a short line", "earlier\r\nERROR: Unable to open: X.SYS", "ERROR: Unable to open: X.SYS"},
        {"after its line end", "ERROR: Unable to open: X.SYS\r\n", "ERROR: Unable to open: X.SYS"},
        {"over three rows", "earlier\r\n" + long_path, long_path},
        {"a full row, a line end, then a line", full_row + "\r\nCARRIER LOST!!", "CARRIER LOST!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the screen, so that no row of the case before can be taken for part of this one.
        pc::video::reset();
        for (const char ch : c.written) {
            pc::Regs r;
            r.set_ah(pc::video_fn::teletype);
            r.set_al(static_cast<uint8_t>(ch));
            pc::video::handler(r);
        }
        char out[1024];
        const size_t n = pc::host::last_line(out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.last);
    }
}

TEST_F(HostTest, AWindowSizeChangeRepaintsEverything) {
    Pty pty(80, 25);
    ASSERT_TRUE(start(pty));
    std::string seen;
    ASSERT_TRUE(output_contains(pty, seen, "\x1b[?25h"));
    seen.clear();
    pc::sleep_ms(20);
    // Output here would mean idle repainting, and then the repaint checked below would prove
    // nothing about the signal.
    EXPECT_EQ(pty.drain(), "") << "nothing changed, nothing painted";
    // The pty is not the controlling terminal, so the kernel would not send this signal. The size
    // stays as it was: the signal alone must bring the repaint.
    raise(SIGWINCH);
    ASSERT_TRUE(output_contains(pty, seen, "\x1b[?25h"));
    EXPECT_NE(seen.find("\x1b[H\x1b[2J"), std::string::npos) << "a full repaint from a cleared screen";
}

TEST_F(HostTest, ATerminalWhoseOtherEndClosesIsReportedGone) {
    Pty pty(80, 25);
    ASSERT_TRUE(start(pty));
    std::string seen;
    ASSERT_TRUE(output_contains(pty, seen, "\x1b[?25h"));
    EXPECT_FALSE(pc::keyboard::terminal_gone());
    close(pty.master);
    // Keeps the destructor from closing the same number again, which might by then belong to
    // another file.
    pty.master = -1;
    EXPECT_TRUE(run_until([] { return pc::keyboard::terminal_gone(); }));
    EXPECT_TRUE(pc::host::active()) << "the machine runs on without it";
}

// A hang-up gives the terminal back and ends its use, but not the process:
// a remote caller's call goes on.
TEST_F(HostTest, AHangUpGivesTheTerminalBackAndReportsItGone) {
    Pty pty(80, 25);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    ASSERT_TRUE(start(pty));
    std::string seen;
    ASSERT_TRUE(output_contains(pty, seen, "\x1b[?25h"));
    // The default action of SIGHUP ends the process, so reaching the next line already shows that
    // it was caught.
    raise(SIGHUP);
    EXPECT_TRUE(run_until([] { return pc::keyboard::terminal_gone(); }));
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(same_termios(before, after));
    ASSERT_TRUE(output_contains(pty, seen, "\x1b[?1049l"));
    seen.clear();
    // The bytes wait in the slave's input queue, where a console still reading would pick them up.
    pty.type("abc");
    pc::sleep_ms(20);
    EXPECT_EQ(pc::keyboard::count(), 0) << "no keys are read from it any more";
    // Without this the echo of "abc" would be taken for painting in the last check.
    pty.drain();  // the terminal's own echo, back in its cooked mode
    pc::Regs r;
    r.set_ah(pc::video_fn::teletype);
    r.set_al('x');
    pc::video::handler(r);  // a change that would be painted
    pc::sleep_ms(30);
    EXPECT_EQ(pty.drain(), "") << "and nothing more is painted";
}

// Stop and continue, then a kill, in a child: the child's terminal settings
// must be the sysop's whenever the child does not run.
TEST_F(HostTest, SignalsGiveTheTerminalBack) {
    Pty pty(80, 25);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    const int flags_before = fcntl(pty.slave, F_GETFL);
    // The child inherits the same open pty, so the parent sees the child's settings and status
    // flags through its own slave descriptor.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A group of its own whose parent is in another group of the
        // session, so it is not orphaned and a stop signal really stops it
        // (the kernel discards SIGTSTP for an orphaned group, as in CI).
        setpgid(0, 0);
        // _exit leaves the child without running the test framework's exit work a second time; a
        // status of 2 tells the parent that the console did not start.
        if (!start(pty)) _exit(2);
        for (;;) pc::sleep_ms(10);
    }
    // Waits for the child to stop or end, but never for ever.
    auto wait_child = [&](int& st, int options) {
        // With WNOHANG a 0 means nothing to report yet; 500 rounds of 10 ms give the child about
        // five seconds.
        for (int i = 0; i < 500; ++i) {
            const pid_t got = waitpid(child, &st, options | WNOHANG);
            if (got != 0) return got;
            usleep(10000);
        }
        // A child that hangs is killed and reaped here. The -1 then fails the caller's comparison
        // with the child's id.
        kill(child, SIGKILL);
        waitpid(child, &st, 0);
        return pid_t{-1};
    };
    auto termios_now = [&] {
        termios t{};
        tcgetattr(pty.slave, &t);
        return t;
    };
    // Line-by-line input being switched off serves as the sign that the console holds the
    // terminal.
    auto raw_now = [&] { return (termios_now().c_lflag & ICANON) == 0; };
    auto restored_now = [&] { return same_termios(termios_now(), before) && fcntl(pty.slave, F_GETFL) == flags_before; };
    ASSERT_TRUE(run_until(raw_now));

    kill(child, SIGTSTP);
    int status = 0;
    // WUNTRACED is needed for waitpid to report a stopped child; by default it tells only of ended
    // ones.
    ASSERT_EQ(wait_child(status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_TRUE(restored_now()) << "stopped with the terminal given back";
    pc::sleep_ms(20);
    // This also takes the first start's switch to the alternate screen out of the pty, so the one
    // looked for after SIGCONT must be new.
    const std::string before_continue = pty.drain();
    EXPECT_NE(before_continue.find("\x1b[?1049l"), std::string::npos) << "the main screen while stopped";

    kill(child, SIGCONT);
    EXPECT_TRUE(run_until(raw_now)) << "raw again after continue";
    std::string seen;
    EXPECT_TRUE(output_contains(pty, seen, "\x1b[?1049h")) << "the alternate screen again";

    kill(child, SIGTERM);
    ASSERT_EQ(wait_child(status, 0), child);
    // The child has to die of the signal itself, not exit with a code, so that whoever started it
    // learns the true cause.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM) << "the default action after the terminal is back";
    EXPECT_TRUE(restored_now());
}

// A reset in the middle of a call gives the sysop's terminal back as
// start() found it, and a second start takes it again.
TEST_F(HostTest, TheResetGivesTheTerminalBack) {
    Pty pty(80, 25);
    ASSERT_GE(pty.slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    ASSERT_TRUE(start(pty));

    // No stop() comes first: the reset alone must put the settings back.
    pc::state_reset();
    EXPECT_FALSE(pc::host::active());
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(same_termios(before, after)) << "termios differs after the reset";
    EXPECT_TRUE(start(pty));
    EXPECT_TRUE(pc::host::active());
}

}  // namespace
