// SPDX-License-Identifier: MIT
// SSH callers through OpenSSH's own client against the built server, over
// loopback: a keyed caller plays and owns the name, another key for it is
// refused, a caller without a key plays a free name and hears of an owned
// one, silent connections of one source leave the port to others, SIGTERM.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "calls/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bounds that only catch a hang.
constexpr int answer_timeout_ms = 20000;
constexpr int end_timeout_ms = 40000;
constexpr const char* ssh_program = "/usr/bin/ssh";
constexpr const char* keygen_program = "/usr/bin/ssh-keygen";
// OpenSSH's client exits with 255 for its own errors, a refused log-in among them, and otherwise
// with the remote side's status. The value therefore tells a refusal from a door that ran and
// ended.
constexpr int ssh_refused_exit = 255;

// A child with its standard input, output and error on pipes; with
// `listening` that socket passed to it as systemd passes an "ssh" one.
class Child {
public:
    // Forks and runs args[0] with three pipes to the test. Entries of `env` are whole "NAME=value"
    // strings. The parent's copy of `listening` stays open and remains the caller's to close.
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, int listening = -1) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setsid();  // no terminal: a question to answer gets the empty answer
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            constexpr int first_passed = 3;
            if (listening >= 0) {
                // The systemd protocol hands sockets over from descriptor 3 upwards. LISTEN_PID
                // must hold the receiving process's own id, so it is set here in the child after
                // the fork; execv keeps that id.
                dup2(listening, first_passed);
                setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
                setenv("LISTEN_FDS", "1", 1);
                setenv("LISTEN_FDNAMES", "ssh", 1);
            }
            // Drops every other inherited descriptor, including this child's spare pipe ends and
            // those of earlier children. A child that held the write end of an input pipe would
            // keep its reader from seeing the end of input after close_input().
            close_range(listening >= 0 ? first_passed + 1 : first_passed, ~0U, 0);
            // putenv keeps the pointer, not a copy; the strings live in the parent's vector, which
            // the child has until execv. A later entry of the same name replaces an earlier one,
            // and call() relies on that.
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            // execv searches no PATH, so args[0] has to be a path. When it fails, _exit leaves
            // without running the test program's exit handlers or flushing its buffers twice, and
            // exit_code() reports 127.
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The parent gives up the child's ends. If it kept out[1] or err[1], read would never
        // return 0 and take() could not tell that the child had closed its output.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        // take() reads until nothing is left; without O_NONBLOCK its last read would block on an
        // empty pipe and the time limits would not hold.
        fcntl(out_, F_SETFL, O_NONBLOCK);
        fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    // Ends and reaps a child that is still running, so no process outlives its test. After a
    // successful waitpid the id may belong to another process, hence the check of reaped_.
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0) close(fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Looks only at standard output and only past the previous match, so a prompt expected twice
    // has to arrive twice. On failure mark_ stays where it was.
    bool wait_for(const std::string& text, int timeout_ms = answer_timeout_ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (seen_.find(text, mark_) == std::string::npos) {
            // The last bytes may come with the end of the output.
            if (Clock::now() > end || (!take(100) && seen_.find(text, mark_) == std::string::npos)) return false;
        }
        // With seen_ "abcMENU" and mark_ 0, "MENU" is found at 3 and mark_ becomes 7, so the next
        // search starts behind it.
        mark_ = seen_.find(text, mark_) + text.size();
        return true;
    }
    // A failed ASSERT here returns from type() only; the calling test goes on and fails at its
    // next wait.
    void type(const std::string& s) {
        ASSERT_EQ(write(in_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void close_input() {
        close(in_);
        // With -1 the destructor skips this descriptor; its number may by then have been given to
        // another file.
        in_ = -1;
    }
    // The exit code (128 + the signal), or -1 when it did not end in time.
    int exit_code(int timeout_ms = end_timeout_ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        // Output is drained while waiting, because a child blocked on a full pipe would never
        // reach its exit. waitpid with WNOHANG then looks without blocking.
        while (!reaped_ && Clock::now() < end) {
            take(50);
            if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
        }
        // Picks up what the child wrote between the last take() and its end, so seen() and err()
        // are complete after this call.
        take(0);
        if (!reaped_) return -1;
        // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    // Returns what earlier calls have read and reads nothing itself, unlike err(). Tests therefore
    // call it after wait_for() or exit_code().
    const std::string& seen() const { return seen_; }
    const std::string& err() {
        take(0);
        return said_;
    }

private:
    // False once both outputs are closed.
    bool take(int ms) {
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        // Sleeps until either pipe has data or is closed, at most `ms`. The result isn't needed:
        // the reads below do not block and find out for themselves.
        poll(p, 2, ms);
        bool open = false;
        std::string* into[2] = {&seen_, &said_};
        const int fds[2] = {out_, err_};
        for (int i = 0; i < 2; ++i) {
            char buf[4096];
            ssize_t n;
            while ((n = read(fds[i], buf, sizeof buf)) > 0) into[i]->append(buf, static_cast<size_t>(n));
            // The inner loop leaves n at 0 when the writer has closed the pipe and at -1 when the
            // pipe is merely empty. One pipe still open is enough to return true.
            if (n < 0) open = true;
        }
        return open;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    // Set once waitpid has collected status_; from then on pid_ no longer names this child.
    bool reaped_ = false;
    int status_ = 0;
    // seen_ gathers standard output and said_ standard error, both from the start of the child and
    // never shortened, so positions in seen_ stay valid.
    std::string seen_, said_;
    size_t mark_ = 0;
};

const char* const q1 = "What starship does Captain Sundholm command?";
// This question and the next differ in one word, so the test waits for the whole sentence before
// it sends the matching answer.
const char* const q2 = "Name the larger of Quorvath's two moons.";
const char* const q3 = "Name the smaller of Quorvath's two moons.";
const char* const opening = "Press (Enter) to continue";
const char* const farewell = "Sysop has requested your return to the board...";

class SshCalls : public ::testing::Test {
protected:
    // The skip returns before the demo files are copied. TearDown still runs after it, which is
    // why that method checks for a server first.
    void SetUp() override {
        if (access(ssh_program, X_OK) != 0 || access(keygen_program, X_OK) != 0)
            GTEST_SKIP() << "SKIP: no OpenSSH client (openssh-client)";
        node.copy_demo();
    }
    void TearDown() override {
        if (server) {
            kill(server->pid(), SIGKILL);
            server.reset();
        }
    }
    // Reads the file at each call, so the loops that poll it see lines the server has added since.
    std::string log() { return node.read("serve.log"); }

    // A fresh key; its fingerprint as OpenSSH shows it.
    std::string make_key(const std::string& name) {
        // -N with an empty argument makes a key without a passphrase; with one, the client in
        // batch mode could not use the key.
        Child g({keygen_program, "-q", "-t", "ed25519", "-N", "", "-f", keys + "/" + name});
        EXPECT_EQ(g.exit_code(), 0) << g.err();
        Child l({keygen_program, "-l", "-f", keys + "/" + name + ".pub"});
        EXPECT_EQ(l.exit_code(), 0) << l.err();
        // ssh-keygen -l prints the key size, the fingerprint and more, separated by blanks. The
        // cut runs from "SHA256:" to the next blank, the form in which ssh_names and the log hold
        // it.
        const size_t from = l.seen().find("SHA256:");
        return from == std::string::npos ? "" : l.seen().substr(from, l.seen().find(' ', from) - from);
    }
    // The server on a port of its own, or on `listening` from systemd.
    void start(int nodes, int listening = -1) {
        std::vector<std::string> args = {QUORVATH_BINARY, "serve", "--dir=" + node.path(),
                                         "--nodes=" + std::to_string(nodes), "--log=" + node.path() + "/serve.log"};
        // Port 0 lets the kernel choose a free port, so runs side by side do not collide. The
        // number is read back below from the server's standard error.
        if (listening < 0) args.push_back("--ssh=127.0.0.1:0");
        for (const std::string& u : harness::serve_user_options(node)) args.push_back(u);
        server = std::make_unique<Child>(args, std::vector<std::string>{}, listening);
        const std::string what = "ssh callers on 127.0.0.1:";
        const auto end = Clock::now() + std::chrono::milliseconds(answer_timeout_ms);
        while (server->err().find('\n', server->err().find(what)) == std::string::npos && Clock::now() < end)
            usleep(20000);
        const size_t at = server->err().find(what);
        ASSERT_NE(at, std::string::npos) << server->err();
        // stoi stops at the first character that is no digit, so "40123 (from systemd)" still
        // gives 40123.
        port = std::stoi(server->err().substr(at + what.size()));
        // Ready once its host keys are made (the RSA key takes a moment) and logged.
        while (log().find("ssh host key ssh-rsa") == std::string::npos && Clock::now() < end) usleep(20000);
    }
    // OpenSSH's client as a caller: `key` empty for none; `pty` asks for a
    // terminal; `from` the loopback address it calls from.
    std::unique_ptr<Child> call(const std::string& user, const std::string& key, bool pty,
                                const std::vector<std::string>& env = {}, const std::string& from = "127.0.0.1") {
        // Keeps the tester's own setup out: -F /dev/null ignores the configuration files, the
        // known-hosts files are empty so any host key is accepted, and IdentitiesOnly holds back
        // keys an agent offers.
        std::vector<std::string> args = {ssh_program, "-F", "/dev/null", "-p", std::to_string(port), "-b", from,
                                         "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                         "-o", "GlobalKnownHostsFile=/dev/null", "-o", "IdentitiesOnly=yes",
                                         "-o", "PasswordAuthentication=no", "-o", "SendEnv=LANG", "-o",
                                         "ConnectTimeout=20"};
        if (key.empty()) {
            // No identity is offered, which leaves the server's log-in question. BatchMode stays
            // off here because it would suppress that question instead of passing it to the
            // askpass program.
            args.insert(args.end(), {"-o", "IdentityFile=none"});
        } else {
            // BatchMode makes the client fail instead of asking, so a refused key ends the call at
            // once with exit code 255.
            args.insert(args.end(), {"-o", "BatchMode=yes", "-i", keys + "/" + key});
        }
        // The client's input is a pipe, and a single -t would not get a terminal for it; the
        // doubled option forces one.
        args.push_back(pty ? "-tt" : "-T");
        args.push_back("-l");
        args.push_back(user);
        args.push_back("127.0.0.1");
        // /bin/true prints nothing, so a question is answered with an empty line; "force" makes
        // the client use it without a display. The caller's entries follow and can replace either,
        // as the killed-server test does with SSH_ASKPASS.
        std::vector<std::string> environment = {"SSH_ASKPASS=/bin/true", "SSH_ASKPASS_REQUIRE=force"};
        environment.insert(environment.end(), env.begin(), env.end());
        return std::make_unique<Child>(args, environment);
    }

    harness::NodeDir node;
    harness::NodeDir client;  // the callers' keys
    // Initialised from `client`, so it has to be declared after it.
    const std::string keys = client.path();
    // Declared after `node`, so a server that is left is destroyed before the directory it works
    // in.
    std::unique_ptr<Child> server;
    int port = -1;
};

// From the opening screen to the menu: ANSI is on from the drop file, so
// the door asks nothing of it.
void to_the_menu(Child& c) {
    // These ASSERTs end only this helper. A test goes on after a failure here and stops at its own
    // next ASSERT.
    ASSERT_TRUE(c.wait_for(opening)) << c.seen();
    c.type("\r");
    ASSERT_TRUE(c.wait_for("WELCOME To The Zelphar,")) << c.seen();
    // The same prompt again: wait_for() has moved past the first one, so this needs a second one,
    // below the welcome text.
    ASSERT_TRUE(c.wait_for(opening)) << c.seen();
    c.type("\r");
    ASSERT_TRUE(c.wait_for("Which Series of Questions")) << c.seen();
    c.type("Q\r");
    ASSERT_TRUE(c.wait_for("Your Choice ?? >>")) << c.seen();
}

TEST_F(SshCalls, AKeyedCallerPlaysATestUnderItsUserNameAndOwnsIt) {
    const std::string fingerprint = make_key("first");
    make_key("second");
    start(2);
    auto a = call("mira quell", "first", true);
    to_the_menu(*a);
    a->type("A\r");
    ASSERT_TRUE(a->wait_for("the Zelphar Gateway remembers.")) << a->seen();
    a->type("\r");
    // The first element spells out std::pair so that the type of the list can be deduced; the bare
    // braces after it convert to that type.
    for (const auto& [question, answer] : {std::pair{q1, "CORVANTIS\r"}, {q2, "VARN\r"}, {q3, "ITHE\r"}}) {
        ASSERT_TRUE(a->wait_for(question)) << a->seen();
        a->type(answer);
    }
    ASSERT_TRUE(a->wait_for("Please wait while I update the High Score Bulletin")) << a->seen();
    a->type("\r");
    ASSERT_TRUE(a->wait_for("Your Choice ?? >>")) << a->seen();
    a->type("Q\r");
    ASSERT_TRUE(a->wait_for(opening)) << a->seen();
    a->type("\r");
    EXPECT_EQ(a->exit_code(), 0) << a->err();  // the door's exit status
    EXPECT_NE(a->seen().find("\xE2\x96\x84"), std::string::npos);  // the opening's half block, as UTF-8
    EXPECT_NE(node.read("qzuser.fil").find("MIRA QUELL"), std::string::npos);
    // Pins the columns too: six digits and 27 blanks put the name 33 bytes after the start of the
    // figure.
    EXPECT_NE(node.read("index.hs").find("009000" + std::string(27, ' ') + "MIRA QUELL"), std::string::npos);
    EXPECT_EQ(node.read("ssh_names"), fingerprint + " MIRA QUELL\n");
    const size_t ended = log().find("kind=ssh name=MIRA QUELL key=" + fingerprint + " pid=");
    ASSERT_NE(ended, std::string::npos) << log();
    // The first "ended=" after this caller's entry must be at the same place as the first
    // "ended=exit 0". Were the entry to end otherwise, the two positions would differ.
    EXPECT_EQ(log().find("ended=exit 0\n", ended), log().find("ended=", ended)) << log();

    // Same name in other capitals and with another key: ownership goes by the upper-case form that
    // ssh_names holds, so this is no new name.
    auto b = call("Mira Quell", "second", false);
    EXPECT_EQ(b->exit_code(), ssh_refused_exit) << b->seen();
    EXPECT_NE(b->err().find("Permission denied"), std::string::npos) << b->err();
    // No door output at all, so the refusal came before a door was started for the caller.
    EXPECT_EQ(b->seen(), "");
    EXPECT_EQ(node.read("ssh_names"), fingerprint + " MIRA QUELL\n");
}

TEST_F(SshCalls, ACallerWithoutAKeyPlaysAFreeNameAndIsToldOfAnOwnedOne) {
    // Written before start(), so the name has an owner from the server's first moment. The line
    // has the same form as the one the keyed test reads back: fingerprint, blank, name.
    node.write("ssh_names", "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA HALVARD BRISK\n");
    start(2);
    auto owned = call("halvard brisk", "", false);
    EXPECT_EQ(owned->exit_code(), ssh_refused_exit) << owned->seen();
    EXPECT_NE(owned->err().find("That name is played with a key, and not this log-in's."), std::string::npos)
        << owned->err();

    // A PC's ANSI terminal type: the door speaks code page 437.
    auto guest = call("bran boll", "", true, {"TERM=pcansi"});
    ASSERT_TRUE(guest->wait_for(opening)) << guest->seen() << guest->err();
    guest->type("\r");
    ASSERT_TRUE(guest->wait_for("BRAN BOLL")) << guest->seen();
    EXPECT_NE(guest->seen().find('\xDC'), std::string::npos);  // the half block as its code page byte
    EXPECT_EQ(guest->seen().find("\xE2\x96\x84"), std::string::npos);
    guest->close_input();  // the caller hangs up
    // Only that the client ends in time matters here; the code a hang-up gives is left open.
    ASSERT_NE(guest->exit_code(), -1);
    EXPECT_EQ(node.read("ssh_names").find("BRAN BOLL"), std::string::npos);  // a name without a key stays free
    const auto end = Clock::now() + std::chrono::milliseconds(end_timeout_ms);
    const auto ended = [&] {
        // "key=-" marks a caller without a key. The entry's end is searched from there on, so
        // another call's "ended=" before it does not count.
        const size_t at = log().find("name=BRAN BOLL key=- pid=");
        return at != std::string::npos && log().find("ended=", at) != std::string::npos;
    };
    while (!ended() && Clock::now() < end) usleep(50000);
    EXPECT_TRUE(ended()) << log();
}

TEST_F(SshCalls, SilentConnectionsFromOneSourceLeaveThePortToOthers) {
    make_key("k");
    start(1);
    // More than the server's handshake slots: had one source no cap, these
    // would hold them all.
    constexpr int silent_connections = 40;
    std::vector<int> silent;
    for (int i = 0; i < silent_connections; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the connection by itself, so connect succeeds whether or not the
        // server keeps the call. Nothing is ever sent on it.
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        silent.push_back(fd);
    }
    auto other = call("edric mallowby", "k", false, {}, "127.0.0.2");
    EXPECT_TRUE(other->wait_for(opening)) << other->seen() << other->err();
    EXPECT_NE(log().find("source=127.0.0.1:"), std::string::npos);
    // The name is "-" because these connections are turned away before any log-in has named a
    // caller.
    EXPECT_NE(log().find("kind=ssh name=- ended=refused: 2 calls from this address at once"), std::string::npos)
        << log();
    // Closed only now: the silent connections had to stay open while the other caller got through.
    for (int fd : silent) close(fd);
}

using door_program::command_line;

// A process's children whose command line names `program`.
std::vector<pid_t> children_running(pid_t parent, const std::string& program) {
    std::vector<pid_t> found;
    for (pid_t p : door_program::child_pids(parent))
        if (command_line(p).find(program) != std::string::npos) found.push_back(p);
    return found;
}

// A caller who sits at the log-in question when the server is killed: the
// bridge has no server to end it and gives up by itself.
TEST_F(SshCalls, ABridgeWhoseServerWasKilledEndsWhileItsCallerSitsAtTheQuestion) {
    start(1);
    const std::string sitting = keys + "/sit";
    {
        // The inner block closes the file before the client runs it; Linux refuses to execute a
        // file that is open for writing.
        std::ofstream f(sitting);
        // exec turns the shell into sleep under the same process id, so the search among the
        // client's children finds it. Its 60 seconds exceed the two 20 second waits of this test
        // together, so the question stays open throughout.
        f << "#!/bin/sh\nexec sleep 60\n";
    }
    ASSERT_EQ(chmod(sitting.c_str(), 0700), 0);
    auto caller = call("bran boll", "", false, {"SSH_ASKPASS=" + sitting});
    std::vector<pid_t> bridges;
    const auto end = Clock::now() + std::chrono::milliseconds(answer_timeout_ms);
    while ((bridges = children_running(server->pid(), "quorvath-ssh")).empty() && Clock::now() < end) usleep(20000);
    ASSERT_EQ(bridges.size(), 1u) << log();
    // At the question: the client has run its askpass program.
    while (children_running(caller->pid(), "sleep").empty() && Clock::now() < end) usleep(20000);
    // The loop above also ends on its time limit, so the state is checked again before the server
    // is killed.
    ASSERT_FALSE(children_running(caller->pid(), "sleep").empty()) << caller->err();
    // SIGKILL can't be caught, so the server has no chance to end its children; reset() then reaps
    // it.
    kill(server->pid(), SIGKILL);
    server.reset();
    const auto gone_by = Clock::now() + std::chrono::milliseconds(answer_timeout_ms);  // within the handshake's time
    // The bridge is the server's child, not the test's, so waitpid can't watch it. Comparing the
    // command line also keeps a reused process id from passing for the bridge.
    while (command_line(bridges[0]).find("quorvath-ssh") != std::string::npos && Clock::now() < gone_by)
        usleep(50000);
    EXPECT_EQ(command_line(bridges[0]).find("quorvath-ssh"), std::string::npos) << "the bridge outlived its server";
}

TEST_F(SshCalls, SigtermSendsSshCallersBackWithTheSysopsFarewell) {
    make_key("k");
    start(2);
    // One caller with key and terminal who goes on to the menu, one with neither who stays at the
    // opening screen: the farewell has to reach both.
    auto a = call("mira quell", "k", true);
    auto b = call("bran boll", "", false);
    to_the_menu(*a);
    ASSERT_TRUE(b->wait_for(opening)) << b->seen();
    kill(server->pid(), SIGTERM);
    EXPECT_TRUE(a->wait_for(farewell)) << a->seen();
    EXPECT_TRUE(b->wait_for(farewell)) << b->seen();
    EXPECT_EQ(server->exit_code(), 0) << server->err();
    // Each client ends with its door's exit status, as the log has it.
    for (const auto& [caller, name] : {std::pair{a.get(), "MIRA QUELL"}, {b.get(), "BRAN BOLL"}}) {
        const int code = caller->exit_code();
        ASSERT_GE(code, 0) << caller->err();
        const size_t line = log().find(std::string("name=") + name + " key=");  // the end line
        ASSERT_NE(line, std::string::npos) << log();
        const size_t at = log().find("ended=", line);
        // The newline closes the number: for code 1 the text is "ended=exit 1\n", which
        // "ended=exit 12" does not match.
        const std::string ended = "ended=exit " + std::to_string(code) + "\n";
        EXPECT_EQ(log().substr(at, ended.size()), ended) << log();
    }
}

TEST_F(SshCalls, ASocketSystemdPassesNamedSshTakesSshCallers) {
    make_key("k");
    const int listening = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0 in the address, so the kernel picks one; start() learns it from the
    // server's message as usual.
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listening, 8), 0);
    start(1, listening);
    // The server holds its own descriptor for the socket, so closing this one leaves the port
    // listening.
    close(listening);
    EXPECT_NE(log().find("ssh callers on 127.0.0.1:" + std::to_string(port) + " (from systemd)"), std::string::npos)
        << log();
    auto c = call("mira quell", "k", false);
    EXPECT_TRUE(c->wait_for(opening)) << c->seen() << c->err();
}

TEST_F(SshCalls, TheHostKeysFingerprintsAreLoggedShownAndAKeyOthersMayReadIsRefused) {
    start(1);
    kill(server->pid(), SIGTERM);
    // The first run has made and logged the host keys and has ended before the same directory is
    // used again.
    ASSERT_EQ(server->exit_code(), 0) << server->err();
    Child show({QUORVATH_BINARY, "serve", "--show-host-key", "--dir=" + node.path()});
    ASSERT_EQ(show.exit_code(), 0) << show.err();
    for (const char* type : {"ssh-ed25519 SHA256:", "ssh-rsa SHA256:"}) {
        const size_t at = show.seen().find(type);
        ASSERT_NE(at, std::string::npos) << show.seen();
        // The search for the closing blank starts after the whole prefix, since the prefix has a
        // blank of its own. For "ssh-rsa SHA256:" that is 15 characters on from `at`.
        const std::string fingerprint = show.seen().substr(at, show.seen().find(' ', at + std::strlen(type)) - at);
        EXPECT_NE(log().find("ssh host key " + fingerprint + " ssh_host_"), std::string::npos) << log();
    }
    // Mode 0644 gives group and others read access, which is enough for the server to refuse to
    // start.
    ASSERT_EQ(chmod((node.path() + "/ssh_host_rsa_key").c_str(), 0644), 0);
    std::vector<std::string> args = {QUORVATH_BINARY, "serve", "--ssh=127.0.0.1:0", "--dir=" + node.path()};
    for (const std::string& u : harness::serve_user_options(node)) args.push_back(u);
    Child refused(args);
    EXPECT_EQ(refused.exit_code(), 1);
    EXPECT_NE(refused.err().find("ssh_host_rsa_key may be read by others (mode 644)"), std::string::npos)
        << refused.err();
}

}  // namespace
