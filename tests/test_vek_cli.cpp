// The `vek` command line as people use it: where the archive is written and
// what it may replace, names that would collide at extraction, -C and ".",
// where passwords come from, and failures that must not read as success.
// Every case runs the built tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "extract/extract.h"
#include "support/fixtures.h"

namespace {

using fixtures::ReadFile;
using fixtures::TempFolder;
using fixtures::WriteFile;

std::string VekBinary() { return std::string(VEK_BINARY_DIR) + "/vek/vek"; }
std::string Q(const std::string& s) { return "'" + s + "'"; }

struct RunResult {
    int code;
    std::string out, err;
};

// Runs the tool through the shell; `prefix` goes in front of the command
// (environment settings, a cd).
RunResult RunVek(const std::string& args, const std::string& prefix = "") {
    TempFolder io;
    std::string command = prefix + " '" + VekBinary() + "' " + args + " >'" + (io / "out") + "' 2>'" +
                          (io / "err") + "' </dev/null";
    int status = system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(io / "out"), ReadFile(io / "err")};
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Anything the writer leaves beside its target while it works.
std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : fixtures::ListTree(folder))
        if (Has(name, ".vek-")) found.push_back(name);
    return found;
}

// Stored names and flags of an archive as the module's reader sees them.
struct Seen {
    std::string name;
    uint16_t flags;
};
std::vector<Seen> Entries(const std::string& path) {
    std::vector<Seen> seen;
    ResetContext();
    Slots.ArchiveRef = OpenForReading(path.c_str());
    if (!Slots.ArchiveRef) return seen;
    if (LocateArchive(Slots.ArchiveRef)) {
        SeekFile(Slots.ArchiveRef, s32(ArchiveState.Main.HeadLength) - 13, OriginCurrent);
        while (ReadNextFileHeader(Slots.ArchiveRef, 0) > 0) {
            seen.push_back({ArchiveState.FileName, ArchiveState.File.BlockFlags});
            SeekFile(Slots.ArchiveRef, ArchiveState.NextBlock, OriginBegin);
        }
    }
    CloseFile(Slots.ArchiveRef);
    Slots.ArchiveRef = 0;
    return seen;
}
std::vector<std::string> Names(const std::string& path) {
    std::vector<std::string> names;
    for (const Seen& e : Entries(path)) names.push_back(e.name);
    return names;
}

// A tree of a few files.
void SmallTree(const std::string& root) {
    mkdir(root.c_str(), 0755);
    mkdir((root + "/sub").c_str(), 0755);
    WriteFile(root + "/.hidden", "dot file");
    WriteFile(root + "/install.sh", "#!/bin/sh\n");
    WriteFile(root + "/sub/data.txt", "data");
}

// ------------------------------------------------------------ safe output

// What sits at the output path, and what must become of it.
TEST(SafeOutput, OnlyRegularFilesAreReplacedAndLinksAreWrittenThrough) {
    TempFolder dir;
    SmallTree(dir / "app");
    WriteFile(dir / "old.vek", "old archive");

    // A FIFO and a character device are refused and stay what they were.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    RunResult r = RunVek("create -q " + Q(dir / "fifo") + " " + Q(dir / "app"));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "FIFO")) << r.err;
    struct stat st;
    ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        r = RunVek("create -q " + Q(dir / "null") + " " + Q(dir / "app"));
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.err, "character device")) << r.err;
        ASSERT_EQ(lstat((dir / "null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    // A folder is not replaced either.
    mkdir((dir / "folder.vek").c_str(), 0755);
    r = RunVek("create -q " + Q(dir / "folder.vek") + " " + Q(dir / "app"));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "a folder")) << r.err;

    // A link is written through: its target becomes the archive, the link stays.
    ASSERT_EQ(symlink("old.vek", (dir / "alias.vek").c_str()), 0);
    r = RunVek("create -q " + Q(dir / "alias.vek") + " " + Q(dir / "app"));
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(lstat((dir / "alias.vek").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Names(dir / "old.vek").size(), 5u);
    // A link to a name that does not exist yet makes that file.
    ASSERT_EQ(symlink("made.vek", (dir / "dangling.vek").c_str()), 0);
    EXPECT_EQ(RunVek("create -q " + Q(dir / "dangling.vek") + " " + Q(dir / "app")).code, 0);
    EXPECT_EQ(Names(dir / "made.vek").size(), 5u);
    // A link to a FIFO is refused like the FIFO.
    ASSERT_EQ(symlink("fifo", (dir / "tofifo.vek").c_str()), 0);
    EXPECT_EQ(RunVek("create -q " + Q(dir / "tofifo.vek") + " " + Q(dir / "app")).code, 1);

    // Standard output is refused with a clear message.
    r = RunVek("create -q - " + Q(dir / "app"));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "standard output")) << r.err;
    EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>());
}

// A run as another user where the test runs as root, so that folder
// permissions count.
int RunAs(const std::vector<std::string>& args, bool dropRoot, rlim_t sizeLimit = RLIM_INFINITY) {
    pid_t pid = fork();
    if (pid == 0) {
        if (sizeLimit != RLIM_INFINITY) {
            struct rlimit limit = {sizeLimit, sizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (dropRoot && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::vector<char*> argv;
        std::string binary = VekBinary();
        argv.push_back(&binary[0]);
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(98);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SafeOutput, AFailedCreateLeavesTheOldArchiveAndNoPartialFile) {
    TempFolder dir;
    chmod(dir.Path().c_str(), 0755);
    // Data that does not compress, so that the archive is as large as it.
    std::string noise = fixtures::Noise(3 << 20, 5);
    mkdir((dir / "big").c_str(), 0755);
    WriteFile(dir / "big/noise.bin", noise);
    chmod((dir / "big").c_str(), 0755);
    chmod((dir / "big/noise.bin").c_str(), 0644);

    // A folder the user cannot write to.
    mkdir((dir / "ro").c_str(), 0755);
    WriteFile(dir / "ro/x.vek", "old");
    chmod((dir / "ro").c_str(), 0555);
    EXPECT_EQ(RunAs({"create", "-q", "-m0", dir / "ro/x.vek", dir / "big"}, true), 1);
    EXPECT_EQ(ReadFile(dir / "ro/x.vek"), "old");
    EXPECT_EQ(Leftovers(dir / "ro"), std::vector<std::string>());

    // A disk that fills: the file size limit stops the writes half way.
    WriteFile(dir / "x.vek", "old");
    EXPECT_EQ(RunAs({"create", "-q", "-m0", dir / "x.vek", dir / "big"}, false, 1 << 20), 1);
    EXPECT_EQ(ReadFile(dir / "x.vek"), "old");
    EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>());
    // A set of volumes that fails at its third volume: none of them appears.
    ASSERT_EQ(mkfifo((dir / "v.v01").c_str(), 0644), 0);
    EXPECT_EQ(RunAs({"create", "-q", "-m0", "--volume-size", "600k", dir / "v.vek", dir / "big"}, false), 1);
    EXPECT_FALSE(fixtures::Exists(dir / "v.vek"));
    EXPECT_FALSE(fixtures::Exists(dir / "v.v00"));
    EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>());
}

TEST(SafeOutput, AnInterruptedCreateLeavesNothingBehind) {
    TempFolder dir;
    mkdir((dir / "big").c_str(), 0755);
    // Enough work at the highest level to be caught in the middle.
    for (int i = 0; i < 4; ++i)
        WriteFile(dir / ("big/part" + std::to_string(i)), fixtures::Noise(4 << 20, 9 + i));
    WriteFile(dir / "x.vek", "old");
    for (int sig : {SIGINT, SIGTERM}) {
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execl(VekBinary().c_str(), "vek", "create", "-q", "-m5", (dir / "x.vek").c_str(),
                  (dir / "big").c_str(), (char*)nullptr);
            _exit(98);
        }
        // Wait until the temporary file is there, then interrupt.
        bool seen = false;
        for (int i = 0; i < 3000 && !seen; ++i) {
            seen = !Leftovers(dir.Path()).empty();
            if (!seen) usleep(10000);
        }
        usleep(50000);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(ReadFile(dir / "x.vek"), "old");
        EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>());
    }
}

TEST(SafeOutput, ANewArchiveReplacesTheOldOneAndListsEveryVolume) {
    TempFolder dir;
    WriteFile(dir / "r", fixtures::Noise(5000, 3));
    WriteFile(dir / "x.vek", "old");
    chmod((dir / "x.vek").c_str(), 0640);
    RunResult r = RunVek("create -m0 --volume-size 2k " + Q(dir / "x.vek") + " " + Q(dir / "r"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "x.vek, " + (dir / "x.v00") + ", " + (dir / "x.v01") + " (3 volumes)")) << r.out;
    EXPECT_EQ(fixtures::Mode(dir / "x.vek"), 0640u);  // a replaced file keeps its permissions
    EXPECT_EQ(RunVek("test -q " + Q(dir / "x.vek")).code, 0);
    // The help names volumes as they are made.
    EXPECT_TRUE(Has(RunVek("--help").out, "setup.r00")) << RunVek("--help").out;
}

// ------------------------------------------------------------ names

TEST(Names, EntriesThatWouldBeOneFileAtExtractionAreRefused) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // made under the folder "in"
        std::vector<std::string> args;   // paths given, relative to the folder
        std::string first, second;       // inputs the message names
    } cases[] = {
        {"case", {"d/Read.me", "d/READ.ME"}, {"in/d"}, "in/d/READ.ME", "in/d/Read.me"},
        {"CP437 letter pair", {"d/\xC3\xA9t\xC3\xA9", "d/\xC3\x89T\xC3\x89"}, {"in/d"}, "", ""},
        {"mapping to '_'",
         {"uc/\xE4\xB8\xAD\xE6\x96\x87.txt", "uc/\xE6\x97\xA5\xE6\x9C\xAC.txt"},
         {"in/uc"},
         "in/uc/\xE4\xB8\xAD\xE6\x96\x87.txt",
         "in/uc/\xE6\x97\xA5\xE6\x9C\xAC.txt"},
        {"two inputs, one name",
         {"da/f.txt", "db/f.txt"},
         {"in/da/f.txt", "in/db/f.txt"},
         "in/da/f.txt",
         "in/db/f.txt"},
        {"two folders, one name", {"a/sub/x", "b/sub/y"}, {"in/a/sub", "in/b/sub"}, "in/a/sub", "in/b/sub"},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        mkdir((dir / "in").c_str(), 0755);
        for (const std::string& f : c.files) {
            mkdir((dir / ("in/" + f.substr(0, f.find('/')))).c_str(), 0755);
            size_t last = f.rfind('/');
            if (last != f.find('/')) mkdir((dir / ("in/" + f.substr(0, last))).c_str(), 0755);
            WriteFile(dir / ("in/" + f), f);
        }
        std::string args;
        for (const std::string& a : c.args) args += " " + Q(a);
        RunResult r = RunVek("create -q x.vek" + args, "cd " + Q(dir.Path()) + " &&");
        EXPECT_EQ(r.code, 1) << c.what << "\n" << r.err;
        EXPECT_TRUE(Has(r.err, "would both be stored as")) << c.what << "\n" << r.err;
        if (!c.first.empty()) {
            EXPECT_TRUE(Has(r.err, c.first)) << c.what << "\n" << r.err;
            EXPECT_TRUE(Has(r.err, c.second)) << c.what << "\n" << r.err;
        }
        EXPECT_FALSE(fixtures::Exists(dir / "x.vek")) << c.what;
    }
}

TEST(Names, NamesChangedForCp437AreListedOnce) {
    TempFolder dir;
    mkdir((dir / "uc").c_str(), 0755);
    WriteFile(dir / "uc/\xE4\xB8\xAD.txt", "a");
    RunResult r = RunVek("create -q " + Q(dir / "x.vek") + " " + Q(dir / "uc"));
    ASSERT_EQ(r.code, 0) << r.err;
    size_t first = r.err.find("\xE4\xB8\xAD.txt");
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("\xE4\xB8\xAD.txt", first + 1), std::string::npos) << r.err;
}

TEST(Names, DashCAndDotStoreAFoldersContentsWithoutItsName) {
    TempFolder dir;
    SmallTree(dir / "app");
    const std::vector<std::string> contents = {".hidden", "install.sh", "sub", "sub\\data.txt"};
    // -C changes to the folder for the paths; the output stays where it was named.
    RunResult r = RunVek("create -q -C app x.vek .", "cd " + Q(dir.Path()) + " &&");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Names(dir / "x.vek"), contents);
    r = RunVek("create -q -C app y.vek sub", "cd " + Q(dir.Path()) + " &&");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Names(dir / "y.vek"), (std::vector<std::string>{"sub", "sub\\data.txt"}));
    // "." in the folder itself, and FOLDER/. from outside.
    r = RunVek("create -q ../z.vek .", "cd " + Q(dir / "app") + " &&");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Names(dir / "z.vek"), contents);
    r = RunVek("create -q w.vek app/.", "cd " + Q(dir.Path()) + " &&");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Names(dir / "w.vek"), contents);
    // The archive being written inside the folder is left out.
    WriteFile(dir / "app/in.vek", "old");
    r = RunVek("create -q in.vek .", "cd " + Q(dir / "app") + " &&");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Names(dir / "app/in.vek"), contents);
    // The folder's own name is kept without the dot.
    r = RunVek("create -q n.vek app", "cd " + Q(dir.Path()) + " &&");
    EXPECT_EQ(Names(dir / "n.vek").front(), "app");
    EXPECT_EQ(RunVek("create -q -C missing x.vek .").code, 1);
}

// ------------------------------------------------------------ passwords and output

TEST(Cli, CreateEncryptsOnlyWhenAsked) {
    TempFolder dir;
    WriteFile(dir / "f", "secret data");
    ASSERT_EQ(RunVek("create -q " + Q(dir / "plain.vek") + " " + Q(dir / "f"), "VEK_PASSWORD=pw").code, 0);
    ASSERT_EQ(Entries(dir / "plain.vek").size(), 1u);
    EXPECT_EQ(Entries(dir / "plain.vek")[0].flags & FileEncrypted, 0);
    ASSERT_EQ(
        RunVek("create -q --password-env " + Q(dir / "e.vek") + " " + Q(dir / "f"), "VEK_PASSWORD=pw").code,
        0);
    EXPECT_NE(Entries(dir / "e.vek")[0].flags & FileEncrypted, 0);
    EXPECT_EQ(RunVek("test -q " + Q(dir / "e.vek"), "VEK_PASSWORD=pw").code, 0);
    RunResult r =
        RunVek("create -q --password-env " + Q(dir / "n.vek") + " " + Q(dir / "f"), "env -u VEK_PASSWORD");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "VEK_PASSWORD")) << r.err;
    EXPECT_FALSE(fixtures::Exists(dir / "n.vek"));
}

TEST(Cli, AFailedWriteToStandardOutputIsAFailure) {
    TempFolder dir;
    WriteFile(dir / "f", "data");
    ASSERT_EQ(RunVek("create -q " + Q(dir / "x.vek") + " " + Q(dir / "f")).code, 0);
    for (const char* command : {"list", "test"}) {
        std::string line =
            "'" + VekBinary() + "' " + command + " " + Q(dir / "x.vek") + " >/dev/full 2>/dev/null";
        int status = system(line.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << command;
    }
    std::string line = "'" + VekBinary() + "' --help >/dev/full 2>/dev/null";
    int status = system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

// ------------------------------------------------------------ extract

// The module as shipped (a sanitizer build keeps one apart), for making
// self-extractors that really run.
std::string ShippedModule() {
    for (const char* name : {"/vek-sfx-shipped", "/vek-sfx"}) {
        std::string path = std::string(VEK_BINARY_DIR) + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

size_t ModuleBytes(const std::string& module) { return fixtures::ReadBytes(module).size(); }

// Every file and folder under `root` with its content and permissions.
std::vector<std::string> Snapshot(const std::string& root) {
    std::vector<std::string> out;
    for (const std::string& name : fixtures::ListTree(root)) {
        std::string path = root + "/" + name;
        std::string line = name + " " + std::to_string(fixtures::Mode(path));
        if (!fixtures::IsFolder(path)) line += " " + ReadFile(path);
        out.push_back(line);
    }
    return out;
}

void SampleTree(const std::string& root) {
    SmallTree(root);
    mkdir((root + "/sub/deep").c_str(), 0700);
    WriteFile(root + "/sub/deep/prose.txt", fixtures::Noise(300000, 4));
    WriteFile(root + "/sub/deep/more.txt", fixtures::Noise(200000, 4));  // matches into prose.txt
    WriteFile(root + "/empty", "");
    chmod((root + "/install.sh").c_str(), 0755);
}

// On a terminal the progress line moves while a large file is coded, not
// only when it is done: a share between 0 and 99 % of that one file shows.
TEST(Cli, ProgressMovesWithinALargeFile) {
    TempFolder dir;
    WriteFile(dir / "big.bin", fixtures::Noise(13 << 20, 7));
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string out = dir / "x.vek", in = dir / "big.bin";
        execl(VekBinary().c_str(), "vek", "create", "-m1", out.c_str(), in.c_str(), (char*)nullptr);
        _exit(127);
    }
    std::string screen;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has ended
        screen.append(buffer, size_t(n));
    }
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    bool between = false;
    for (size_t at = screen.find("% [1/1]"); at != std::string::npos; at = screen.find("% [1/1]", at + 1)) {
        int percent = atoi(screen.substr(at >= 3 ? at - 3 : 0, 3).c_str());
        if (percent > 0 && percent < 99) between = true;
    }
    EXPECT_TRUE(between) << screen;
}

// vek extract and the module itself unpack the same self-extractors into
// equal trees: plain, solid, split into volumes.
TEST(Extract, UnpacksWhatTheModuleUnpacks) {
    std::string module = ShippedModule();
    if (module.empty()) GTEST_SKIP() << "no module built";
    TempFolder dir;
    SampleTree(dir / "app");
    struct Case {
        const char* name;
        std::string options;
    } cases[] = {
        {"plain", "-m3 --no-solid"},
        {"solid", "-m5 --solid"},
        // Volumes a little larger than the module, so that the first one
        // also carries archive data and the rest is split.
        {"volumes", "--solid --volume-size " + std::to_string(ModuleBytes(module) + 24 * 1024)},
        {"stored", "-m0 --volume-size " + std::to_string(ModuleBytes(module) + 64 * 1024)},
    };
    for (const Case& c : cases) {
        std::string base = dir / c.name;
        mkdir(base.c_str(), 0755);
        RunResult r = RunVek("create -q " + c.options + " --sfx=" + Q(module) + " " + Q(base + "/setup.run") +
                             " " + Q(dir / "app"));
        ASSERT_EQ(r.code, 0) << c.name << r.err;
        if (c.options.find("volume") != std::string::npos) {
            size_t volumes = 0;
            for (const std::string& name : fixtures::ListTree(base))
                if (name.rfind("setup.", 0) == 0) ++volumes;
            EXPECT_GE(volumes, 2u) << c.name << ": not split";
        }
        mkdir((base + "/by-module").c_str(), 0755);
        std::string line = "cd " + Q(base + "/by-module") + " && ../setup.run -s </dev/null >/dev/null 2>&1";
        int status = system(line.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        r = RunVek("extract -q -C " + Q(base + "/by-vek") + " " + Q(base + "/setup.run"));
        EXPECT_EQ(r.code, 0) << c.name << r.out << r.err;
        std::vector<std::string> byModule = Snapshot(base + "/by-module");
        EXPECT_EQ(byModule.size(), 9u) << c.name;
        EXPECT_EQ(Snapshot(base + "/by-vek"), byModule) << c.name;
        // The plain archive from the current folder, by the alias.
        if (std::string(c.name) == "plain") {
            mkdir((base + "/here").c_str(), 0755);
            r = RunVek("x -q ../setup.run", "cd " + Q(base + "/here") + " &&");
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(Snapshot(base + "/here"), byModule);
        }
    }
}

TEST(Extract, EncryptedEntriesTakeThePasswordFromAFileOrTheEnvironment) {
    TempFolder dir;
    SampleTree(dir / "app");
    WriteFile(dir / "pw", "s3cret\n");
    ASSERT_EQ(RunVek("create -q --solid --password-file " + Q(dir / "pw") + " " + Q(dir / "e.vek") + " " +
                     Q(dir / "app"))
                  .code,
              0);
    std::vector<std::string> original = Snapshot(dir.Path() + "/app");
    RunResult r = RunVek("extract -q --password-file " + Q(dir / "pw") + " -C " + Q(dir / "a") + " " +
                         Q(dir / "e.vek"));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Snapshot(dir / "a/app"), original);
    r = RunVek("extract -q -C " + Q(dir / "b") + " " + Q(dir / "e.vek"), "VEK_PASSWORD=s3cret");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Snapshot(dir / "b/app"), original);
    // A wrong password: every file fails its check and none is left.
    r = RunVek("extract -q -C " + Q(dir / "c") + " " + Q(dir / "e.vek"), "VEK_PASSWORD=wrong");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "wrong password")) << r.err;
    EXPECT_FALSE(fixtures::Exists(dir / "c/app/install.sh"));
    // No password and no terminal to ask: cancelled.
    r = RunVek("extract -q -C " + Q(dir / "d") + " " + Q(dir / "e.vek"), "env -u VEK_PASSWORD");
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(Has(r.err, "no terminal")) << r.err;
}

TEST(Extract, ReplaceAnswersAndNoSetupScript) {
    TempFolder dir;
    SmallTree(dir / "app");
    WriteFile(dir / "script.txt", "Setup=touch ran\r\nDelete=keep.txt\r\nSilent\r\n");
    ASSERT_EQ(RunVek("create -q --comment " + Q(dir / "script.txt") + " " + Q(dir / "x.vek") + " " +
                     Q(dir / "app/."))
                  .code,
              0);
    mkdir((dir / "out").c_str(), 0755);
    WriteFile(dir / "out/keep.txt", "mine");
    WriteFile(dir / "out/install.sh", "mine");
    // No terminal: the question takes its Esc answer, No, and the file stays.
    RunResult r = RunVek("extract -C " + Q(dir / "out") + " " + Q(dir / "x.vek"));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "out/install.sh"), "mine");
    EXPECT_TRUE(Has(r.out, "Extracting sub\\data.txt")) << r.out;
    EXPECT_EQ(RunVek("extract -q -n -C " + Q(dir / "out") + " " + Q(dir / "x.vek")).code, 0);
    EXPECT_EQ(ReadFile(dir / "out/install.sh"), "mine");
    EXPECT_EQ(RunVek("extract -q -y -C " + Q(dir / "out") + " " + Q(dir / "x.vek")).code, 0);
    EXPECT_EQ(ReadFile(dir / "out/install.sh"), "#!/bin/sh\n");
    // The script neither deleted nor ran anything.
    EXPECT_EQ(ReadFile(dir / "out/keep.txt"), "mine");
    EXPECT_FALSE(fixtures::Exists(dir / "out/ran"));
    EXPECT_EQ(RunVek("extract -y -n " + Q(dir / "x.vek")).code, 2);
}

TEST(Extract, NamesLeadingOutOfTheDestinationAreRefusedAsByTheModule) {
    std::string module = ShippedModule();
    TempFolder dir;
    fixtures::ArchiveBuilder archive;
    archive.Add(fixtures::StoredFile("good.txt", "good"))
        .Add(fixtures::StoredFile("sub\\..\\..\\evil.txt", "evil"))
        .Add(fixtures::StoredFile("..\\..\\up.txt", "up"))
        .Add(fixtures::StoredFile("/abs.txt", "abs"))
        .Add(fixtures::StoredFile("last.txt", "last"));
    archive.WriteTo(dir / "bad.vek");
    mkdir((dir / "a").c_str(), 0755);
    RunResult r = RunVek("extract -q -C " + Q(dir / "a/dest") + " " + Q(dir / "bad.vek"));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "Cannot create")) << r.err;
    std::vector<std::string> byVek = fixtures::ListTree(dir / "a");
    EXPECT_EQ(fixtures::ListTree(dir.Path() + "/a"),
              (std::vector<std::string>{"dest", "dest/abs.txt", "dest/good.txt", "dest/last.txt"}));
    if (module.empty()) return;
    // The module, with the same archive behind it, does the same.
    std::string sfx = ReadFile(module) + ReadFile(dir / "bad.vek");
    WriteFile(dir / "bad.run", sfx);
    chmod((dir / "bad.run").c_str(), 0755);
    mkdir((dir / "b").c_str(), 0755);
    mkdir((dir / "b/dest").c_str(), 0755);
    std::string line = "cd " + Q(dir / "b/dest") + " && ../../bad.run -s </dev/null >/dev/null 2>&1";
    int status = system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(fixtures::ListTree(dir / "b"), byVek);
}

// ------------------------------------------------------------ list and test

// Damage of every kind is named, entry by entry, and fails with exit 1.
TEST(Inspect, TestAndListNameWhatIsWrong) {
    TempFolder dir;
    auto write = [&](const std::string& name, fixtures::ArchiveBuilder& archive) {
        archive.WriteTo(dir / name);
        return dir / name;
    };
    fixtures::RawEntry minute61 = fixtures::StoredFile("late.txt", "late");
    minute61.Modified = (0x5A8C6000u & ~(63u << 5)) | (61u << 5);
    fixtures::RawEntry brokenCheck = fixtures::StoredFile("broken.txt", "broken");
    brokenCheck.BrokenCheck = true;
    fixtures::RawEntry badCrc = fixtures::StoredFile("bad.txt", "bad data");
    badCrc.ContentCrc = 0x12345678;
    fixtures::RawEntry oldMethod = fixtures::StoredFile("old.txt", "old");
    oldMethod.Version = 29;
    fixtures::ArchiveBuilder a1, a2, a3, a4;
    a1.Add(fixtures::StoredFile("good.txt", "good")).Add(minute61);
    a2.Add(fixtures::StoredFile("good.txt", "good")).Add(brokenCheck);
    a3.Add(badCrc).Add(fixtures::StoredFile("good.txt", "good"));
    a4.Add(oldMethod);
    struct Case {
        std::string archive;
        std::string entry, reason;
    } cases[] = {
        {write("minute61.vek", a1), "late.txt", "impossible date"},
        {write("broken.vek", a2), "broken.txt", "header broken"},
        {write("crc.vek", a3), "bad.txt", "CRC failed"},
        {write("method.vek", a4), "old.txt", "method"},
    };
    for (const Case& c : cases) {
        RunResult r = RunVek("test " + Q(c.archive));
        EXPECT_EQ(r.code, 1) << c.archive;
        EXPECT_TRUE(Has(r.out, "FAILED   " + c.entry + " (")) << r.out;
        EXPECT_TRUE(Has(r.out, c.reason)) << r.out;
        EXPECT_TRUE(Has(r.out, "OK       good.txt") || c.entry == "old.txt") << r.out;
        // Listing reads headers only: it finds damaged headers, not data.
        if (c.entry == "bad.txt" || c.entry == "old.txt") continue;
        r = RunVek("list " + Q(c.archive));
        EXPECT_EQ(r.code, 1) << c.archive << r.out;
        EXPECT_TRUE(Has(r.out + r.err, c.reason)) << r.out << r.err;
    }

    // An archive cut inside a block, as a self-extractor and on its own.
    SampleTree(dir / "app");
    ASSERT_EQ(RunVek("create -q " + Q(dir / "whole.vek") + " " + Q(dir / "app")).code, 0);
    std::string whole = ReadFile(dir / "whole.vek");
    std::string module = ShippedModule();
    for (size_t keep : {size_t(84), whole.size() / 2, whole.size() - 1}) {
        WriteFile(dir / "cut.vek", whole.substr(0, keep));
        RunResult r = RunVek("test " + Q(dir / "cut.vek"));
        EXPECT_EQ(r.code, 1) << keep << r.out;
        EXPECT_TRUE(Has(r.err, "damaged")) << keep << r.err;
        EXPECT_EQ(RunVek("list " + Q(dir / "cut.vek")).code, 1) << keep;
        if (module.empty()) continue;
        WriteFile(dir / "cut.run", ReadFile(module) + whole.substr(0, keep));
        EXPECT_EQ(RunVek("test " + Q(dir / "cut.run")).code, 1) << keep;
    }

    // Wrong and missing passwords are told apart.
    WriteFile(dir / "pw", "right\n");
    ASSERT_EQ(RunVek("create -q --password-file " + Q(dir / "pw") + " " + Q(dir / "e.vek") + " " +
                     Q(dir / "app/install.sh"))
                  .code,
              0);
    RunResult r = RunVek("test " + Q(dir / "e.vek"), "VEK_PASSWORD=wrong");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.out, "wrong password")) << r.out;
    r = RunVek("test " + Q(dir / "e.vek"), "env -u VEK_PASSWORD");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.out, "no password given")) << r.out;
}

TEST(Inspect, QuietVerboseEmptyAndVersion) {
    TempFolder dir;
    SampleTree(dir / "app");
    // One stream per file: a file too small to shrink is listed as stored.
    ASSERT_EQ(RunVek("create -q --no-solid " + Q(dir / "x.vek") + " " + Q(dir / "app/.")).code, 0);
    RunResult r = RunVek("list -q " + Q(dir / "x.vek"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              ".hidden\nempty\ninstall.sh\nsub\nsub\\data.txt\nsub\\deep\nsub\\deep\\more."
              "txt\nsub\\deep\\prose.txt\n");
    r = RunVek("list -v " + Q(dir / "x.vek"));
    char crc[16];
    snprintf(crc, sizeof crc, "%08X", fixtures::Crc32(fixtures::ToBytes("data")));
    EXPECT_TRUE(Has(r.out, std::string(crc) + " store  2.0  sub\\data.txt")) << r.out;
    EXPECT_TRUE(Has(r.out, " m3     2.0  sub\\deep\\prose.txt")) << r.out;
    r = RunVek("test -q " + Q(dir / "x.vek"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    // An archive without entries says so.
    fixtures::ArchiveBuilder empty;
    empty.WriteTo(dir / "empty.vek");
    r = RunVek("list " + Q(dir / "empty.vek"));
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(Has(r.out, "No entries")) << r.out;
    r = RunVek("test " + Q(dir / "empty.vek"));
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(Has(r.out, "No entries")) << r.out;
    r = RunVek("--version");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.compare(0, 4, "vek "), 0) << r.out;
}

}  // namespace
