// SPDX-License-Identifier: MIT
// A disk that fails and files that change under a call: whole calls in
// which each write, commit and rename of qzuser.fil, index.hs and
// zemlok.hs fails in turn, and calls whose files are removed or made
// read-only while they run. The caller is told, what was saved before
// stays, and every call ends.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/mman.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calls/harness.h"
#include "game/file_checks.h"
#include "pc/dos/dos.h"

namespace {

using harness::keys;
using harness::snap;
using harness::Step;
using harness::when_local;

enum GameFile { player_file, score_list, bulletin, game_files };
const char* const file_names[game_files] = {"qzuser.fil", "index.hs", "zemlok.hs"};

constexpr int max_steps = 64;

// What the disk seam saw and is to fail, in memory shared with the call's
// process: the seam runs there.
struct DiskPlan {
    int steps[game_files];
    pc::dos::DiskStep kinds[game_files][max_steps];
    int fail_file;  // -1: nothing fails
    int fail_at;    // the number of the failing step of that file
    int fail_errno;
    // A write the disk takes part of before it fails: so many bytes reach
    // the end of the file at partial_path first.
    int partial_bytes;
    char partial_path[PATH_MAX];
};
DiskPlan* plan = [] {
    void* p = mmap(nullptr, sizeof(DiskPlan), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<DiskPlan*>(p);
}();

// A new list is written as index.tmp and renamed to index.hs: both are
// steps of index.hs.
int file_of(const char* name) {
    if (strcasecmp(name, "qzuser.fil") == 0) return player_file;
    if (strcasecmp(name, "index.hs") == 0 || strcasecmp(name, "index.tmp") == 0) return score_list;
    if (strcasecmp(name, "zemlok.hs") == 0 || strcasecmp(name, "zemlok.tmp") == 0) return bulletin;
    return -1;
}

int planned_fault(pc::dos::DiskStep step, const char* name) {
    const int f = file_of(name);
    if (f < 0) return 0;
    const int n = ++plan->steps[f];
    if (n <= max_steps) plan->kinds[f][n - 1] = step;
    if (f != plan->fail_file || n != plan->fail_at) return 0;
    if (plan->partial_bytes > 0) {
        const int fd = open(plan->partial_path, O_WRONLY | O_APPEND | O_CLOEXEC);
        const std::string piece(static_cast<size_t>(plan->partial_bytes), 'P');
        if (fd < 0 || write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) return EIO;
        close(fd);
    }
    return plan->fail_errno;
}

const char* const q1 = "What starship does Captain Sundholm command?";
const char* const q2 = "Name the larger of Quorvath's two moons.";
const char* const q3 = "Name the smaller of Quorvath's two moons.";

const std::string blanks27(27, ' ');
const std::string old_list = "015000" + blanks27 + "BREN ODAL\r\n" + "009000" + blanks27 + "ARIN\r\n" + "001000" +
                             blanks27 + "CADE\r\n";

struct Outcome {
    int exit_code;
    bool sim_limit_hit;
    bool played_through;  // the script ran to its last step
    harness::Screen after_bulletin;  // the screen when the update is over
};

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(plan, nullptr);
        node.copy_demo();
        node.write("qzuser.fil", file_checks::player_record("ARIN", 1, "12/20/26", "9000", file_checks::new_position) +
                                     file_checks::player_record("TALIA VORNE", 2, "12/21/26", "3000",
                                                                file_checks::new_position));
        node.write("index.hs", old_list);
        node.write("zemlok.hs", file_checks::bulletin_for(old_list));
        for (const char* name : file_names) old_[file_of(name)] = node.read(name);
        pc::dos::set_disk_fault(planned_fault);
    }
    void TearDown() override { pc::dos::set_disk_fault(nullptr); }

    // A test answered right at every first try (9000 points); `during` runs
    // as the last answer is given.
    Outcome call(const std::string& caller, std::function<void()> during = {}) {
        std::memset(plan->steps, 0, sizeof plan->steps);
        node.write("DOOR.SYS", harness::door_sys({{10, caller}}));
        harness::Call c;
        c.start = harness::december_2026(22, 20);
        c.dir = node.path();
        c.args = {"DOOR.SYS"};
        c.script = harness::to_menu(harness::Side::local, {.player = caller == "TALIA VORNE" ? door_program::Walk::Player::returning
                                                                          : door_program::Walk::Player::fresh});
        const std::vector<Step> test = {when_local("Your Choice ?? >>", keys("A\r")),
                    when_local("the Zelphar Gateway remembers.", keys("\r")),
                    when_local(q1, keys("CORVANTIS\r")),
                    when_local(q2, keys("VARN\r")),
                    harness::with_action(when_local(q3, keys("ITHE\r")), std::move(during)),
                    when_local("Please wait while I update the High Score Bulletin", {}),
                    // The prompt may run past the end of an error message's row.
                    snap(when_local("Press (Enter)", keys("\r")))};
        c.script.insert(c.script.end(), test.begin(), test.end());
        const std::vector<Step> out = harness::quit(harness::Side::local);
        c.script.insert(c.script.end(), out.begin(), out.end());
        const harness::Result r = harness::run(c);
        Outcome o{r.exit_code, r.sim_limit_hit, r.script_steps_done == static_cast<int>(c.script.size()), {}};
        if (!r.snapshots.empty()) o.after_bulletin = r.snapshots[0];
        return o;
    }
    void no_fault() { plan->fail_file = -1; }
    void fail(int file, int at, int e, int partial_bytes = 0) {
        plan->fail_file = file;
        plan->fail_at = at;
        plan->fail_errno = e;
        plan->partial_bytes = partial_bytes;
        std::snprintf(plan->partial_path, sizeof plan->partial_path, "%s", path(file_names[file]).c_str());
    }
    std::string path(const char* name) const { return node.path() + "/" + name; }
    void expect_sound_files() {
        EXPECT_EQ(file_checks::player_file_problems(node.read("qzuser.fil")), "");
        EXPECT_EQ(file_checks::score_list_problems(node.read("index.hs")), "");
        EXPECT_FALSE(node.exists("index.tmp"));
        EXPECT_FALSE(node.exists("zemlok.tmp"));
    }

    harness::NodeDir node;
    std::string old_[game_files];
};

const char* const save_failed = "ERROR!  Your result could not be saved, Please notify SysOp!";
const char* const record_not_made = "ERROR saving your player record!! Please notify SysOp!";
const char* const list_unreadable = "ERROR! File cannot be accessed!, Please notify SysOp!";
const char* const list_not_written = "Error opening/writing File \"Index.hs\"";
const char* const bulletin_not_written = "Error opening/writing File \"zemlok.hs\"";

struct DiskCase {
    GameFile file;
    int error;
};

std::string disk_case_name(const ::testing::TestParamInfo<DiskCase>& i) {
    const char* const files[] = {"PlayerFile", "ScoreList", "Bulletin"};
    return std::string(files[i.param.file]) + (i.param.error == ENOSPC ? "DiskFull" : "IoError");
}

class EachStepFails : public Faults, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(EachStepFails, TheCallerIsToldAndNothingSavedBeforeIsLost) {
    const DiskCase& c = GetParam();
    no_fault();
    const Outcome clean = call("TALIA VORNE");
    ASSERT_TRUE(clean.played_through);
    std::string fresh[game_files];
    for (const char* name : file_names) fresh[file_of(name)] = node.read(name);
    const int steps = plan->steps[c.file];
    ASSERT_GT(steps, 0);
    ASSERT_LE(steps, max_steps);
    std::vector<pc::dos::DiskStep> kinds(plan->kinds[c.file], plan->kinds[c.file] + steps);

    for (int k = 1; k <= steps; ++k) {
        const bool a_write = kinds[k - 1] == pc::dos::DiskStep::write;
        if (c.error == ENOSPC && !a_write) continue;  // a full disk shows at a write
        SCOPED_TRACE("step " + std::to_string(k) + " of " + std::to_string(steps));
        for (const char* name : file_names) node.write(name, old_[file_of(name)]);
        fail(c.file, k, c.error);
        const Outcome o = call("TALIA VORNE");
        EXPECT_EQ(o.exit_code, 0);
        EXPECT_TRUE(o.played_through);
        EXPECT_FALSE(o.sim_limit_hit);
        expect_sound_files();
        switch (c.file) {
        case player_file:
            EXPECT_TRUE(o.after_bulletin.shows(save_failed));
            // A failed commit may leave the record written: old or new, whole.
            if (a_write) {
                EXPECT_EQ(node.read("qzuser.fil"), old_[player_file]);
            } else {
                const std::string now = node.read("qzuser.fil");
                EXPECT_TRUE(now == old_[player_file] || now == fresh[player_file]);
            }
            EXPECT_EQ(node.read("index.hs"), fresh[score_list]);  // the bulletin still runs
            EXPECT_EQ(node.read("zemlok.hs"), fresh[bulletin]);
            break;
        case score_list:
            EXPECT_TRUE(o.after_bulletin.shows(list_not_written));
            EXPECT_EQ(node.read("qzuser.fil"), fresh[player_file]);
            EXPECT_EQ(node.read("index.hs"), old_[score_list]);
            EXPECT_EQ(node.read("zemlok.hs"), old_[bulletin]);
            break;
        default:
            EXPECT_TRUE(o.after_bulletin.shows(bulletin_not_written));
            EXPECT_EQ(node.read("qzuser.fil"), fresh[player_file]);
            EXPECT_EQ(node.read("index.hs"), fresh[score_list]);
            EXPECT_EQ(node.read("zemlok.hs"), old_[bulletin]);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Disk, EachStepFails,
                         ::testing::Values(DiskCase{player_file, ENOSPC}, DiskCase{player_file, EIO},
                                           DiskCase{score_list, ENOSPC}, DiskCase{score_list, EIO},
                                           DiskCase{bulletin, ENOSPC}, DiskCase{bulletin, EIO}),
                         disk_case_name);

// A new player's call, the welcome screen snapped, who quits at the menu.
harness::Call new_player_quits(const harness::NodeDir& node) {
    node.write("DOOR.SYS", harness::door_sys({{10, "NEW PLAYER"}}));
    harness::Call c;
    c.start = harness::december_2026(22, 0);
    c.dir = node.path();
    c.args = {"DOOR.SYS"};
    c.script = harness::to_menu(harness::Side::local);
    c.script[1] = snap(c.script[1]);  // the new player's greeting
    const std::vector<Step> out = harness::quit(harness::Side::local);
    c.script.insert(c.script.end(), out.begin(), out.end());
    return c;
}

// Also when the disk took part of the record before it filled: the piece
// is cut away, so the file holds whole records only.
TEST_F(Faults, ANewPlayersRecordThatCannotBeWrittenIsReportedAndTakesNoPlace) {
    struct Row {
        const char* what;
        int error;
        int bytes_taken;
    };
    for (const Row& row : {Row{"disk full", ENOSPC, 0}, Row{"I/O error", EIO, 0},
                           Row{"disk full after 46 of 81 bytes", ENOSPC, 46}}) {
        SCOPED_TRACE(row.what);
        for (const char* name : file_names) node.write(name, old_[file_of(name)]);
        fail(player_file, 1, row.error, row.bytes_taken);  // the append at log-in
        std::memset(plan->steps, 0, sizeof plan->steps);
        const harness::Call c = new_player_quits(node);
        const harness::Result r = harness::run(c);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.script_steps_done, static_cast<int>(c.script.size()));
        ASSERT_EQ(r.snapshots.size(), 1u);
        EXPECT_TRUE(r.snapshots[0].shows(record_not_made));
        EXPECT_EQ(node.read("qzuser.fil"), old_[player_file]);
    }
}

struct ChangeCase {
    const char* what;
    const char* file;
    bool removed;  // else made read-only
    const char* message;  // shown after the update, or null for none
};

const ChangeCase changes[] = {
    {"the player file removed", "qzuser.fil", true, save_failed},
    {"the player file made read-only", "qzuser.fil", false, save_failed},
    {"the list removed", "index.hs", true, list_unreadable},
    {"the list made read-only", "index.hs", false, list_not_written},
    {"the bulletin removed", "zemlok.hs", true, nullptr},
    {"the bulletin made read-only", "zemlok.hs", false, bulletin_not_written},
};

TEST_F(Faults, AFileRemovedOrMadeReadOnlyDuringTheCall) {
    no_fault();
    const Outcome clean = call("TALIA VORNE");
    ASSERT_TRUE(clean.played_through);
    std::string fresh[game_files];
    for (const char* name : file_names) fresh[file_of(name)] = node.read(name);

    for (const ChangeCase& c : changes) {
        SCOPED_TRACE(c.what);
        for (const char* name : file_names) {
            chmod(path(name).c_str(), 0644);
            node.write(name, old_[file_of(name)]);
        }
        const std::string target = path(c.file);
        const bool removed = c.removed;
        const Outcome o = call("TALIA VORNE", [target, removed] {
            if (removed) std::remove(target.c_str());
            else chmod(target.c_str(), 0444);
        });
        EXPECT_EQ(o.exit_code, 0);
        EXPECT_TRUE(o.played_through);
        EXPECT_FALSE(o.sim_limit_hit);
        if (c.message) {
            EXPECT_TRUE(o.after_bulletin.shows(c.message)) << o.after_bulletin.text();
        }
        for (const char* name : file_names) {
            const int f = file_of(name);
            if (name == std::string(c.file)) {
                // Never made again by the door, never changed while read-only;
                // only the bulletin is made anew, as always.
                if (!c.removed) {
                    EXPECT_EQ(node.read(name), old_[f]);
                } else if (f == bulletin) {
                    EXPECT_EQ(node.read(name), fresh[f]);
                } else {
                    EXPECT_FALSE(node.exists(name));
                }
            } else if (f == bulletin && std::string(c.file) == "index.hs") {
                EXPECT_EQ(node.read(name), old_[f]);  // follows the list
            } else {
                EXPECT_EQ(node.read(name), fresh[f]);
            }
        }
        EXPECT_FALSE(node.exists("index.tmp"));
        EXPECT_FALSE(node.exists("zemlok.tmp"));
    }
    for (const char* name : file_names) chmod(path(name).c_str(), 0644);
}

// A file system that is really full: a tmpfs with no page left, qzuser.fil
// 50 records long (4,050 bytes) in its last page, so a new player's record
// gets 46 of its 81 bytes before the disk is full. The piece is cut away.
// Mounting needs root; the mount is made in a mount namespace of a child of
// its own, so nothing outside it sees the file system.
TEST(FullFileSystem, ANewPlayersPartRecordIsCutBack) {
    if (geteuid() != 0) GTEST_SKIP() << "SKIP: mounting a small tmpfs needs root";
    constexpr int players = 50;
    constexpr size_t page = 4096;
    std::string users;
    for (int i = 1; i <= players; ++i)
        users += file_checks::player_record("PLAYER " + std::to_string(i), i, "12/20/26", "1000",
                                            file_checks::new_position);
    ASSERT_LT(page - users.size(), file_checks::record_size);
    harness::NodeDir node;
    enum Outcome { cut_back = 0, cannot_mount = 10, cannot_fill, call_failed, told_nothing, file_changed };
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("quorvath-full", node.path().c_str(), "tmpfs", 0, "size=1m") != 0)
            _exit(cannot_mount);
        node.copy_demo();
        node.write("qzuser.fil", users);
        // Every page left goes to a filler, then every byte of its last page.
        const int fill = open((node.path() + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(page, 'F');
        while (write(fill, block.data(), block.size()) > 0) {
        }
        while (write(fill, "F", 1) > 0) {
        }
        if (errno != ENOSPC) _exit(cannot_fill);
        close(fill);
        const harness::Call c = new_player_quits(node);
        const harness::Result r = harness::run(c);
        if (r.exit_code != 0 || r.script_steps_done != static_cast<int>(c.script.size())) _exit(call_failed);
        if (r.snapshots.size() != 1 || !r.snapshots[0].shows(record_not_made)) _exit(told_nothing);
        _exit(node.read("qzuser.fil") == users ? cut_back : file_changed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "died of signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == cannot_mount) GTEST_SKIP() << "SKIP: this system lets no tmpfs be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), cut_back) << "10 no mount, 11 not filled, 12 the call failed, "
                                                "13 the caller was not told, 14 qzuser.fil changed";
}

}  // namespace
