// Faults from outside the archive and hostile archives: a full disk, a
// destination that cannot be written, a read error in the middle of an entry,
// missing and damaged volumes, a cancel at every stage, symbolic links where
// outputs go, names with control characters or leading out of the
// destination, sizes near 4 GiB, and ten thousand entries.  Each run is the
// module's own (start dialog, script, driver) in a child process; the checks
// are the exit code, the files left and nothing written elsewhere.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "extract/extract.h"
#include "lib/archive/create.h"
#include "shell/shell.h"
#include "support/fixtures.h"
#include "support/module_under_test.h"
#include "support/reliability_support.h"
#include "support/scripted_ui.h"

namespace {

using fixtures::MemoryFile;
using fixtures::Noise;
using fixtures::TempFolder;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A sandbox: the archive beside an empty destination "out".
struct Sandbox {
    TempFolder root;
    std::string dest = root / "out";
    std::string archive = root / "set.vek";
    Sandbox() { mkdir(dest.c_str(), 0755); }
    rel::Outcome Run(const std::function<void()>& setup = nullptr, int seconds = 60) {
        return rel::RunModule(archive, dest, setup, seconds);
    }
    // Everything beside the destination, which must not change.
    rel::Tree Beside() const {
        rel::Tree t = rel::Snapshot(root.Path());
        for (auto it = t.begin(); it != t.end();)
            it = it->first == "out" || it->first.rfind("out/", 0) == 0 ? t.erase(it) : std::next(it);
        return t;
    }
};

std::string Content(const vek::InputEntry& e) { return std::string(e.data.begin(), e.data.end()); }

// ------------------------------------------------------------ the disk

TEST(Faults, FullDiskStopsWithAWriteErrorAndLeavesNoPartialFile) {
    struct Case {
        const char* name;
        int level;
    };
    for (Case c : {Case{"stored", 0}, Case{"compressed", 3}}) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        vek::InputEntry small = MemoryFile("small.txt", Noise(1000, 1));
        vek::InputEntry big = MemoryFile("big.txt", Noise(300000, 2));
        vek::Options options;
        options.level = c.level;
        fixtures::MakeArchive(box.archive, {small, big}, options);
        rel::Tree before = box.Beside();

        rel::Outcome o = box.Run([] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {65536, 65536};
            setrlimit(RLIMIT_FSIZE, &lim);
        });
        EXPECT_TRUE(o.Exited && o.Code == ExitFatal) << o.Text();
        EXPECT_TRUE(Contains(o.Output, "! Write error. Probably the disk is full")) << o.Output;
        // One transaction: nothing of the run is put in place.
        rel::Tree out = rel::Snapshot(box.dest);
        EXPECT_TRUE(out.empty()) << rel::Describe(out);
        EXPECT_EQ(box.Beside(), before);
    }
}

TEST(Faults, DestinationThatCannotBeWrittenIsReportedAndLeftAlone) {
    Sandbox box;
    fixtures::MakeArchive(
        box.archive,
        {fixtures::MemoryFolder("docs"), MemoryFile("docs\\a.txt", "alpha"), MemoryFile("b.txt", "beta")},
        vek::Options());
    // A file stands where the folder should be made.
    fixtures::WriteFile(box.dest + "/docs", std::string("in the way"));
    rel::Outcome o = box.Run();
    EXPECT_TRUE(o.Exited && o.Code == ExitErrors) << o.Text() << "\n" << o.Output;
    EXPECT_TRUE(Contains(o.Output, "! Cannot create docs/a.txt")) << o.Output;
    EXPECT_EQ(rel::Snapshot(box.dest), (rel::Tree{{"docs", "in the way"}}));

    if (geteuid() != 0) {  // permissions do not hold back the superuser
        Sandbox ro;
        fixtures::MakeArchive(ro.archive, {MemoryFile("a.txt", "alpha")}, vek::Options());
        chmod(ro.dest.c_str(), 0555);
        rel::Outcome r = ro.Run();
        chmod(ro.dest.c_str(), 0755);
        EXPECT_TRUE(r.Exited && r.Code == ExitErrors) << r.Text();
        EXPECT_TRUE(rel::Snapshot(ro.dest).empty());
    }
}

// ------------------------------------------------------------ reading

TEST(Faults, ReadErrorInTheMiddleOfAnEntryFailsItAndRemovesTheOutput) {
    // Enough data that the decoder reads input between pieces of output.
    struct Case {
        const char* name;
        int level;
        size_t size;
    };
    for (Case c : {Case{"stored", 0, 400000}, Case{"compressed", 3, 3000000}}) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        vek::Options options;
        options.level = c.level;
        fixtures::MakeArchive(box.archive, {MemoryFile("big.txt", Noise(c.size, 3))}, options);
        rel::Outcome o = box.Run([] {
            // A few pieces into the entry the archive's descriptor starts to
            // fail every read.
            scripted::AtPump(4, [] {
                int bad = open("/dev/null", O_WRONLY);
                dup2(bad, (int)RunningExtraction()->Slots.ArchiveRef - 1);
                close(bad);
            });
        });
        EXPECT_TRUE(o.Exited && (o.Code == ExitErrors || o.Code == ExitFatal)) << o.Text();
        EXPECT_TRUE(Contains(o.Output, "! ")) << o.Output;
        EXPECT_TRUE(rel::Snapshot(box.dest).empty()) << rel::Describe(rel::Snapshot(box.dest));
    }
}

TEST(Faults, ArchiveCutOrBrokenInsideItsBlockChainIsAnError) {
    fixtures::Bytes whole = fixtures::ArchiveBuilder()
                                .Add(fixtures::StoredFile("a.txt", "alpha"))
                                .Add(fixtures::StoredFile("b.txt", "beta"))
                                .Build();
    std::vector<size_t> starts = rel::BlockStarts(whole);
    ASSERT_EQ(starts.size(), 3u);
    struct Case {
        std::string name;
        fixtures::Bytes bytes;
        std::string says;
    };
    std::vector<Case> cases;
    for (size_t cut : {starts[1] + 1, starts[1] + 5, starts[1] + 20}) {
        cases.push_back({"cut at " + std::to_string(cut), fixtures::Bytes(whole.begin(), whole.begin() + cut),
                         "! Unexpected end of archive"});
    }
    fixtures::Bytes shortHead = whole;
    shortHead[starts[1] + 5] = 3;  // HeadLength below 7
    shortHead[starts[1] + 6] = 0;
    cases.push_back({"head length 3", shortHead, "! The archive either in unknown format or damaged"});
    fixtures::Bytes backwards = whole;
    backwards[starts[1] + 10] = 0xFF;  // PackedLength wraps the position back
    cases.push_back({"block that goes back", backwards, "! The archive either in unknown format or damaged"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        fixtures::WriteFile(box.archive, c.bytes);
        rel::Outcome o = box.Run();
        EXPECT_TRUE(o.Exited && o.Code == ExitErrors) << o.Text();
        EXPECT_TRUE(Contains(o.Output, c.says)) << o.Output;
        // Entries before the damage were extracted, and nothing of them is
        // put in place: the run is one transaction.
        EXPECT_TRUE(Contains(o.Output, "Extracting a.txt")) << o.Output;
        EXPECT_TRUE(rel::Snapshot(box.dest).empty());
    }
}

// The 16-bit header check can miss damage to the name length, since it then
// also covers the bytes after the header; a name running past its header is
// reported all the same.
TEST(Faults, NameRunningPastItsHeaderIsReported) {
    fixtures::Bytes bytes = fixtures::ArchiveBuilder().Add(fixtures::StoredFile("a.txt", "alpha")).Build();
    std::vector<size_t> starts = rel::BlockStarts(bytes);
    bytes[starts[0] + 26] = 9;  // NameLength 9 in a header that holds 5
    uint32_t check = fixtures::Crc32(bytes.data() + starts[0] + 2, bytes.size() - starts[0] - 2) & 0xFFFF;
    bytes[starts[0]] = (uint8_t)check;  // a check that agrees with the damage
    bytes[starts[0] + 1] = (uint8_t)(check >> 8);
    Sandbox box;
    fixtures::WriteFile(box.archive, bytes);
    rel::Outcome o = box.Run();
    EXPECT_TRUE(o.Exited && o.Code == ExitErrors) << o.Text();
    EXPECT_TRUE(Contains(o.Output, "header broken")) << o.Output;
}

TEST(Faults, MissingOrDamagedVolumeFailsTheSplitFile) {
    vek::InputEntry first = MemoryFile("first.txt", Noise(100, 4));
    vek::InputEntry split = MemoryFile("split.txt", Noise(3000, 5));
    vek::Options options;
    options.level = 0;
    options.volumeSize = 1200;
    struct Case {
        const char* name;
        void (*spoil)(const std::string& root);
        const char* message;
    };
    const Case cases[] = {
        {"missing", [](const std::string& root) { unlink((root + "/set.v00").c_str()); },
         "! The required volume is absent"},
        {"damaged",
         [](const std::string& root) {
             fixtures::Bytes v = fixtures::ReadBytes(root + "/set.v00");
             v[v.size() / 2] ^= 0x20;
             fixtures::WriteFile(root + "/set.v00", v);
         },
         "CRC failed"},
        {"not an archive",
         [](const std::string& root) { fixtures::WriteFile(root + "/set.v00", std::string(2000, 'x')); },
         "! "},
        {"cut after its main header",
         [](const std::string& root) {
             fixtures::Bytes v = fixtures::ReadBytes(root + "/set.v00");
             v.resize(20);
             fixtures::WriteFile(root + "/set.v00", v);
         },
         "! The archive either in unknown format or damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        fixtures::MakeArchive(box.archive, {first, split}, options);
        ASSERT_TRUE(fixtures::Exists(box.root / "set.v01"));
        c.spoil(box.root.Path());
        rel::Outcome o = box.Run();
        EXPECT_TRUE(o.Exited && o.Code != 0) << o.Text();
        EXPECT_TRUE(Contains(o.Output, c.message)) << o.Output;
        rel::Tree out = rel::Snapshot(box.dest);
        EXPECT_TRUE(out.empty()) << rel::Describe(out);
    }
}

// Every volume but the last ends inside an entry that continues: the module
// follows volumes only from such an entry, so a set whose volume ended
// between two entries lost the entries after it.
TEST(Faults, SplitSetsReachEveryEntry) {
    std::vector<vek::InputEntry> entries = {MemoryFile("one.txt", Noise(700, 6)),
                                            MemoryFile("two.txt", Noise(700, 7)), MemoryFile("empty.txt", ""),
                                            MemoryFile("three.txt", Noise(50, 8))};
    for (bool solid : {false, true}) {
        for (uint64_t size : {300, 420, 1000}) {
            SCOPED_TRACE(std::string(solid ? "solid, " : "") + "volumes of " + std::to_string(size));
            Sandbox box;
            vek::Options options;
            options.solid = solid;
            options.volumeSize = size;
            fixtures::MakeArchive(box.archive, entries, options);
            rel::Outcome o = box.Run();
            EXPECT_TRUE(o.Exited && o.Code == 0) << o.Text() << "\n" << o.Output;
            rel::Tree want;
            for (const vek::InputEntry& e : entries) want[e.storedName] = Content(e);
            EXPECT_EQ(rel::Snapshot(box.dest), want);
        }
    }
}

// ------------------------------------------------------------ cancelling

TEST(Faults, CancelBeforeExtractLeavesNothing) {
    Sandbox box;
    fixtures::MakeArchive(box.archive, {MemoryFile("a.txt", "alpha")}, vek::Options());
    rel::Outcome o = box.Run([] {
        SilentStart = 0;
        scripted::QueueDialog(DialogStart, IdCancel);
    });
    EXPECT_TRUE(o.Exited && o.Code == ExitCancelled) << o.Text();
    EXPECT_TRUE(rel::Snapshot(box.dest).empty());
}

// Cancel pressed at every pump of a run of several entries: each run ends as
// a cancel (or as a success when the press came after the last entry), and
// the files left are whole.
TEST(Faults, CancelAtEveryPumpLeavesOnlyWholeFiles) {
    std::vector<vek::InputEntry> entries = {MemoryFile("a.txt", Noise(70000, 6)), fixtures::MemoryFolder("d"),
                                            MemoryFile("d\\b.txt", Noise(150000, 7)),
                                            MemoryFile("c.txt", "")};
    for (bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "not solid");
        Sandbox box;
        vek::Options options;
        options.solid = solid;
        fixtures::MakeArchive(box.archive, entries, options);
        int finished = 0;
        for (int pump = 1; pump <= 400 && !finished; ++pump) {
            SCOPED_TRACE("cancel at pump " + std::to_string(pump));
            support::RemoveTree(box.dest);
            mkdir(box.dest.c_str(), 0755);
            rel::Outcome o = box.Run([pump] { scripted::PressAfterPumps(DialogStart, IdCancel, pump); });
            ASSERT_TRUE(o.Exited) << o.Text();
            ASSERT_TRUE(o.Code == ExitCancelled || o.Code == ExitSuccess) << o.Text() << "\n" << o.Output;
            if (o.Code == ExitSuccess) finished = pump;
            for (const auto& kv : rel::Snapshot(box.dest)) {
                if (kv.second == "<dir>") continue;
                bool whole = false;
                for (const vek::InputEntry& e : entries)
                    if (e.storedName == kv.first || (kv.first == "d/b.txt" && e.storedName == "d\\b.txt"))
                        whole = Content(e) == kv.second;
                EXPECT_TRUE(whole) << kv.first << " is not whole";
            }
        }
        EXPECT_GT(finished, 3) << "the run never finished, or finished before any cancel";
    }
}

TEST(Faults, CancelInAQuestionEndsTheRunAndKeepsWhatWasThere) {
    struct Case {
        const char* name;
        const char* password;
        const char* dialog;
        int command;
    };
    const Case cases[] = {
        {"replace: Cancel", "", DialogReplace, IdReplaceCancel},
        {"password: Cancel", "pw", DialogPassword, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        vek::Options options;
        options.password = c.password;
        fixtures::MakeArchive(box.archive, {MemoryFile("a.txt", "new"), MemoryFile("b.txt", "beta")},
                              options);
        fixtures::WriteFile(box.dest + "/a.txt", std::string("old"));
        const char* dialog = c.dialog;
        int command = c.command;
        rel::Outcome o = box.Run([dialog, command] { scripted::QueueDialog(dialog, command); });
        EXPECT_TRUE(o.Exited && o.Code == ExitCancelled) << o.Text() << "\n" << o.Output;
        EXPECT_EQ(rel::Snapshot(box.dest), (rel::Tree{{"a.txt", "old"}}));
    }
}

// ------------------------------------------------------------ hostile names

TEST(Faults, SymbolicLinksWhereOutputsGoAreNeverFollowed) {
    Sandbox box;
    TempFolder outside;
    fixtures::WriteFile(outside / "victim", std::string("untouched"));
    mkdir((outside / "dir").c_str(), 0755);
    fixtures::MakeArchive(
        box.archive,
        {MemoryFile("a.txt", "from the archive"), MemoryFile("sub\\b.txt", "into a linked folder")},
        vek::Options());
    ASSERT_EQ(symlink((outside / "victim").c_str(), (box.dest + "/a.txt").c_str()), 0);
    ASSERT_EQ(symlink((outside / "dir").c_str(), (box.dest + "/sub").c_str()), 0);
    rel::Outcome o = box.Run([] { scripted::QueueDialog(DialogReplace, IdReplaceYes); });  // Yes: replace
    EXPECT_TRUE(o.Exited) << o.Text();
    EXPECT_EQ(rel::Snapshot(outside.Path()), (rel::Tree{{"victim", "untouched"}, {"dir", "<dir>"}}));
    // The entry under the linked folder is refused, so nothing is put in
    // place: the link to the victim stays a link, and the victim as it was.
    rel::Tree out = rel::Snapshot(box.dest);
    EXPECT_EQ(out["a.txt"].rfind("<link>", 0), 0u) << rel::Describe(out);
    EXPECT_EQ(o.Code, ExitErrors) << "the entry under the linked folder is refused";
}

TEST(Faults, NamesLeadingOutOfTheDestinationAreRefused) {
    const char* names[] = {"..\\..\\evil.txt",   "a\\..\\..\\evil.txt",  "..\\..\\..\\tmp\\evil.txt",
                           "C:..\\..\\evil.txt", "ok\\..\\..\\evil.txt", "\\\\..\\evil.txt",
                           "../../evil.txt"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Sandbox box;
        fixtures::ArchiveBuilder()
            .Add(fixtures::StoredFile(name, "evil"))
            .Add(fixtures::FolderEntry("..\\..\\evildir"))
            .Add(fixtures::StoredFile("fine.txt", "fine"))
            .WriteTo(box.archive);
        rel::Tree before = box.Beside();
        rel::Outcome o = box.Run();
        EXPECT_TRUE(o.Exited && o.Code == ExitErrors) << o.Text() << "\n" << o.Output;
        EXPECT_TRUE(Contains(o.Output, "! Cannot create")) << o.Output;
        EXPECT_EQ(box.Beside(), before);
        EXPECT_TRUE(rel::Snapshot(box.dest).empty());
        for (const auto& kv : rel::Snapshot(box.dest)) EXPECT_EQ(kv.first.find(".."), std::string::npos);
    }
}

TEST(Faults, NamesWithControlCharactersAreMadeAsStored) {
    Sandbox box;
    std::string names[] = {std::string("esc\x1b[31mred.txt"), std::string("tab\there.txt"),
                           std::string("bell\x07.txt")};
    std::vector<vek::InputEntry> entries;
    for (const std::string& n : names) entries.push_back(MemoryFile(n, n));
    fixtures::MakeArchive(box.archive, entries, vek::Options());
    rel::Outcome o = box.Run();
    EXPECT_TRUE(o.Exited && o.Code == 0) << o.Text();
    rel::Tree out = rel::Snapshot(box.dest);
    for (const std::string& n : names) EXPECT_EQ(out[n], n);
}

// ------------------------------------------------------------ sizes

// A size of 2 GiB or more is outside what the module decodes; a smaller
// but false size of a compressed entry ends with its packed data, never
// spinning gigabytes out of nothing.
TEST(Faults, EntriesAnnouncingSizesNear4GiBFailWithoutAHugeFile) {
    struct Case {
        uint32_t size;
        uint8_t method;
    };
    const Case cases[] = {{0x7FFFFFFFu, '3'}, {0x40000000u, '3'}, {0x80000000u, '0'},
                          {0x80000000u, '3'}, {0xFFFFFFF0u, '0'}, {0xFFFFFFFFu, '3'}};
    for (Case c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " method " + std::string(1, (char)c.method));
        Sandbox box;
        fixtures::RawEntry e = fixtures::StoredFile("huge.bin", Noise(5000, 8));
        e.OriginalLength = c.size;
        e.Method = c.method;
        fixtures::ArchiveBuilder()
            .Add(e)
            .Add(fixtures::StoredFile("after.txt", "after"))
            .WriteTo(box.archive);
        rel::Outcome o = box.Run(nullptr, 120);
        EXPECT_TRUE(o.Exited && o.Code == ExitErrors) << o.Text() << "\n" << o.Output;
        EXPECT_TRUE(Contains(o.Output, "! CRC failed in huge.bin")) << o.Output;
        EXPECT_TRUE(Contains(o.Output, "Extracting after.txt")) << o.Output;
        EXPECT_TRUE(rel::Snapshot(box.dest).empty());
    }
}

TEST(Faults, TenThousandSmallEntries) {
    Sandbox box;
    std::vector<vek::InputEntry> entries;
    for (int f = 0; f < 100; ++f) entries.push_back(fixtures::MemoryFolder("f" + std::to_string(f)));
    for (int i = 0; i < 10000; ++i) {
        std::string name = "f" + std::to_string(i % 100) + "\\e" + std::to_string(i) + ".txt";
        entries.push_back(MemoryFile(name, "entry " + std::to_string(i)));
    }
    vek::Options stored;
    stored.level = 0;
    fixtures::MakeArchive(box.archive, entries, stored);
    rel::Outcome o = box.Run(nullptr, 300);
    ASSERT_TRUE(o.Exited && o.Code == 0) << o.Text();
    rel::Tree out = rel::Snapshot(box.dest);
    EXPECT_EQ(out.size(), 10100u);
    for (int i = 0; i < 10000; i += 1) {
        std::string name = "f" + std::to_string(i % 100) + "/e" + std::to_string(i) + ".txt";
        ASSERT_EQ(out[name], "entry " + std::to_string(i)) << name;
    }
}

}  // namespace

// ------------------------------------------------------------ the real program
// These run the module as shipped (a release build; beside a sanitizer build,
// vek-sfx-shipped), which is small enough to carry an archive.

namespace {

std::string ShippedModule() {
    std::string module = modtest::ModuleUnderTest(VEK_MODULE_BINARY);
    struct stat st;
    if (stat(module.c_str(), &st) != 0) return std::string();
    return st.st_size <= 120 * 1024 ? module : std::string();
}

std::string MakeSelfExtractor(const std::string& module, const std::string& path,
                              const fixtures::Bytes& archive) {
    fixtures::Bytes all = fixtures::ReadBytes(module);
    all.insert(all.end(), archive.begin(), archive.end());
    fixtures::WriteFile(path, all);
    chmod(path.c_str(), 0755);
    return path;
}

// The file `watched` names: itself, or, for a name that ends in '/', the
// first file a run stages in that folder (an extraction into a folder that
// exists writes its files under staged names first); empty when none is there.
std::string WatchedFile(const std::string& watched) {
    if (watched.empty() || watched.back() != '/') return access(watched.c_str(), F_OK) == 0 ? watched : "";
    for (const std::string& name : fixtures::ListTree(watched))
        if (name.find(".vek~") != std::string::npos && !fixtures::IsFolder(watched + name)) return watched + name;
    return "";
}

// Runs `sfx -s` in `folder` and stops it the moment `watched` appears.  When
// that file is still shorter than `fullSize` there, the stopped program gets
// SIGINT (Ctrl+C) and is continued, so the interrupt lands in the middle of
// the entry whatever the machine's speed.
struct InterruptedRun {
    bool midEntry = false;
    rel::Outcome outcome;
};

InterruptedRun InterruptMidEntry(const std::string& sfx, const std::string& folder,
                                 const std::string& watched, off_t fullSize, const std::string& logPath) {
    InterruptedRun run;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(folder.c_str()) != 0) _exit(127);
        // Slower than the watcher on a busy machine, so that it is caught
        // early in the entry.
        if (nice(10) == -1) _exit(127);
        execl(sfx.c_str(), sfx.c_str(), "-s", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    bool done = false, caught = false;
    for (int waited = 0; !done && waited < 60000000; waited += 100) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            done = true;
        } else if (!caught && !WatchedFile(watched).empty()) {
            caught = true;
            kill(pid, SIGSTOP);
            if (waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
                struct stat st;
                run.midEntry = stat(WatchedFile(watched).c_str(), &st) == 0 && st.st_size < fullSize;
                if (run.midEntry) kill(pid, SIGINT);
                kill(pid, SIGCONT);
            } else {
                done = true;
            }
        } else {
            usleep(100);
        }
    }
    if (!done) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.outcome.TimedOut = true;
        return run;
    }
    run.outcome.Exited = WIFEXITED(status);
    run.outcome.Code = run.outcome.Exited ? WEXITSTATUS(status) : -1;
    run.outcome.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    fixtures::Bytes log = fixtures::ReadBytes(logPath);
    run.outcome.Output.assign(log.begin(), log.end());
    return run;
}

TEST(RealModule, InterruptDuringALongEntryLeavesNoPartialFile) {
    std::string module = ShippedModule();
    ASSERT_FALSE(module.empty()) << "no module small enough to carry an archive at " << VEK_MODULE_BINARY;
    Sandbox box;
    const size_t size = 32 << 20;
    fixtures::Bytes archive =
        fixtures::ArchiveBuilder().Add(fixtures::StoredFile("big.txt", Noise(size, 9))).Build();
    std::string sfx = MakeSelfExtractor(module, box.root / "setup.run", archive);
    // A run that finished the entry before it was caught proves nothing:
    // it is tried again.
    InterruptedRun run;
    for (int attempt = 0; attempt < 3 && !run.midEntry; ++attempt) {
        run = InterruptMidEntry(sfx, box.dest, box.dest + "/", off_t(size), box.root / "run.log");
    }
    ASSERT_TRUE(run.midEntry) << "big.txt was complete before the interrupt could be sent; "
                              << run.outcome.Text();
    EXPECT_TRUE(run.outcome.Exited && run.outcome.Code == ExitCancelled)
        << "Ctrl+C in the middle of an entry did not cancel: " << run.outcome.Text() << "\n"
        << run.outcome.Output;
    rel::Tree left = rel::Snapshot(box.dest);
    EXPECT_TRUE(left.empty()) << "a cancelled entry was left behind: " << rel::Describe(left);
}

// A private entry is never open to another user, not even while it is
// written: a process of uid 65534 looks for it from before the run starts,
// notes the mode it has when it first appears and tries to open it for
// reading until the run ends.
TEST(RealModule, PrivateFileIsNeverOpenToOtherUsersWhileItIsWritten) {
    std::string module = ShippedModule();
    ASSERT_FALSE(module.empty()) << "no module small enough to carry an archive at " << VEK_MODULE_BINARY;
    if (geteuid() != 0) GTEST_SKIP() << "only root can start a process of another user";
    Sandbox box;
    // Others may look into the sandbox, as into any shared folder.
    ASSERT_EQ(chmod(box.root.Path().c_str(), 0755), 0);
    for (std::string up = box.root.Path(); up.size() > 1; up = up.substr(0, up.rfind('/'))) {
        struct stat st;
        if (stat(up.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH))
            GTEST_SKIP() << up << " is closed to others";
    }
    fixtures::RawEntry secret = fixtures::StoredFile("secret.bin", Noise(8 << 20, 5));
    secret.SourceSystem = 3;
    secret.Attributes = 0100600;
    std::string sfx =
        MakeSelfExtractor(module, box.root / "setup.run", fixtures::ArchiveBuilder().Add(secret).Build());
    const std::string watched = box.dest + "/secret.bin";
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    fflush(nullptr);
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        close(report[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        // The file is written under a staged name first: any file that
        // appears in the destination is the one.
        std::string seen;
        for (;;) {
            struct stat st;
            if (seen.empty()) {
                for (const std::string& name : fixtures::ListTree(box.dest)) {
                    std::string path = box.dest + "/" + name;
                    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                    seen = path;
                    unsigned mode = st.st_mode & 07777;
                    if (write(report[1], &mode, sizeof mode) != sizeof mode) _exit(2);
                    break;
                }
            }
            int fd = seen.empty() ? -1 : open(seen.c_str(), O_RDONLY);
            if (fd >= 0) {
                unsigned opened = 0xFFFFFFFFu;
                if (write(report[1], &opened, sizeof opened) != sizeof opened) _exit(2);
                _exit(1);
            }
        }
    }
    close(report[1]);
    rel::ProgramRun run;
    run.Args = {sfx, "-s"};
    run.Folder = box.dest;
    rel::Outcome o = rel::RunProgram(run);
    usleep(100000);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    unsigned got[2] = {0, 0};
    ssize_t n = read(report[0], got, sizeof got);
    close(report[0]);
    EXPECT_TRUE(o.Exited && o.Code == ExitSuccess) << o.Text() << "\n" << o.Output;
    ASSERT_GE(n, (ssize_t)sizeof(unsigned)) << "the other user never saw the file";
    EXPECT_EQ(got[0], 0600u) << std::oct << "mode when it appeared: " << got[0];
    EXPECT_NE(n, (ssize_t)sizeof got) << "another user opened the private file while it was written";
    EXPECT_EQ(fixtures::Mode(watched), 0600u);
}

TEST(RealModule, ControlCharactersInNamesNeverReachTheTerminalRaw) {
    std::string module = ShippedModule();
    ASSERT_FALSE(module.empty()) << "no module small enough to carry an archive at " << VEK_MODULE_BINARY;
    Sandbox box;
    fixtures::RawEntry bad = fixtures::StoredFile("esc\x1b[2Jcleared\x07.txt", "data");
    bad.ContentCrc = 1;  // fails, so that the log is shown
    fixtures::Bytes archive = fixtures::ArchiveBuilder().Add(bad).Build();
    std::string sfx = MakeSelfExtractor(module, box.root / "setup.run", archive);
    rel::ProgramRun run;
    run.Args = {sfx, "-s"};
    run.Folder = box.dest;
    rel::Outcome o = rel::RunProgram(run);
    EXPECT_TRUE(o.Exited && o.Code == ExitErrors) << o.Text() << "\n" << o.Output;
    EXPECT_TRUE(Contains(o.Output, "CRC failed")) << o.Output;
    EXPECT_EQ(o.Output.find('\x1b'), std::string::npos) << o.Output;
    EXPECT_EQ(o.Output.find('\x07'), std::string::npos) << o.Output;
}

// ------------------------------------------------------------ hostile surroundings
// Installers run by the module as shipped, as a user starts them, in
// surroundings set against them: squatted or unusable temporary folders,
// destinations that cannot be made, links, hard links, FIFOs and read-only
// files where outputs go, names that grow past the limit, volume sets that
// come round and short stored data.  The files outside (a folder "outside"
// with a file in it) are compared by content before and after every run, and
// no temporary folder of the run may stay behind.

// A sandbox: "tmp" is the temporary path, "start" the folder the installer is
// started in, "outside" holds what no run may touch.
struct Surroundings {
    TempFolder root;
    std::string tmp = root / "tmp";
    std::string start = root / "start";
    std::string outside = root / "outside";
    std::string sfx = root / "setup.run";
    std::string tmpdir = tmp;  // TMPDIR of the run
    Surroundings() {
        for (const std::string& folder : {tmp, start, outside}) mkdir(folder.c_str(), 0755);
        fixtures::WriteFile(outside + "/keep.txt", std::string("outside data"));
    }
};

fixtures::RawEntry Program(const std::string& name, const std::string& text) {
    fixtures::RawEntry entry = fixtures::StoredFile(name, text);
    entry.SourceSystem = 3;
    entry.Attributes = 0100755;
    return entry;
}

void WriteProgram(const std::string& path, const std::string& text) {
    fixtures::WriteFile(path, text);
    chmod(path.c_str(), 0755);
}

// The installer's own Setup program, and one that nobody asked for (in a
// squatted folder, or in the folder the user started in): it leaves its mark
// outside.
const char OwnSetup[] = "#!/bin/sh\necho \"setup ran in $PWD\"\n";
std::string StrangerSetup(const Surroundings& s) { return "#!/bin/sh\necho pwned > '" + s.outside + "/pwned'\n"; }

std::string MakeInstaller(const Surroundings& s, const std::string& comment,
                          const std::vector<fixtures::RawEntry>& entries, const std::string& path = "") {
    fixtures::ArchiveBuilder builder;
    if (!comment.empty()) builder.Comment(comment);
    for (const fixtures::RawEntry& e : entries) builder.Add(e);
    return MakeSelfExtractor(ShippedModule(), path.empty() ? s.sfx : path, builder.Build());
}

std::vector<std::string> TempFolders(const std::string& tmp) {
    std::vector<std::string> found;
    for (const std::string& name : fixtures::ListTree(tmp))
        if (name.rfind("VekSFX", 0) == 0 && name.find('/') == std::string::npos) found.push_back(name);
    return found;
}

// A volume set whose every next name is present: the installer "set.exe"
// begins an entry that every further volume (all names from set.v00 to the
// last one, then "set." and "set.vek", as the names come round) continues.
// `fifo`: the first further volume is a FIFO instead.
void VolumeSet(Surroundings& s, bool fifo) {
    fixtures::RawEntry first = fixtures::StoredFile("split.bin", "ab");
    first.Flags = FileToNext;
    s.sfx = MakeInstaller(s, "", {first}, s.start + "/set.exe");
    if (fifo) {
        ASSERT_EQ(mkfifo((s.start + "/set.v00").c_str(), 0644), 0);
        return;
    }
    fixtures::RawEntry part = fixtures::StoredFile("split.bin", "cd");
    part.Flags = FileFromPrevious | FileToNext;
    fixtures::ArchiveBuilder().MainFlags(MainVolume).Add(part).WriteTo(s.root / "part.vek");
    std::vector<std::string> names = {"set.", "set.vek"};
    for (int letter = 'v'; letter <= 0xFF; ++letter)
        for (int n = 0; n < 100; ++n)
            names.push_back(std::string("set.") + char(letter) + char('0' + n / 10) + char('0' + n % 10));
    for (const std::string& name : names)
        ASSERT_EQ(symlink((s.root / "part.vek").c_str(), (s.start + "/" + name).c_str()), 0) << name;
}

TEST(RealModule, HostileSurroundingsNeverReachOutside) {
    ASSERT_FALSE(ShippedModule().empty()) << "no module small enough to carry an archive at " << VEK_MODULE_BINARY;
    // Each '\x82' becomes two bytes of UTF-8: the names below grow past the
    // limit, while every part of them stays short enough for the system.
    const std::string grown = std::string(100, '\x82') + "\\" + std::string(30, '\x82');
    struct Case {
        const char* Name;
        std::function<void(Surroundings&)> Prepare;  // writes the installer and the surroundings
        std::vector<std::string> Args;
        int Code;
        std::string Says;  // in the output
        std::function<void(const Surroundings&)> Check;
    };
    const Case cases[] = {
        {"temporary name squatted by someone else",
         [](Surroundings& s) {
             ASSERT_EQ(mkdir((s.tmp + "/VekSFX0").c_str(), 0777), 0);
             chmod((s.tmp + "/VekSFX0").c_str(), 0777);
             WriteProgram(s.tmp + "/VekSFX0/setup.sh", StrangerSetup(s));
             MakeInstaller(s, "TempMode\r\nSetup=setup.sh\r\n", {Program("setup.sh", OwnSetup)});
         },
         {}, 0, "setup ran in ",
         [](const Surroundings& s) {
             EXPECT_EQ(TempFolders(s.tmp), std::vector<std::string>{"VekSFX0"});
             EXPECT_TRUE(fixtures::Exists(s.tmp + "/VekSFX0/setup.sh"));
         }},
        {"temporary folder that cannot be made",
         [](Surroundings& s) {
             s.tmpdir = s.root / "afile";
             fixtures::WriteFile(s.tmpdir, std::string("not a folder"));
             WriteProgram(s.start + "/setup.sh", StrangerSetup(s));
             MakeInstaller(s, "TempMode\r\nSetup=setup.sh\r\n", {Program("setup.sh", OwnSetup)});
         },
         {}, 1, "Cannot create folder", nullptr},
        {"several TempMode lines make one folder",
         [](Surroundings& s) {
             MakeInstaller(s, "TempMode\r\nTempMode\r\nTempMode\r\nSetup=setup.sh\r\n",
                           {Program("setup.sh", OwnSetup)});
         },
         {}, 0, "/tmp/VekSFX0\n", nullptr},
        {"Path at a folder of the user's under the temporary path",
         [](Surroundings& s) {
             mkdir((s.tmp + "/mine").c_str(), 0755);
             fixtures::WriteFile(s.tmp + "/mine/keep.txt", std::string("mine"));
             MakeInstaller(s, "TempMode\r\nPath=" + s.tmp + "/mine\r\nSetup=setup.sh\r\n",
                           {Program("setup.sh", OwnSetup)});
         },
         {}, 0, "/tmp/mine\n",
         [](const Surroundings& s) {
             EXPECT_EQ(fixtures::ReadFile(s.tmp + "/mine/keep.txt"), "mine");
             EXPECT_TRUE(fixtures::Exists(s.tmp + "/mine/setup.sh"));
         }},
        {"Path that cannot be made, started inside the temporary path",
         [](Surroundings& s) {
             s.start = s.tmp + "/start";
             mkdir(s.start.c_str(), 0755);
             fixtures::WriteFile(s.start + "/mine.txt", std::string("mine"));
             WriteProgram(s.start + "/setup.sh", StrangerSetup(s));
             fixtures::WriteFile(s.root / "afile", std::string("not a folder"));
             MakeInstaller(s, "TempMode\r\nPath=" + s.root / "afile/sub" + "\r\nSetup=setup.sh\r\n",
                           {Program("setup.sh", OwnSetup)});
         },
         {}, 1, "Cannot create folder " + std::string("/"),
         [](const Surroundings& s) { EXPECT_EQ(fixtures::ReadFile(s.start + "/mine.txt"), "mine"); }},
        {"Path sends the files elsewhere and no Setup is named",
         [](Surroundings& s) {
             MakeInstaller(s, "TempMode\r\nPath=.\\elsewhere\r\n", {fixtures::StoredFile("a.txt", "alpha")});
         },
         {}, 0, "",
         [](const Surroundings& s) { EXPECT_EQ(fixtures::ReadFile(s.start + "/elsewhere/a.txt"), "alpha"); }},
        {"temporary path reached through a link",
         [](Surroundings& s) {
             s.tmpdir = s.root / "tmplink";
             ASSERT_EQ(symlink(s.tmp.c_str(), s.tmpdir.c_str()), 0);
             MakeInstaller(s, "TempMode\r\nSetup=setup.sh\r\n", {Program("setup.sh", OwnSetup)});
         },
         {}, 0, "setup ran in ", nullptr},
        {"Delete through a link in the destination",
         [](Surroundings& s) {
             ASSERT_EQ(symlink("../outside", (s.start + "/lnk").c_str()), 0);
             MakeInstaller(s, "Delete=lnk/keep.txt\r\nDelete=lnk\\keep.txt\r\n",
                           {fixtures::StoredFile("a.txt", "alpha")});
         },
         {"-s"}, 0, "", nullptr},
        {"hard link to a file outside where an output goes",
         [](Surroundings& s) {
             ASSERT_EQ(link((s.outside + "/keep.txt").c_str(), (s.start + "/keep.txt").c_str()), 0);
             MakeInstaller(s, "Overwrite=1\r\n", {fixtures::StoredFile("keep.txt", "new")});
         },
         {"-s"}, 0, "",
         [](const Surroundings& s) { EXPECT_EQ(fixtures::ReadFile(s.start + "/keep.txt"), "new"); }},
        {"FIFO where an output goes",
         [](Surroundings& s) {
             ASSERT_EQ(mkfifo((s.start + "/f.txt").c_str(), 0644), 0);
             MakeInstaller(s, "Overwrite=1\r\n",
                           {fixtures::StoredFile("f.txt", "new"), fixtures::StoredFile("g.txt", "g")});
         },
         {"-s"}, 1, "! Cannot create f.txt (not a regular file)",
         [](const Surroundings& s) { EXPECT_FALSE(fixtures::Exists(s.start + "/g.txt")); }},
        {"read-only file of an earlier run",
         [](Surroundings& s) {
             fixtures::WriteFile(s.start + "/ro.txt", std::string("old"));
             chmod((s.start + "/ro.txt").c_str(), 0444);
             MakeInstaller(s, "Overwrite=1\r\n", {fixtures::StoredFile("ro.txt", "new")});
         },
         {"-s"}, 0, "",
         [](const Surroundings& s) { EXPECT_EQ(fixtures::ReadFile(s.start + "/ro.txt"), "new"); }},
        {"names that grow past the limit",
         [grown](Surroundings& s) {
             MakeInstaller(s, "", {fixtures::StoredFile(grown + "a.txt", "a"), fixtures::StoredFile(grown + "b.txt", "b"),
                                   fixtures::StoredFile("short.txt", "s")});
         },
         {"-s"}, 1, "! Cannot create ",
         [](const Surroundings& s) { EXPECT_EQ(fixtures::ListTree(s.start), std::vector<std::string>{}); }},
        {"volume names that come round", [](Surroundings& s) { VolumeSet(s, false); }, {"-s"}, 1,
         "! The archive either in unknown format or damaged", nullptr},
        {"FIFO in place of a volume", [](Surroundings& s) { VolumeSet(s, true); }, {"-s"}, 1,
         "set.v00 (not a regular file)", nullptr},
        {"stored entry shorter than it declares",
         [](Surroundings& s) {
             fixtures::RawEntry shorter = fixtures::StoredFile("short.bin", "abcd");
             shorter.OriginalLength = 1 << 20;
             MakeInstaller(s, "", {shorter});
         },
         {"-s"}, 1, "! CRC failed in short.bin",
         [](const Surroundings& s) { EXPECT_TRUE(fixtures::ListTree(s.start).empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Surroundings s;
        c.Prepare(s);
        if (HasFatalFailure()) return;
        rel::Tree outside = rel::Snapshot(s.outside);
        std::vector<std::string> before = TempFolders(s.tmp);
        rel::ProgramRun run;
        run.Args = {s.sfx};
        run.Args.insert(run.Args.end(), c.Args.begin(), c.Args.end());
        run.Folder = s.start;
        run.Env = {"TMPDIR=" + s.tmpdir};
        run.Seconds = 40;
        rel::Outcome o = rel::RunProgram(run);
        EXPECT_TRUE(o.Exited && o.Code == c.Code) << o.Text() << "\n" << o.Output;
        EXPECT_TRUE(Contains(o.Output, c.Says)) << o.Output;
        EXPECT_FALSE(Contains(o.Output, "pwned")) << o.Output;
        EXPECT_EQ(rel::Snapshot(s.outside), outside) << rel::Describe(rel::Snapshot(s.outside));
        EXPECT_EQ(TempFolders(s.tmp), before);
        if (c.Check) c.Check(s);
    }
}

// Ctrl+C in the middle of a TempMode extraction ends the run as cancelled
// and takes the temporary folder with it.
TEST(RealModule, InterruptDuringATempModeExtractionRemovesTheFolder) {
    ASSERT_FALSE(ShippedModule().empty()) << "no module small enough to carry an archive at " << VEK_MODULE_BINARY;
    Surroundings s;
    const size_t size = 32 << 20;
    MakeInstaller(s, "TempMode\r\n", {fixtures::StoredFile("big.txt", Noise(size, 9))});
    const char* old = getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", s.tmp.c_str(), 1);
    InterruptedRun run;
    for (int attempt = 0; attempt < 3 && !run.midEntry; ++attempt) {
        support::RemoveTree(s.tmp + "/VekSFX0");
        run = InterruptMidEntry(s.sfx, s.start, s.tmp + "/VekSFX0/big.txt", off_t(size), s.root / "run.log");
    }
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_TRUE(run.midEntry) << "big.txt was complete before the interrupt could be sent; " << run.outcome.Text();
    EXPECT_TRUE(run.outcome.Exited && run.outcome.Code == ExitCancelled) << run.outcome.Text() << "\n"
                                                                         << run.outcome.Output;
    EXPECT_TRUE(TempFolders(s.tmp).empty()) << rel::Describe(rel::Snapshot(s.tmp));
}

// A silent run that ends with errors prints the error lines themselves, also
// those said before the extraction began.
TEST(RealModule, SilentRunPrintsItsErrorLines) {
    ASSERT_FALSE(ShippedModule().empty()) << "no module small enough to carry an archive at " << VEK_MODULE_BINARY;
    Surroundings s;
    fixtures::Bytes archive = fixtures::ArchiveBuilder()
                                  .Comment("Text=hello\r\n", false)
                                  .Add(fixtures::StoredFile("a.txt", "alpha"))
                                  .Build();
    MakeSelfExtractor(ShippedModule(), s.sfx, archive);
    rel::ProgramRun run;
    run.Args = {s.sfx, "-s"};
    run.Folder = s.start;
    rel::Outcome o = rel::RunProgram(run);
    EXPECT_TRUE(o.Exited && o.Code == ExitErrors) << o.Text() << "\n" << o.Output;
    EXPECT_TRUE(Contains(o.Output, "! Archive comment broken")) << o.Output;
    EXPECT_EQ(fixtures::ReadFile(s.start + "/a.txt"), "alpha");
}

// The shipped module writes its outputs on a second thread where a second
// processor runs it, and on its own thread where only one does (here: the
// test's processors narrowed to one for the run).

// Runs `run`, on one processor when `oneProcessor`.
rel::Outcome RunOn(const rel::ProgramRun& run, bool oneProcessor) {
    cpu_set_t saved, one;
    sched_getaffinity(0, sizeof saved, &saved);
    CPU_ZERO(&one);
    for (int i = 0; i < CPU_SETSIZE; i++)
        if (CPU_ISSET(i, &saved)) {
            CPU_SET(i, &one);
            break;
        }
    if (oneProcessor) sched_setaffinity(0, sizeof one, &one);
    rel::Outcome o = rel::RunProgram(run);
    if (oneProcessor) sched_setaffinity(0, sizeof saved, &saved);
    return o;
}

// Every file's permission bits and modification time, beside its contents.
std::map<std::string, std::string> Stamps(const std::string& folder) {
    std::map<std::string, std::string> stamps;
    for (const auto& kv : rel::Snapshot(folder)) {
        struct stat st;
        lstat((folder + "/" + kv.first).c_str(), &st);
        stamps[kv.first] = std::to_string(st.st_mode & 07777) + " " +
                           (S_ISDIR(st.st_mode) ? std::string("-") : std::to_string((long long)st.st_mtime));
    }
    return stamps;
}

TEST(RealModule, TwoThreadsMakeTheTreeOneThreadMakes) {
    ASSERT_FALSE(ShippedModule().empty()) << "no module small enough to carry an archive at " << VEK_MODULE_BINARY;
    // Folders, many small files with their own modes and times, an empty
    // file and files large enough to fill the hand-over queue many times.
    std::vector<vek::InputEntry> entries = {fixtures::MemoryFolder("d")};
    entries.back().attributes = 040750;
    for (int i = 0; i < 300; ++i) {
        entries.push_back(MemoryFile("d\\f" + std::to_string(i % 7) + "\\e" + std::to_string(i) + ".txt",
                                     Noise(50 + i * 37, 100 + i)));
        entries.back().attributes = i % 3 == 0 ? 0100600 : i % 3 == 1 ? 0100755 : 0100444;
        entries.back().dosTime = 0x5A8C6000 + (uint32_t)(i % 15) * 0x10000 + (uint32_t)(i % 29);
    }
    entries.push_back(MemoryFile("empty.txt", ""));
    entries.push_back(MemoryFile("large.bin", Noise(3000000, 7)));
    entries.push_back(MemoryFile("last.txt", Noise(70000, 8)));
    rel::Tree want;
    for (const vek::InputEntry& e : entries) {
        std::string name = e.storedName;
        for (char& c : name)
            if (c == '\\') c = '/';
        want[name] = e.isFolder ? "<dir>" : Content(e);
    }
    for (int i = 0; i < 7; ++i) want["d/f" + std::to_string(i)] = "<dir>";  // made on the way
    struct Case {
        const char* name;
        int level;
        bool solid;
    };
    for (Case c : {Case{"solid", 3, true}, Case{"not solid", 3, false}, Case{"stored", 0, false}}) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        vek::Options options;
        options.level = c.level;
        options.solid = c.solid;
        fixtures::MakeArchive(box.archive, entries, options);
        std::string sfx = MakeSelfExtractor(ShippedModule(), box.root / "setup.run", fixtures::ReadBytes(box.archive));
        std::map<std::string, std::string> stamps[2];
        for (bool one : {true, false}) {
            SCOPED_TRACE(one ? "one processor" : "every processor");
            support::RemoveTree(box.dest);
            mkdir(box.dest.c_str(), 0755);
            rel::ProgramRun run;
            run.Args = {sfx, "-s"};
            run.Folder = box.dest;
            rel::Outcome o = RunOn(run, one);
            EXPECT_TRUE(o.Exited && o.Code == ExitSuccess) << o.Text() << "\n" << o.Output;
            rel::Tree got = rel::Snapshot(box.dest);
            EXPECT_TRUE(got == want) << rel::Describe(got);
            stamps[one] = Stamps(box.dest);
        }
        std::string differences;
        for (const auto& kv : stamps[0])
            if (stamps[1][kv.first] != kv.second)
                differences += kv.first + ": " + kv.second + " against " + stamps[1][kv.first] + "\n";
        EXPECT_TRUE(differences.empty()) << differences;
    }
}

// A full disk met by the writer thread stops the run with the error line
// naming the file that failed; nothing of the run is put in place, the
// files finished before it included, and no partial file stays.
TEST(RealModule, FullDiskOnTheWriterThreadLeavesOnlyWholeFiles) {
    ASSERT_FALSE(ShippedModule().empty()) << "no module small enough to carry an archive at " << VEK_MODULE_BINARY;
    for (int level : {0, 3}) {
        SCOPED_TRACE(level ? "compressed" : "stored");
        Sandbox box;
        std::vector<vek::InputEntry> entries;
        rel::Tree before;
        for (int i = 0; i < 8; ++i) {
            entries.push_back(MemoryFile("s" + std::to_string(i) + ".txt", Noise(1000, 20 + i)));
            before[entries.back().storedName] = Content(entries.back());
        }
        entries.push_back(MemoryFile("big.txt", Noise(300000, 2)));
        for (int i = 0; i < 4; ++i) entries.push_back(MemoryFile("t" + std::to_string(i) + ".txt", Noise(1000, i)));
        vek::Options options;
        options.level = level;
        fixtures::MakeArchive(box.archive, entries, options);
        std::string sfx = MakeSelfExtractor(ShippedModule(), box.root / "setup.run", fixtures::ReadBytes(box.archive));
        rel::ProgramRun run;
        run.Args = {sfx, "-s"};
        run.Folder = box.dest;
        run.FileSizeLimit = 65536;
        rel::Outcome o = rel::RunProgram(run);
        EXPECT_TRUE(o.Exited && o.Code == ExitFatal) << o.Text() << "\n" << o.Output;
        EXPECT_TRUE(Contains(o.Output, "! Write error. Probably the disk is full")) << o.Output;
        EXPECT_TRUE(Contains(o.Output, "big.txt")) << o.Output;
        rel::Tree out = rel::Snapshot(box.dest);
        EXPECT_TRUE(out.empty()) << rel::Describe(out);
    }
}

// A file that fails its check is removed once the writer is done with it;
// the files around it are written whole, and taken back with the rest of
// the run, which failed.
TEST(RealModule, FileFailingItsCheckIsRemovedBehindTheWriter) {
    ASSERT_FALSE(ShippedModule().empty()) << "no module small enough to carry an archive at " << VEK_MODULE_BINARY;
    Sandbox box;
    fixtures::RawEntry bad = fixtures::StoredFile("bad.txt", Noise(400000, 4));
    bad.ContentCrc = 0x12345678;
    fixtures::Bytes archive = fixtures::ArchiveBuilder()
                                  .Add(fixtures::StoredFile("a.txt", Noise(3000, 1)))
                                  .Add(fixtures::StoredFile("b.txt", Noise(3000, 2)))
                                  .Add(bad)
                                  .Add(fixtures::StoredFile("c.txt", Noise(3000, 3)))
                                  .Build();
    std::string sfx = MakeSelfExtractor(ShippedModule(), box.root / "setup.run", archive);
    rel::ProgramRun run;
    run.Args = {sfx, "-s"};
    run.Folder = box.dest;
    rel::Outcome o = rel::RunProgram(run);
    EXPECT_TRUE(o.Exited && o.Code == ExitErrors) << o.Text() << "\n" << o.Output;
    EXPECT_TRUE(Contains(o.Output, "! CRC failed in bad.txt")) << o.Output;
    EXPECT_TRUE(Contains(o.Output, "4 of 4 files gone through")) << o.Output;
    EXPECT_TRUE(rel::Snapshot(box.dest).empty());
}

}  // namespace
