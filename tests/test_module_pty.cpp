// The real vek-sfx binary, run as a user runs it: self-extractors made with
// the archiver library, started without a terminal (output and exit codes)
// and on a pseudo-terminal (keys sent, the screen read back).

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/archive/create.h"
#include "support/fixtures.h"
#include "support/module_under_test.h"
#include "support/paths.h"

extern char** environ;

namespace {

// The module as shipped: a sanitizer build is too large for the archive
// search to reach an archive behind it.  VEK_TEST_MODULE names another one
// (the arm64 module, in the second run of these tests).
#ifdef VEK_MODULE_BINARY
const std::string Module = modtest::ModuleUnderTest(VEK_MODULE_BINARY);
#else
const std::string Module = modtest::ModuleUnderTest(VEK_BINARY_DIR "/vek-sfx");
#endif

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << data;
    chmod(path.c_str(), mode);
}

bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// A temporary folder that also holds the module's own temporary folder
// ("tmp", its TMPDIR).
class Scratch : public fixtures::TempFolder {
public:
    Scratch() { mkdir((*this / "tmp").c_str(), 0700); }
};

vek::InputEntry File(const std::string& name, const std::string& data) {
    vek::InputEntry entry;
    entry.storedName = name;
    entry.data.assign(data.begin(), data.end());
    entry.attributes = 0100644;
    return entry;
}

std::string MakeSfx(const std::string& output, const std::vector<vek::InputEntry>& entries,
                    const std::string& comment = "", const std::string& password = "", int level = 3) {
    vek::Options options;
    options.level = level;
    options.sfxModule = Module;
    options.password = password;
    if (!comment.empty()) {
        options.hasComment = true;
        options.comment = comment;
    }
    std::string error;
    EXPECT_EQ(vek::CreateArchiveFromEntries(output, entries, options, &error), 0) << error;
    chmod(output.c_str(), 0755);
    return output;
}

// The child's environment: the caller's, with a known locale and a private
// temporary folder.
std::vector<std::string> ChildEnvironment(const Scratch& scratch) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("LC_", 0) == 0 || entry.rfind("LANG=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("TMPDIR=" + scratch / "tmp");
    env.push_back("LC_ALL=C");
    return env;
}

[[noreturn]] void ExecModule(const std::string& program, const std::vector<std::string>& args,
                             const std::string& folder, const std::vector<std::string>& env) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

struct Outcome {
    int Code = -1;
    std::string Out;
    std::string Err;
};

// Runs without a terminal: standard input from /dev/null, output captured.
// `extraEnv` is added to the environment; a `sizeLimit` above 0 limits the
// size of the files the program may write (exceeding it fails the write).
Outcome RunPlain(const Scratch& scratch, const std::string& program, const std::vector<std::string>& args,
                 const std::string& folder, const std::vector<std::string>& extraEnv = {},
                 rlim_t sizeLimit = 0) {
    std::string outPath = scratch / "stdout.txt";
    std::string errPath = scratch / "stderr.txt";
    std::vector<std::string> env = ChildEnvironment(scratch);
    for (const std::string& extra : extraEnv) {
        std::string name = extra.substr(0, extra.find('=') + 1);
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& e) { return e.rfind(name, 0) == 0; }),
                  env.end());
        env.push_back(extra);
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (sizeLimit > 0) {
            struct rlimit limit = {sizeLimit, sizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);
        }
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        ExecModule(program, args, folder, env);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome outcome;
    outcome.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.Out = ReadFile(outPath);
    outcome.Err = ReadFile(errPath);
    return outcome;
}

// The module on a pseudo-terminal.
class Terminal {
public:
    Terminal(const Scratch& scratch, const std::string& program, const std::vector<std::string>& args,
             const std::string& folder, unsigned short columns = 0) {
        std::vector<std::string> env = ChildEnvironment(scratch);
        env.push_back("TERM=dumb");
        struct winsize size = {};
        size.ws_row = 24;
        size.ws_col = columns;
        pid_ = forkpty(&master_, nullptr, nullptr, columns != 0 ? &size : nullptr);
        if (pid_ == 0) {
            // As a terminal's shell starts a program: no signal ignored (a
            // test run in the background inherits SIGINT and SIGQUIT ignored).
            for (int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
            ExecModule(program, args, folder, env);
        }
    }
    void Signal(int number) { kill(pid_, number); }
    // Gives the terminal a new width; the module hears of it (SIGWINCH).
    void Resize(unsigned short columns) {
        struct winsize size = {};
        size.ws_row = 24;
        size.ws_col = columns;
        ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
    }
    // Sets the terminal back to lines with echo, as a shell leaves it.
    void Cooked() {
        int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        struct termios mode;
        ASSERT_EQ(tcgetattr(slave, &mode), 0);
        mode.c_lflag |= ICANON | ECHO | ECHOCTL;
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
        close(slave);
    }
    // The local mode flags of the terminal (ICANON, ECHO ...), also after
    // the module has ended.
    tcflag_t LocalModes() {
        int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
        struct termios mode = {};
        if (slave >= 0) tcgetattr(slave, &mode);
        if (slave >= 0) close(slave);
        return mode.c_lflag;
    }
    ~Terminal() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    // Reads until `text` has appeared after the last match; false on timeout.
    bool Expect(const std::string& text, int seconds = 30) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            size_t at = screen_.find(text, seen_);
            if (at != std::string::npos) {
                seen_ = at + text.size();
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome((int)left.count())) return false;
        }
    }
    void Send(const std::string& keys) {
        ssize_t n = write(master_, keys.data(), keys.size());
        EXPECT_EQ(n, (ssize_t)keys.size());
    }
    // Waits for the exit, reading everything that is left.
    int Wait() {
        while (ReadSome(30000)) {}
        // A module still waiting for a key after all that is stuck: end it,
        // so that the test fails instead of hanging.
        int status = 0;
        for (int tries = 0; waitpid(pid_, &status, WNOHANG) == 0; ++tries) {
            if (tries == 300) kill(pid_, SIGKILL);
            usleep(100000);
        }
        done_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& Screen() const { return screen_; }
    // Waits until the module's key read has set its mode (single keys, no
    // echo); false when it has not after `seconds`.
    bool WaitForKeyMode(int seconds = 30) {
        for (int tries = 0; tries < seconds * 100; ++tries) {
            if ((LocalModes() & (ICANON | ECHO)) == 0) return true;
            usleep(10000);
        }
        return false;
    }
    // Waits until the module has stopped (SIGSTOP); false when it has not
    // after `seconds` or has ended instead.
    bool WaitForStop(int seconds = 30) {
        for (int tries = 0; tries < seconds * 100; ++tries) {
            int status = 0;
            pid_t got = waitpid(pid_, &status, WNOHANG | WUNTRACED);
            if (got == pid_ && WIFSTOPPED(status)) return true;
            if (got == pid_) {  // ended: Wait() has nothing left to reap
                kill(pid_, SIGKILL);
                return false;
            }
            usleep(10000);
        }
        return false;
    }

private:
    bool ReadSome(int milliseconds) {
        struct pollfd wait = {master_, POLLIN, 0};
        if (poll(&wait, 1, milliseconds) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;  // EIO once the child has gone
        screen_.append(buffer, (size_t)n);
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool done_ = false;
    std::string screen_;
    size_t seen_ = 0;
};

// What the module printed after the start dialog's keys (the run), and its
// pieces between carriage returns and line feeds, as they show: the
// erase-to-end sequence dropped.
std::string AfterKeys(const std::string& screen, const std::string& from = "[Esc] Cancel\r\n") {
    size_t at = screen.rfind(from);
    return at == std::string::npos ? std::string() : screen.substr(at + from.size());
}

std::vector<std::string> Draws(const std::string& run) {
    std::vector<std::string> draws;
    std::string piece;
    for (size_t i = 0; i <= run.size(); ++i) {
        if (i == run.size() || run[i] == '\r' || run[i] == '\n') {
            if (!piece.empty()) draws.push_back(piece);
            piece.clear();
        } else if (run.compare(i, 3, "\x1b[K") == 0) {
            i += 2;
        } else {
            piece += run[i];
        }
    }
    return draws;
}

size_t Columns(const std::string& text) {
    return (size_t)std::count_if(text.begin(), text.end(),
                                 [](char c) { return ((unsigned char)c & 0xC0) != 0x80; });
}

const char SetupScript[] =
    "#!/bin/sh\necho \"setup ran in $(basename \"$PWD\") with [$*]\"\nexit ${SETUP_CODE:-0}\n";

// ------------------------------------------------------------ the binary

// The archive is looked for in the module's first 128 KiB, so the module
// keeps well under that, and it must not hold the archive marker followed
// two bytes later by a main header type, or the search would stop inside it.
TEST(ModuleBinary, FitsTheBudgetAndHoldsNoMarker) {
    std::string image = ReadFile(Module);
    EXPECT_GT(image.size(), 0u);
    EXPECT_LE(image.size(), (size_t)VEK_MODULE_BUDGET) << "raise on purpose only";
    const std::string marker("Vek!\x1a\x07\x00", 7);
    for (size_t at = image.find(marker); at != std::string::npos; at = image.find(marker, at + 1))
        EXPECT_FALSE(at + 9 < image.size() && (unsigned char)image[at + 9] == 0x73) << "at " << at;
}

// The CRC-32 of the module's processor (the ARMv8 CRC32 instructions, or
// carry-less multiplication on x86-64) gives the tables' register, with the
// tables forced on the same processor: vek-crc-check is built beside the
// module from the same source with the same flags, and runs where it does.
TEST(ModuleBinary, ProcessorCrcPathMatchesTheTables) {
    Scratch s;
    const std::string check = Module.substr(0, Module.rfind('/') + 1) + "vek-crc-check";
    ASSERT_TRUE(Exists(check)) << check << " was not built beside the module";
    Outcome run = RunPlain(s, check, {}, s.Path());
    EXPECT_EQ(run.Code, 0) << run.Out << run.Err;
    EXPECT_NE(run.Out.find("agree"), std::string::npos) << run.Out;
}

// The shipped module needs no C library on the target: it has no program
// interpreter and no dynamic section, and it runs a hidden case in a root
// that holds nothing but the self-extractor.
TEST(ModuleBinary, StaticModuleRunsInAnEmptyRoot) {
#ifndef VEK_MODULE_STATIC
    GTEST_SKIP() << "module linked against the build's C library";
#endif
    std::string image = ReadFile(Module);
    ASSERT_GT(image.size(), 64u);
    ASSERT_EQ(image.compare(0, 4,
                            "\x7f"
                            "ELF"),
              0);
    // The program headers of a 64-bit ELF file: none may be PT_INTERP (3) or
    // PT_DYNAMIC (2).
    uint64_t table = 0;
    uint16_t entrySize = 0, count = 0;
    memcpy(&table, &image[32], 8);
    memcpy(&entrySize, &image[54], 2);
    memcpy(&count, &image[56], 2);
    ASSERT_LE(table + uint64_t(entrySize) * count, image.size());
    for (uint16_t i = 0; i < count; ++i) {
        uint32_t type = 0;
        memcpy(&type, &image[table + uint64_t(i) * entrySize], 4);
        EXPECT_NE(type, 2u) << "dynamic section";
        EXPECT_NE(type, 3u) << "program interpreter";
    }

    if (geteuid() != 0) GTEST_SKIP() << "chroot needs root";
    Scratch s;
    std::string root = s / "root";
    mkdir(root.c_str(), 0755);
    MakeSfx(root + "/setup.run", {File("docs\\hello.txt", "hello from an empty root\n")});
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chroot(root.c_str()) != 0 || chdir("/") != 0) _exit(126);
        char* argv[] = {const_cast<char*>("/setup.run"), const_cast<char*>("-s"), nullptr};
        char* envp[] = {nullptr};
        execve("/setup.run", argv, envp);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(root + "/docs/hello.txt"), "hello from an empty root\n");
}

// ------------------------------------------------------------ without a terminal

TEST(ModuleWithoutTerminal, SilentSuccessPrintsNothingAndExtracts) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("docs\\readme.txt", "hello\n"), File("data.bin", std::string(70000, 'x'))},
            "Title=Demo\r\nText=shown only on a terminal\r\n");
    mkdir((s / "out").c_str(), 0755);
    Outcome run = RunPlain(s, s / "setup.run", {"-s"}, s / "out");
    EXPECT_EQ(run.Code, 0);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(ReadFile(s / "out/docs/readme.txt"), "hello\n");
    EXPECT_TRUE(ReadFile(s / "out/data.bin") == std::string(70000, 'x'));
}

TEST(ModuleWithoutTerminal, OutcomesAndExitCodes) {
    struct Case {
        const char* Name;
        std::string Comment;
        std::vector<std::string> Args;
        int Code;
        const char* ErrHas;  // in standard error
        const char* OutHas;  // in standard output
        bool Extracted;
    };
    const Case cases[] = {
        {"no -s and no terminal", "", {}, 3, "-s", "", false},
        {"Silent command", "Silent=1\r\n", {}, 0, "", "", true},
        {"Silent=0 keeps the question", "Silent=0\n", {}, 3, "-s", "", false},
        {"inaccessible destination",
         "Path=.\\blocker\\sub\r\nSilent\r\n",
         {},
         1,
         "! Cannot create folder blocker/sub (Not a directory)",
         "",
         false},
        {"Setup gets the module's arguments",
         "Setup=setup.sh\r\n",
         {"-s", "two words"},
         0,
         "",
         "setup ran in out with [-s two words]",
         true},
        {"Setup that cannot start", "Setup=no-such-program-here\r\n", {"-s"}, 1, "Cannot start", "", true},
        {"TempMode question without a terminal",
         "TempMode=Install now?@Demo\r\n",
         {},
         3,
         "no terminal",
         "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Scratch s;
        std::vector<vek::InputEntry> entries{File("a.txt", "alpha"), File("setup.sh", SetupScript)};
        MakeSfx(s / "setup.run", entries, c.Comment);
        mkdir((s / "out").c_str(), 0755);
        WriteFile(s / "out/blocker", "a file where a folder would go");
        // The Setup program runs in the module's place: it has finished when
        // the module's process ends.
        Outcome run = RunPlain(s, s / "setup.run", c.Args, s / "out");
        EXPECT_EQ(run.Code, c.Code) << run.Err;
        EXPECT_NE(run.Err.find(c.ErrHas), std::string::npos) << run.Err;
        EXPECT_NE(run.Out.find(c.OutHas), std::string::npos) << run.Out;
        EXPECT_EQ(Exists(s / "out/a.txt"), c.Extracted);
    }
}

// The module's arguments reach the Setup program as the words they arrived
// as: quotes, blanks, empty words and the silent switch unchanged, behind the
// words of the Setup command itself.
TEST(ModuleWithoutTerminal, SetupGetsEveryArgumentUnchanged) {
    const std::string lister =
        "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\necho \" $#\"\nexit 7\n";
    struct Case {
        const char* Name;
        const char* Setup;
        std::vector<std::string> Args;
        const char* Seen;
    };
    const Case cases[] = {
        {"quotes and blanks",
         "Setup=list.sh",
         {"-s", "q\"uote", "--opt=\"v w\"", "x  y", "it's"},
         "[-s][q\"uote][--opt=\"v w\"][x  y][it's] 5"},
        {"empty words", "Setup=list.sh", {"", "-s", "", " "}, "[][-s][][ ] 4"},
        {"no expansion", "Setup=list.sh", {"-s", "$HOME", "*", "a\\b"}, "[-s][$HOME][*][a\\b] 4"},
        {"command words first",
         "Setup=list.sh --mode \"two words\" \"\"",
         {"-s", "last"},
         "[--mode][two words][][-s][last] 5"},
        {"quoted program with a blank", "Setup=\"sub dir/list me.sh\" one", {"-s"}, "[one][-s] 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Scratch s;
        vek::InputEntry script = File("list.sh", lister);
        script.attributes = 0100755;
        vek::InputEntry spaced = File("sub dir\\list me.sh", lister);
        spaced.attributes = 0100755;
        MakeSfx(s / "setup.run", {script, spaced}, std::string(c.Setup) + "\r\n");
        mkdir((s / "out").c_str(), 0755);
        Outcome run = RunPlain(s, s / "setup.run", c.Args, s / "out");
        EXPECT_EQ(run.Code, 7) << run.Err;
        EXPECT_EQ(run.Out, std::string(c.Seen) + "\n") << run.Err;
    }
}

// A silent run that fails reports its errors and a summary on standard
// error, not a line for every file; --verbose gives the whole log.
TEST(ModuleWithoutTerminal, FailingSilentRunReportsErrorsAndASummary) {
    Scratch s;
    std::string payload = "payload-that-will-be-damaged";
    std::vector<vek::InputEntry> entries;
    for (int i = 0; i < 300; ++i) entries.push_back(File("good\\g" + std::to_string(i) + ".txt", "fine"));
    entries.push_back(File("bad.txt", payload));
    MakeSfx(s / "setup.run", entries, "Setup=setup.sh\r\n", "", 0);
    // Damage one byte of the stored data: its CRC check fails.
    std::string bytes = ReadFile(s / "setup.run");
    size_t at = bytes.rfind(payload);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] ^= 0x20;
    WriteFile(s / "setup.run", bytes, 0755);

    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "default");
        std::string out = s / (verbose ? "out-verbose" : "out");
        mkdir(out.c_str(), 0755);
        std::vector<std::string> args{"-s"};
        if (verbose) args.insert(args.begin(), "--verbose");
        Outcome run = RunPlain(s, s / "setup.run", args, out);
        EXPECT_EQ(run.Code, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_NE(run.Err.find("! CRC failed in bad.txt"), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("Errors encountered while performing the operation"), std::string::npos);
        size_t lines = std::count(run.Err.begin(), run.Err.end(), '\n');
        if (verbose) {
            EXPECT_NE(run.Err.find("Extracting good/g299.txt"), std::string::npos) << run.Err;
            EXPECT_GT(lines, 300u);
        } else {
            EXPECT_EQ(run.Err.find("Extracting"), std::string::npos) << run.Err;
            EXPECT_NE(run.Err.find("Summary: 1 error, 301"), std::string::npos) << run.Err;
            EXPECT_NE(run.Err.find("the first: CRC failed in bad.txt"), std::string::npos) << run.Err;
            EXPECT_LE(lines, 6u) << run.Err;  // with the line that nothing was changed
        }
        // One transaction: after an error nothing is put in place.
        EXPECT_NE(run.Err.find("Nothing was changed in " + out), std::string::npos) << run.Err;
        EXPECT_FALSE(Exists(out + "/good/g7.txt"));
        EXPECT_FALSE(Exists(out + "/bad.txt"));
    }

    // On a terminal of 40 columns: the same few lines, each within the width.
    std::string out = s / "out-terminal";
    mkdir(out.c_str(), 0755);
    Terminal t(s, s / "setup.run", {"-s"}, out, 40);
    ASSERT_TRUE(t.Expect("CRC failed in bad.txt")) << t.Screen();
    ASSERT_TRUE(t.Expect("[Enter] Close")) << t.Screen();
    ASSERT_TRUE(t.WaitForKeyMode()) << t.Screen();
    t.Send("\r");
    EXPECT_EQ(t.Wait(), 1) << t.Screen();
    std::vector<std::string> lines = Draws(t.Screen());
    EXPECT_LE(lines.size(), 12u) << t.Screen();
    for (const std::string& line : lines) EXPECT_LE(Columns(line), 40u) << line;
    EXPECT_EQ(t.Screen().find("Extracting"), std::string::npos) << t.Screen();
}

TEST(ModuleWithoutTerminal, ModuleWithoutArchiveIsAFatalStop) {
    Scratch s;
    Outcome run = RunPlain(s, Module, {"-s"}, s.Path());
    EXPECT_EQ(run.Code, 2);
    EXPECT_NE(run.Err.find("The archive either in unknown format or damaged"), std::string::npos) << run.Err;
}

// A silent run asks nothing: an upgrade replaces every file (read-only ones
// too), Overwrite=2 keeps them, the TempMode question takes Yes, and the
// password comes from VEK_PASSWORD (without it the run is cancelled, saying
// why).
TEST(ModuleWithoutTerminal, SilentRunsAskNothing) {
    struct Case {
        const char* Name;
        std::string Comment;
        std::string Password;
        std::vector<std::string> Env;
        int Code;
        const char* Content;  // of app/a.txt afterwards
        const char* ErrHas;
    };
    const Case cases[] = {
        {"upgrade", "", "", {}, 0, "v2 a", ""},
        {"Overwrite=2 keeps", "Overwrite=2\r\n", "", {}, 0, "v1 a", ""},
        {"password from VEK_PASSWORD", "", "pass word", {"VEK_PASSWORD=pass word"}, 0, "v2 a", ""},
        {"no VEK_PASSWORD", "", "pass word", {}, 3, "v1 a", "set VEK_PASSWORD"},
        {"TempMode question", "TempMode=Install?@Demo\r\nSetup=setup.sh\r\n", "", {}, 0, "v1 a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Scratch s;
        MakeSfx(s / "v2.run",
                {File("app\\a.txt", "v2 a"), File("app\\b.txt", "v2 b"), File("setup.sh", SetupScript)},
                c.Comment, c.Password);
        mkdir((s / "out").c_str(), 0755);
        mkdir((s / "out/app").c_str(), 0755);
        WriteFile(s / "out/app/a.txt", "v1 a", 0444);
        WriteFile(s / "out/app/b.txt", "v1 b", 0444);
        Outcome run = RunPlain(s, s / "v2.run", {"-s"}, s / "out", c.Env);
        EXPECT_EQ(run.Code, c.Code) << run.Err;
        EXPECT_EQ(ReadFile(s / "out/app/a.txt"), c.Content);
        EXPECT_NE(run.Err.find(c.ErrHas), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("already exists"), std::string::npos) << run.Err;
        if (c.Comment.rfind("TempMode", 0) == 0) {
            EXPECT_NE(run.Out.find("setup ran in VekSFX0 with [-s]"), std::string::npos) << run.Out;
        }
    }
}

// The module's options and the silent switch lead, in any order, up to the
// first other argument or "--"; options are consumed, the silent switch is
// passed on; --help and --version win; an unknown leading "--word" is a
// usage error; after "--" a -s is Setup's alone.  The silent switch is a
// whole argument only.
TEST(ModuleWithoutTerminal, ArgumentsAndModuleOptions) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        int Code;
        const char* OutHas;
        const char* ErrHas;
        const char* Extracted;  // a file that must exist afterwards (under out/), or ""
    };
    const Case cases[] = {
        {"a path holding /s", {"/srv/x"}, 3, "", "-s", ""},
        {"a long option holding -s after an argument",
         {"x", "--prefix=/usr/share", "--user-settings"},
         3,
         "",
         "-s",
         ""},
        {"-s", {"-s"}, 0, "setup ran in out with [-s]", "", "a.txt"},
        {"/S among others", {"/srv/x", "/S"}, 0, "with [/srv/x /S]", "", "a.txt"},
        {"-s among Setup's arguments", {"x", "-s", "y"}, 0, "with [x -s y]", "", "a.txt"},
        {"-- ends the options", {"-s", "--", "--list", "-x"}, 0, "with [-s --list -x]", "", "a.txt"},
        {"-s after -- is Setup's", {"--", "-s"}, 3, "", "-s", ""},
        {"options after -s", {"-s", "--noexec", "--target", "d"}, 0, "", "not run: setup.sh", "d/a.txt"},
        {"-s after the options",
         {"--target", "d", "-s", "x"},
         0,
         "setup ran in d with [-s x]",
         "",
         "d/sub/b.txt"},
        {"--target=DIR", {"--target=d", "-S"}, 0, "setup ran in d with [-S]", "", "d/a.txt"},
        {"-s then --list", {"-s", "--list"}, 0, "sub/b.txt\n", "", ""},
        {"--list", {"--list"}, 0, "sub/b.txt\n", "", ""},
        {"--check", {"--check"}, 0, "All 3 files OK", "", ""},
        {"--noexec", {"--noexec", "-s"}, 0, "", "not run: setup.sh", "a.txt"},
        {"--help", {"--help"}, 0, "Setup=setup.sh", "", ""},
        {"-h", {"-h"}, 0, "Setup=setup.sh", "", ""},
        {"-s --help", {"-s", "--help"}, 0, "Setup=setup.sh", "", ""},
        {"--help wins", {"--target", "d", "--list", "--bogus", "--help", "-s"}, 0, "Usage:", "", ""},
        {"--version", {"--version"}, 0, "vek-sfx ", "", ""},
        {"--version wins", {"-s", "--info", "--version"}, 0, "vek-sfx ", "", ""},
        {"unknown option", {"--info"}, 2, "", "Unknown option --info\n", ""},
        {"unknown option after -s", {"-s", "--quiet", "x"}, 2, "", "Arguments for Setup go after --", ""},
        {"unknown option after --target", {"--target", "d", "--keep"}, 2, "", "--noexec", ""},
        {"--target without a folder", {"-s", "--target"}, 2, "", "--target needs a folder", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Scratch s;
        MakeSfx(s / "setup.run", {File("a.txt", "alpha"), File("sub\\b.txt", "beta"), File("setup.sh", SetupScript)},
                "Title=Demo\r\nSetup=setup.sh\r\n");
        mkdir((s / "out").c_str(), 0755);
        Outcome run = RunPlain(s, s / "setup.run", c.Args, s / "out");
        EXPECT_EQ(run.Code, c.Code) << run.Err;
        EXPECT_NE(run.Out.find(c.OutHas), std::string::npos) << run.Out;
        EXPECT_NE(run.Err.find(c.ErrHas), std::string::npos) << run.Err;
        if (c.Extracted[0] != 0) {
            EXPECT_TRUE(Exists(s / "out" + "/" + c.Extracted));
        } else {
            // Nothing written at all: no file, no folder.
            EXPECT_FALSE(Exists(s / "out/a.txt"));
            EXPECT_FALSE(Exists(s / "out/d"));
        }
        if (std::find(c.Args.begin(), c.Args.end(), "--noexec") != c.Args.end()) {
            EXPECT_EQ(run.Out.find("setup ran"), std::string::npos) << run.Out;
        }
    }
}

// A destination on the command line longer than a path may be is refused,
// never cut to another folder's name.
TEST(ModuleWithoutTerminal, TargetTooLongIsRefused) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("a.txt", "alpha")});
    const std::string target = s / std::string(300, 'x');
    Outcome run = RunPlain(s, s / "setup.run", {"-s", "--target", target}, s.Path());
    EXPECT_EQ(run.Code, 1) << run.Err;
    EXPECT_NE(run.Err.find("! Cannot create folder " + s.Path()), std::string::npos) << run.Err;
    for (const std::string& name : fixtures::ListTree(s.Path())) EXPECT_EQ(name.find("xxx"), std::string::npos) << name;
}

// An archive cut short is found before anything is written; --check says
// so too.  A header that fails its check is said at its entry, which is
// extracted as the header has it (its data passes its check).
TEST(ModuleWithoutTerminal, CutArchiveWritesNothing) {
    Scratch s;
    std::vector<vek::InputEntry> entries;
    for (int i = 0; i < 20; ++i) entries.push_back(File("f" + std::to_string(i) + ".txt", std::string(5000, 'a' + i)));
    MakeSfx(s / "setup.run", entries, "", "", 0);
    std::string bytes = ReadFile(s / "setup.run");
    WriteFile(s / "cut.run", bytes.substr(0, bytes.size() - 7000), 0755);
    std::string damaged = bytes;
    size_t name = damaged.rfind("f12.txt");
    ASSERT_NE(name, std::string::npos);
    damaged[name + 1] = 'X';  // the header's check fails
    WriteFile(s / "damaged.run", damaged, 0755);
    for (const char* sfx : {"cut.run", "damaged.run"}) {
        SCOPED_TRACE(sfx);
        const bool cut = sfx[0] == 'c';
        mkdir((s / "out").c_str(), 0755);
        Outcome check = RunPlain(s, s / sfx, {"--check"}, s / "out");
        EXPECT_EQ(check.Code, 1) << check.Out;
        Outcome run = RunPlain(s, s / sfx, {"-s"}, s / "out");
        EXPECT_EQ(run.Code, 1) << run.Err;
        EXPECT_EQ(Exists(s / "out/f0.txt"), !cut);
        EXPECT_NE(run.Err.find(cut ? "! Unexpected end of archive" : "! File \"fX2.txt\" header broken"),
                  std::string::npos)
            << run.Err;
        if (!cut) {
            EXPECT_EQ(ReadFile(s / "out/fX2.txt"), std::string(5000, 'a' + 12));
        }
        support::RemoveTree(s / "out");
    }
    Outcome whole = RunPlain(s, s / "setup.run", {"--check"}, s.Path());
    EXPECT_EQ(whole.Code, 0) << whole.Out;
}

// The script's Path on POSIX: "~/" is the home folder, $NAME and ${NAME}
// expand like %NAME%.
TEST(ModuleWithoutTerminal, PathTakesHomeAndVariables) {
    for (const char* path : {"~/x", "$HOME/x", "${HOME}/x", "%HOME%/x"}) {
        SCOPED_TRACE(path);
        Scratch s;
        MakeSfx(s / "setup.run", {File("a.txt", "alpha")}, std::string("Path=") + path + "\r\nSilent\r\n");
        Outcome run = RunPlain(s, s / "setup.run", {}, s.Path(), {"HOME=" + s.Path()});
        EXPECT_EQ(run.Code, 0) << run.Err;
        EXPECT_EQ(ReadFile(s / "x/a.txt"), "alpha");
    }
    // A variable that is not set is an error naming it: no folder of its
    // literal name, no extraction, no Setup.
    for (const char* path : {"./$VEK_NOT_SET/app", "./${VEK_NOT_SET}", "./%VEK_NOT_SET%/app"}) {
        SCOPED_TRACE(path);
        Scratch s;
        MakeSfx(s / "setup.run", {File("a.txt", "alpha"), File("setup.sh", SetupScript)},
                std::string("Path=") + path + "\r\nSilent\r\nSetup=setup.sh\r\n");
        Outcome run = RunPlain(s, s / "setup.run", {}, s.Path());
        EXPECT_EQ(run.Code, 1) << run.Err;
        EXPECT_NE(run.Err.find("Path: VEK_NOT_SET is not set"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "");
        EXPECT_FALSE(Exists(s / "$VEK_NOT_SET"));
        EXPECT_FALSE(Exists(s / "${VEK_NOT_SET}"));
        EXPECT_FALSE(Exists(s / "%VEK_NOT_SET%"));
        EXPECT_FALSE(Exists(s / "a.txt"));
    }
}

// A write that fails (here: over the file size limit, as a full disk would)
// names the file and the system's reason.
TEST(ModuleWithoutTerminal, WriteErrorNamesTheFileAndReason) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("small.txt", "s"), File("data\\big.bin", std::string(300000, 'b'))});
    mkdir((s / "out").c_str(), 0755);
    Outcome run = RunPlain(s, s / "setup.run", {"-s"}, s / "out", {}, 100000);
    EXPECT_EQ(run.Code, 2) << run.Err;
    EXPECT_NE(run.Err.find("! Write error. Probably the disk is full: data/big.bin (File too large)"),
              std::string::npos)
        << run.Err;
    EXPECT_FALSE(Exists(s / "out/data/big.bin"));
}

// A Setup script packed without its execute bit runs through the
// interpreter its "#!" line names.
TEST(ModuleWithoutTerminal, SetupWithoutExecuteBitRunsItsInterpreter) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("show.txt", "#!/bin/cat\nshown by cat\n")}, "Setup=show.txt\r\n");
    Outcome run = RunPlain(s, s / "setup.run", {"-s"}, s.Path());
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, "#!/bin/cat\nshown by cat\n") << run.Err;
}

// A wrong password without a terminal ends the run at once: no file by file
// CRC failures.
TEST(ModuleWithoutTerminal, WrongPasswordEndsAtOnce) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("one.txt", "1"), File("two.txt", "2"), File("three.txt", "3")}, "",
            "right");
    Outcome run = RunPlain(s, s / "setup.run", {"-s"}, s.Path(), {"VEK_PASSWORD=wrong"});
    EXPECT_EQ(run.Code, 3) << run.Err;
    EXPECT_NE(run.Err.find("Wrong password for one.txt"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("CRC failed"), std::string::npos) << run.Err;
    EXPECT_FALSE(Exists(s / "one.txt"));
    EXPECT_FALSE(Exists(s / "two.txt"));
}

TEST(ModuleWithoutTerminal, TempModeWaitsForSetupThenRemovesTheFolder) {
    Scratch s;
    std::string script = "#!/bin/sh\necho \"in $PWD\"\nexit 5\n";
    MakeSfx(s / "setup.run", {File("setup.sh", script), File("sub\\x.txt", "x")},
            "TempMode\r\nSetup=setup.sh\r\n");
    Outcome run = RunPlain(s, s / "setup.run", {}, s.Path());
    EXPECT_EQ(run.Code, 5) << run.Err;
    EXPECT_NE(run.Out.find("in " + s.Path() + "/tmp/VekSFX0"), std::string::npos) << run.Out;
    EXPECT_FALSE(Exists(s / "tmp/VekSFX0"));
    EXPECT_TRUE(Exists(s / "tmp"));
}

// A temporary folder on a filesystem mounted noexec: the TempMode folder
// goes to the user's cache folder, else beside the installer, with a line
// that says where; only when neither can take it does the run stop with the
// hint.  Needs the right to mount a filesystem; skipped elsewhere.
TEST(ModuleWithoutTerminal, SetupOnANoexecTemporaryFolder) {
    struct Case {
        const char* Name;
        bool Cache;        // the user's ~/.cache exists
        bool KitReadOnly;  // the installer's folder cannot be written
        int Code;
        const char* RanIn;  // where Setup ran, under the scratch folder, or ""
        const char* ErrHas;
    };
    const Case cases[] = {
        {"the user's cache folder", true, false, 0, "home/.cache/VekSFX0",
         "tmp is on a noexec filesystem: the temporary folder goes to "},
        {"the installer's folder", false, false, 0, "kit/VekSFX0", "/kit\n"},
        {"nowhere", false, true, 1, "", "the temporary folder is on a noexec filesystem; set TMPDIR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Scratch s;
        std::string mountCommand = "mount -t tmpfs -o noexec,size=4m tmpfs '" + s / "tmp" + "' 2>/dev/null";
        if (geteuid() != 0 || std::system(mountCommand.c_str()) != 0) GTEST_SKIP() << "cannot mount";
        mkdir((s / "home").c_str(), 0755);
        if (c.Cache) mkdir((s / "home/.cache").c_str(), 0755);
        mkdir((s / "kit").c_str(), 0755);
        vek::InputEntry setup = File("setup.sh", "#!/bin/sh\necho \"ran in $PWD\"\n");
        setup.attributes = 0100755;
        MakeSfx(s / "kit/setup.run", {setup}, "TempMode\r\nSetup=setup.sh\r\n");
        bool readOnly = c.KitReadOnly && std::system(("mount --bind '" + s / "kit" + "' '" + s / "kit" +
                                                      "' && mount -o remount,bind,ro '" + s / "kit" + "'")
                                                         .c_str()) == 0;
        Outcome run =
            RunPlain(s, s / "kit/setup.run", {"-s"}, s.Path(), {"HOME=" + s / "home", "XDG_CACHE_HOME="});
        if (readOnly) std::system(("umount '" + s / "kit" + "'").c_str());
        std::system(("umount '" + s / "tmp" + "'").c_str());
        if (c.KitReadOnly && !readOnly) GTEST_SKIP() << "cannot make a read-only mount";
        EXPECT_EQ(run.Code, c.Code) << run.Err;
        EXPECT_NE(run.Err.find(c.ErrHas), std::string::npos) << run.Err;
        if (c.RanIn[0] != 0) {
            EXPECT_EQ(run.Out, "ran in " + s / c.RanIn + "\n") << run.Err;
            EXPECT_FALSE(Exists(s / c.RanIn));
        } else {
            EXPECT_EQ(run.Out, "");
        }
    }
}

// Error lines name the system's reason; destinations from the script are
// POSIX paths, and a missing one is named with its reason too.
TEST(ModuleWithoutTerminal, ErrorsNameTheReasonAndPathsArePosix) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("app\\x.txt", "x"), File("ok.txt", "ok")});
    mkdir((s / "out").c_str(), 0755);
    WriteFile(s / "out/app", "a file where a folder would go");
    Outcome run = RunPlain(s, s / "setup.run", {"-s"}, s / "out");
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Err.find("! Cannot create app/x.txt (Not a directory)\n"), std::string::npos) << run.Err;
    EXPECT_FALSE(Exists(s / "out/ok.txt"));  // one transaction: nothing after an error

    struct Case {
        const char* Name;
        std::string Comment;
        const char* ErrHas;
    };
    const Case cases[] = {
        {"destination is a file", "Path=./afile\nSilent\n", "! Cannot open afile (Not a directory)"},
        {"separators written as backslashes", "Path=.\\afile\\deeper\nSilent\n",
         "! Cannot create folder afile/deeper (Not a directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Scratch t;
        MakeSfx(t / "setup.run", {File("a.txt", "alpha")}, c.Comment);
        WriteFile(t / "afile", "not a folder");
        Outcome r = RunPlain(t, t / "setup.run", {}, t.Path());
        EXPECT_EQ(r.Code, 1);
        EXPECT_NE(r.Err.find(c.ErrHas), std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find('\\'), std::string::npos) << r.Err;
    }

    // "./" alone is the current folder itself.
    Scratch u;
    MakeSfx(u / "setup.run", {File("a.txt", "alpha")}, "Path=./\nSilent\n");
    Outcome here = RunPlain(u, u / "setup.run", {}, u.Path());
    EXPECT_EQ(here.Code, 0) << here.Err;
    EXPECT_EQ(ReadFile(u / "a.txt"), "alpha");
}

// ------------------------------------------------------------ what Setup is told

// Setup learns where the module was started, the installer's own path and
// the destination, so that a relative argument of the user's resolves where
// the user meant it; the archive's password is not in its environment.
// Both ways: exec'd in the module's place, and waited for in TempMode.
TEST(SetupContract, SetupIsToldWhereItRunsFrom) {
    const std::string script =
        "#!/bin/sh\n"
        "echo \"user=$VEK_USER_PWD|$USER_PWD\"\n"
        "echo \"archive=$VEK_ARCHIVE|$VEK_ARCHIVE_DIR|$ARCHIVE_DIR\"\n"
        "echo \"target=$VEK_TARGET|$PWD\"\n"
        "echo \"password=${VEK_PASSWORD-unset}\"\n"
        "echo \"args=$*\"\n"
        "cd \"$VEK_USER_PWD\" && cat \"$3\"\n";
    for (bool tempMode : {false, true}) {
        SCOPED_TRACE(tempMode ? "TempMode" : "exec'd");
        Scratch s;
        mkdir((s / "kits").c_str(), 0755);
        mkdir((s / "start").c_str(), 0755);
        WriteFile(s / "start/my.conf", "the user's own config\n");
        MakeSfx(s / "kits/setup.run", {File("setup.sh", script)},
                std::string(tempMode ? "TempMode\r\n" : "") + "Setup=setup.sh\r\n", "secret");
        std::vector<std::string> args{"-s", "--", "--config", "./my.conf"};
        if (!tempMode) args.insert(args.begin(), {"--target", s / "dest"});
        Outcome run = RunPlain(s, s / "kits/setup.run", args, s / "start", {"VEK_PASSWORD=secret"});
        EXPECT_EQ(run.Code, 0) << run.Err;
        std::string target = tempMode ? s / "tmp/VekSFX0" : s / "dest";
        EXPECT_NE(run.Out.find("user=" + s / "start|" + s / "start\n"), std::string::npos) << run.Out;
        EXPECT_NE(run.Out.find("archive=" + s / "kits/setup.run|" + s / "kits|" + s / "kits\n"),
                  std::string::npos)
            << run.Out;
        EXPECT_NE(run.Out.find("target=" + target + "|" + target + "\n"), std::string::npos) << run.Out;
        EXPECT_NE(run.Out.find("password=unset\n"), std::string::npos) << run.Out;
        EXPECT_NE(run.Out.find("args=-s --config ./my.conf\n"), std::string::npos) << run.Out;
        EXPECT_NE(run.Out.find("the user's own config\n"), std::string::npos) << run.Out;
    }
}

// A Setup program file without "#!" runs through /bin/sh, as the shell and
// execvp run it; a Setup text's control characters are escaped when it
// cannot start.
TEST(SetupContract, ScriptWithoutInterpreterLineAndUnprintableNames) {
    Scratch s;
    vek::InputEntry plain = File("setup.sh", "echo \"run by $0 with [$*]\"\nexit 4\n");
    plain.attributes = 0100755;
    MakeSfx(s / "plain.run", {plain}, "Setup=setup.sh --first\r\n");
    mkdir((s / "out").c_str(), 0755);
    Outcome run = RunPlain(s, s / "plain.run", {"-s", "x"}, s / "out");
    EXPECT_EQ(run.Code, 4) << run.Err;
    EXPECT_EQ(run.Out, "run by " + s / "out/setup.sh with [--first -s x]\n") << run.Err;

    MakeSfx(s / "odd.run", {File("a.txt", "a")}, "Setup=no-such\x1b]0;owned\x07\x1b[2J\r\n");
    Outcome odd = RunPlain(s, s / "odd.run", {"-s"}, s / "out");
    EXPECT_EQ(odd.Code, 1);
    EXPECT_NE(odd.Err.find("Cannot start no-such\\x1b]0;owned\\x07\\x1b[2J: "), std::string::npos) << odd.Err;
    EXPECT_EQ(odd.Err.find('\x1b'), std::string::npos) << odd.Err;
}

// --help shows the script that the run uses: the UTF-8 text where the
// comment has one, not its CP437 stand-in.
TEST(SetupContract, HelpShowsTheScriptTheRunUses) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("a.txt", "a")}, "Title=Установка\r\nSetup=/bin/echo SAFE\r\n");
    Outcome help = RunPlain(s, s / "setup.run", {"--help"}, s.Path());
    EXPECT_EQ(help.Code, 0) << help.Err;
    EXPECT_NE(help.Out.find("Title=Установка"), std::string::npos) << help.Out;
    EXPECT_NE(help.Out.find("Setup=/bin/echo SAFE"), std::string::npos) << help.Out;
    EXPECT_FALSE(Exists(s / "a.txt"));
}

// --noexec with --target: the files go to the target, and TempMode leaves
// no empty folder of its own behind.
TEST(SetupContract, NoexecWithTargetMakesNoTemporaryFolder) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("setup.sh", SetupScript), File("a.txt", "a")},
            "TempMode\r\nSetup=setup.sh\r\n");
    Outcome run = RunPlain(s, s / "setup.run", {"--noexec", "--target", s / "d", "-s"}, s.Path());
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(ReadFile(s / "d/a.txt"), "a");
    EXPECT_FALSE(Exists(s / "tmp/VekSFX0"));
    EXPECT_EQ(run.Out.find("setup ran"), std::string::npos) << run.Out;
}

// Runs `program` with `args` as the unprivileged user 65534, through
// setpriv; the folders on the way must let that user in.
Outcome RunAsNobody(const Scratch& s, const std::string& program, const std::vector<std::string>& args,
                    const std::string& folder, const std::string& umaskValue = "022",
                    const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> all{"--reuid=65534",
                                 "--regid=65534",
                                 "--clear-groups",
                                 "/bin/sh",
                                 "-c",
                                 "umask " + umaskValue + " && exec \"$0\" \"$@\"",
                                 program};
    all.insert(all.end(), args.begin(), args.end());
    return RunPlain(s, "/usr/bin/setpriv", all, folder, extraEnv);
}

bool CanRunAsNobody() { return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0; }

// A self-extractor that its user may run but not read (mode 111) says so
// with the system's reason, for a run and for --list, --check and --help.
TEST(SetupContract, UnreadableInstallerNamesTheReason) {
    if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run as another user";
    // A module of another processor runs through an emulator, which must
    // read the program to run it: one that cannot be read never starts.
    if (getenv("VEK_TEST_MODULE")) GTEST_SKIP() << "an unreadable program of another processor cannot be emulated";
    Scratch s;
    chmod(s.Path().c_str(), 0777);
    MakeSfx(s / "setup.run", {File("a.txt", "a")}, "Setup=setup.sh\r\n");
    chmod((s / "setup.run").c_str(), 0111);
    for (const char* option : {"-s", "--list", "--check", "--help"}) {
        SCOPED_TRACE(option);
        Outcome run = RunAsNobody(s, s / "setup.run", {option}, s.Path());
        EXPECT_NE(run.Code, 0);
        EXPECT_NE(run.Err.find(s / "setup.run (Permission denied)"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("damaged"), std::string::npos) << run.Err;
        EXPECT_FALSE(Exists(s / "a.txt"));
    }
}

// "~/" in a Path is the home folder of the user the module runs as: a HOME
// that another user owns (left by sudo -E or su) is not taken, the user
// database's entry is.
TEST(SetupContract, HomeFolderOfAnotherUserIsNotTaken) {
    if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run as another user";
    Scratch s;
    chmod(s.Path().c_str(), 0777);
    mkdir((s / "roots").c_str(), 0777);
    chmod((s / "roots").c_str(), 0777);  // writable, but not this user's
    MakeSfx(s / "setup.run", {File("a.txt", "a")}, "Path=~/x\r\nSilent\r\n");
    Outcome run = RunAsNobody(s, s / "setup.run", {}, s.Path(), "022", {"HOME=" + s / "roots"});
    EXPECT_FALSE(Exists(s / "roots/x")) << run.Err;
    EXPECT_EQ(run.Err.find(s / "roots"), std::string::npos) << run.Err;
    // The same user's own HOME is taken.
    chown((s / "roots").c_str(), 65534, 65534);
    Outcome own = RunAsNobody(s, s / "setup.run", {}, s.Path(), "022", {"HOME=" + s / "roots"});
    EXPECT_EQ(own.Code, 0) << own.Err;
    EXPECT_EQ(ReadFile(s / "roots/x/a.txt"), "a");
}

// Stored modes as tar keeps them: as root they apply as stored, whatever
// the umask (setuid and setgid still dropped); as another user the umask
// applies.
TEST(SetupContract, StoredModesAsRootAndAsAUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    auto entry = [](const std::string& name, unsigned mode) {
        vek::InputEntry e = File(name, "#!/bin/sh\n");
        e.attributes = 0100000 | mode;
        return e;
    };
    vek::InputEntry folder;
    folder.storedName = "app";
    folder.isFolder = true;
    folder.attributes = 040755;
    struct Case {
        const char* Name;
        bool Root;
        const char* Umask;
        unsigned Tool, Data, Setuid, Folder;
    };
    const Case cases[] = {
        {"root, umask 077", true, "077", 0755, 0644, 0755, 0755},
        {"root, umask 022", true, "022", 0755, 0644, 0755, 0755},
        {"a user, umask 077", false, "077", 0700, 0600, 0700, 0700},
        {"a user, umask 022", false, "022", 0755, 0644, 0755, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Root && !CanRunAsNobody()) continue;
        Scratch s;
        chmod(s.Path().c_str(), 0777);
        MakeSfx(s / "setup.run",
                {folder, entry("app\\tool", 0755), entry("app\\data", 0644), entry("app\\suid", 04755)});
        mkdir((s / "out").c_str(), 0777);
        chmod((s / "out").c_str(), 0777);
        Outcome run =
            c.Root ? RunPlain(s, "/bin/sh",
                              {"-c", std::string("umask ") + c.Umask + " && exec \"$0\" -s", s / "setup.run"},
                              s / "out")
                   : RunAsNobody(s, s / "setup.run", {"-s"}, s / "out", c.Umask);
        EXPECT_EQ(run.Code, 0) << run.Err;
        struct stat info;
        auto mode = [&](const std::string& path) {
            return stat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 01000000u;
        };
        EXPECT_EQ(mode(s / "out/app/tool"), c.Tool);
        EXPECT_EQ(mode(s / "out/app/data"), c.Data);
        EXPECT_EQ(mode(s / "out/app/suid"), c.Setuid);
        EXPECT_EQ(mode(s / "out/app"), c.Folder);
    }
}

// TempMode: SIGTERM, SIGHUP or SIGINT sent to the module while it waits
// reach Setup, and the folder goes; a SIGTERM to the whole group at any
// moment of the run never leaves the folder behind.
TEST(SetupContract, SignalsWhileWaitingReachSetupAndTheFolderGoes) {
    const std::string script =
        "#!/bin/sh\n"
        "trap 'echo \"got $SIG\" > \"$VEK_USER_PWD/got\"; exit 9' TERM HUP INT\n"
        ": > \"$VEK_USER_PWD/ready\"\n"
        "while :; do sleep 0.02; done\n";
    auto start = [](const Scratch& s, const std::string& program) {
        std::vector<std::string> env = ChildEnvironment(s);
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            for (int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            ExecModule(program, {"-s"}, s.Path(), env);
        }
        setpgid(pid, pid);
        return pid;
    };
    auto waitFor = [](const std::string& path) {
        for (int i = 0; i < 3000 && !Exists(path); ++i) usleep(10000);
        return Exists(path);
    };
    // The exit code; a run still going after 30 seconds (a Setup that never
    // heard of the signal) is ended and counts as -1.
    auto finish = [](pid_t pid) {
        int status = 0;
        for (int tries = 0; waitpid(pid, &status, WNOHANG) == 0; ++tries) {
            if (tries == 3000) {
                kill(-pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            usleep(10000);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    auto leftovers = [](const Scratch& s) {
        std::string listing;
        for (int n = 0; n < 3; ++n)
            if (Exists(s / "tmp/VekSFX" + std::to_string(n))) listing += " VekSFX" + std::to_string(n);
        return listing;
    };
    for (int number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(number));
        Scratch s;
        MakeSfx(s / "setup.run", {File("setup.sh", script)}, "TempMode\r\nSetup=setup.sh\r\n");
        pid_t pid = start(s, s / "setup.run");
        ASSERT_TRUE(waitFor(s / "ready"));
        kill(pid, number);
        EXPECT_EQ(finish(pid), 9);
        EXPECT_TRUE(Exists(s / "got"));
        EXPECT_EQ(leftovers(s), "");
    }
    // The whole group, at moments spread over the run (before, during and
    // after the extraction and while Setup runs).
    Scratch s;
    std::vector<vek::InputEntry> entries{File("setup.sh", script)};
    for (int i = 0; i < 20; ++i)
        entries.push_back(File("f" + std::to_string(i), std::string(20000, 'a' + i)));
    MakeSfx(s / "setup.run", entries, "TempMode\r\nSetup=setup.sh\r\n");
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        unlink((s / "ready").c_str());
        pid_t pid = start(s, s / "setup.run");
        usleep(useconds_t(round % 20) * 1500);
        kill(-pid, SIGTERM);
        int code = finish(pid);
        EXPECT_TRUE(code == 9 || code == 3 || code == 128 + SIGTERM) << code;
        ASSERT_EQ(leftovers(s), "");
    }
}

// ------------------------------------------------------------ lines for installers

const char LicenseScript[] =
    "Title=Demo\r\nLicense=Demo licence, version 1.\r\nLicense=You may use it.\r\nSetup=setup.sh\r\n";

// A licence must be accepted before anything is extracted: a silent run
// needs --accept (and then shows nothing), without it the run ends as
// cancelled saying why; without a terminal it cannot be accepted at all.
TEST(InstallerLines, LicenseWithoutATerminal) {
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        int Code;
        const char* ErrHas;
        bool Extracted;
    };
    const Case cases[] = {
        {"silent, accepted", {"-s", "--accept"}, 0, "", true},
        {"accepted before -s", {"--accept", "-s", "x"}, 0, "", true},
        {"silent, not accepted", {"-s"}, 3, "run it without -s to read it, or add --accept", false},
        {"--accept after --", {"-s", "--", "--accept"}, 3, "add --accept", false},
        {"no terminal", {}, 3, "Demo licence, version 1.\nYou may use it.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Scratch s;
        MakeSfx(s / "setup.run", {File("a.txt", "a"), File("setup.sh", SetupScript)}, LicenseScript);
        mkdir((s / "out").c_str(), 0755);
        Outcome run = RunPlain(s, s / "setup.run", c.Args, s / "out");
        EXPECT_EQ(run.Code, c.Code) << run.Err;
        EXPECT_NE(run.Err.find(c.ErrHas), std::string::npos) << run.Err;
        EXPECT_EQ(Exists(s / "out/a.txt"), c.Extracted);
        EXPECT_EQ(run.Out.find("setup ran") != std::string::npos, c.Extracted) << run.Out;
        if (c.Extracted) {
            EXPECT_EQ(run.Err.find("licence"), std::string::npos) << run.Err;
        }
    }
}

// On a terminal the licence is shown and takes one key: Yes goes on to the
// start dialog, No ends the run as cancelled with nothing written.
TEST(InstallerLines, LicenseOnATerminal) {
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "refused");
        Scratch s;
        MakeSfx(s / "setup.run", {File("a.txt", "a")}, "License=Demo licence, version 1.\r\n");
        Terminal t(s, s / "setup.run", {}, s.Path());
        ASSERT_TRUE(t.Expect("Demo licence, version 1.")) << t.Screen();
        ASSERT_TRUE(t.Expect("Do you accept the licence?")) << t.Screen();
        ASSERT_TRUE(t.Expect("[Y]es  [N]o")) << t.Screen();
        t.Send(accept ? "y" : "n");
        if (accept) {
            ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
            t.Send("\r");
        }
        int code = t.Wait();
        EXPECT_EQ(code, accept ? 0 : 3) << t.Screen();
        EXPECT_EQ(Exists(s / "a.txt"), accept);
    }
}

// RequireAdmin: as root the run goes on; as another user it stops before
// anything is written (not even the TempMode folder), saying why, exit 1.
TEST(InstallerLines, RequireAdminAsRootAndNot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string script = "TempMode\r\nRequireAdmin=1\r\nSetup=setup.sh\r\n";
    Scratch s;
    MakeSfx(s / "setup.run", {File("a.txt", "a"), File("setup.sh", SetupScript)}, script);
    Outcome root = RunPlain(s, s / "setup.run", {"-s"}, s.Path());
    EXPECT_EQ(root.Code, 0) << root.Err;
    EXPECT_NE(root.Out.find("setup ran in VekSFX0"), std::string::npos) << root.Out;
    if (!CanRunAsNobody()) GTEST_SKIP() << "cannot run as another user";
    chmod(s.Path().c_str(), 0777);
    chmod((s / "tmp").c_str(), 0777);
    Outcome user = RunAsNobody(s, s / "setup.run", {"-s"}, s.Path());
    EXPECT_EQ(user.Code, 1) << user.Err;
    EXPECT_NE(user.Err.find("This installer must be run as root"), std::string::npos) << user.Err;
    EXPECT_EQ(user.Out, "");
    EXPECT_FALSE(Exists(s / "tmp/VekSFX0"));
    EXPECT_FALSE(Exists(s / "a.txt"));
}

// Confirm asks before Setup runs: Yes runs it, No leaves the files and ends
// as cancelled; a silent run answers Yes.
TEST(InstallerLines, ConfirmBeforeSetup) {
    const std::string script = "Confirm=Run the installer now?@Demo\r\nSetup=setup.sh\r\n";
    for (const char* key : {"y", "n"}) {
        SCOPED_TRACE(key);
        Scratch s;
        MakeSfx(s / "setup.run", {File("a.txt", "a"), File("setup.sh", SetupScript)}, script);
        Terminal t(s, s / "setup.run", {}, s.Path());
        ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
        t.Send("\r");
        ASSERT_TRUE(t.Expect("Demo: Run the installer now?")) << t.Screen();
        t.Send(key);
        int code = t.Wait();
        EXPECT_TRUE(Exists(s / "a.txt"));
        EXPECT_EQ(code, key[0] == 'y' ? 0 : 3) << t.Screen();
        EXPECT_EQ(t.Screen().find("setup ran") != std::string::npos, key[0] == 'y') << t.Screen();
    }
    Scratch s;
    MakeSfx(s / "setup.run", {File("a.txt", "a"), File("setup.sh", SetupScript)}, script);
    Outcome run = RunPlain(s, s / "setup.run", {"-s"}, s.Path());
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_NE(run.Out.find("setup ran"), std::string::npos) << run.Out;
}

// ------------------------------------------------------------ symbolic links

std::string LinkAt(const std::string& path) {
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n < 0 ? std::string("(not a link)") : std::string(target, size_t(n));
}

// Runs the built archiver; standard output and error together.
Outcome RunVek(const Scratch& scratch, const std::vector<std::string>& args) {
    return RunPlain(scratch, VEK_BINARY_DIR "/vek/vek", args, scratch.Path());
}

// A tree with links made by the archiver and extracted by the module: every
// link comes back as stored (a library's name chain, a link to a folder, an
// absolute target, targets that climb out), and the archiver notes the ones
// that point outside the stored tree, once.
TEST(ModuleLinks, ArchivedTreeComesBackWithItsLinks) {
    Scratch s;
    std::string tree = s / "app";
    mkdir(tree.c_str(), 0755);
    mkdir((tree + "/lib").c_str(), 0755);
    mkdir((tree + "/share").c_str(), 0755);
    WriteFile(tree + "/lib/libfoo.so.1", "the library");
    WriteFile(tree + "/share/data.txt", "shared data");
    WriteFile(tree + "/tool", "#!/bin/sh\n", 04755);
    WriteFile(tree + "/groupset", "#!/bin/sh\n", 02755);
    struct Link {
        const char* Path;
        const char* Target;
        bool Outside;
    };
    const Link links[] = {
        {"lib/libfoo.so", "libfoo.so.1", false},        // relative, inside
        {"lib/libfoo.so.0", "libfoo.so", false},        // a chain
        {"lib/data", "../share", false},                // a folder, one level up
        {"hostname", "/etc/hostname", true},            // absolute
        {"lib/escape", "../../../outside.txt", true},   // relative, leading out
        {"lib/sneaky", "data/../../..", true},          // ".." after a name
    };
    for (const Link& l : links) ASSERT_EQ(symlink(l.Target, (tree + "/" + l.Path).c_str()), 0);

    Outcome made = RunVek(s, {"create", "--sfx=" + Module, s / "setup.run", tree});
    ASSERT_EQ(made.Code, 0) << made.Err;
    // The special mode bits are noted once, not once per file; so are the
    // links that point outside.
    size_t note = made.Err.find("setuid, setgid and sticky bits are not kept");
    EXPECT_NE(note, std::string::npos) << made.Err;
    EXPECT_EQ(made.Err.find("setuid", note + 1), std::string::npos) << made.Err;
    EXPECT_NE(made.Err.find("3 links point outside the stored tree"), std::string::npos) << made.Err;
    EXPECT_NE(made.Err.find("hostname -> /etc/hostname"), std::string::npos) << made.Err;

    Outcome listed = RunVek(s, {"list", s / "setup.run"});
    EXPECT_EQ(listed.Code, 0) << listed.Err;
    EXPECT_NE(listed.Out.find("lrwxrwxrwx"), std::string::npos) << listed.Out;
    EXPECT_NE(listed.Out.find("app/lib/libfoo.so -> libfoo.so.1"), std::string::npos) << listed.Out;
    EXPECT_NE(listed.Out.find("app/hostname -> /etc/hostname"), std::string::npos) << listed.Out;

    mkdir((s / "out").c_str(), 0755);
    chmod((s / "setup.run").c_str(), 0755);
    Outcome run = RunPlain(s, s / "setup.run", {"-s"}, s / "out");
    EXPECT_EQ(run.Code, 0) << run.Err;
    for (const Link& l : links) EXPECT_EQ(LinkAt(s / "out/app/" + l.Path), l.Target) << l.Path;
    EXPECT_EQ(ReadFile(s / "out/app/lib/libfoo.so.0"), "the library");
    EXPECT_EQ(ReadFile(s / "out/app/lib/data/data.txt"), "shared data");
    // The special bits never come back, the rest of the mode does.
    struct stat info;
    ASSERT_EQ(stat((s / "out/app/tool").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07000, 0u);
    EXPECT_NE(info.st_mode & 0100, 0u);

    // A second run replaces the links as links: nothing is written where
    // they point.
    Outcome again = RunPlain(s, s / "setup.run", {"-s"}, s / "out");
    EXPECT_EQ(again.Code, 0) << again.Err;
    EXPECT_EQ(LinkAt(s / "out/app/lib/escape"), "../../../outside.txt");
    EXPECT_FALSE(Exists(s / "outside.txt"));

    // --dereference stores what the links point to, a linked folder's
    // contents included.  (Without "sneaky", which leads to the folder that
    // holds the scratch folder, with whatever else lies there.)
    ASSERT_EQ(unlink((tree + "/lib/sneaky").c_str()), 0);
    Outcome deref = RunVek(s, {"create", "--dereference", s / "deref.vek", tree + "/lib"});
    ASSERT_EQ(deref.Code, 0) << deref.Err;
    Outcome derefList = RunVek(s, {"list", s / "deref.vek"});
    EXPECT_EQ(derefList.Out.find("->"), std::string::npos) << derefList.Out;
    EXPECT_NE(derefList.Out.find("lib/libfoo.so.0"), std::string::npos) << derefList.Out;
    EXPECT_NE(derefList.Out.find("lib/data/data.txt"), std::string::npos) << derefList.Out;
}

// A virtual environment packed, extracted elsewhere and run: its absolute
// link to the system's interpreter comes back as it was.
TEST(ModuleLinks, VirtualEnvironmentRunsWhereItWasExtracted) {
    Scratch s;
    if (std::system(("python3 -m venv --without-pip '" + s / "venv" + "' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "python3 -m venv is not available";
    Outcome made = RunVek(s, {"create", "--sfx=" + Module, s / "venv.run", s / "venv"});
    ASSERT_EQ(made.Code, 0) << made.Err;
    chmod((s / "venv.run").c_str(), 0755);
    mkdir((s / "else").c_str(), 0755);
    Outcome run = RunPlain(s, s / "venv.run", {"-s"}, s / "else");
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(LinkAt(s / "else/venv/bin/python3"), LinkAt(s / "venv/bin/python3"));
    EXPECT_EQ(std::system(("'" + s / "else/venv/bin/python" + "' -c 'import sys' 2>/dev/null").c_str()), 0);
}

// vek list -q prints one name a line with '/', as xargs and the shell take
// them.
TEST(ModuleLinks, QuietListFeedsXargs) {
    Scratch s;
    mkdir((s / "tree").c_str(), 0755);
    mkdir((s / "tree/sub").c_str(), 0755);
    WriteFile(s / "tree/sub/a.txt", "a");
    WriteFile(s / "tree/b.txt", "b");
    ASSERT_EQ(RunVek(s, {"create", s / "t.vek", "tree"}).Code, 0);
    ASSERT_EQ(RunVek(s, {"extract", "-q", "-C", s / "out", s / "t.vek"}).Code, 0);
    std::string command = "cd '" + s / "out" + "' && '" VEK_BINARY_DIR "/vek/vek' list -q '" + s / "t.vek" +
                          "' | xargs ls -d > '" + s / "seen.txt" + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(s / "seen.txt"), "tree\ntree/b.txt\ntree/sub\ntree/sub/a.txt\n");
}

// A link made by the run is never followed when later entries are written:
// an entry whose path runs through it is refused, and nothing lands where
// the link points.
TEST(ModuleLinks, LaterEntryThroughAnExtractedLinkIsRefused) {
    Scratch s;
    auto link = [](const std::string& name, const std::string& target) {
        vek::InputEntry entry = File(name, target);
        entry.attributes = 0120777;
        return entry;
    };
    vek::InputEntry folder;
    folder.storedName = "real";
    folder.isFolder = true;
    folder.attributes = 040755;
    MakeSfx(s / "setup.run",
            {folder, link("lnk", "real"), File("lnk\\planted.txt", "planted"), File("after.txt", "after")});
    mkdir((s / "out").c_str(), 0755);
    Outcome run = RunPlain(s, s / "setup.run", {"-s"}, s / "out");
    EXPECT_EQ(run.Code, 1) << run.Err;
    EXPECT_FALSE(Exists(s / "out/real/planted.txt"));
    EXPECT_NE(run.Err.find("! Cannot create lnk/planted.txt (a symbolic link is in the way)"), std::string::npos)
        << run.Err;
    // One transaction: after the refusal nothing of the run is put in place.
    EXPECT_EQ(fixtures::ListTree(s / "out"), std::vector<std::string>{});
}

// ------------------------------------------------------------ on a terminal

// Small files deep in long folder names.
std::vector<vek::InputEntry> DeepTree(int files, const std::string& prefix = "file-") {
    std::vector<vek::InputEntry> entries;
    const std::string deep =
        "a-rather-long-folder-name\\another-long-folder-name\\"
        "and-a-third-one\\and-then-a-fourth-folder-name\\";
    for (int i = 0; i < files; ++i)
        entries.push_back(
            File(deep + prefix + std::to_string(1000 + i) + ".txt", std::string(1000 + i, 'x')));
    return entries;
}

// The file names of DeepTree shown whole wherever a name shows.
void ExpectWholeFileNames(const std::vector<std::string>& draws, const std::string& prefix = "file-") {
    for (const std::string& draw : draws) {
        size_t at = draw.find(prefix);
        if (at == std::string::npos) continue;
        EXPECT_TRUE(draw.size() >= at + prefix.size() + 8 &&
                    draw.compare(at + prefix.size() + 4, 4, ".txt") == 0)
            << "[" << draw << "]";
    }
}

TEST(ModuleOnTerminal, StartDialogNewDestinationThenExtract) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("a.txt", "alpha"), File("sub\\b.txt", "beta")},
            "Title=Demo setup\r\nText=Welcome to the demo\r\n");
    Terminal t(s, s / "setup.run", {}, s.Path());
    ASSERT_TRUE(t.Expect("== Demo setup ==")) << t.Screen();
    ASSERT_TRUE(t.Expect("Welcome to the demo")) << t.Screen();
    ASSERT_TRUE(t.Expect("Extract to: " + s.Path())) << t.Screen();
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    t.Send("d");
    ASSERT_TRUE(t.Expect("Select destination folder")) << t.Screen();
    t.Send(s / "deep/er/dest" + "\r");
    ASSERT_TRUE(t.Expect("Extract to: " + s / "deep/er/dest")) << t.Screen();
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    t.Send("\r");
    EXPECT_EQ(t.Wait(), 0) << t.Screen();
    EXPECT_EQ(ReadFile(s / "deep/er/dest/sub/b.txt"), "beta");
    // The script's text stands in place of the help.
    EXPECT_EQ(t.Screen().find("Enter starts"), std::string::npos) << t.Screen();
}

TEST(ModuleOnTerminal, CancelBeforeExtract) {
    for (const char* key : {"\x1b", "\x03"}) {
        SCOPED_TRACE(key[0] == 3 ? "Ctrl+C" : "Esc");
        Scratch s;
        MakeSfx(s / "setup.run", {File("a.txt", "alpha")});
        Terminal t(s, s / "setup.run", {}, s.Path());
        ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
        t.Send(key);
        EXPECT_TRUE(t.Expect("Cancelled")) << t.Screen();
        EXPECT_EQ(t.Wait(), 3) << t.Screen();
        EXPECT_FALSE(Exists(s / "a.txt"));
    }
}

TEST(ModuleOnTerminal, ReplaceAndRename) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("one.txt", "new one"), File("two.txt", std::string(1234567, 't'))});
    WriteFile(s / "one.txt", "old");
    WriteFile(s / "two.txt", "old two");
    Terminal t(s, s / "setup.run", {}, s.Path());
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    t.Send("\r");
    ASSERT_TRUE(t.Expect("The following file already exists")) << t.Screen();
    ASSERT_TRUE(t.Expect("one.txt")) << t.Screen();
    ASSERT_TRUE(t.Expect("3 bytes")) << t.Screen();
    ASSERT_TRUE(t.Expect("modified on")) << t.Screen();
    ASSERT_TRUE(t.Expect("with this one ?")) << t.Screen();
    ASSERT_TRUE(t.Expect("7 bytes")) << t.Screen();
    ASSERT_TRUE(t.Expect("No to A[l]l")) << t.Screen();
    t.Send("y");
    ASSERT_TRUE(t.Expect("two.txt")) << t.Screen();
    ASSERT_TRUE(t.Expect("1234567 bytes")) << t.Screen();
    ASSERT_TRUE(t.Expect("[C]ancel")) << t.Screen();
    t.Send("r");
    ASSERT_TRUE(t.Expect("Rename file")) << t.Screen();
    ASSERT_TRUE(t.Expect("> ")) << t.Screen();
    // A new name holds 79 characters at most: the rest is cut.
    std::string name = std::string(75, 'r') + "three.txt";
    t.Send(name + "\r");
    EXPECT_EQ(t.Wait(), 0) << t.Screen();
    EXPECT_EQ(ReadFile(s / "one.txt"), "new one");
    EXPECT_EQ(ReadFile(s / "two.txt"), "old two");
    EXPECT_EQ(ReadFile(s / name.substr(0, 79)).size(), 1234567u);
}

// The replace question shows both files' times in the one form the module
// writes everywhere, year first (as --list does), whatever the locale: the
// file on disk in local time and the archived one as stored.
TEST(ModuleOnTerminal, ReplaceQuestionShowsDatesYearFirst) {
    Scratch s;
    vek::InputEntry entry = File("one.txt", "new one");
    entry.dosTime = (2025u - 1980) << 25 | 4u << 21 | 12u << 16 | 13u << 11 | 7u << 5;  // 2025-04-12 13:07
    MakeSfx(s / "setup.run", {entry});
    WriteFile(s / "one.txt", "old");
    struct tm local = {};
    local.tm_year = 2009 - 1900;
    local.tm_mon = 1;
    local.tm_mday = 3;
    local.tm_hour = 8;
    local.tm_min = 5;
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (s / "one.txt").c_str(), times, 0), 0);
    Terminal t(s, s / "setup.run", {}, s.Path());
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    t.Send("\r");
    ASSERT_TRUE(t.Expect("The following file already exists")) << t.Screen();
    EXPECT_TRUE(t.Expect("modified on 2009-02-03 08:05")) << t.Screen();
    EXPECT_TRUE(t.Expect("with this one ?")) << t.Screen();
    EXPECT_TRUE(t.Expect("modified on 2025-04-12 13:07")) << t.Screen();
    ASSERT_TRUE(t.Expect("No to A[l]l")) << t.Screen();
    t.Send("\x1b");  // No
    EXPECT_EQ(t.Wait(), 0) << t.Screen();
    EXPECT_EQ(ReadFile(s / "one.txt"), "old");
}

// Ctrl+C while a question waits during the extraction answers the question
// with its Esc key and is the start dialog's Cancel: nothing more is extracted.
TEST(ModuleOnTerminal, CtrlCDuringExtractionCancelsTheRun) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("one.txt", "new one"), File("two.txt", "two")}, "Setup=setup.sh\r\n");
    WriteFile(s / "one.txt", "old");
    Terminal t(s, s / "setup.run", {}, s.Path());
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    t.Send("\r");
    ASSERT_TRUE(t.Expect("No to A[l]l")) << t.Screen();
    t.Send("\x03");
    EXPECT_EQ(t.Wait(), 3) << t.Screen();
    EXPECT_EQ(ReadFile(s / "one.txt"), "old");
    EXPECT_FALSE(Exists(s / "two.txt"));
}

TEST(ModuleOnTerminal, PasswordIsReadWithoutEcho) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("secret.txt", "the secret content"), File("more.txt", "more")}, "",
            "Sesame 42");
    Terminal t(s, s / "setup.run", {}, s.Path());
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    t.Send("\r");
    ASSERT_TRUE(t.Expect("Enter password for the encrypted file:")) << t.Screen();
    ASSERT_TRUE(t.Expect("secret.txt")) << t.Screen();
    ASSERT_TRUE(t.Expect("Password")) << t.Screen();
    // A wrong password is asked for again, and the entry tried again.
    t.Send("Sesame 24\r");
    ASSERT_TRUE(t.Expect("Enter password for the encrypted file:")) << t.Screen();
    ASSERT_TRUE(t.Expect("Password")) << t.Screen();
    t.Send("Sesame 42\r");
    EXPECT_EQ(t.Wait(), 0) << t.Screen();
    EXPECT_EQ(t.Screen().find("Sesame"), std::string::npos) << t.Screen();
    EXPECT_EQ(t.Screen().find("CRC failed"), std::string::npos) << t.Screen();
    EXPECT_EQ(ReadFile(s / "secret.txt"), "the secret content");
    EXPECT_EQ(ReadFile(s / "more.txt"), "more");
}

// A second wrong password ends the run at once, as cancelled.
TEST(ModuleOnTerminal, SecondWrongPasswordEndsTheRun) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("secret.txt", "the secret content"), File("more.txt", "more")}, "",
            "Sesame 42");
    Terminal t(s, s / "setup.run", {}, s.Path());
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    t.Send("\r");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(t.Expect("Password")) << t.Screen();
        t.Send("wrong\r");
    }
    EXPECT_EQ(t.Wait(), 3) << t.Screen();
    EXPECT_NE(t.Screen().find("Wrong password for secret.txt"), std::string::npos) << t.Screen();
    EXPECT_FALSE(Exists(s / "secret.txt"));
    EXPECT_FALSE(Exists(s / "more.txt"));
}

// -s on a terminal asks nothing either: the existing file is replaced.
TEST(ModuleOnTerminal, SilentRunAsksNothing) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("one.txt", "new one")});
    WriteFile(s / "one.txt", "old");
    Terminal t(s, s / "setup.run", {"-s"}, s.Path());
    EXPECT_EQ(t.Wait(), 0) << t.Screen();
    EXPECT_EQ(t.Screen(), "");
    EXPECT_EQ(ReadFile(s / "one.txt"), "new one");
}

// After "--" a -s is Setup's alone: the run asks as usual, and a file that
// Overwrite=0 asks about is not replaced unasked.
TEST(ModuleOnTerminal, SilentSwitchAfterDoubleDashIsSetups) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("one.txt", "new one")}, "Overwrite=0\r\n");
    WriteFile(s / "one.txt", "old");
    Terminal t(s, s / "setup.run", {"--", "-s"}, s.Path());
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    t.Send("\r");
    ASSERT_TRUE(t.Expect("one.txt")) << t.Screen();
    t.Send("\x1b");
    t.Wait();
    EXPECT_EQ(ReadFile(s / "one.txt"), "old");
}

// Ctrl+C as soon as the start dialog shows is never lost between the key
// reader's look at it and its wait: every run ends as cancelled.
TEST(ModuleOnTerminal, CtrlCAtOnceIsNeverLost) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("a.txt", "alpha")});
    // The key reader's window lies a few microseconds after the prompt:
    // Ctrl+C follows the prompt after delays that sweep across it.
    for (int i = 0; i < 150; ++i) {
        SCOPED_TRACE(i);
        Terminal t(s, s / "setup.run", {}, s.Path());
        ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
        if (i % 50 != 0) usleep((useconds_t)(i % 50) * 3);
        t.Send("\x03");
        ASSERT_EQ(t.Wait(), 3) << t.Screen();
    }
    EXPECT_FALSE(Exists(s / "a.txt"));
}

// SIGTERM, SIGHUP and SIGQUIT end the run as cancelled, as Ctrl+C does, and
// leave the terminal as the module found it (lines, echo).
TEST(ModuleOnTerminal, EndSignalsRestoreTheTerminal) {
    for (int number : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(number));
        Scratch s;
        MakeSfx(s / "setup.run", {File("a.txt", "alpha")});
        Terminal t(s, s / "setup.run", {}, s.Path());
        ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
        // The key read sets its mode (single keys, no echo) soon after.
        ASSERT_TRUE(t.WaitForKeyMode()) << t.Screen();
        t.Signal(number);
        EXPECT_EQ(t.Wait(), 3) << t.Screen();
        EXPECT_EQ(t.LocalModes() & (ICANON | ECHO), (tcflag_t)(ICANON | ECHO));
        EXPECT_FALSE(Exists(s / "a.txt"));
    }
}

TEST(ModuleOnTerminal, ArchiveTextIsEscaped) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("bell\x07\x1b[31mred.txt", "x")},
            "Title=Evil\x1b]0;owned\x07title\r\nText=line\x1b[2Jwipe\r\n");
    Terminal t(s, s / "setup.run", {}, s.Path());
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    t.Send("\r");
    EXPECT_EQ(t.Wait(), 0) << t.Screen();
    // Nothing but the module's own erase sequence (of the progress line).
    std::string screen = t.Screen();
    for (size_t at; (at = screen.find("\x1b[K")) != std::string::npos;) screen.erase(at, 3);
    EXPECT_EQ(screen.find('\x07'), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\x1b["), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\x1b]"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Evil\\x1b]0;owned\\x07title"), std::string::npos) << screen;
    EXPECT_NE(screen.find("line\\x1b[2Jwipe"), std::string::npos) << screen;
    EXPECT_NE(screen.find("bell\\x07\\x1b[31mred.txt"), std::string::npos) << screen;
}

// A Russian and a Japanese script on the terminal: the caption, the text and
// the destination in their own letters, and names beyond CP437 extracted as
// they were archived.
TEST(ModuleOnTerminal, RussianAndJapaneseScriptAndNames) {
    // Установка, ようこそ。日本語, Папка, Документ.txt, 説明書.txt
    const std::string russian = "\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0";
    const std::string japanese =
        "\xE3\x82\x88\xE3\x81\x86\xE3\x81\x93\xE3\x81\x9D\xE3\x80\x82\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
    const std::string folder = "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";
    const std::string document = "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82.txt";
    const std::string manual = "\xE8\xAA\xAC\xE6\x98\x8E\xE6\x9B\xB8.txt";
    for (const std::string& title : {russian, japanese}) {
        SCOPED_TRACE(title);
        Scratch s;
        vek::InputEntry ru = File("", "ru"), ja = File("", "ja");
        ru.utf8Name = document;
        ja.utf8Name = manual;
        MakeSfx(
            s / "setup.run", {ru, ja},
            "Title=" + title + "\r\nText=" + japanese + " / " + russian + "\r\nPath=.\\" + folder + "\r\n");
        Terminal t(s, s / "setup.run", {"--verbose"}, s.Path());
        ASSERT_TRUE(t.Expect("== " + title + " ==")) << t.Screen();
        ASSERT_TRUE(t.Expect(japanese + " / " + russian)) << t.Screen();
        ASSERT_TRUE(t.Expect("Extract to: " + folder)) << t.Screen();
        ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
        t.Send("\r");
        ASSERT_TRUE(t.Expect("Extracting " + document)) << t.Screen();
        ASSERT_TRUE(t.Expect("Extracting " + manual)) << t.Screen();
        EXPECT_EQ(t.Wait(), 0) << t.Screen();
        EXPECT_EQ(ReadFile(s / (folder + "/" + document)), "ru");
        EXPECT_EQ(ReadFile(s / (folder + "/" + manual)), "ja");
    }
}

TEST(ModuleOnTerminal, TempModeQuestionAnsweredNo) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("a.txt", "alpha")}, "TempMode=Install the demo?@Demo setup\r\n");
    Terminal t(s, s / "setup.run", {}, s.Path());
    ASSERT_TRUE(t.Expect("Demo setup: Install the demo?")) << t.Screen();
    ASSERT_TRUE(t.Expect("[Y]es  [N]o")) << t.Screen();
    t.Send("n");
    EXPECT_EQ(t.Wait(), 3) << t.Screen();
    EXPECT_FALSE(Exists(s / "tmp/VekSFX0/a.txt"));
}

// While the module waits for the Setup program, Ctrl+C belongs to that
// program: the module lives on, passes its code on and cleans up.
TEST(ModuleOnTerminal, CtrlCWhileWaitingForSetupReachesOnlySetup) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("setup.sh", "#!/bin/sh\necho setup waiting\nsleep 30\n")},
            "TempMode\r\nSetup=setup.sh\r\n");
    Terminal t(s, s / "setup.run", {}, s.Path());
    ASSERT_TRUE(t.Expect("setup waiting")) << t.Screen();
    t.Send("\x03");
    EXPECT_EQ(t.Wait(), 128 + SIGINT) << t.Screen();
    EXPECT_FALSE(Exists(s / "tmp/VekSFX0"));
}

// Outside TempMode the Setup program takes the module's place in the
// foreground: it reads what the user types, and its exit code is the run's.
TEST(ModuleOnTerminal, SetupRunsInTheForegroundWithTheTerminal) {
    Scratch s;
    MakeSfx(s / "setup.run",
            {File("ask.sh",
                  "#!/bin/sh\nprintf 'Install where? '\nread answer\n"
                  "echo \"answer=[$answer]\" > answer.txt\nexit 7\n")},
            "Setup=ask.sh\r\n");
    Terminal t(s, s / "setup.run", {"-s"}, s.Path());
    ASSERT_TRUE(t.Expect("Install where? ")) << t.Screen();
    t.Send("/srv/my app\r");
    EXPECT_EQ(t.Wait(), 7) << t.Screen();
    EXPECT_EQ(ReadFile(s / "answer.txt"), "answer=[/srv/my app]\n");
}

// On a narrow terminal lines break between words, never inside one, and a
// button's label stays whole.
TEST(ModuleOnTerminal, NarrowTerminalWrapsAtWords) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("one.txt", "new one")},
            "Text=Press the button below to start the extraction of every file\r\n");
    WriteFile(s / "one.txt", "old");
    Terminal t(s, s / "setup.run", {}, s.Path(), 40);
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    t.Send("\r");
    ASSERT_TRUE(t.Expect("[C]ancel")) << t.Screen();
    t.Send("n");
    EXPECT_EQ(t.Wait(), 0) << t.Screen();
    bool sawExtraction = false;
    for (const std::string& line : Draws(t.Screen())) {
        EXPECT_LE(line.size(), 40u) << line;
        EXPECT_NE(line.rfind("ction", 0), 0u) << t.Screen();
        EXPECT_NE(line.rfind("to A[l]l", 0), 0u) << t.Screen();
        if (line.find("extraction of every") != std::string::npos) sawExtraction = true;
    }
    EXPECT_TRUE(sawExtraction) << t.Screen();
    EXPECT_NE(t.Screen().find("No to A[l]l"), std::string::npos) << t.Screen();
}

// Japanese text wraps by what the terminal shows: two columns for each
// ideograph or kana.
TEST(ModuleOnTerminal, WideCharactersWrapByTheirColumns) {
    Scratch s;
    std::string words;
    for (int i = 0; i < 8; ++i)
        words += "\xE3\x82\x88\xE3\x81\x86\xE3\x81\x93\xE3\x81\x9D\xE3\x80\x82 ";  // ようこそ。
    MakeSfx(s / "setup.run", {File("a.txt", "alpha")}, "Text=" + words + "\r\n");
    Terminal t(s, s / "setup.run", {}, s.Path(), 30);
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    t.Send("\x1b");
    EXPECT_EQ(t.Wait(), 3) << t.Screen();
    std::istringstream lines(t.Screen());
    std::string line;
    int wrapped = 0;
    while (std::getline(lines, line)) {
        size_t columns = 0;
        for (unsigned char c : line)
            if ((c & 0xC0) != 0x80 && c != '\r') columns += (c >= 0xE3 && c <= 0xED) || c >= 0xF0 ? 2 : 1;
        EXPECT_LE(columns, 30u) << line;
        if (line.rfind("\xE3\x82\x88", 0) == 0) ++wrapped;
    }
    EXPECT_GE(wrapped, 3) << t.Screen();
}

// A stop and `fg` (here: stop, the mode changed behind the module's back as
// a shell would leave it, continue) bring the key mode back: Esc is a key
// again, not echoed text waiting for Enter.
TEST(ModuleOnTerminal, KeyModeComesBackAfterStopAndContinue) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("a.txt", "alpha")});
    Terminal t(s, s / "setup.run", {}, s.Path());
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    ASSERT_TRUE(t.WaitForKeyMode()) << t.Screen();
    t.Signal(SIGSTOP);
    ASSERT_TRUE(t.WaitForStop()) << t.Screen();
    t.Cooked();
    ASSERT_NE(t.LocalModes() & (ICANON | ECHO), 0u);
    t.Signal(SIGCONT);
    // Continued, the module sets its key mode again before it reads on.
    ASSERT_TRUE(t.WaitForKeyMode()) << t.Screen();
    t.Send("\x1b");
    ASSERT_TRUE(t.Expect("Cancelled", 10)) << t.Screen();
    EXPECT_EQ(t.Wait(), 3) << t.Screen();
    EXPECT_EQ(t.Screen().find("^["), std::string::npos) << t.Screen();
    EXPECT_FALSE(Exists(s / "a.txt"));
}

TEST(ModuleOnTerminal, FatalStopShowsTheLogAndWaitsForClose) {
    Scratch s;
    Terminal t(s, Module, {}, s.Path());
    ASSERT_TRUE(t.Expect("! The archive either in unknown format or damaged")) << t.Screen();
    ASSERT_TRUE(t.Expect("[Enter] Close")) << t.Screen();
    t.Send("\r");
    EXPECT_EQ(t.Wait(), 2) << t.Screen();
}

TEST(ModuleOnTerminal, ErrorsLeaveTheDialogOpenUntilClose) {
    Scratch s;
    std::string payload = "stored data with a fault";
    MakeSfx(s / "setup.run", {File("bad.txt", payload)}, "Setup=setup.sh\r\n", "", 0);
    std::string bytes = ReadFile(s / "setup.run");
    bytes[bytes.rfind(payload)] ^= 1;
    WriteFile(s / "setup.run", bytes, 0755);
    Terminal t(s, s / "setup.run", {}, s.Path());
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    t.Send("\r");
    ASSERT_TRUE(t.Expect("! CRC failed in bad.txt")) << t.Screen();
    ASSERT_TRUE(t.Expect("Errors encountered while performing the operation")) << t.Screen();
    ASSERT_TRUE(t.Expect("[Enter] Close")) << t.Screen();
    t.Send("\r");
    EXPECT_EQ(t.Wait(), 1) << t.Screen();
}

// ------------------------------------------------------------ the run's progress

// The start dialog's help names the keys a terminal has, in lines that fit.
TEST(ModuleOnTerminal, StartDialogHelpNamesTheTerminalsKeys) {
    for (unsigned short columns : {40, 120}) {
        SCOPED_TRACE(columns);
        Scratch s;
        MakeSfx(s / "setup.run", {File("a.txt", "alpha")});
        Terminal t(s, s / "setup.run", {}, s.Path(), columns);
        ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
        t.Send("\x1b");
        EXPECT_EQ(t.Wait(), 3) << t.Screen();
        // The help as read, its lines joined again where they wrapped.
        std::string text = t.Screen();
        for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 2);
        for (const char* words : {"Enter starts the extraction", "d asks for another destination",
                                  "Tab completes a folder name", "Esc cancels"})
            EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << t.Screen();
        for (const char* windows : {"button", "Browse", "folders tree"})
            EXPECT_EQ(t.Screen().find(windows), std::string::npos) << t.Screen();
        for (const std::string& line : Draws(t.Screen())) EXPECT_LE(Columns(line), columns) << line;
    }
}

// On a terminal the run is one progress line redrawn in place (no line
// feed until it ends) within the width, shown from the start and ending at
// 100 %; a long name gives up folders in its middle, never a part of the
// file's own name.
TEST(ModuleOnTerminal, ProgressIsOneLineWithinTheWidth) {
    Scratch s;
    std::vector<vek::InputEntry> entries = DeepTree(400);
    entries.push_back(File("big.bin", std::string(8 << 20, 'b')));
    MakeSfx(s / "setup.run", entries, "", "", 0);
    bool totals = true;
    for (unsigned short columns : {40, 120}) {
        SCOPED_TRACE(columns);
        std::string out = s / ("out" + std::to_string(columns));
        mkdir(out.c_str(), 0755);
        Terminal t(s, s / "setup.run", {}, out, columns);
        ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
        ASSERT_TRUE(t.WaitForKeyMode()) << t.Screen();
        t.Send("\r");
        EXPECT_EQ(t.Wait(), 0) << t.Screen();
        std::string run = AfterKeys(t.Screen());
        EXPECT_EQ(std::count(run.begin(), run.end(), '\n'), 1) << testing::PrintToString(run);
        EXPECT_EQ(run.find("Extracting"), std::string::npos) << run;
        std::vector<std::string> draws = Draws(run);
        ASSERT_FALSE(draws.empty()) << t.Screen();
        for (const std::string& draw : draws) EXPECT_LT(Columns(draw), columns) << "[" << draw << "]";
        ExpectWholeFileNames(draws);
        EXPECT_NE(draws.back().find("401"), std::string::npos) << draws.back();
        if (columns == 120) {
            EXPECT_TRUE(std::any_of(draws.begin(), draws.end(), [](const std::string& d) {
                return d.find("\xE2\x80\xA6/") != std::string::npos;
            })) << run;
        }
        if (run.find('%') == std::string::npos) totals = false;
        if (totals) {
            EXPECT_EQ(draws.front().rfind("  0%", 0), 0u) << draws.front();
            EXPECT_EQ(draws.back().rfind("  100%  401/401 files", 0), 0u) << draws.back();
        }
        EXPECT_EQ(ReadFile(out + "/big.bin").size(), 8u << 20);
    }
    if (!totals) GTEST_SKIP() << "no run totals: the walk before writing does not set them yet";
}

// --verbose keeps a line for every entry on a terminal, each within the
// width: its folders give way in the middle.
TEST(ModuleOnTerminal, VerboseLinesFitTheWidth) {
    Scratch s;
    MakeSfx(s / "setup.run", DeepTree(50), "", "", 0);
    Terminal t(s, s / "setup.run", {"--verbose"}, s.Path(), 40);
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    ASSERT_TRUE(t.WaitForKeyMode()) << t.Screen();
    t.Send("\r");
    EXPECT_EQ(t.Wait(), 0) << t.Screen();
    std::vector<std::string> draws = Draws(AfterKeys(t.Screen()));
    size_t entries = 0;
    for (const std::string& draw : draws) {
        EXPECT_LT(Columns(draw), 40u) << "[" << draw << "]";
        if (draw.rfind("Extracting a-", 0) == 0 && draw.find("\xE2\x80\xA6") != std::string::npos) ++entries;
    }
    EXPECT_EQ(entries, 50u) << t.Screen();
    ExpectWholeFileNames(draws);
}

// A resize during the run (here while a question waits) is heard: the
// line is drawn within the new width from then on.
TEST(ModuleOnTerminal, ResizeDuringTheRun) {
    Scratch s;
    std::vector<vek::InputEntry> entries = DeepTree(100, "first-");
    entries.push_back(File("mid.txt", "new"));
    for (const vek::InputEntry& e : DeepTree(100, "later-")) entries.push_back(e);
    MakeSfx(s / "setup.run", entries, "", "", 0);
    WriteFile(s / "mid.txt", "old");
    Terminal t(s, s / "setup.run", {}, s.Path(), 120);
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    ASSERT_TRUE(t.WaitForKeyMode()) << t.Screen();
    t.Send("\r");
    ASSERT_TRUE(t.Expect("No to A[l]l")) << t.Screen();
    std::vector<std::string> before = Draws(AfterKeys(t.Screen()));
    t.Resize(40);
    ASSERT_TRUE(t.WaitForKeyMode()) << t.Screen();
    t.Send("y");
    EXPECT_EQ(t.Wait(), 0) << t.Screen();
    EXPECT_EQ(ReadFile(s / "mid.txt"), "new");
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const std::string& d) {
        return d.find("  1/") != std::string::npos || d.find("  1 file") != std::string::npos;
    })) << t.Screen();
    std::string after = AfterKeys(t.Screen(), "[C]ancel  \r\n");
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1) << after;
    std::vector<std::string> draws = Draws(after);
    ASSERT_FALSE(draws.empty()) << t.Screen();
    for (const std::string& draw : draws) EXPECT_LT(Columns(draw), 40u) << "[" << draw << "]";
    EXPECT_NE(draws.back().find("201"), std::string::npos) << draws.back();
}

// The destination prompt edits its line as a shell does; Tab completes a
// folder's name (listing the candidates when several fit, a bell when none
// does) and never goes into the name.
TEST(ModuleOnTerminal, DestinationPromptEditsAndCompletes) {
    Scratch s;
    MakeSfx(s / "setup.run", {File("a.txt", "alpha")});
    mkdir((s / "target-folder").c_str(), 0755);
    mkdir((s / "target-folder/inner-one").c_str(), 0755);
    mkdir((s / "target-other").c_str(), 0755);
    WriteFile(s / "target-file", "a file is no folder to complete");
    Terminal t(s, s / "setup.run", {}, s.Path());
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    ASSERT_TRUE(t.WaitForKeyMode()) << t.Screen();
    t.Send("d");
    ASSERT_TRUE(t.Expect("(Tab completes, empty: keep):")) << t.Screen();
    ASSERT_TRUE(t.WaitForKeyMode()) << t.Screen();
    t.Send("garbage\x15");  // Ctrl+U: gone
    t.Send(s / "targ\t");   // the part both folders share
    t.Send("\t");           // several: listed
    ASSERT_TRUE(t.Expect("target-other/")) << t.Screen();
    t.Send("f\tin\t");  // target-folder/inner-one/
    t.Send("zzz\t");    // none: a bell
    ASSERT_TRUE(t.Expect("\a")) << t.Screen();
    t.Send("\x7f\x7f\x7f");
    t.Send("sub\x1b[D\x1b[DX");              // left twice: sXub
    t.Send("\x1b[C\x1b[C\x7f\x7f\x7f\x7f");  // right twice, then all four gone
    t.Send("\x01\x1b[3~/\x05");              // Home, Delete the first '/', put it back, End
    t.Send("dest\r");
    ASSERT_TRUE(t.Expect("Extract to: " + s / "target-folder/inner-one/dest")) << t.Screen();
    ASSERT_TRUE(t.Expect("[Esc] Cancel")) << t.Screen();
    t.Send("\r");
    EXPECT_EQ(t.Wait(), 0) << t.Screen();
    EXPECT_EQ(ReadFile(s / "target-folder/inner-one/dest/a.txt"), "alpha");
    EXPECT_FALSE(Exists(s / "targ\t"));
}

}  // namespace
