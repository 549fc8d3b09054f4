// The `vek` command line as people use it: where the archive is written and
// what it may replace, names that would collide at extraction, -C and ".",
// where passwords come from, and failures that must not read as success.
// Every case runs the built tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "extract/extract.h"
#include "lib/format/cp437.h"
#include "support/module_reset.h"
#include "support/fixtures.h"
#include "support/module_under_test.h"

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
    ResetContext(&TestRecord);
    TestRecord.Slots.ArchiveRef = OpenForReading(path.c_str());
    if (!TestRecord.Slots.ArchiveRef) return seen;
    if (LocateArchive(&TestRecord.Archive, TestRecord.Slots.ArchiveRef)) {
        SeekFile(TestRecord.Slots.ArchiveRef, s32(TestRecord.Archive.Main.HeadLength) - 13, OriginCurrent);
        while (ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 0) > 0) {
            seen.push_back({TestRecord.Archive.FileName, TestRecord.Archive.File.BlockFlags});
            SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock, OriginBegin);
        }
    }
    CloseFile(TestRecord.Slots.ArchiveRef);
    TestRecord.Slots.ArchiveRef = 0;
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
        {"one UTF-8 name",
         {"da/\xD0\xB6.txt", "db/\xD0\xB6.txt"},
         {"in/da/\xD0\xB6.txt", "in/db/\xD0\xB6.txt"},
         "in/da/\xD0\xB6.txt",
         "in/db/\xD0\xB6.txt"},
        {"not UTF-8, made '_'", {"d/a\xFF", "d/a\xFE"}, {"in/d"}, "", ""},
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

// Names equal but for case are two files on POSIX: both are stored, with a
// note for Windows, and the POSIX module extracts both.
TEST(Names, CaseTwinsAreStoredWithANote) {
    const std::vector<std::vector<std::string>> twins = {
        {"Makefile", "makefile"}, {"xt_CONNMARK.h", "xt_connmark.h"}, {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"}};
    for (const std::vector<std::string>& pair : twins) {
        SCOPED_TRACE(pair[0]);
        TempFolder dir;
        mkdir((dir / "in").c_str(), 0755);
        for (const std::string& name : pair) WriteFile(dir / ("in/" + name), name);
        RunResult r = RunVek("create " + Q(dir / "x.vek") + " " + Q(dir / "in"));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(Has(r.err, "names equal but for case, both stored (extracted on Windows, one replaces the other)"))
            << r.err;
        EXPECT_EQ(Names(dir / "x.vek").size(), 3u);
        r = RunVek("extract -q -C " + Q(dir / "out") + " " + Q(dir / "x.vek"));
        ASSERT_EQ(r.code, 0) << r.err;
        for (const std::string& name : pair) EXPECT_EQ(ReadFile(dir / ("out/in/" + name)), name);
    }
}


TEST(Names, NamesChangedOnStoringAreListedOnce) {
    TempFolder dir;
    mkdir((dir / "uc").c_str(), 0755);
    WriteFile(dir / "uc/bad\xFF.txt", "a");
    WriteFile(dir / "uc/\xE4\xB8\xAD.txt", "b");  // kept exactly: only counted
    RunResult r = RunVek("create -q " + Q(dir / "x.vek") + " " + Q(dir / "uc"));
    ASSERT_EQ(r.code, 0) << r.err;
    size_t first = r.err.find("bad\xFF.txt");
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("bad\xFF.txt", first + 1), std::string::npos) << r.err;
    EXPECT_TRUE(Has(r.err, "stored as uc\\bad_.txt")) << r.err;
    EXPECT_FALSE(Has(r.err, "\xE4\xB8\xAD.txt")) << r.err;
    EXPECT_TRUE(Has(r.err, "1 name goes beyond CP437")) << r.err;
}

// Collisions are judged on the names our readers write: the UTF-8 name where
// there is one.  Names that differ there but share their CP437 form are
// stored, with a note for readers that know only CP437 names; names equal but
// for case fare as CP437 names equal but for case do.
TEST(Names, CollisionsAreJudgedOnTheUtf8Name) {
    TempFolder dir;
    mkdir((dir / "uc").c_str(), 0755);
    WriteFile(dir / "uc/\xE4\xB8\xAD\xE6\x96\x87.txt", "zh");  // 中文.txt
    WriteFile(dir / "uc/\xE6\x97\xA5\xE6\x9C\xAC.txt", "ja");  // 日本.txt
    RunResult r = RunVek("create -q x.vek uc", "cd " + Q(dir.Path()) + " &&");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err,
                    "uc/\xE4\xB8\xAD\xE6\x96\x87.txt and uc/\xE6\x97\xA5\xE6\x9C\xAC.txt are both "
                    "uc\\__.txt to readers that know only CP437 names"))
        << r.err;
    r = RunVek("extract -q -C out x.vek", "cd " + Q(dir.Path()) + " &&");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "out/uc/\xE4\xB8\xAD\xE6\x96\x87.txt"), "zh");
    EXPECT_EQ(ReadFile(dir / "out/uc/\xE6\x97\xA5\xE6\x9C\xAC.txt"), "ja");

    // Документ.txt and ДОКУМЕНТ.txt, as Read.me and READ.ME.
    const struct {
        const char* what;
        std::string a, b;
    } pairs[] = {
        {"CP437", "Read.me", "READ.ME"},
        {"Cyrillic", "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82.txt",
         "\xD0\x94\xD0\x9E\xD0\x9A\xD0\xA3\xD0\x9C\xD0\x95\xD0\x9D\xD0\xA2.txt"},
        {"Greek", "\xCE\xB1\xCE\xB2\xCE\xB3", "\xCE\x91\xCE\x92\xCE\x93"},
    };
    int cp437Code = -1;
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.what);
        TempFolder twin;
        mkdir((twin / "d").c_str(), 0755);
        WriteFile(twin / ("d/" + p.a), "a");
        WriteFile(twin / ("d/" + p.b), "b");
        r = RunVek("create -q x.vek d", "cd " + Q(twin.Path()) + " &&");
        if (cp437Code < 0) cp437Code = r.code;
        EXPECT_EQ(r.code, cp437Code) << r.err;
        EXPECT_TRUE(Has(r.err, "d/" + p.a)) << r.err;
        EXPECT_TRUE(Has(r.err, "d/" + p.b)) << r.err;
        EXPECT_TRUE(Has(r.err, "case")) << r.err;
    }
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

// The setup script is checked as the modules will read it: a misspelt key,
// an unknown one and a value out of range are warnings with their line
// numbers (the archive is written), errors with --strict (nothing is
// written); a sound script says nothing.  vek list shows the script.
TEST(Cli, CreateChecksTheSetupScript) {
    TempFolder dir;
    WriteFile(dir / "f", "data");
    WriteFile(
        dir / "bad.txt",
        "Title=Demo\r\nPaht=./app\r\nSetpu=install.sh\r\noverwrite=yes\r\nSilent=no\r\n\r\nWhatever=1\r\n");
    WriteFile(dir / "good.txt",
              "Title=Demo\nPath=./app\nsilent\nOverwrite=2\nSetup=install.sh -x\nTempMode=Go?@Demo\n");
    RunResult r =
        RunVek("create -q --comment " + Q(dir / "bad.txt") + " " + Q(dir / "a.vek") + " " + Q(dir / "f"));
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* warning :
         {"line 2: unknown key 'Paht', did you mean Path?",
          "line 3: unknown key 'Setpu', did you mean Setup?", "line 4: Overwrite=yes is out of range",
          "line 5: Silent=no is out of range", "line 7: unknown key 'Whatever'"})
        EXPECT_TRUE(Has(r.err, std::string("warning: ") + dir / "bad.txt " + warning)) << warning << "\n"
                                                                                       << r.err;
    EXPECT_FALSE(Has(r.err, "line 1:")) << r.err;
    EXPECT_TRUE(fixtures::Exists(dir / "a.vek"));
    RunResult listed = RunVek("list " + Q(dir / "a.vek"));
    EXPECT_TRUE(Has(listed.out, "Paht=./app")) << listed.out;

    r = RunVek("create -q --strict --comment " + Q(dir / "bad.txt") + " " + Q(dir / "b.vek") + " " +
               Q(dir / "f"));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "error: " + dir / "bad.txt line 2: unknown key 'Paht'")) << r.err;
    EXPECT_FALSE(fixtures::Exists(dir / "b.vek"));

    r = RunVek("create -q --strict --comment " + Q(dir / "good.txt") + " " + Q(dir / "c.vek") + " " +
               Q(dir / "f"));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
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
// self-extractors that really run; VEK_TEST_MODULE names another one (the
// arm64 module, in the second run of these tests).
std::string ShippedModule() {
    for (const char* name : {"/vek-sfx-shipped", "/vek-sfx"}) {
        std::string path = std::string(VEK_BINARY_DIR) + name;
        if (access(path.c_str(), X_OK) == 0) return modtest::ModuleUnderTest(path);
    }
    return modtest::ModuleUnderTest("");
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
        // Predictor blocks for every file, alone and with all of the above.
        {"multimedia", "-m5 --multimedia on"},
        {"mixed", "-m5 --solid --multimedia on --volume-size " + std::to_string(ModuleBytes(module) + 40 * 1024)},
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
    // A wrong password: the first file fails its check, the run ends at once
    // as cancelled (no terminal to ask again), and none is left.
    r = RunVek("extract -q -C " + Q(dir / "c") + " " + Q(dir / "e.vek"), "VEK_PASSWORD=wrong");
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(Has(r.err, "Wrong password for")) << r.err;
    EXPECT_FALSE(Has(r.err, "CRC failed")) << r.err;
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
    EXPECT_TRUE(Has(r.out, "Extracting sub/data.txt")) << r.out;
    EXPECT_EQ(RunVek("extract -q -n -C " + Q(dir / "out") + " " + Q(dir / "x.vek")).code, 0);
    EXPECT_EQ(ReadFile(dir / "out/install.sh"), "mine");
    EXPECT_EQ(RunVek("extract -q -y -C " + Q(dir / "out") + " " + Q(dir / "x.vek")).code, 0);
    EXPECT_EQ(ReadFile(dir / "out/install.sh"), "#!/bin/sh\n");
    // The script neither deleted nor ran anything.
    EXPECT_EQ(ReadFile(dir / "out/keep.txt"), "mine");
    EXPECT_FALSE(fixtures::Exists(dir / "out/ran"));
    EXPECT_EQ(RunVek("extract -y -n " + Q(dir / "x.vek")).code, 2);
}

// ------------------------------------------------------------ names beyond CP437

// The file headers of an archive as a reader that knows only CP437 names
// walks them: the marker with a main header behind it, then block after
// block by HeadLength and DataLength; a name is its first NameLength bytes
// (259 at most), used up to a NUL, under a check over the whole field.
struct FormatHeader {
    size_t at;  // where the header starts
    uint16_t flags, headLength, nameLength;
    bool checked;      // its check matches
    std::string name;  // up to the first NUL
};
std::vector<FormatHeader> WalkAsTheFormatSays(const fixtures::Bytes& b, uint16_t* mainFlags) {
    std::vector<FormatHeader> out;
    auto le16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
    size_t p = 0;
    while (p + 10 < b.size() && !(memcmp(&b[p], "Vek!\x1A\x07\x00", 7) == 0 && b[p + 9] == 0x73)) ++p;
    if (p + 20 > b.size()) return out;
    *mainFlags = le16(p + 10);
    for (size_t at = p + 7 + le16(p + 12); at + 7 <= b.size();) {
        uint16_t flags = le16(at + 3), headLength = le16(at + 5);
        uint32_t data = (flags & 0x8000) && at + 11 <= b.size()
                            ? uint32_t(b[at + 7] | b[at + 8] << 8 | b[at + 9] << 16 | b[at + 10] << 24)
                            : 0;
        if (headLength < 7) break;
        if (b[at + 2] == 0x74 && at + 32 <= b.size()) {
            FormatHeader h{at, flags, headLength, le16(at + 26), false, ""};
            size_t count = std::min<size_t>(h.nameLength, 259);
            h.checked =
                at + 32 + count <= b.size() && uint16_t(fixtures::Crc32(&b[at + 2], 30 + count)) == le16(at);
            h.name.assign(reinterpret_cast<const char*>(&b[at + 32]), count);
            h.name = h.name.substr(0, h.name.find('\0'));
            out.push_back(h);
        }
        at += headLength + data;
    }
    return out;
}

std::string Slashed(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

// An archive whose names and script CP437 holds carries no UTF-8 form: its
// bytes are those the archiver wrote before names beyond CP437 were kept
// (stored, so that only the headers count).
TEST(Names, ArchivesOfCp437NamesKeepTheirBytes) {
    TempFolder dir;
    mkdir((dir / "in").c_str(), 0755);
    mkdir((dir / "in/docs").c_str(), 0755);
    WriteFile(dir / "in/docs/readme.txt", "readme of the docs\n");
    WriteFile(dir / "in/caf\xC3\xA9 \xC2\xBD.txt", "half");
    WriteFile(dir / "in/\xCE\xA3x.txt", "sigma");
    WriteFile(dir / "script.txt",
              "Title=Caf\xC3\xA9 \xC2\xBD\r\nText=\xC3\x87"
              "a va\r\n");
    for (const char* path :
         {"in/docs/readme.txt", "in/caf\xC3\xA9 \xC2\xBD.txt", "in/\xCE\xA3x.txt", "in/docs", "in"}) {
        chmod((dir / path).c_str(), fixtures::IsFolder(dir / path) ? 0755 : 0644);
        struct timespec times[2] = {{1262349000, 0}, {1262349000, 0}};
        utimensat(AT_FDCWD, (dir / path).c_str(), times, 0);
    }
    RunResult r = RunVek("create -q -m0 --comment script.txt x.vek in", "cd " + Q(dir.Path()) + " && TZ=UTC");
    ASSERT_EQ(r.code, 0) << r.err;
    fixtures::Bytes bytes = fixtures::ReadBytes(dir / "x.vek");
    EXPECT_EQ(bytes.size(), 296u);
    EXPECT_EQ(fixtures::Crc32(bytes), 0x69DCA613u);
}

// A table of names through `vek create`, the POSIX module, `vek extract`,
// `list` and `test`: each comes out exactly.  A reader that knows only CP437
// names finds sound headers and the CP437 form, and extracts under it.
TEST(Names, NamesBeyondCp437ComeOutExactlyAndFallBackForOtherReaders) {
    std::string module = ShippedModule();
    if (module.empty()) GTEST_SKIP() << "no module built";
    const struct {
        const char* what;
        std::string utf8, cp437;  // '/' between folders
    } names[] = {
        {"Cyrillic", "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82.txt", "________.txt"},
        {"CJK", "\xE4\xB8\xAD\xE6\x96\x87\xE8\xAF\xB4\xE6\x98\x8E.txt", "____.txt"},
        {"emoji", "\xF0\x9F\x98\x80 smile.txt", "_ smile.txt"},
        {"combining accent", "Cafe\xCC\x81.txt", "Cafe_.txt"},
        {"fits CP437", "caf\xC3\xA9.txt", "caf\x82.txt"},
        {"euro sign",
         "\xE2\x82\xAC"
         "uro.txt",
         "_uro.txt"},
        {"folder", "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0", "_____"},
        {"in that folder", "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt",
         "_____/____.txt"},
    };
    TempFolder dir;
    mkdir((dir / "in").c_str(), 0755);
    std::vector<std::string> exact, fallback;
    for (const auto& n : names) {
        if (std::string(n.what) == "folder")
            mkdir((dir / ("in/" + n.utf8)).c_str(), 0755);
        else
            WriteFile(dir / ("in/" + n.utf8), n.utf8);
        exact.push_back(n.utf8);
        fallback.push_back(vek::Cp437ToUtf8(n.cp437));
    }
    std::sort(exact.begin(), exact.end());
    std::sort(fallback.begin(), fallback.end());
    // Установка / ようこそ: CP437 holds none of their characters.
    WriteFile(dir / "script.txt",
              "Title=\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0\r\n"
              "Text=\xE3\x82\x88\xE3\x81\x86\xE3\x81\x93\xE3\x81\x9D\r\n");
    RunResult r = RunVek("create -q --sfx=" + Q(module) + " --comment script.txt setup.run in/.",
                         "cd " + Q(dir.Path()) + " &&");
    ASSERT_EQ(r.code, 0) << r.err;

    // A reader of the format alone: every header sound, the CP437 forms.
    fixtures::Bytes bytes = fixtures::ReadBytes(dir / "setup.run");
    uint16_t mainFlags = 0;
    std::vector<FormatHeader> headers = WalkAsTheFormatSays(bytes, &mainFlags);
    ASSERT_EQ(headers.size(), std::size(names));
    EXPECT_EQ(mainFlags & MainUtf8Comment, MainUtf8Comment);
    for (const auto& n : names) {
        SCOPED_TRACE(n.what);
        std::string stored = n.cp437;
        for (char& c : stored)
            if (c == '/') c = '\\';
        auto h = std::find_if(headers.begin(), headers.end(),
                              [&](const FormatHeader& f) { return f.name == stored; });
        ASSERT_NE(h, headers.end());
        EXPECT_TRUE(h->checked);
        EXPECT_EQ(h->headLength, 32 + h->nameLength);
        EXPECT_LE(h->nameLength, 259);
        bool extended = vek::Cp437ToUtf8(n.cp437) != n.utf8;
        EXPECT_EQ((h->flags & FileUtf8Name) != 0, extended);
        EXPECT_EQ(h->nameLength, extended ? n.cp437.size() + 1 + n.utf8.size() : n.cp437.size());
    }
    // Its comment reader: the CP437 script up to the NUL, the check sound.
    fixtures::ResetShell();
    char* text = nullptr;
    s32 length = 0;
    ReadStartupComment((dir / "setup.run").c_str(), &text, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "Title=_________\r\nText=____\r\n");
    EXPECT_EQ(fixtures::ErrorLines(), std::vector<std::string>{});
    FreeBlock(text);

    // The module and vek extract: the exact names.
    mkdir((dir / "by-module").c_str(), 0755);
    int status =
        system(("cd " + Q(dir / "by-module") + " && ../setup.run -s </dev/null >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fixtures::ListTree(dir / "by-module"), exact);
    EXPECT_EQ(ReadFile(dir / ("by-module/" + names[0].utf8)), names[0].utf8);
    r = RunVek("extract -q -C " + Q(dir / "by-vek") + " " + Q(dir / "setup.run"));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fixtures::ListTree(dir / "by-vek"), exact);
    r = RunVek("list -q " + Q(dir / "setup.run"));
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> listed;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        listed.push_back(Slashed(r.out.substr(at, end - at)));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, exact);
    r = RunVek("list " + Q(dir / "setup.run"));
    EXPECT_TRUE(
        Has(r.out, "Title=\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0\n"))
        << r.out;
    r = RunVek("test " + Q(dir / "setup.run"));
    EXPECT_EQ(r.code, 0) << r.out << r.err;

    // A reader that knows only CP437 names: the same archive with the two
    // flags cleared (checks made good) extracts under the CP437 forms.
    for (const FormatHeader& h : headers) {
        uint16_t flags = h.flags & ~FileUtf8Name;
        bytes[h.at + 3] = uint8_t(flags);
        bytes[h.at + 4] = uint8_t(flags >> 8);
        uint16_t check = uint16_t(fixtures::Crc32(&bytes[h.at + 2], 30 + h.nameLength));
        bytes[h.at] = uint8_t(check);
        bytes[h.at + 1] = uint8_t(check >> 8);
    }
    WriteFile(dir / "old.run", bytes);
    chmod((dir / "old.run").c_str(), 0755);
    mkdir((dir / "by-old").c_str(), 0755);
    status = system(("cd " + Q(dir / "by-old") + " && ../old.run -s </dev/null >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fixtures::ListTree(dir / "by-old"), fallback);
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
    // Bytes after the last block that are not a block (data a publisher
    // appended) are no damage, on its own and behind a module.
    std::string appended;
    for (int i = 0; i < 300; ++i) appended += "appended after the archive\n";
    for (std::string leading : {std::string(), module.empty() ? std::string(4000, 'M') : ReadFile(module)}) {
        WriteFile(dir / "appended.run", leading + whole + appended);
        RunResult r = RunVek("test " + Q(dir / "appended.run"));
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(RunVek("list " + Q(dir / "appended.run")).code, 0);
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
              ".hidden\nempty\ninstall.sh\nsub\nsub/data.txt\nsub/deep\nsub/deep/more."
              "txt\nsub/deep/prose.txt\n");
    r = RunVek("list -v " + Q(dir / "x.vek"));
    char crc[16];
    snprintf(crc, sizeof crc, "%08X", fixtures::Crc32(fixtures::ToBytes("data")));
    EXPECT_TRUE(Has(r.out, std::string(crc) + " store  2.0  sub/data.txt")) << r.out;
    EXPECT_TRUE(Has(r.out, " m3     2.0  sub/deep/prose.txt")) << r.out;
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

// vek create says what the self-extractor will do with its script, in the
// order the run does it.
TEST(Cli, CreateSaysWhatTheInstallerWillDo) {
    TempFolder dir;
    WriteFile(dir / "f", "data");
    WriteFile(dir / "script.txt",
              "Title=Demo\nSetup=install.sh -x\nConfirm=Install now?\nLicense=Line one\nLicense=Line two\n"
              "RequireAdmin\nPath=MyApp\nSilent\n");
    RunResult r = RunVek("create --sfx=" + Q(ShippedModule()) + " --comment " + Q(dir / "script.txt") + " " +
                         Q(dir / "setup.run") + " " + Q(dir / "f"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(
        Has(r.out,
            "When run, it:\n"
            "  requires root (POSIX) or an elevated run (Windows)\n"
            "  shows a licence of 2 lines that must be accepted (a silent run needs --accept)\n"
            "  extracts into MyApp under /opt (or ~/.local/opt; Windows: Program Files), without the start "
            "dialog\n"
            "  asks before Setup: Install now?\n"
            "  runs install.sh -x\n"))
        << r.out;
}

}  // namespace
