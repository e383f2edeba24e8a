// SPDX-License-Identifier: MIT
// Door start-up and exit on the bare machine: the kind of drop file by its
// path, local mode and the PORT word, the GENERIC.SYS log-in, the hooks,
// the exit reasons and their farewells on the right side, the hang-up
// after a lost carrier, and the PCBOARD.SYS record going back to the board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/line_control.h"
#include "door/door_machine_fixture.h"
#include "monitor/clock_text.h"
#include "monitor/time_keeping.h"
#include "terminal/output.h"

namespace {

using door_test::DoorMachine;
using door_test::on_the_day;

// ---------------------------------------------------------------- pure rules

TEST(DropKindByPath, FirstMatchingNameWins) {
    // The path is searched for each name anywhere in it, so a directory can decide the kind as
    // well as the file name. A path that holds none of the names, the empty one included, falls
    // through to DOOR.SYS. The names are given in upper case because door_init upper-cases the
    // path before it uses it.
    const std::vector<std::pair<const char*, DropKind>> cases = {
        {"C:\\BBS\\PCBOARD.SYS", DropKind::pcboard},
        {"PCBOARD.SYS", DropKind::pcboard},
        {"C:\\BBS\\CALLINFO.BBS", DropKind::callinfo},
        {"C:\\BBS\\DORINFO1.DEF", DropKind::dorinfo},
        {"C:\\DORINFO\\GENERIC.SYS", DropKind::dorinfo},  // DORINFO is tested before GENERIC.SYS
        {"D:\\NODE2\\GENERIC.SYS", DropKind::generic},
        {"/HOME/BBS/NODE1/DOOR32.SYS", DropKind::door32},
        {"C:\\BBS\\DOOR.SYS", DropKind::door_sys},
        {"CALLER.TXT", DropKind::door_sys},
        {"", DropKind::door_sys},
    };
    for (const auto& [path, kind] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(drop_kind_for(path), kind);
    }
}

// The full name is the answer cut at 25 characters: the 40 letters of the second row end at Y. The
// first name is what stands before the first space, with at most 14 characters, so an answer that
// begins with a space yields an empty first name while the full name keeps the space.
TEST(GenericLogin, NamesFromTheAnswer) {
    struct Case {
        const char* answer;
        const char* full_name;
        const char* first_name;
    };
    const std::vector<Case> cases = {
        {"JOHN Q PUBLIC", "JOHN Q PUBLIC", "JOHN"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN", "ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMN"},
        {"", "", ""},
        {" LEADING", " LEADING", ""},
        {"ZORBLAX", "ZORBLAX", "ZORBLAX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Cleared for each row, so that a name left by the row before cannot show up in the rows
        // that expect an empty one.
        caller = CallerInfo{};
        generic_login_names(c.answer);
        EXPECT_STREQ(caller.full_name, c.full_name);
        EXPECT_STREQ(caller.first_name, c.first_name);
    }
}

TEST(ExitReason, TimeBeatsTimeoutBeatsSysop) {
    struct Case {
        Flag sysop, idle, time;
        uint8_t current, reason;
    };
    // The first three columns are sysop, idle and time, in the order of the struct. The value 2 in
    // the last row is binary 10: its low bit is clear, so all three flags count as off although
    // none of them is zero.
    const std::vector<Case> cases = {
        {0, 0, 0, exit_normal, exit_normal},
        {0, 0, 0, exit_carrier, exit_carrier},  // none of the three: the game's value stays
        {1, 0, 0, exit_normal, exit_sysop},
        {0, 1, 0, exit_normal, exit_inactivity},
        {0, 0, 1, exit_normal, exit_time},
        {1, 1, 0, exit_normal, exit_inactivity},
        {1, 0, 1, exit_normal, exit_time},
        {0, 1, 1, exit_normal, exit_time},
        {1, 1, 1, exit_normal, exit_time},
        {2, 2, 2, exit_normal, exit_normal},  // only the low bit counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sysop << c.idle << c.time);
        sysop_return = c.sysop;
        inactivity_expired = c.idle;
        time_expired = c.time;
        EXPECT_EQ(exit_reason_for(c.current), c.reason);
    }
    // These flags are globals that outlive the test, and the last row leaves them at 2.
    sysop_return = inactivity_expired = time_expired = 0;
}

// ---------------------------------------------------------------- start-up

std::string door_sys(const std::vector<std::pair<int, std::string>>& changes = {}) {
    std::vector<std::string> lines = {
        "COM0:", "0", "8", "1", "38400", "Y", "N", "Y", "N", "JOHN Q PUBLIC", "Ravenhold, QV", "", "", "", "100",
        "", "", "", "60", "GR", "20", "", "", "", "", "42", "", "", "", "", ""};
    // The 31 entries above are filled up with blank lines to 52, which also lets a change address
    // any line from 1 to 52.
    lines.resize(52);
    // Line numbers in the changes count from 1, so {20, "NG"} replaces index 19. A number outside
    // 1 to 52 makes at() throw instead of writing past the list; 0 wraps round to a huge index and
    // is caught the same way.
    for (const auto& [n, text] : changes) lines.at(static_cast<size_t>(n - 1)) = text;
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

class DoorStart : public DoorMachine {};

TEST_F(DoorStart, ALocalDoorSysCallStartsAndEnds) {
    put_file("door.sys", door_sys());
    door_init("door.sys", nullptr);

    // The path was passed in lower case and is kept in upper case, the form in which later
    // messages show it.
    EXPECT_STREQ(drop_path, "DOOR.SYS");
    EXPECT_EQ(caller.drop_kind, DropKind::door_sys);
    EXPECT_STREQ(caller.connect_speed, "Local");
    EXPECT_TRUE(on(local_mode));
    EXPECT_TRUE(on(ansi_enabled));
    EXPECT_EQ(page_length, 20);
    EXPECT_NE(read_buffer, nullptr);
    // The fixture's clock stands at 09:30 on the day of the test, so the start time can be
    // compared exactly.
    EXPECT_STREQ(start_date, "07/15/94");
    EXPECT_STREQ(door_start_time, "09:30:00");
    EXPECT_STREQ(caller.logon_time, "09:30");
    // The drop file stays open for the whole call. door_exit closes it and sets the handle to -1,
    // as checked below.
    EXPECT_GE(drop_file_handle, 0);
    EXPECT_EQ(pc::get_vector(pc::vec_timer), &timer_tick);
    EXPECT_EQ(pc::get_vector(pc::vec_break), &com_break_handler);
    // The status line: the caller page with the door's title on row 25.
    EXPECT_NE(local_row(24).find("JOHN Q PUBLIC"), std::string::npos) << local_row(24);
    EXPECT_NE(local_row(25).find("ZEMLOK Trivia 1.0"), std::string::npos) << local_row(25);
    EXPECT_FALSE(on(exit_requested));

    door_exit();
    EXPECT_TRUE(local_shows("Returning to system, Please wait..."));
    EXPECT_EQ(drop_file_handle, -1);
    // Each hooked vector must point at the machine's own handler again, or the next interrupt
    // would still run door code after the door has ended.
    EXPECT_EQ(pc::get_vector(pc::vec_timer), &pc::pit::bios_tick_handler);
    EXPECT_EQ(pc::get_vector(pc::vec_video), &pc::video::handler);
    EXPECT_EQ(pc::get_vector(pc::vec_dos), &pc::dos::handler);
}

TEST_F(DoorStart, TheAnsiOptionOverridesTheDropFile) {
    struct Case {
        const char* graphics;
        pc::AnsiPreset preset;
        bool ansi;
    };
    const Case cases[] = {
        {"GR", pc::AnsiPreset::from_drop_file, true}, {"NG", pc::AnsiPreset::from_drop_file, false},
        {"NG", pc::AnsiPreset::on, true},             {"GR", pc::AnsiPreset::off, false},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.graphics);
        // The framework has already called SetUp for the first pass and will call TearDown after
        // the last, so the pairs stay balanced when only the later passes do both here.
        if (!first) {  // a fresh machine for each start
            TearDown();
            SetUp();
        }
        first = false;
        // The option has to be in place before door_init, which settles ansi_enabled while it
        // starts.
        door_options.ansi = c.preset;
        put_file("door.sys", door_sys({{20, c.graphics}}));
        door_init("door.sys", nullptr);
        EXPECT_EQ(on(ansi_enabled), c.ansi) << static_cast<int>(c.preset);
        door_exit();
    }
}

// The node is the digit in DORINFO2.DEF followed by a space. The full name is joined from two
// lines of the file, JOHN and DOE, with a space between them.
TEST_F(DoorStart, DorinfoNodeComesFromTheFileName) {
    put_file("DORINFO2.DEF", "BBS\r\nJANE\r\nSYSOP\r\nCOM0\r\n0\r\n0\r\nJOHN\r\nDOE\r\nRavenhold\r\n2\r\n30\r\n55\r\n");
    door_init("dorinfo2.def", nullptr);
    EXPECT_EQ(caller.drop_kind, DropKind::dorinfo);
    EXPECT_STREQ(caller.node, "2 ");
    EXPECT_STREQ(caller.full_name, "JOHN DOE");
    door_exit();
}

// The serial port has to be attached to the machine before door_init, since start-up opens it and
// looks at the carrier. The farewell at the end must reach the caller and not just the local
// screen.
TEST_F(DoorStart, ARemoteCallOpensThePortWithCarrier) {
    attach_com1();
    put_file("DOOR.SYS", door_sys({{1, "COM1:"}, {2, "19200"}}));
    door_init("DOOR.SYS", nullptr);
    EXPECT_FALSE(on(local_mode));
    EXPECT_TRUE(on(port_active));
    EXPECT_FALSE(on(carrier_lost));
    door_exit();
    EXPECT_NE(pc::sim_line::caller_received().find("Returning to system, Please wait..."), std::string::npos);
}

TEST_F(DoorStart, AValidPortOptionTurnsLocalModeOff) {
    attach_com1();
    put_file("DOOR.SYS", door_sys());  // COM0: and so Local
    // The word gives the port's base address in hex and its interrupt line, here the usual 3F8 and
    // 4 of COM1; lower case is accepted. It overrides the local mode that COM0: asks for, but
    // connect_speed still holds the text taken from the drop file.
    door_init("DOOR.SYS", "port:3f8:4");
    EXPECT_STREQ(caller.connect_speed, "Local");
    EXPECT_FALSE(on(local_mode));
    EXPECT_TRUE(on(port_active));
    door_exit();
}

TEST_F(DoorStart, ASecondWordWithoutPortChangesNothing) {
    put_file("DOOR.SYS", door_sys());
    door_init("DOOR.SYS", "/N");
    EXPECT_TRUE(on(local_mode));
    door_exit();
}

// This kind of drop file brings no caller name, so start-up prompts for one and hands the answer
// to the rules tested in GenericLogin. The answer is typed in lower case and stored in upper case.
TEST_F(DoorStart, GenericSysAsksForTheName) {
    struct Case {
        const char* typed;
        const char* full_name;
        const char* first_name;
        bool one_row;  // prompt and answer fit one screen row, so erasing them leaves nothing
    };
    const std::vector<Case> cases = {
        {"john q public\r", "JOHN Q PUBLIC", "JOHN", true},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn\r", "ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMN", false},
        {"\r", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each pass, the first included, gets a fresh machine, so no name, screen text or typed
        // key is carried over from the pass before.
        TearDown();
        SetUp();
        put_file("GENERIC.SYS", "x\r\nCOM0:\r\n45\r\n");
        // The keys are queued in advance because door_init waits for the answer itself and returns
        // only after the carriage return.
        typing_.type(c.typed);
        door_init("generic.sys", nullptr);
        EXPECT_EQ(caller.drop_kind, DropKind::generic);
        EXPECT_STREQ(caller.full_name, c.full_name);
        EXPECT_STREQ(caller.first_name, c.first_name);
        EXPECT_EQ(caller.minutes_left, 45);
        if (c.one_row) {
            EXPECT_FALSE(local_shows("Please enter first and last name"));
        }
        // The line-input buffer is empty for the game's first prompt.
        EXPECT_EQ(input_buffer[0], '\0');
        door_exit();
    }
}

// A missing carrier does not end the program inside door_init. Start-up returns with carrier_lost
// and exit_requested set, and the game is expected to go on to door_exit, which turns them into
// the carrier reason and its farewell.
TEST_F(DoorStart, NoCarrierLetsStartUpFinishAndEndsWithCarrierLost) {
    attach_com1();
    // The carrier has to be gone before door_init looks for it; dropping it later would test the
    // loss during a call, which DoorExit covers.
    pc::sim_line::set_dcd(false);
    hangup_on_carrier_loss = 1;
    put_file("DOOR.SYS", door_sys({{1, "COM1:"}, {2, "19200"}}));
    door_init("DOOR.SYS", nullptr);
    EXPECT_TRUE(on(carrier_lost));
    EXPECT_TRUE(on(exit_requested));
    EXPECT_FALSE(on(port_active));
    door_exit();
    EXPECT_EQ(exit_reason, exit_carrier);
    EXPECT_TRUE(local_shows("CARRIER LOST!!"));
    EXPECT_EQ(pc::sim_line::line_output().find("ATH1"), std::string::npos);  // no port to hang up
    EXPECT_TRUE(on(exit_requested));  // put back after the shut-down
}

// ---------------------------------------------------------------- exit

class DoorExit : public DoorMachine {
protected:
    // A failed ASSERT in this helper leaves only the helper, not the test that called it, so the
    // test's later checks still run and may fail as well. It returns void because ASSERT needs
    // that.
    void start_remote_call() {
        attach_com1();
        put_file("DOOR.SYS", door_sys({{1, "COM1:"}, {2, "19200"}}));
        door_init("DOOR.SYS", nullptr);
        ASSERT_TRUE(on(port_active));
    }
    // door_exit, then long enough for the last character on the wire to
    // reach the far end.
    static void exit_and_let_the_line_settle() {
        door_exit();
        run_for_ms(100);
    }
    // The carrier drops and the timer tick's tests find it gone.
    void lose_carrier() {
        pc::sim_line::set_dcd(false);
        // The loss is noticed by the timer tick, so simulated time has to pass. One step of 55 ms
        // is about one tick at 18.2 per second, and 200 steps give up after 11 seconds.
        for (int i = 0; i < 200 && !on(carrier_lost); ++i) run_for_ms(55);
        ASSERT_TRUE(on(carrier_lost));
    }
};

TEST_F(DoorExit, UsedUpTimeWinsAndReachesBothSides) {
    start_remote_call();
    // All three flags are set at once, so only the order of precedence can bring out the time
    // reason.
    sysop_return = 1;
    inactivity_expired = 1;
    time_expired = 1;
    exit_requested = 1;
    exit_and_let_the_line_settle();
    EXPECT_EQ(exit_reason, exit_time);
    EXPECT_TRUE(local_shows("Returning to system, time Expired!"));
    // The whole farewell was drained to the caller although the call had
    // to end, and in the door's exit colour first.
    const std::string& got = pc::sim_line::caller_received();
    // The colour change comes first, then a new line and the bell, and only then the text. The
    // normal farewell in the next test follows its colour directly, with no line end or bell.
    EXPECT_NE(got.find("\x1b[1;35;40m\r\n\a Returning to system, time Expired!"), std::string::npos);
    EXPECT_TRUE(on(exit_requested));
}

TEST_F(DoorExit, TheGamesExitColourAndFarewell) {
    start_remote_call();
    // 15 is 8 + 7: the bright bit becomes the 1 and white becomes the 37 in the sequence expected
    // below. Colour and text are set after door_init and before door_exit, as a running game would
    // do it.
    exit_color = 15;
    std::strcpy(normal_exit_text, "Returning to Quorvath Demo Board ....");
    exit_and_let_the_line_settle();
    EXPECT_NE(pc::sim_line::caller_received().find("\x1b[1;37;40mReturning to Quorvath Demo Board ...."),
              std::string::npos);
    EXPECT_TRUE(local_shows("Returning to Quorvath Demo Board ...."));
}

TEST_F(DoorExit, KeyboardTimeoutAndSysopReturn) {
    const std::vector<std::pair<Flag*, const char*>> cases = {
        {&inactivity_expired, "Automatic disconnect, Keyboard Timeout!"},
        {&sysop_return, "Sysop has requested your return to the board..."},
    };
    for (const auto& [flag, text] : cases) {
        SCOPED_TRACE(text);
        // The machine is renewed for each flag. Were the timeout of the first pass still set, it
        // would take precedence over the sysop's return in the second.
        TearDown();
        SetUp();
        start_remote_call();
        *flag = 1;
        exit_and_let_the_line_settle();
        EXPECT_TRUE(local_shows(text));
        EXPECT_NE(pc::sim_line::caller_received().find(text), std::string::npos);
    }
}

// The hang-up runs while exit_requested is on; the whole "ATH1\r" must still
// reach the modem, one byte after the other.
TEST_F(DoorExit, ALostCarrierHangsUpAndShowsTheFarewellLocallyOnly) {
    hangup_on_carrier_loss = 1;
    start_remote_call();
    // With the local display on, the farewell shows on the screen, while the last check makes sure
    // that none of it went to the caller.
    local_display = 1;
    lose_carrier();
    // Counted just before the exit, so that only a drop of DTR made by door_exit itself can raise
    // the number.
    const uint32_t drops = pc::sim_line::dtr_drops();
    time_expired = 1;  // the carrier overrides every other reason
    exit_and_let_the_line_settle();
    EXPECT_EQ(exit_reason, exit_carrier);
    EXPECT_GT(pc::sim_line::dtr_drops(), drops);
    EXPECT_NE(pc::sim_line::line_output().find("ATH1\r"), std::string::npos);
    EXPECT_TRUE(local_shows("CARRIER LOST!!"));
    EXPECT_EQ(pc::sim_line::caller_received().find("CARRIER LOST"), std::string::npos);
}

TEST_F(DoorExit, ALostCarrierWithoutTheHangUpOption) {
    start_remote_call();
    lose_carrier();
    // Switched off after the loss, so that door_exit has to turn it on itself for the farewell to
    // be seen.
    local_display = 0;
    exit_and_let_the_line_settle();
    EXPECT_EQ(exit_reason, exit_carrier);
    EXPECT_EQ(pc::sim_line::line_output().find("ATH1"), std::string::npos);
    EXPECT_TRUE(on(local_display));  // switched back on for the farewell
    EXPECT_TRUE(local_shows("CARRIER LOST!!"));
}

// The call must end while a screen fills the queue: the farewell is not
// dropped for want of room, and nothing queued before it is lost.
TEST_F(DoorExit, AFullQueueStillTakesTheWholeFarewellBehindIt) {
    start_remote_call();
    sysop_return = 1;
    exit_requested = 1;
    std::string screen;
    // 5000 characters are more than the queue can hold. The running alphabet makes a lost, doubled
    // or swapped character visible in the comparison below.
    for (int i = 0; i < 5000; ++i) screen += static_cast<char>('a' + i % 26);
    com_puts(screen.c_str());  // abandoned once the queue is full
    // The test means nothing unless the queue is completely full at this point; with room left,
    // the farewell would fit without any waiting.
    ASSERT_EQ(com_tx_room(), 0);
    exit_and_let_the_line_settle();
    // The exact bytes in order: a line end, the exit colour, a new line with the bell, the text,
    // the colour reset and a last line end. The sequence has to close the stream, with nothing
    // after it.
    const std::string farewell = "\r\n\x1b[1;35;40m\r\n\aSysop has requested your return to the board...\x1b[0m\r\n";
    const std::string& got = pc::sim_line::caller_received();
    ASSERT_TRUE(got.ends_with(farewell)) << got.substr(got.size() - 60);
    // Before it: the line end that start-up sent, then the screen as far as
    // the queue took it.
    const std::string before = got.substr(0, got.size() - farewell.size());
    // Two of these bytes are the line end from start-up, so at least 4093 characters of the screen
    // must have arrived. The upper end is left open because the line may already have sent some
    // while the queue was filling.
    EXPECT_GE(before.size(), 4095u);
    EXPECT_TRUE(before == "\r\n" + screen.substr(0, before.size() - 2));
    // A full queue on a line that still drains is not a stall; door_exit has to wait for room
    // instead of giving up.
    EXPECT_FALSE(on(tx_stalled));
}

// A stall is handled before everything else: even with the carrier lost and the hang-up option on,
// exit_reason keeps its value and no modem command is sent. The queue and the XOFF state are
// cleared. The local display is left as it was, unlike after a plain carrier loss, which turns it
// on.
TEST_F(DoorExit, AStalledLineKeepsTheReasonAndDropsItsOutput) {
    for (const Flag display : {Flag{0}, Flag{1}}) {
        SCOPED_TRACE(display);
        TearDown();
        SetUp();
        start_remote_call();
        hangup_on_carrier_loss = 1;
        tx_paused = 1;  // the caller sent XOFF and never released it
        com_puts("output that can never leave");
        // Output must really be waiting here, or the empty queue after the exit would prove
        // nothing.
        ASSERT_GT(tx_queue.pending, 0);
        lose_carrier();
        tx_stalled = 1;
        local_display = display;
        std::strcpy(normal_exit_text, display ? "Bye from the board" : "Nobody sees this");
        // Measured after the carrier is lost and just before the exit, so any byte that door_exit
        // sends makes the sizes differ.
        const size_t before = pc::sim_line::line_output().size();
        exit_and_let_the_line_settle();
        EXPECT_EQ(exit_reason, exit_normal);
        EXPECT_EQ(local_display, display);
        EXPECT_EQ(tx_queue.pending, 0);
        EXPECT_EQ(tx_paused, 0);
        EXPECT_EQ(pc::sim_line::line_output().size(), before);  // no hang-up, nothing sent
        EXPECT_FALSE(local_shows("Nobody sees this"));
        EXPECT_EQ(local_shows("Bye from the board"), on(display));
    }
}

// ---------------------------------------------------------------- PCBOARD.SYS

// An integer-layout record of 128 bytes: a local caller with 30 minutes.
std::string pcboard_128() {
    // The record has no separators: each field is found by its offset alone, and the gaps are
    // blanks.
    std::string r(128, ' ');
    // Overwrites as many bytes as the text has, which keeps the record at 128 bytes as long as the
    // text ends within it. A text running past the end would make the record longer.
    auto put = [&r](size_t at, const std::string& s) { r.replace(at, s.size(), s); };
    put(0, "-1 0 0 0");
    put(9, " 0Y");
    put(13, "38400");
    put(18, "Local");
    r[23] = 5;
    r[24] = 0;
    put(25, "JOHN");
    r[54] = static_cast<char>(0xF6);  // -10 minutes used today
    r[55] = static_cast<char>(0xFF);
    put(56, "09:20");
    put(84, "JOHN Q PUBLIC");
    // A 16-bit number with the low byte first: 30 + 0 * 256 gives the 30 minutes that the door
    // reads as minutes_left.
    r[109] = 30;
    r[110] = 0;
    r[111] = 1;
    put(112, "23:00");
    put(117, " 0 0");
    r[125] = '0';
    return r;
}

TEST_F(DoorStart, PcboardRecordGoesBackWithTheMinutesLeft) {
    put_file("PCBOARD.SYS", pcboard_128());
    std::memset(pcboard_record, 0xAA, sizeof pcboard_record);  // what an earlier use might leave
    door_init("pcboard.sys", nullptr);
    EXPECT_EQ(caller.drop_kind, DropKind::pcboard);
    EXPECT_TRUE(on(local_mode));
    EXPECT_EQ(caller.minutes_left, 30);
    EXPECT_EQ(caller.minutes_used_before, 10);

    // A ten-minute call: the last check before the end decides.
    run_for_ms(10ull * 60 * 1000);
    time_check();
    door_exit();

    const std::string back = file("PCBOARD.SYS");
    ASSERT_EQ(back.size(), 144u);
    // The record goes back as 144 bytes though 128 were read. The 16 extra bytes must be zero, so
    // any 0xAA left over in pcboard_record would be noticed here.
    std::string expected = pcboard_128() + std::string(16, '\0');
    // The low byte of the minutes left: 30 at the start less the ten-minute call is 20. Every
    // other byte must come back as it was read, including the -10 minutes used.
    expected[109] = 20;
    EXPECT_EQ(back, expected);
}

TEST_F(DoorStart, PcboardEventThatMayNotSlideShortensTheCall) {
    std::string r = pcboard_128();
    // The event is at 09:50 and the door starts at 09:30, so 20 minutes remain before it, fewer
    // than the caller's 30. The -1 at offset 117 says that the event may not slide, and so the
    // smaller number is taken and the warning shown.
    r.replace(112, 5, "09:50");
    r.replace(117, 2, "-1");
    put_file("PCBOARD.SYS", r);
    door_init("PCBOARD.SYS", nullptr);
    EXPECT_EQ(caller.minutes_left, 20);
    EXPECT_TRUE(local_shows("Warning, Time adjusted due to upcoming event!"));
    door_exit();
}

TEST_F(DoorStart, PcboardFloatLayoutMinutesComeFromTheTimeAllowed) {
    std::string r(144, ' ');
    r.replace(0, 8, "-1 0 0 0");
    r.replace(10, 4, "2400");
    r.replace(14, 8, "JOHN DOE");
    r.replace(41, 4, "JOHN");
    r.replace(56, 2, "-1");
    const char mbf_3600[] = {0x00, 0x00, 0x61, static_cast<char>(0x8C)};
    // The length is given because the number begins with zero bytes; built as a plain C string it
    // would be empty. The value is in seconds: 3600 of them become the 60 minutes of time_allowed.
    r.replace(76, 4, std::string(mbf_3600, 4));
    r.replace(84, 5, "09:15");
    put_file("PCBOARD.SYS", r);
    attach_com1();
    door_init("PCBOARD.SYS", nullptr);
    EXPECT_TRUE(on(pcboard_float_layout));
    EXPECT_EQ(caller.port, 1);
    EXPECT_EQ(caller.time_allowed, 60);
    EXPECT_EQ(caller.minutes_left, 45);  // 60 allowed, logged on at 09:15, door at 09:30
    door_exit();
    EXPECT_EQ(file("PCBOARD.SYS"), r);  // nothing of this layout is changed
}

TEST_F(DoorStart, PcboardIsDeniedToEveryoneElseForTheWholeCall) {
    put_file("PCBOARD.SYS", pcboard_128());
    door_init("PCBOARD.SYS", nullptr);
    using namespace pc::open_mode;
    // The door's own open handle is what keeps others out: even a reader that denies nothing is
    // refused, and so is one that spells the name in lower case. Once door_exit has closed the
    // handle, the same request succeeds.
    EXPECT_FALSE(door_test::other_process_can_open("PCBOARD.SYS", access_read | share_deny_none));
    EXPECT_FALSE(door_test::other_process_can_open("pcboard.sys", access_read_write | share_compat));
    door_exit();
    EXPECT_TRUE(door_test::other_process_can_open("PCBOARD.SYS", access_read | share_deny_none));
}

// ---------------------------------------------------------------- failures

class DoorStartDeath : public DoorMachine {
protected:
    // door_init in a child; its local screen goes to stderr as it ends.
    static void start(const char* path, const char* word) {
        // Registered before door_init, because a failed start ends the program in there and the
        // screen has to be printed on the way out. EXPECT_EXIT matches its pattern against stderr,
        // not against the simulated screen.
        pc::at_program_exit(door_test::print_local_screen);
        door_init(path, word);
        std::fprintf(stderr, "door_init returned\n");
        // Reached only when the start did not fail. Code 99 cannot be taken for the expected 1,
        // and the line on stderr tells what happened.
        std::_Exit(99);
    }
};

// Each start runs in a child process, so its exit leaves the test running and the files below
// serve all the cases. In the patterns, the bars are the edges of the printed screen, and a dot
// stands where the path has a backslash.
TEST_F(DoorStartDeath, EveryStartFailureEndsWithCodeOne) {
    put_file("EMPTY.SYS", "");
    // 0x1A is the DOS end-of-file mark for text, so this file has bytes in it but counts as empty
    // when read.
    put_file("CTRLZ.SYS", "\x1A\r\n");
    std::string no_caller(144, ' ');
    // The integer layout has an event time at offset 112, which puts its colon at 112 + 2 = 114.
    // Apart from that the record is blank and names no caller, so it opens but is refused as
    // unreadable.
    no_caller[114] = ':';
    put_file("PCBOARD.SYS", no_caller);
    put_file("DOOR.SYS", door_sys());
    // Upper-cased before any use, and read as PCBOARD.SYS.
    EXPECT_EXIT(start("c:\\bbs\\pcboard.sys", nullptr), testing::ExitedWithCode(1),
                "\\|ERROR: Unable to open: C:.BBS.PCBOARD.SYS +\\|");
    EXPECT_EXIT(start("nofile.sys", nullptr), testing::ExitedWithCode(1), "ERROR: Unable to open: NOFILE.SYS +\\|");
    EXPECT_EXIT(start(nullptr, nullptr), testing::ExitedWithCode(1), "\\|ERROR: Unable to open: +\\|");
    EXPECT_EXIT(start("empty.sys", nullptr), testing::ExitedWithCode(1), "\\|Error reading: EMPTY.SYS +\\|");
    EXPECT_EXIT(start("ctrlz.sys", nullptr), testing::ExitedWithCode(1), "\\|Error reading: CTRLZ.SYS +\\|");
    EXPECT_EXIT(start("pcboard.sys", nullptr), testing::ExitedWithCode(1), "\\|Error reading: PCBOARD.SYS +\\|");
    // DOOR.SYS itself is good here, so the failure comes from the word alone: it has the address
    // but lacks the interrupt part.
    EXPECT_EXIT(start("door.sys", "PORT:03F8"), testing::ExitedWithCode(1), "Error in \"PORT\" usage: PORT:03F8:4");
    // Ten characters more than drop_path_size: the path has to be cut to fit, and the start still
    // ends with the ordinary message, in upper case.
    const std::string long_path(drop_path_size + 10, 'a');
    EXPECT_EXIT(start(long_path.c_str(), nullptr), testing::ExitedWithCode(1), "ERROR: Unable to open: AAAA");
}

TEST_F(DoorStartDeath, APcboardHeldByTheBoardCannotBeOpened) {
    put_file("PCBOARD.SYS", pcboard_128());
    // The board's handle denies writing to others, and the door's open does not get past it. The
    // start has to fail cleanly with the open error instead of running without the record.
    const int board = pc::crt_open("PCBOARD.SYS", pc::open_mode::access_read_write | pc::open_mode::share_deny_write);
    ASSERT_GE(board, 0);
    EXPECT_EXIT(start("PCBOARD.SYS", nullptr), testing::ExitedWithCode(1), "ERROR: Unable to open: PCBOARD.SYS");
    // The handle belongs to the parent process, so the child's exit does not close it here.
    pc::crt_close(board);
}

}  // namespace
