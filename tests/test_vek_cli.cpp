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
#include <sys/time.h>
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
#include "lib/archive/progress.h"
#include "lib/archive/source_walk.h"
#include "lib/compress/item_reader.h"
#include "lib/format/cp437.h"
#include "lib/output/pending_output.h"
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
    EXPECT_TRUE(Has(RunVek("create --help").out, "setup.r00")) << RunVek("create --help").out;
}

// A link another user planted in a shared folder is never written through
// (the kernel's rule for such links, which a link resolved by the archiver
// would sidestep); a link of our own, or of the folder's owner, still is.
TEST(SafeOutput, LinksOfOtherUsersInSharedFoldersAreNeverWrittenThrough) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make links of another user";
    TempFolder dir;
    SmallTree(dir / "app");
    const uid_t other = 65534;
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner, linkOwner;
        bool refused;
    } cases[] = {
        {"sticky, everyone writes", 01777, 0, other, true},
        {"everyone writes", 0777, 0, other, true},
        {"sticky, only the owner writes", 01755, 0, other, true},
        {"the link is the folder owner's", 01777, other, other, false},
        {"the link is ours", 01777, 0, 0, false},
        {"a private folder", 0755, 0, other, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string shared = dir / "shared";
        WriteFile(dir / "precious", "root's file");
        mkdir(shared.c_str(), 0755);
        ASSERT_EQ(symlink((dir / "precious").c_str(), (shared + "/out.vek").c_str()), 0);
        ASSERT_EQ(lchown((shared + "/out.vek").c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
        RunResult r = RunVek("create -q " + Q(shared + "/out.vek") + " " + Q(dir / "app"));
        struct stat st;
        ASSERT_EQ(lstat((shared + "/out.vek").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        if (c.refused) {
            EXPECT_EQ(r.code, 1);
            EXPECT_TRUE(Has(r.err, "of another user")) << r.err;
            EXPECT_EQ(ReadFile(dir / "precious"), "root's file");
        } else {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(Names(dir / "precious").size(), 5u);
        }
        EXPECT_EQ(Leftovers(shared), std::vector<std::string>());
        EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>());
        chmod(shared.c_str(), 0755);
        unlink((shared + "/out.vek").c_str());
        rmdir(shared.c_str());
    }
}

// The rename replaces exactly the file that was checked, in the folder that
// was checked: a folder swapped for a link, a file swapped for another or
// a link planted at a new name while the archive is written change nothing
// outside.
TEST(SafeOutput, TheRenameReplacesOnlyTheFileThatWasChecked) {
    TempFolder dir;
    const std::string data = "archive bytes";
    auto begin = [&](vek::PendingOutputs& out, const std::string& path) {
        std::string error;
        FILE* file = out.Begin(path, &error);
        EXPECT_NE(file, nullptr) << error;
        if (file) fwrite(data.data(), 1, data.size(), file);
    };
    // The folder swapped for a link to another: the archive still lands in
    // the folder that was checked, now under its new name.
    mkdir((dir / "d").c_str(), 0755);
    mkdir((dir / "elsewhere").c_str(), 0755);
    {
        vek::PendingOutputs out;
        begin(out, dir / "d/out.vek");
        ASSERT_EQ(rename((dir / "d").c_str(), (dir / "moved").c_str()), 0);
        ASSERT_EQ(symlink("elsewhere", (dir / "d").c_str()), 0);
        std::string error;
        EXPECT_TRUE(out.Commit(&error)) << error;
    }
    EXPECT_EQ(ReadFile(dir / "moved/out.vek"), data);
    EXPECT_EQ(fixtures::ListTree(dir / "elsewhere"), std::vector<std::string>());
    // The file that was checked replaced by another: that one is left alone.
    WriteFile(dir / "x.vek", "old");
    {
        vek::PendingOutputs out;
        begin(out, dir / "x.vek");
        ASSERT_EQ(unlink((dir / "x.vek").c_str()), 0);
        WriteFile(dir / "x.vek", "someone else's");
        std::string error;
        EXPECT_FALSE(out.Commit(&error));
        EXPECT_TRUE(Has(error, "changed")) << error;
    }
    EXPECT_EQ(ReadFile(dir / "x.vek"), "someone else's");
    // A new name at which a link appeared meanwhile: the link stays, its
    // target is not written.
    WriteFile(dir / "target", "target");
    {
        vek::PendingOutputs out;
        begin(out, dir / "new.vek");
        ASSERT_EQ(symlink("target", (dir / "new.vek").c_str()), 0);
        std::string error;
        EXPECT_FALSE(out.Commit(&error));
    }
    struct stat st;
    ASSERT_EQ(lstat((dir / "new.vek").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(dir / "target"), "target");
    EXPECT_EQ(Leftovers(dir.Path()), std::vector<std::string>());
    EXPECT_EQ(Leftovers(dir / "moved"), std::vector<std::string>());
}

// The reason a file cannot be read is named, and a file that grew while it
// was read is stored at its first size with a note.
TEST(SafeOutput, UnreadableAndGrowingFilesAreNamedWithTheReason) {
    TempFolder dir;
    WriteFile(dir / "grows", "0123456789");
    mkdir((dir / "folder").c_str(), 0755);
    std::vector<vek::PackItem> items(3);
    items[0].diskPath = dir / "grows";
    items[0].size = 10;
    items[0].displayName = "grows";
    items[1].diskPath = dir / "missing";
    items[1].size = 4;
    items[1].displayName = "missing";
    items[2].diskPath = dir / "folder";
    items[2].size = 4;
    items[2].displayName = "folder";
    std::vector<std::string> notes;
    vek::ItemReader reader(items, [&](const std::string& text) { notes.push_back(text); });
    uint8_t buffer[16];
    reader.Read(0, 0, buffer, 6);
    FILE* more = fopen((dir / "grows").c_str(), "ab");
    ASSERT_NE(more, nullptr);
    fputs("grown", more);
    fclose(more);
    reader.Read(0, 6, buffer + 6, 4);
    EXPECT_EQ(std::string(buffer, buffer + 10), "0123456789");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(Has(notes[0], "grows changed size while it was read")) << notes[0];
    struct {
        size_t index;
        const char* said;
    } failures[] = {{1, "cannot open missing (No such file or directory)"},
                    {2, "cannot read folder (Is a directory)"}};
    for (auto& f : failures) {
        std::string error;
        try {
            reader.Read(f.index, 0, buffer, 4);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, f.said);
    }
    // Through the command line, as another user for whom the file is closed
    // (where root can start the tool as that user).
    chmod(dir.Path().c_str(), 0777);
    const std::string asOther = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    if (geteuid() == 0 &&
        system(
            (asOther + " test -x " + Q(VekBinary()) + " -a -w " + Q(dir.Path()) + " 2>/dev/null").c_str()) ==
            0) {
        WriteFile(dir / "closed", "secret");
        chmod((dir / "closed").c_str(), 0600);
        RunResult r = RunVek("create -q " + Q(dir / "c.vek") + " " + Q(dir / "closed"), asOther);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.err, "closed (Permission denied)")) << r.err;
    }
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
        EXPECT_TRUE(Has(r.err, "names equal but for case, both stored (extracted on Windows, the second is refused)"))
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

// `vek extract` is one transaction too: a damaged or cut archive changes
// nothing in an existing destination and makes no new one.
TEST(Extract, FailedExtractionChangesNothing) {
    TempFolder dir;
    SmallTree(dir / "app");
    ASSERT_EQ(RunVek("create -q -m0 " + Q(dir / "x.vek") + " " + Q(dir / "app/.")).code, 0);
    fixtures::Bytes whole = fixtures::ReadBytes(dir / "x.vek");
    fixtures::Bytes damaged = whole;
    damaged[damaged.size() - 10] ^= 0x40;  // the last entry's data
    fixtures::WriteFile(dir / "damaged.vek", damaged);
    fixtures::WriteFile(dir / "cut.vek", fixtures::Bytes(whole.begin(), whole.end() - 7));
    mkdir((dir / "out").c_str(), 0755);
    WriteFile(dir / "out/install.sh", "mine");
    for (const char* archive : {"damaged.vek", "cut.vek"}) {
        SCOPED_TRACE(archive);
        RunResult r = RunVek("extract -q -y -C " + Q(dir / "out") + " " + Q(dir / archive));
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(fixtures::ListTree(dir / "out"), std::vector<std::string>{"install.sh"});
        EXPECT_EQ(ReadFile(dir / "out/install.sh"), "mine");
        r = RunVek("extract -q -y -C " + Q(dir / "new") + " " + Q(dir / archive));
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_FALSE(fixtures::Exists(dir / "new"));
    }
    EXPECT_EQ(RunVek("extract -q -y -C " + Q(dir / "out") + " " + Q(dir / "x.vek")).code, 0);
    EXPECT_EQ(ReadFile(dir / "out/install.sh"), "#!/bin/sh\n");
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
    EXPECT_EQ(bytes.size(), 303u);  // with the end mark
    EXPECT_EQ(fixtures::Crc32(bytes), 0xD421DA49u);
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
    // A refused entry fails the run, which is one transaction: the
    // destination it would have made is not made.
    EXPECT_EQ(fixtures::ListTree(dir / "a"), std::vector<std::string>{});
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
    EXPECT_EQ(fixtures::ListTree(dir / "b"), std::vector<std::string>{"dest"});
}

// --dereference stores what a linked folder holds, as tar -h does; a link
// that leads back into a folder being stored fails the run.
TEST(Names, DereferenceStoresTheContentsOfLinkedFolders) {
    TempFolder dir;
    mkdir((dir / "app").c_str(), 0755);
    mkdir((dir / "libsrc").c_str(), 0755);
    mkdir((dir / "libsrc/deep").c_str(), 0755);
    WriteFile(dir / "app/run.sh", "run");
    WriteFile(dir / "libsrc/a.so", "a");
    WriteFile(dir / "libsrc/deep/b.so", "b");
    ASSERT_EQ(symlink("../libsrc", (dir / "app/lib").c_str()), 0);
    RunResult r = RunVek("create -q --dereference " + Q(dir / "d.vek") + " " + Q(dir / "app"));
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> names = Names(dir / "d.vek");
    for (const char* name : {"app\\lib", "app\\lib\\a.so", "app\\lib\\deep", "app\\lib\\deep\\b.so"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // Without it the link is stored as a link.
    ASSERT_EQ(RunVek("create -q " + Q(dir / "l.vek") + " " + Q(dir / "app")).code, 0);
    EXPECT_EQ(Names(dir / "l.vek").size(), 3u);
    // Links that come round: to the folder itself, and to one above it.
    for (const char* target : {".", "../.."}) {
        SCOPED_TRACE(target);
        unlink((dir / "libsrc/deep/loop").c_str());
        ASSERT_EQ(symlink(target, (dir / "libsrc/deep/loop").c_str()), 0);
        r = RunVek("create -q --dereference " + Q(dir / "loop.vek") + " " + Q(dir / "app"));
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.err, "app/lib/deep/loop")) << r.err;
        EXPECT_FALSE(fixtures::Exists(dir / "loop.vek"));
    }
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
        EXPECT_TRUE(Has(r.err, "damaged") || Has(r.err, "Unexpected end of archive")) << keep << r.err;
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

// Characters that reorder or hide text (a right-to-left override that
// makes "invoice<U+202E>gpj.exe" read as "invoiceexe.jpg", zero-width
// characters, bidirectional marks) are shown escaped by list, test and extract,
// and by the module's --list.
TEST(Inspect, HiddenCharactersInNamesAreShownEscaped) {
    TempFolder dir;
    mkdir((dir / "app").c_str(), 0755);
    struct {
        std::string raw, shown;
    } names[] = {
        {"invoice\u202egpj.exe", "invoice\\u202egpj.exe"},
        {"zero\u200bwidth\ufeff.txt", "zero\\u200bwidth\\ufeff.txt"},
        {"isolate\u2067x\u2069.txt", "isolate\\u2067x\\u2069.txt"},
        {"mark\u200f\u061c.txt", "mark\\u200f\\u061c.txt"},
    };
    for (auto& n : names) WriteFile(dir / ("app/" + n.raw), "x");
    std::string module = ShippedModule();
    std::string archive = dir / "setup.run";
    ASSERT_EQ(RunVek("create -q " + (module.empty() ? "" : "--sfx=" + Q(module) + " ") + Q(archive) + " " +
                     Q(dir / "app"))
                  .code,
              0);
    struct {
        const char* what;
        RunResult r;
    } runs[] = {
        {"list", RunVek("list " + Q(archive))},
        {"test", RunVek("test " + Q(archive))},
        {"extract", RunVek("extract -C " + Q(dir / "out") + " " + Q(archive))},
    };
    for (auto& run : runs) {
        SCOPED_TRACE(run.what);
        EXPECT_EQ(run.r.code, 0) << run.r.err;
        std::string all = run.r.out + run.r.err;
        for (auto& n : names) {
            EXPECT_FALSE(Has(all, n.raw)) << all;
            EXPECT_TRUE(Has(all, n.shown)) << all;
        }
    }
    for (auto& n : names) EXPECT_TRUE(fixtures::Exists(dir / ("out/app/" + n.raw))) << n.shown;
    if (module.empty()) return;
    TempFolder io;
    std::string line = Q(archive) + " --list >" + Q(io / "out") + " 2>&1 </dev/null";
    int status = system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string listed = ReadFile(io / "out");
    for (auto& n : names) {
        EXPECT_FALSE(Has(listed, n.raw)) << listed;
        EXPECT_TRUE(Has(listed, n.shown)) << listed;
    }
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

// ---------------------------------------------------------------- the tool

// Runs a whole shell command line (pipes allowed), capturing both outputs.
RunResult RunShell(const std::string& command) {
    TempFolder io;
    std::string full = "(" + command + ") >'" + (io / "out") + "' 2>'" + (io / "err") + "'";
    int status = system(full.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(io / "out"), ReadFile(io / "err")};
}

// Terminal columns of UTF-8 text holding ASCII and 3-byte CJK characters.
int Columns(const std::string& text) {
    int columns = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x80) {
            ++columns;
        } else if (c >= 0xE3 && c <= 0xE9) {
            columns += 2;
            i += 2;
        }
    }
    return columns;
}

void SetTime(const std::string& path, time_t seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// Each command has its own help, reached as `vek help CMD` and `vek CMD
// --help`, within 80 columns; a usage error points to the command's help.
TEST(Cli, EachCommandHasItsOwnHelp) {
    struct Case {
        const char* args;
        const char* first;    // the help's first line starts so
        const char* notInIt;  // an option of another command
    } cases[] = {
        {"help", "Usage: vek COMMAND", "--exclude"},
        {"--help", "Usage: vek COMMAND", "--volume-size"},
        {"help create", "Usage: vek create", "--yes"},
        {"create --help", "Usage: vek create", "--verbose"},
        {"create -q x.vek --exclude '*.o' -h", "Usage: vek create", "--yes"},
        {"help extract", "Usage: vek extract", "--exclude"},
        {"x --help", "Usage: vek extract", "--volume-size"},
        {"help list", "Usage: vek list", "--password-file"},
        {"list -h", "Usage: vek list", "--exclude"},
        {"help test", "Usage: vek test", "--verbose"},
        {"test --help", "Usage: vek test", "--exclude"},
    };
    for (const Case& c : cases) {
        RunResult r = RunVek(c.args);
        EXPECT_EQ(r.code, 0) << c.args;
        EXPECT_EQ(r.out.compare(0, strlen(c.first), c.first), 0) << c.args << "\n" << r.out;
        EXPECT_FALSE(Has(r.out, c.notInIt)) << c.args << "\n" << r.out;
        size_t start = 0;
        for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, 80u) << c.args << ": " << r.out.substr(start, end - start);
    }
    RunResult r = RunVek("help nosuch");
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "nosuch")) << r.err;
    r = RunVek("create --nosuch x.vek y");
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "Try 'vek create --help'")) << r.err;
    // After "--" a name that reads "--help" is a name, not a request.
    r = RunVek("list -- --help");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
}

// The progress line is cut to the terminal: every line of it fits in
// columns - 1 (so that the cursor never wraps), keeps the end of a long
// name, and shows control characters of a name as '?'.
TEST(Cli, ProgressLineFitsTheTerminal) {
    const std::string longName = std::string(120, 'a') + "/the-end.txt";
    std::string cjk;
    for (int i = 0; i < 40; ++i) cjk += "\xE4\xB8\xAD";  // 中, two columns each
    struct Case {
        std::string name;
        int columns;
        const char* tail;  // the line ends so
    } cases[] = {
        {"short.txt", 80, "[3/10] short.txt"},
        {longName, 80, "aaa/the-end.txt"},
        {longName, 40, "/the-end.txt"},
        {longName, 24, "end.txt"},
        {cjk + "x", 40, "\xE4\xB8\xADx"},
        {cjk, 41, "\xE4\xB8\xAD"},
        {"bad\nname\x1b[2J.txt", 80, "bad?name?[2J.txt"},
        {longName, 14, "[3/10]"},
        {longName, 8, " 42%"},
        {longName, 3, " 4"},
    };
    for (const Case& c : cases) {
        std::string line = vek::ProgressLine(42, 2, 10, c.name, c.columns);
        EXPECT_LE(Columns(line), c.columns - 1) << c.columns << ": " << line;
        EXPECT_TRUE(line.size() >= strlen(c.tail) &&
                    line.compare(line.size() - strlen(c.tail), std::string::npos, c.tail) == 0)
            << c.columns << ": " << line;
        for (char ch : line) EXPECT_GE((unsigned char)ch, 0x20) << line;
        if (c.columns > 20) {
            EXPECT_EQ(line.compare(0, 4, " 42%"), 0) << line;
        }
    }
    EXPECT_EQ(vek::ProgressLine(42, 2, 10, longName, 1), "");
}

// On a 40-column terminal every update of the real tool stays within the
// line it replaces; without a terminal there is no progress unless asked.
TEST(Cli, ProgressOnANarrowTerminalAndWithoutOne) {
    TempFolder dir;
    std::string deep = dir / "a-folder-with-a-rather-long-name";
    mkdir(deep.c_str(), 0700);
    for (int i = 0; i < 12; ++i)
        WriteFile(deep + "/file-number-" + std::to_string(i) + "-with-a-long-name.bin",
                  fixtures::Noise(300000, uint32_t(i)));
    int master = -1;
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 40;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string out = dir / "x.vek";
        execl(VekBinary().c_str(), "vek", "create", "-m1", "-j1", out.c_str(), deep.c_str(), (char*)nullptr);
        _exit(127);
    }
    std::string screen;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) screen.append(buffer, size_t(n));
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    // The progress never starts a new line: only the summary ends one.
    size_t created = screen.find("Created ");
    ASSERT_NE(created, std::string::npos) << screen;
    std::string progress = screen.substr(0, created);
    EXPECT_EQ(progress.find('\n'), std::string::npos) << progress;
    int updates = 0;
    size_t start = 0;
    for (size_t end; start < progress.size(); start = end + 1) {
        end = progress.find('\r', start);
        if (end == std::string::npos) end = progress.size();
        std::string line = progress.substr(start, end - start);
        if (line.compare(0, 3, "\x1b[K") == 0) line.erase(0, 3);
        EXPECT_LE(line.size(), 39u) << line;
        if (Has(line, "% [")) ++updates;
    }
    EXPECT_GE(updates, 12) << progress;

    // Standard error to a file: no progress, unless --progress asks for it
    // (then whole lines).
    RunResult r = RunVek("create " + Q(dir / "y.vek") + " " + Q(deep));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    r = RunVek("create --progress " + Q(dir / "z.vek") + " " + Q(deep), "COLUMNS=40");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(Has(r.err, "[12/13] ...")) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    start = 0;
    for (size_t end; (end = r.err.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 39u) << r.err.substr(start, end - start);
}

// --exclude matches as tar's does: a shell pattern against the name or any
// tail after a '/', '*' crossing '/', a matching leading folder counting.
TEST(Create, ExcludeMatchesAsTarDoes) {
    struct Case {
        const char* pattern;
        const char* name;
        bool excluded;
    } cases[] = {
        {"*.o", "app/src/main.o", true},
        {"*.o", "app/src/main.c", false},
        {"main.o", "app/src/main.o", true},
        {"ain.o", "app/src/main.o", false},
        {"src", "app/src", true},
        {"src", "app/src/main.c", true},  // below a match
        {"src", "app/srcs/main.c", false},
        {"app/*/main.c", "app/src/deep/main.c", true},
        {"src/*.c", "/tmp/x/app/src/main.c", true},
        {".git", "app/.git/config", true},
        {"[mn]ain.c", "app/main.c", true},
        {"?ain.c", "app/src/xmain.c", false},
        {"/tmp/x", "/tmp/x/app", false},
        {"tmp/x", "/tmp/x/app", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vek::ExcludedName({c.pattern}, c.name), c.excluded) << c.pattern << " " << c.name;
    EXPECT_TRUE(vek::ExcludedName({"*.c", "*.o"}, "a/b.o"));
    EXPECT_FALSE(vek::ExcludedName({}, "a/b.o"));

    TempFolder dir;
    SmallTree(dir / "app");
    WriteFile(dir / "app/main.o", "object");
    mkdir((dir / "app/.git").c_str(), 0700);
    WriteFile(dir / "app/.git/config", "x");
    WriteFile(dir / "app/sub/deep.o", "object");
    ASSERT_EQ(RunVek("create -q " + Q(dir / "all.vek") + " " + Q(dir / "app")).code, 0);
    RunResult r = RunVek("create -q --exclude '*.o' --exclude=.git -C " + Q(dir.Path()) + " " +
                         Q(dir / "x.vek") + " app");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(RunVek("list -q " + Q(dir / "all.vek")).out,
              "app\napp/.git\napp/.git/config\napp/.hidden\napp/install.sh\napp/main.o\napp/sub\n"
              "app/sub/data.txt\napp/sub/deep.o\n");
    EXPECT_EQ(RunVek("list -q " + Q(dir / "x.vek")).out,
              "app\napp/.hidden\napp/install.sh\napp/sub\napp/sub/data.txt\n");
    EXPECT_EQ(RunVek("create --exclude " + Q(dir / "e.vek") + " " + Q(dir / "app")).code, 2);
}

// -T takes names from a file or standard input, one a line or ended by NUL
// bytes with --null, after the PATHs of the command line.
TEST(Create, NamesFromAFileOrStandardInput) {
    TempFolder dir;
    SmallTree(dir / "app");
    WriteFile(dir / "app/with space.txt", "s");
    WriteFile(dir / "names", "app/with space.txt\n\napp/sub\n");
    RunResult r =
        RunVek("create -q -C " + Q(dir.Path()) + " -T " + Q(dir / "names") + " " + Q(dir / "a.vek"));
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> names = Names(dir / "a.vek");
    EXPECT_TRUE(std::find(names.begin(), names.end(), "with space.txt") != names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), "sub") != names.end());

    r = RunShell("cd " + Q(dir.Path()) + " && printf 'app/with space.txt\\0app/sub\\0' | " + Q(VekBinary()) +
                 " create -q --null -T - b.vek app/install.sh");
    ASSERT_EQ(r.code, 0) << r.err;
    names = Names(dir / "b.vek");
    EXPECT_TRUE(std::find(names.begin(), names.end(), "install.sh") != names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), "with space.txt") != names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), "sub") != names.end());

    EXPECT_EQ(RunVek("create --null " + Q(dir / "c.vek") + " " + Q(dir / "app")).code, 2);
    r = RunVek("create -T " + Q(dir / "missing") + " " + Q(dir / "c.vek"));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "missing")) << r.err;
    WriteFile(dir / "empty", "\n");
    EXPECT_EQ(RunVek("create -T " + Q(dir / "empty") + " " + Q(dir / "c.vek")).code, 1);
    EXPECT_FALSE(fixtures::Exists(dir / "c.vek"));
}

// SOURCE_DATE_EPOCH clamps file times: later ones are stored as it, older
// ones as they are, so that a tree touched again gives the same bytes.
TEST(Create, SourceDateEpochClampsFileTimes) {
    TempFolder dir;
    SmallTree(dir / "app");
    const time_t old = 1000000000;    // 2001-09-09 01:46:40 UTC
    const time_t epoch = 1577836800;  // 2020-01-01 00:00:00 UTC
    for (const std::string& name : fixtures::ListTree(dir / "app"))
        SetTime(dir / ("app/" + name), time(nullptr));
    SetTime(dir / "app/install.sh", old);
    const std::string env = "TZ=UTC SOURCE_DATE_EPOCH=" + std::to_string(epoch);
    ASSERT_EQ(RunVek("create -q -j1 " + Q(dir / "a.vek") + " " + Q(dir / "app"), env).code, 0);
    RunResult r = RunVek("list " + Q(dir / "a.vek"), "TZ=UTC");
    EXPECT_TRUE(Has(r.out, "2001-09-09 01:46")) << r.out;
    size_t latest = 0;
    for (size_t at = r.out.find(" 20"); at != std::string::npos; at = r.out.find(" 20", at + 1))
        if (r.out.compare(at + 5, 1, "-") == 0)
            latest = std::max(latest, size_t(atoi(r.out.c_str() + at + 1)));
    EXPECT_EQ(latest, 2020u) << r.out;
    EXPECT_TRUE(Has(r.out, "2020-01-01 00:00")) << r.out;

    // Touched again a second later, and on two threads: the same bytes.
    for (const std::string& name : fixtures::ListTree(dir / "app"))
        if (name != "install.sh") SetTime(dir / ("app/" + name), time(nullptr) + 1);
    ASSERT_EQ(RunVek("create -q -j2 " + Q(dir / "b.vek") + " " + Q(dir / "app"), env).code, 0);
    EXPECT_TRUE(fixtures::ReadBytes(dir / "a.vek") == fixtures::ReadBytes(dir / "b.vek"));

    r = RunVek("create " + Q(dir / "c.vek") + " " + Q(dir / "app"), "SOURCE_DATE_EPOCH=yesterday");
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "SOURCE_DATE_EPOCH")) << r.err;
}

// `cmake --install` lays vek out as a Linux tool: only vek in bin/, the
// modules in lib/vek/ where vek finds them, the manual page and the
// completions in their places; the installed vek makes a self-extractor
// that runs.
TEST(Install, VekInBinTheModulesInLibVek) {
    TempFolder dir;
    std::string prefix = dir / "prefix";
    RunResult r = RunShell("cmake --install '" + std::string(VEK_BINARY_DIR) + "' --prefix " + Q(prefix));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::vector<std::string> files = fixtures::ListTree(prefix);
    for (const char* wanted : {"bin/vek", "lib/vek/vek-sfx", "share/man/man1/vek.1",
                               "share/bash-completion/completions/vek", "share/zsh/vendor-completions/_vek"})
        EXPECT_TRUE(std::find(files.begin(), files.end(), wanted) != files.end()) << wanted;
    for (const std::string& name : files)
        if (name.compare(0, 4, "bin/") == 0) {
            EXPECT_EQ(name, "bin/vek");
        }

    SmallTree(dir / "app");
    WriteFile(dir / "script.txt", "Path=./out\n");
    r = RunShell(Q(prefix + "/bin/vek") + " create -q --sfx --comment " + Q(dir / "script.txt") + " " +
                 Q(dir / "setup.run") + " " + Q(dir / "app"));
    ASSERT_EQ(r.code, 0) << r.err;
    r = RunShell("cd " + Q(dir.Path()) + " && ./setup.run -s");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(ReadFile(dir / "out/app/sub/data.txt"), "data");
    // A module that is not there is named with the places looked in.
    r = RunShell(Q(prefix + "/bin/vek") + " create --sfx=win32-admin " + Q(dir / "w.exe") + " " +
                 Q(dir / "app"));
    if (!fixtures::Exists(prefix + "/lib/vek/vek-sfx-admin.exe")) {
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.err, prefix + "/lib/vek")) << r.err;
    }

    // The bash completion offers the new options, and the manual page reads
    // without warnings.
    r = RunShell("bash -c 'source " + prefix +
                 "/share/bash-completion/completions/vek; "
                 "COMP_WORDS=(vek create --ex); COMP_CWORD=2; _vek; echo \"${COMPREPLY[*]}\"'");
    EXPECT_EQ(r.out, "--exclude\n") << r.err;
    if (system("command -v groff >/dev/null") == 0) {
        r = RunShell("groff -man -Tutf8 -ww -z " + Q(prefix + "/share/man/man1/vek.1"));
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
    }
}

// `cpack -G DEB` makes a package of the same layout under /usr that depends
// on the C and C++ libraries; unpacked into an empty root, its vek finds its
// module there and makes a self-extractor.
TEST(Install, DebianPackage) {
    if (system("command -v dpkg-deb >/dev/null") != 0) GTEST_SKIP() << "no dpkg-deb on this machine";
    TempFolder dir;
    RunResult r = RunShell("cd " + Q(dir.Path()) + " && cpack -G DEB --config '" +
                           std::string(VEK_BINARY_DIR) + "/CPackConfig.cmake' -B " + Q(dir / "pkg"));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    r = RunShell("ls " + Q(dir / "pkg") + "/*.deb");
    ASSERT_EQ(r.code, 0) << r.err;
    std::string deb = r.out.substr(0, r.out.find('\n'));
    r = RunShell("dpkg-deb -f " + Q(deb) + " Package Depends");
    EXPECT_TRUE(Has(r.out, "Package: vek")) << r.out;
    EXPECT_TRUE(Has(r.out, "libc6")) << r.out;
    EXPECT_TRUE(Has(r.out, "libstdc++6")) << r.out;
    r = RunShell("dpkg-deb -c " + Q(deb));
    for (const char* wanted :
         {"./usr/bin/vek", "./usr/lib/vek/vek-sfx", "./usr/share/man/man1/vek.1",
          "./usr/share/bash-completion/completions/vek", "./usr/share/zsh/vendor-completions/_vek"})
        EXPECT_TRUE(Has(r.out, std::string(wanted) + "\n")) << wanted << "\n" << r.out;
    EXPECT_FALSE(Has(r.out, "./usr/bin/vek-sfx")) << r.out;

    std::string root = dir / "root";
    ASSERT_EQ(RunShell("dpkg-deb -x " + Q(deb) + " " + Q(root)).code, 0);
    SmallTree(dir / "app");
    r = RunShell(Q(root + "/usr/bin/vek") + " create -q --sfx " + Q(dir / "setup.run") + " " +
                 Q(dir / "app"));
    ASSERT_EQ(r.code, 0) << r.err;
    r = RunShell(Q(root + "/usr/bin/vek") + " test -q " + Q(dir / "setup.run"));
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(fixtures::ReadBytes(dir / "setup.run").size() >
                  fixtures::ReadBytes(root + "/usr/lib/vek/vek-sfx").size(),
              true);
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
