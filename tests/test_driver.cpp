// The extraction driver end to end: real archives (hand-made or from the
// archiver) extracted into a temporary folder, the user's answers scripted.
#include <sys/stat.h>

#include <algorithm>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "extract/extract.h"
#include "shell/shell.h"
#include "lib/format/cp437.h"
#include "support/module_reset.h"
#include "support/fixtures.h"
#include "support/scripted_ui.h"

using namespace fixtures;
using Lines = std::vector<std::string>;

namespace {

// DOS date and time: 2025-04-12 12:00:00 and 2021-07-03 08:30:10.
const uint32_t DosNoon = 0x5A8C6000;
const uint32_t DosMorning = 0x52E343C5;

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    return mktime(&fields);
}

time_t ModifiedTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        umask(022);
        ResetShell();
        out.Enter();
    }
    std::string Store(const std::string& name = "pack.vek") const { return store / name; }
    // Extracts into the test's record, which the test may look at afterwards.
    void Extract(const std::string& name = "pack.vek") {
        DriverOptions options = {DriveExtract, nullptr, nullptr, nullptr};
        status = RunDriver(&TestRecord, Store(name).c_str(), &options);
    }
    int status = -1;  // what the last Extract returned

    TempFolder store;  // the archives
    TempFolder out;    // the destination, current while the test runs
};

// ------------------------------------------------------------ plain runs

TEST_F(Driver, StoredFilesAndFoldersComeOutWithTimeAndMode) {
    RawEntry script = StoredFile("docs\\run.sh", "#!/bin/sh\n");
    script.SourceSystem = 3;
    script.Attributes = 0100750;
    RawEntry readOnly = StoredFile("ro.txt", "fixed");
    readOnly.Attributes = 0x21;  // DOS read-only
    readOnly.Modified = DosMorning;
    ArchiveBuilder()
        .Add(FolderEntry("docs"))
        .Add(StoredFile("docs/readme.txt", "hello"))
        .Add(script)
        .Add(readOnly)
        .Add(StoredFile("empty", ""))
        .WriteTo(Store());
    Extract();

    EXPECT_EQ(ListTree(out.Path()), (Lines{"docs", "docs/readme.txt", "docs/run.sh", "empty", "ro.txt"}));
    EXPECT_EQ(ReadFile(out / "docs/readme.txt"), "hello");
    EXPECT_EQ(ReadFile(out / "ro.txt"), "fixed");
    EXPECT_EQ(Mode(out / "docs/run.sh"), 0750u);
    EXPECT_EQ(Mode(out / "ro.txt") & 0222u, 0u);
    EXPECT_EQ(ModifiedTime(out / "docs/readme.txt"), LocalTime(2025, 4, 12, 12, 0, 0));
    EXPECT_EQ(ModifiedTime(out / "ro.txt"), LocalTime(2021, 7, 3, 8, 30, 10));
    EXPECT_EQ(LogLines(), (Lines{"Extracting docs", "Extracting docs/readme.txt", "Extracting docs/run.sh",
                                 "Extracting ro.txt", "Extracting empty"}));
    EXPECT_EQ(UiState.ErrorCount, 0);
    EXPECT_EQ(status, ExitSuccess);
}

TEST_F(Driver, VolumeLabelsArePassedOver) {
    RawEntry label = StoredFile("DISK1", "label data that is no header");
    label.Attributes = 0x08;
    label.ExtraHead = 9;
    ArchiveBuilder().Add(label).Add(StoredFile("a.txt", "A")).WriteTo(Store());
    Extract();
    EXPECT_EQ(ListTree(out.Path()), Lines{"a.txt"});
    EXPECT_EQ(LogLines(), Lines{"Extracting a.txt"});
}

TEST_F(Driver, EmptyArchiveLogsNothing) {
    // A larger archive first: none of its positions may count for the next.
    ArchiveBuilder().Add(StoredFile("big.txt", Noise(5000, 7))).WriteTo(Store("big.vek"));
    Extract("big.vek");
    ASSERT_EQ(unlink("big.txt"), 0);
    ResetShell();
    ArchiveBuilder().WriteTo(Store());
    Extract();
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(ListTree(out.Path()).empty());
}

TEST_F(Driver, MissingOrForeignArchiveIsReported) {
    Extract("absent.vek");
    WriteFile(Store("junk.vek"), std::string(300, 'x'));
    Extract("junk.vek");
    EXPECT_EQ(ErrorLines(), (Lines{"Cannot open " + Store("absent.vek") + " (No such file or directory)",
                                   "The archive either in unknown format or damaged"}));
}

TEST_F(Driver, ModuleWithoutDotOpensItself) {
    // A self-extractor named "setup": bytes of the module, then the archive.
    ArchiveBuilder().Leading(Bytes(5000, 0x90)).Add(StoredFile("a.txt", "A")).WriteTo(Store("setup"));
    Extract("setup");
    EXPECT_EQ(ReadFile(out / "a.txt"), "A");
    EXPECT_EQ(UiState.ErrorCount, 0);
}

TEST_F(Driver, CompressedEntriesRoundTrip) {
    std::vector<vek::InputEntry> entries = {
        MemoryFile("zero", ""),
        MemoryFile("one", "x"),
        MemoryFile("text.txt", Noise(60000, 1)),
        MemoryFile("sub\\again.txt", Noise(60000, 1)),
    };
    std::string wave;
    for (int i = 0; i < 40000; ++i) wave.push_back(static_cast<char>(128 + 100 * ((i % 50) - 25) / 25));
    entries.push_back(MemoryFile("sound.raw", wave));
    for (vek::Multimedia multimedia : {vek::Multimedia::Off, vek::Multimedia::On}) {
        for (bool solid : {false, true}) {
            SCOPED_TRACE(std::string(solid ? "solid" : "plain") +
                         (multimedia == vek::Multimedia::On ? " multimedia" : ""));
            ResetShell();
            vek::Options options;
            options.level = 3;
            options.solid = solid;
            options.multimedia = multimedia;
            MakeArchive(Store(), entries, options);
            TempFolder dest;
            dest.Enter();
            Extract();
            EXPECT_EQ(ErrorLines(), Lines{});
            for (const vek::InputEntry& entry : entries) {
                std::string name = entry.storedName;
                for (char& c : name)
                    if (c == '\\') c = '/';
                EXPECT_EQ(ReadBytes(dest / name), entry.data) << name;
            }
        }
    }
}

// ------------------------------------------------------------ CRC and damage

TEST_F(Driver, CrcFailureDeletesTheOutputAndGoesOn) {
    RawEntry bad = StoredFile("bad.txt", "damaged data");
    bad.ContentCrc = 0x12345678;
    bad.Attributes = 0x21;  // read-only: the output must still go
    ArchiveBuilder().Add(bad).Add(StoredFile("good.txt", "fine")).WriteTo(Store());
    Extract();
    EXPECT_FALSE(Exists(out / "bad.txt"));
    EXPECT_EQ(ReadFile(out / "good.txt"), "fine");
    EXPECT_EQ(ErrorLines(), Lines{"CRC failed in bad.txt"});
}

TEST_F(Driver, EntryOfTwoGigabytesEndsAsCrcError) {
    RawEntry huge = StoredFile("huge.bin", "small");
    huge.OriginalLength = 0x80000000u;
    ArchiveBuilder().Add(huge).WriteTo(Store());
    Extract();
    EXPECT_FALSE(Exists(out / "huge.bin"));
    EXPECT_EQ(ErrorLines(), Lines{"CRC failed in huge.bin"});
}

TEST_F(Driver, UnknownVersionIsSkippedOrOnlyDecoded) {
    RawEntry future = StoredFile("future.txt", "from the future");
    future.Version = 29;
    RawEntry ancient = StoredFile("old.txt", "from the past");
    ancient.Version = 12;
    for (bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "plain");
        ResetShell();
        TempFolder dest;
        dest.Enter();
        ArchiveBuilder()
            .MainFlags(solid ? MainSolid : 0)
            .Add(future)
            .Add(ancient)
            .Add(StoredFile("now.txt", "current"))
            .WriteTo(Store());
        Extract();
        EXPECT_EQ(ListTree(dest.Path()), Lines{"now.txt"});
        EXPECT_EQ(ReadFile(dest / "now.txt"), "current");
        EXPECT_EQ(ErrorLines(), (Lines{"Unknown method in future.txt", "Unknown method in old.txt"}));
    }
}

// An entry compressed for version 1.5 needs a method this module cannot
// decode: the run stops there.  The same entry stored is copied as usual.
TEST_F(Driver, CompressedEntryOfAnOlderMethodStopsTheRun) {
    RawEntry old = StoredFile("old.txt", "stored by an older version");
    old.Version = 15;
    ArchiveBuilder().Add(old).WriteTo(Store());
    Extract();
    EXPECT_EQ(ReadFile(out / "old.txt"), "stored by an older version");
    old.Name = "compressed.txt";
    old.Method = '3';
    ArchiveBuilder().Add(old).WriteTo(Store());
    EXPECT_EXIT(Extract(), ::testing::ExitedWithCode(ExitFatal), "")
        << "a compressed entry of an older method must end in a fatal stop (exit code " << ExitFatal << ")";
}

// The header loop always ends, even over blocks that would send it round
// the same stale header for ever.
TEST_F(Driver, StaleHeadersEndAsDamagedArchive) {
    RawEntry continued = StoredFile("tail.bin", "rest of a file");
    continued.Flags = FileFromPrevious | FileToNext;  // not extracted: its start is elsewhere
    RawEntry label = StoredFile("LABEL", "");
    label.Attributes = 0x08;

    Bytes subBlockPastEnd;  // a sub-block whose data would end far past the file
    PutLe16(subBlockPastEnd, 0);
    subBlockPastEnd.push_back(BlockSub);
    PutLe16(subBlockPastEnd, LongBlock);
    PutLe16(subBlockPastEnd, 32);
    PutLe32(subBlockPastEnd, 100000);
    subBlockPastEnd.resize(32, 0);

    struct Case {
        const char* What;
        ArchiveBuilder Archive;
    } cases[] = {
        {"sub-block past the end", ArchiveBuilder().Add(continued).RawBytes(subBlockPastEnd)},
        {"label last", ArchiveBuilder().Add(continued).Add(label)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.What);
        ResetShell();
        c.Archive.WriteTo(Store());
        Extract();
        EXPECT_EQ(ErrorLines(), Lines{"The archive either in unknown format or damaged"});
    }
}

// ------------------------------------------------------------ names

TEST_F(Driver, LeadingPartsAreStripped) {
    ArchiveBuilder()
        .Add(StoredFile("C:\\drive.txt", "1"))
        .Add(StoredFile(".\\dot.txt", "2"))
        .Add(StoredFile("..\\up.txt", "3"))
        .Add(StoredFile("\\root\\abs.txt", "4"))
        .Add(StoredFile("C:.\\mixed.txt", "5"))
        .WriteTo(Store());
    Extract();
    EXPECT_EQ(ListTree(out.Path()),
              (Lines{"dot.txt", "drive.txt", "mixed.txt", "root", "root/abs.txt", "up.txt"}));
    EXPECT_EQ(UiState.ErrorCount, 0);
}

TEST_F(Driver, NamesLeadingOutsideAreRefused) {
    // The destination sits one level below `out`, so an escape would show there.
    ASSERT_EQ(mkdir((out / "dest").c_str(), 0755), 0);
    ASSERT_EQ(chdir((out / "dest").c_str()), 0);
    for (bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "plain");
        ResetShell();
        ArchiveBuilder()
            .MainFlags(solid ? MainSolid : 0)
            .Add(StoredFile("..\\..\\evil1", "x"))
            .Add(StoredFile("a\\..\\..\\evil2", "x"))
            .Add(StoredFile("\\\\evil3", "x"))
            .Add(StoredFile("C:C:\\evil4", "x"))
            .Add(FolderEntry("..\\..\\evildir"))
            .Add(StoredFile("fine.txt", "kept"))
            .WriteTo(Store());
        Extract();
        EXPECT_EQ(ErrorLines(),
                  (Lines{"Cannot create ../evil1", "Cannot create a/../../evil2", "Cannot create /evil3",
                         "Cannot create C:/evil4", "Cannot create ../evildir"}));
        EXPECT_EQ(ReadFile(out / "dest/fine.txt"), "kept");
    }
    EXPECT_EQ(ListTree(out.Path()), (Lines{"dest", "dest/fine.txt"}));
    EXPECT_FALSE(Exists(store / "evil1"));
}

// ------------------------------------------------------------ names beyond CP437

// A name field of the CP437 name, a NUL and the UTF-8 name, as the archiver
// writes one for a name CP437 cannot hold.
RawEntry Utf8Named(RawEntry entry, const std::string& cp437, const std::string& utf8) {
    entry.Name = cp437 + std::string(1, '\0') + utf8;
    entry.Flags |= FileUtf8Name;
    return entry;
}

TEST_F(Driver, Utf8NamesComeOutExactlyAndGoThroughTheSameChecks) {
    ASSERT_EQ(mkdir((out / "dest").c_str(), 0755), 0);
    ASSERT_EQ(chdir((out / "dest").c_str()), 0);
    ArchiveBuilder()
        .Add(Utf8Named(FolderEntry("_____"), "_____", "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0"))
        .Add(Utf8Named(StoredFile("", "ru"), "_____/__.txt",
                       "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0/\xD1\x8F\xD0\xB1.txt"))
        .Add(Utf8Named(StoredFile("", "ja"), "..\\__.txt", "..\\\xE6\x97\xA5\xE6\x9C\xAC.txt"))
        .WriteTo(Store());
    Extract();
    // The leading ".." goes as it does for any name; the folder gets the file.
    EXPECT_EQ(ErrorLines(), Lines{});
    EXPECT_EQ(LogLines(), (Lines{"Extracting \xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0",
                                 "Extracting \xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0/\xD1\x8F\xD0\xB1.txt",
                                 "Extracting \xE6\x97\xA5\xE6\x9C\xAC.txt"}));
    EXPECT_EQ(ReadFile(out / "dest/\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0/\xD1\x8F\xD0\xB1.txt"), "ru");
    EXPECT_EQ(ReadFile(out / "dest/\xE6\x97\xA5\xE6\x9C\xAC.txt"), "ja");
    EXPECT_EQ(ListTree(out.Path()).size(), 4u);
}

// A UTF-8 name that is not valid, holds a NUL or a control character, or
// names another path than its CP437 form, is a broken name: reported and
// counted, and nothing is made under either name.  The entries after it
// come out, in a solid archive too.
TEST_F(Driver, BrokenUtf8NamesAreReportedAndNothingIsMade) {
    const struct {
        const char* what;
        std::string cp437, utf8;
    } cases[] = {
        {"not UTF-8", "__.txt", "\xFF\xFE.txt"},
        {"overlong slash", "a__b.txt",
         "a\xC0\xAF"
         "b.txt"},
        {"overlong dots", "__\\__\\evil1", "\xC0\xAE\xC0\xAE\\\xC0\xAE\xC0\xAE\\evil1"},
        {"a NUL inside", "_x.txt", std::string("\xD0\xB6\0x.txt", 7)},
        {"a control character", "_\x1b[2J.txt", "\xD0\xB6\x1b[2J.txt"},
        {"a C1 control character", "__.txt", "\xD0\xB6\xC2\x9B.txt"},
        {"a separator where CP437 has none", "__evil2", "\xD0\xB6/evil2"},
        {"dots where CP437 has none", "_____\\evil3", "..\\..\\evil3"},
        {"a look-alike for a separator", "a\\b.txt",
         "a\xEF\xBC\xBC"
         "b.txt"},
        {"a surrogate", "_.txt", "\xED\xA0\x80.txt"},
        {"past U+10FFFF", "_.txt", "\xF4\x90\x80\x80.txt"},
        {"a cut character", "_", "\xD0"},
        {"one character more than CP437", "_.txt", "\xD0\xB6\xD0\xB6.txt"},
        {"empty", "x.txt", ""},
    };
    ASSERT_EQ(mkdir((out / "dest").c_str(), 0755), 0);
    ASSERT_EQ(chdir((out / "dest").c_str()), 0);
    for (bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "plain");
        ResetShell();
        ArchiveBuilder archive;
        archive.MainFlags(solid ? MainSolid : 0);
        Lines expected;
        for (const auto& c : cases) {
            archive.Add(Utf8Named(StoredFile("", c.what), c.cp437, c.utf8));
            // Shown as the name is used here: with '/'.
            std::string shown = vek::Cp437ToUtf8(c.cp437);
            for (char& ch : shown)
                if (ch == '\\') ch = '/';
            expected.push_back("File \"" + shown + "\" header broken");
        }
        RawEntry noNul = StoredFile("nonul.txt", "x");
        noNul.Flags |= FileUtf8Name;
        RawEntry folder = Utf8Named(FolderEntry(""), "__", "\xFF\xFF");
        archive.Add(noNul).Add(folder).Add(StoredFile("fine.txt", "kept"));
        expected.push_back("File \"nonul.txt\" header broken");
        expected.push_back("File \"__\" header broken");
        archive.WriteTo(Store());
        Extract();
        EXPECT_EQ(ErrorLines(), expected);
        EXPECT_EQ(UiState.ErrorCount, (int)expected.size());
        EXPECT_EQ(ReadFile(out / "dest/fine.txt"), "kept");
        EXPECT_EQ(ListTree(out.Path()), (Lines{"dest", "dest/fine.txt"}));
    }
}

// In a solid archive of the archiver, an entry whose UTF-8 name is broken
// is still decoded, so that the entries after it come out whole.
TEST_F(Driver, BrokenUtf8NameInASolidStreamKeepsTheStreamWhole) {
    vek::InputEntry named = MemoryFile("", Noise(20000, 5));
    named.utf8Name = "\xD0\xB6\xD0\xB6.txt";
    vek::Options options;
    options.solid = true;
    MakeArchive(Store(), {MemoryFile("a.txt", Noise(20000, 4)), named, MemoryFile("b.txt", Noise(20000, 6))},
                options);
    // Spoil the UTF-8 name (its check made good again): an overlong form.
    Bytes bytes = ReadBytes(Store());
    const Bytes utf8 = ToBytes(std::string(1, '\0') + named.utf8Name);
    auto at = std::search(bytes.begin(), bytes.end(), utf8.begin(), utf8.end());
    ASSERT_NE(at, bytes.end());
    size_t name = size_t(at - bytes.begin()) - 6;  // the CP437 form "__.txt" comes first
    size_t header = name - 32;
    ASSERT_EQ(bytes[header + 2], BlockFile);
    bytes[name + 7] = 0xC0;
    bytes[name + 8] = 0xAE;
    uint16_t check = uint16_t(Crc32(bytes.data() + header + 2, 30 + 6 + utf8.size()));
    bytes[header] = uint8_t(check);
    bytes[header + 1] = uint8_t(check >> 8);
    WriteFile(Store(), bytes);
    Extract();
    EXPECT_EQ(ErrorLines(), (Lines{"File \"__.txt\" header broken"}));
    EXPECT_EQ(ReadFile(out / "a.txt"), Noise(20000, 4));
    EXPECT_EQ(ReadFile(out / "b.txt"), Noise(20000, 6));
    EXPECT_EQ(ListTree(out.Path()), (Lines{"a.txt", "b.txt"}));
}

TEST_F(Driver, SymbolicLinkAtTheOutputIsReplacedNotFollowed) {
    WriteFile(store / "target.txt", "precious");
    ASSERT_EQ(symlink((store / "target.txt").c_str(), "link.txt"), 0);
    ASSERT_EQ(symlink((store / "nowhere.txt").c_str(), "dangling.txt"), 0);
    UiState.OverwriteAll = 1;
    ASSERT_EQ(symlink(store.Path().c_str(), "linkdir"), 0);  // a folder link leading out
    ArchiveBuilder()
        .Add(StoredFile("link.txt", "new"))
        .Add(StoredFile("dangling.txt", "new too"))
        .Add(StoredFile("linkdir\\planted.txt", "planted"))
        .WriteTo(Store());
    Extract();
    EXPECT_EQ(ReadFile(store / "target.txt"), "precious");
    EXPECT_FALSE(Exists(store / "nowhere.txt"));
    EXPECT_FALSE(Exists(store / "planted.txt"));
    // The line names the system's reason, whichever the file layer met.
    ASSERT_EQ(ErrorLines().size(), 1u);
    EXPECT_EQ(ErrorLines()[0].rfind("Cannot create linkdir/planted.txt (", 0), 0u) << ErrorLines()[0];
    EXPECT_EQ(ErrorLines()[0].back(), ')');
    struct stat st;
    ASSERT_EQ(lstat("link.txt", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(out / "link.txt"), "new");
    EXPECT_EQ(ReadFile(out / "dangling.txt"), "new too");
}

// An output name that opens a character device stops the run with the write
// error, and the device itself is left alone.
// Replacing never opens what is not a regular file: a device named like the
// entry is an error of that entry, and stays as it was.
TEST_F(Driver, DeviceWhereAnOutputGoesIsAnErrorNotAWrite) {
    if (mknod("device", S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no right to make a device here";
    UiState.OverwriteAll = 1;
    ArchiveBuilder().Add(StoredFile("device", "data")).Add(StoredFile("after.txt", "after")).WriteTo(Store());
    Extract();
    EXPECT_EQ(ErrorLines(), (Lines{"Cannot create device (not a regular file)"}));
    EXPECT_EQ(ReadFile(out / "after.txt"), "after");
    struct stat st;
    ASSERT_EQ(lstat("device", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// ------------------------------------------------------------ folders

TEST_F(Driver, FolderEntriesMakeParentsAndKeepExistingFolders) {
    ASSERT_EQ(mkdir("kept", 0750), 0);
    RawEntry deep = FolderEntry("a\\b\\c");
    deep.SourceSystem = 3;
    deep.Attributes = 040700;
    RawEntry kept = FolderEntry("kept");
    kept.SourceSystem = 3;
    kept.Attributes = 040777;
    RawEntry locked = FolderEntry("locked", 0x11);  // DOS read-only folder
    ArchiveBuilder()
        .Add(deep)
        .Add(kept)
        .Add(locked)
        .Add(StoredFile("locked\\inside.txt", "in"))
        .WriteTo(Store());
    Extract();
    EXPECT_TRUE(IsFolder(out / "a/b/c"));
    EXPECT_EQ(Mode(out / "a/b/c"), 0700u);
    EXPECT_EQ(Mode(out / "kept"), 0750u);
    EXPECT_EQ(ReadFile(out / "locked/inside.txt"), "in");
    EXPECT_EQ(UiState.ErrorCount, 0);
}

TEST_F(Driver, FolderThatCannotBeMadeIsReported) {
    WriteFile(out / "plain", "a file, not a folder");
    ArchiveBuilder().Add(FolderEntry("plain\\sub")).WriteTo(Store());
    Extract();
    EXPECT_EQ(ErrorLines(), Lines{"Cannot create folder plain/sub (Not a directory)"});
}

// ------------------------------------------------------------ replace answers

TEST_F(Driver, SolidEntryAnsweredNoIsStillDecoded) {
    WriteFile(out / "a.txt", "old a");
    vek::Options options;
    options.solid = true;
    MakeArchive(Store(), {MemoryFile("a.txt", Noise(30000, 2)), MemoryFile("b.txt", Noise(30000, 3))},
                options);
    scripted::QueueDialog(DialogReplace, IdReplaceNo);  // No
    Extract();
    EXPECT_EQ(ReadFile(out / "a.txt"), "old a");
    EXPECT_EQ(ReadFile(out / "b.txt"), Noise(30000, 3));
    EXPECT_EQ(LogLines(), (Lines{"Extracting a.txt", "Extracting b.txt"}));
    EXPECT_EQ(UiState.ErrorCount, 0);
}

TEST_F(Driver, NoToAllSkipsEveryExistingFile) {
    WriteFile(out / "a.txt", "old a");
    WriteFile(out / "b.txt", "old b");
    ArchiveBuilder()
        .Add(StoredFile("a.txt", "new a"))
        .Add(StoredFile("b.txt", "new b"))
        .Add(StoredFile("c.txt", "new c"))
        .WriteTo(Store());
    scripted::QueueDialog(DialogReplace, IdReplaceNoAll);  // No to All
    Extract();
    EXPECT_EQ(ReadFile(out / "a.txt"), "old a");
    EXPECT_EQ(ReadFile(out / "b.txt"), "old b");
    EXPECT_EQ(ReadFile(out / "c.txt"), "new c");
    EXPECT_EQ(scripted::DialogsNamed(DialogReplace).size(), 1u);
    EXPECT_EQ(UiState.SkipAll, 1);
}

TEST_F(Driver, CancelInTheReplaceDialogEndsTheExtraction) {
    WriteFile(out / "a.txt", "old a");
    ArchiveBuilder().Add(StoredFile("a.txt", "new a")).Add(StoredFile("b.txt", "new b")).WriteTo(Store());
    scripted::QueueDialog(DialogReplace, IdReplaceCancel);  // Cancel
    Extract();
    EXPECT_EQ(ReadFile(out / "a.txt"), "old a");
    EXPECT_FALSE(Exists(out / "b.txt"));
    EXPECT_EQ(UiState.RunState, CancelRequested);
    EXPECT_EQ(status, ExitCancelled);
}

TEST_F(Driver, RenamedOutputGetsTheDataAndMessagesKeepTheEntryName) {
    WriteFile(out / "a.txt", "old a");
    RawEntry bad = StoredFile("a.txt", "new a");
    bad.ContentCrc = 1;
    ArchiveBuilder().Add(StoredFile("a.txt", "new a")).Add(bad).WriteTo(Store());
    scripted::QueueDialog(DialogReplace, IdReplaceRename);  // Rename
    scripted::QueueDialog(DialogRename, IdOk, {{IdRenameNew, "renamed.txt"}});
    scripted::QueueDialog(DialogReplace, IdReplaceNo);  // No, for the second a.txt
    Extract();
    EXPECT_EQ(ReadFile(out / "a.txt"), "old a");
    EXPECT_EQ(ReadFile(out / "renamed.txt"), "new a");
    EXPECT_EQ(UiState.ErrorCount, 0);
}

// A link entry is made from its target in memory, after its check, in one
// step; a name that exists goes through the replace question like a file's,
// and a damaged target makes nothing.
TEST_F(Driver, LinkEntriesAreMadeFromMemoryAndAskedAboutLikeFiles) {
    auto link = [](const char* name, const char* target) {
        RawEntry entry = StoredFile(name, target);
        entry.SourceSystem = 3;
        entry.Attributes = 0120777;
        return entry;
    };
    auto linkAt = [](const std::string& path) {
        char target[256];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        return n < 0 ? std::string("(not a link)") : std::string(target, size_t(n));
    };
    WriteFile(out / "yes.lnk", "old yes");
    WriteFile(out / "no.lnk", "old no");
    WriteFile(out / "stop.lnk", "old stop");
    RawEntry damaged = link("bad.lnk", "x.txt");
    damaged.ContentCrc = 1;
    ArchiveBuilder()
        .Add(StoredFile("x.txt", "the target"))
        .Add(link("yes.lnk", "x.txt"))
        .Add(link("no.lnk", "x.txt"))
        .Add(link("deep\\new.lnk", "../x.txt"))
        .Add(damaged)
        .Add(link("stop.lnk", "x.txt"))
        .Add(StoredFile("after.txt", "not reached"))
        .WriteTo(Store());
    scripted::QueueDialog(DialogReplace, IdReplaceYes);
    scripted::QueueDialog(DialogReplace, IdReplaceNo);
    scripted::QueueDialog(DialogReplace, IdReplaceCancel);
    Extract();
    EXPECT_EQ(linkAt(out / "yes.lnk"), "x.txt");
    EXPECT_EQ(ReadFile(out / "yes.lnk"), "the target");
    EXPECT_EQ(ReadFile(out / "no.lnk"), "old no");
    EXPECT_EQ(linkAt(out / "deep/new.lnk"), "../x.txt");
    EXPECT_FALSE(Exists(out / "bad.lnk"));
    EXPECT_EQ(ErrorLines(), Lines{"CRC failed in bad.lnk"});
    EXPECT_EQ(ReadFile(out / "stop.lnk"), "old stop");
    EXPECT_FALSE(Exists(out / "after.txt"));
    EXPECT_EQ(status, ExitCancelled);
    EXPECT_EQ(scripted::PendingDialogAnswers(DialogReplace), 0u);
}

// ------------------------------------------------------------ passwords

class Encrypted : public Driver {
protected:
    void MakeEncrypted() {
        vek::Options options;
        options.password = "s3cret";
        MakeArchive(Store(), {MemoryFile("one.txt", Noise(5000, 4)), MemoryFile("two.txt", "5 byte")},
                    options);
    }
};

TEST_F(Encrypted, RightPasswordIsAskedOnce) {
    MakeEncrypted();
    scripted::QueueDialog(DialogPassword, IdOk, {{IdPasswordEdit, "s3cret"}});
    Extract();
    EXPECT_EQ(ReadFile(out / "one.txt"), Noise(5000, 4));
    EXPECT_EQ(ReadFile(out / "two.txt"), "5 byte");
    ASSERT_EQ(scripted::DialogsNamed(DialogPassword).size(), 1u);
    EXPECT_EQ(scripted::DialogsNamed(DialogPassword)[0]->Items.at(IdPasswordName), "one.txt");
    EXPECT_EQ(TestRecord.Slots.Password[0], 0);  // wiped at the end
    EXPECT_EQ(UiState.ErrorCount, 0);
}

// A wrong password is found at the first encrypted entry: it is asked for
// again and the entry tried again; a second wrong answer, or none, ends the
// run at once as cancelled, not with a CRC error for every file.
TEST_F(Encrypted, WrongPasswordIsAskedAgainOnce) {
    struct Case {
        const char* What;
        int Command;  // of the second password dialog
        const char* Typed;
        bool Extracted;
    } cases[] = {
        {"wrong twice", IdOk, "guess again", false},
        {"second question cancelled", IdCancel, "", false},
        {"right the second time", IdOk, "s3cret", true},
    };
    MakeEncrypted();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ResetShell();
        scripted::QueueDialog(DialogPassword, IdOk, {{IdPasswordEdit, "guess"}});
        scripted::QueueDialog(DialogPassword, c.Command, {{IdPasswordEdit, c.Typed}});
        Extract();
        EXPECT_EQ(scripted::DialogsNamed(DialogPassword).size(), 2u);
        EXPECT_EQ(ErrorLines(), Lines{});
        if (c.Extracted) {
            EXPECT_EQ(ReadFile(out / "one.txt"), Noise(5000, 4));
            EXPECT_EQ(ReadFile(out / "two.txt"), "5 byte");
            EXPECT_EQ(status, ExitSuccess);
        } else {
            EXPECT_TRUE(ListTree(out.Path()).empty());
            EXPECT_EQ(status, ExitCancelled);
            EXPECT_EQ(UiState.RunState, CancelRequested);
            ASSERT_EQ(scripted::Boxes().size(), 1u);
            EXPECT_EQ(scripted::Boxes()[0].Text, "Wrong password for one.txt");
        }
    }
}

TEST_F(Encrypted, RefusedPasswordEndsTheRun) {
    struct Case {
        const char* What;
        int Command;
        const char* Typed;
        int RunState;
    } cases[] = {
        {"cancel", 2, "s3cret", CancelRequested},
        {"empty", 1, "", Running},
    };
    MakeEncrypted();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ResetShell();
        scripted::QueueDialog(DialogPassword, c.Command, {{IdPasswordEdit, c.Typed}});
        Extract();
        EXPECT_TRUE(ListTree(out.Path()).empty());
        EXPECT_EQ(LogLines(), Lines{"Extracting one.txt"});
        EXPECT_EQ(UiState.RunState, c.RunState);
        EXPECT_EQ(status, ExitCancelled);
    }
}

// ------------------------------------------------------------ cancel and fatal stops

intptr_t VEK_CALLBACK CancellingStartDialog(WindowRef, u32 message, uintptr_t wparam, intptr_t) {
    if (message == MsgCommand && wparam == IdCancel) UiState.RunState = Leave;
    return 1;
}

TEST_F(Driver, CancelDuringALongEntryDeletesThePartialOutput) {
    vek::Options options;
    options.level = 0;
    MakeArchive(Store(), {MemoryFile("first.txt", "done"), MemoryFile("long.bin", Noise(3 << 20, 5))},
                options);
    EXPECT_EXIT(
        {
            scripted::Record(UiState.DialogWindow)->Proc = CancellingStartDialog;
            scripted::PressAfterPumps(DialogStart, IdCancel, 5);
            Extract();
        },
        ::testing::ExitedWithCode(ExitCancelled), "");
    EXPECT_EQ(ReadFile(out / "first.txt"), "done");
    EXPECT_FALSE(Exists(out / "long.bin"));
}

// ------------------------------------------------------------ testing and listing

// What the driver tells its caller, one line per call: name, folder,
// checked and the fault bits.
struct Told {
    std::string Name;
    int Folder;
    int Checked;
    u32 Faults;
    bool operator==(const Told& o) const {
        return Name == o.Name && Folder == o.Folder && Checked == o.Checked && Faults == o.Faults;
    }
};
std::ostream& operator<<(std::ostream& os, const Told& t) {
    return os << t.Name << " folder " << t.Folder << " checked " << t.Checked << " faults " << t.Faults;
}

std::vector<Told> RunMode(const std::string& path, int mode, const char* password = nullptr) {
    std::vector<Told> told;
    DriverOptions options;
    options.Mode = mode;
    options.Password = password;
    options.OnEntry = [](void* context, const EntryResult* r) {
        static_cast<std::vector<Told>*>(context)->push_back({r->Name, r->Folder, r->Checked, r->Faults});
    };
    options.Context = &told;
    RunDriver(&TestRecord, path.c_str(), &options);
    return told;
}

// Testing decodes and checks every file, tells each outcome with its reason,
// logs no "Extracting" lines and creates nothing.
TEST_F(Driver, TestModeTellsEachEntryAndCreatesNothing) {
    RawEntry bad = StoredFile("bad.txt", "damaged data");
    bad.ContentCrc = 0x12345678;
    RawEntry broken = StoredFile("broken.txt", "fine data");
    broken.BrokenCheck = true;
    RawEntry ancient = StoredFile("old.txt", "from the past");
    ancient.Version = 12;
    ArchiveBuilder()
        .Add(FolderEntry("docs"))
        .Add(StoredFile("docs\\good.txt", "fine"))
        .Add(bad)
        .Add(broken)
        .Add(ancient)
        .WriteTo(Store());
    std::vector<Told> told = RunMode(Store(), DriveTest);
    EXPECT_EQ(told, (std::vector<Told>{{"docs", 1, 0, 0},
                                       {"docs/good.txt", 0, 1, 0},
                                       {"bad.txt", 0, 1, FaultCrc},
                                       {"broken.txt", 0, 1, FaultHeader},
                                       {"old.txt", 0, 0, FaultMethod}}));
    EXPECT_TRUE(ListTree(out.Path()).empty());
    EXPECT_EQ(ErrorLines(), (Lines{"CRC failed in bad.txt", "File \"broken.txt\" header broken",
                                   "Unknown method in old.txt"}));
    EXPECT_EQ(LogLines().size(), ErrorLines().size());
}

TEST_F(Driver, TestModeReasonsOfEncryptedEntries) {
    vek::Options options;
    options.password = "s3cret";
    MakeArchive(Store(), {MemoryFile("one.txt", Noise(5000, 4)), MemoryFile("two.txt", "5 byte")}, options);
    struct Case {
        const char* Password;
        u32 Faults;
        int Checked;
    } cases[] = {{"s3cret", 0, 1}, {"guess", FaultPassword, 1}, {nullptr, FaultNoPassword, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Password ? c.Password : "none");
        ResetShell();
        EXPECT_EQ(
            RunMode(Store(), DriveTest, c.Password),
            (std::vector<Told>{{"one.txt", 0, c.Checked, c.Faults}, {"two.txt", 0, c.Checked, c.Faults}}));
        EXPECT_TRUE(scripted::DialogsNamed(DialogPassword).empty());  // never asked
        EXPECT_EQ(TestRecord.Slots.Password[0], 0);                              // wiped at the end
    }
    EXPECT_TRUE(ListTree(out.Path()).empty());
}

// ------------------------------------------------------------ volumes

// A file of ten bytes split over three hand-made volumes.
class HandVolumes : public Driver {
protected:
    RawEntry Part(const std::string& data, uint16_t flags) {
        RawEntry part = StoredFile("big.txt", data);
        part.Flags = flags;
        part.OriginalLength = 10;
        part.ContentCrc = Crc32(part.Data);  // the packed data of this part
        return part;
    }
    void Make(bool solid = false) {
        uint16_t main = MainVolume | (solid ? MainSolid : 0);
        ArchiveBuilder()
            .MainFlags(main)
            .Add(StoredFile("first.txt", "one"))
            .Add(first)
            .WriteTo(Store("pack.vek"));
        ArchiveBuilder().MainFlags(main).Add(middle).WriteTo(Store("pack.v00"));
        ArchiveBuilder()
            .MainFlags(main)
            .Add(last)
            .Add(StoredFile("after.txt", "two"))
            .WriteTo(Store("pack.v01"));
    }
    void SetUp() override {
        Driver::SetUp();
        last.ContentCrc = Crc32(ToBytes("ABCDEFGHIJ"));
        last.Attributes = 0x21;
        last.Modified = DosMorning;
    }
    RawEntry first = Part("ABC", FileToNext);
    RawEntry middle = Part("DEFG", FileFromPrevious | FileToNext);
    RawEntry last = Part("HIJ", FileFromPrevious);
};

TEST_F(HandVolumes, FileSplitOverThreeVolumesComesOutWhole) {
    Make();
    Extract();
    EXPECT_EQ(ReadFile(out / "big.txt"), "ABCDEFGHIJ");
    EXPECT_EQ(ReadFile(out / "after.txt"), "two");
    // Time and attributes are those of the last part's header.
    EXPECT_EQ(ModifiedTime(out / "big.txt"), LocalTime(2021, 7, 3, 8, 30, 10));
    EXPECT_EQ(Mode(out / "big.txt") & 0222u, 0u);
    EXPECT_EQ(LogLines(), (Lines{"Extracting first.txt", "Extracting big.txt", "Extracting from pack.v00",
                                 "Extracting from pack.v01", "Extracting after.txt"}));
}

TEST_F(HandVolumes, PackedDataCheckOfEachPart) {
    first.ContentCrc = 0xFFFFFFFFu;  // nothing to check
    middle.ContentCrc ^= 1;          // a damaged part is reported, the file decides by its own CRC
    Make();
    Extract();
    EXPECT_EQ(ReadFile(out / "big.txt"), "ABCDEFGHIJ");
    EXPECT_EQ(ErrorLines(), (Lines{Store("pack.v00"), "Packed data CRC failed in big.txt"}));
}

TEST_F(HandVolumes, PassedOverPartIsNotCheckedFalsely) {
    WriteFile(out / "big.txt", "old");
    scripted::QueueDialog(DialogReplace, IdReplaceNo);  // No: the split file is passed over
    Make();
    Extract();
    EXPECT_EQ(ReadFile(out / "big.txt"), "old");
    EXPECT_EQ(ReadFile(out / "after.txt"), "two");
    EXPECT_EQ(ErrorLines(), Lines{});
}

TEST_F(HandVolumes, MissingVolumeFailsTheFileAndEnds) {
    // The one line names the volume and why it could not be opened; the
    // unfinished file is deleted without a CRC line of its own.
    struct Case {
        const char* Missing;
        Lines Errors;
    } cases[] = {
        {"pack.v00",
         {"The required volume is absent: " + Store("pack.v00") + " (No such file or directory)"}},
        {"pack.v01",
         {"The required volume is absent: " + Store("pack.v01") + " (No such file or directory)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Missing);
        ResetShell();
        Make();
        ASSERT_EQ(unlink(Store(c.Missing).c_str()), 0);
        Extract();
        EXPECT_FALSE(Exists(out / "big.txt"));
        EXPECT_FALSE(Exists(out / "after.txt"));
        EXPECT_EQ(ErrorLines(), c.Errors);
        EXPECT_TRUE(scripted::Boxes().empty());  // no drive letters here: never a disk prompt
    }
}

// A later volume with bytes before its archive is found by the search in
// the middle of a stored copy; the search's buffer is its own, so the copy
// goes on with its own buffer and the file comes out whole.
TEST_F(HandVolumes, ContinuingVolumeFoundBehindLeadingBytes) {
    uint16_t main = MainVolume;
    ArchiveBuilder()
        .MainFlags(main)
        .Add(StoredFile("first.txt", "one"))
        .Add(first)
        .WriteTo(Store("pack.vek"));
    ArchiveBuilder().MainFlags(main).Leading(Bytes(300, 'x')).Add(middle).WriteTo(Store("pack.v00"));
    ArchiveBuilder().MainFlags(main).Add(last).Add(StoredFile("after.txt", "two")).WriteTo(Store("pack.v01"));
    Extract();
    EXPECT_EQ(ReadFile(out / "big.txt"), "ABCDEFGHIJ");
    EXPECT_EQ(ReadFile(out / "after.txt"), "two");
    EXPECT_EQ(ErrorLines(), Lines{});
}

// Listing tells every volume part and reads no data; testing follows the
// data into the next volumes and tells a missing one.
TEST_F(HandVolumes, ListAndTestModesOverVolumes) {
    Make();
    EXPECT_EQ(RunMode(Store(), DriveList), (std::vector<Told>{{"first.txt", 0, 0, 0},
                                                              {"big.txt", 0, 0, 0},
                                                              {"big.txt", 0, 0, 0},
                                                              {"big.txt", 0, 0, 0},
                                                              {"after.txt", 0, 0, 0}}));
    EXPECT_EQ(LogLines(), (Lines{"Extracting from pack.v00", "Extracting from pack.v01"}));
    ResetShell();
    EXPECT_EQ(RunMode(Store(), DriveTest),
              (std::vector<Told>{{"first.txt", 0, 1, 0}, {"big.txt", 0, 1, 0}, {"after.txt", 0, 1, 0}}));
    ResetShell();
    middle.ContentCrc ^= 1;
    Make();
    EXPECT_EQ(RunMode(Store(), DriveTest)[1], (Told{"big.txt", 0, 1, FaultPackedCrc}));
    ResetShell();
    middle.ContentCrc ^= 1;
    Make();
    ASSERT_EQ(unlink(Store("pack.v01").c_str()), 0);
    EXPECT_EQ(RunMode(Store(), DriveTest),
              (std::vector<Told>{{"first.txt", 0, 1, 0}, {"big.txt", 0, 1, FaultCrc | FaultIncomplete}}));
    EXPECT_TRUE(ListTree(out.Path()).empty());
}

TEST_F(HandVolumes, StartedOnALaterVolumeOfASolidSetGoesBackToTheFirst) {
    Make(true);
    Extract("pack.v00");
    EXPECT_EQ(ListTree(out.Path()), (Lines{"after.txt", "big.txt", "first.txt"}));
    EXPECT_EQ(ReadFile(out / "big.txt"), "ABCDEFGHIJ");
}

TEST_F(HandVolumes, LaterVolumeAloneGoesOnFromItsOwnName) {
    Make(true);
    ASSERT_EQ(unlink(Store("pack.vek").c_str()), 0);
    Extract("pack.v00");
    // The split file is only decoded; the next volume is the one after v00.
    EXPECT_EQ(ListTree(out.Path()), Lines{"after.txt"});
    EXPECT_EQ(LogLines(), (Lines{"Skipping big.txt", "Extracting from pack.v01", "Extracting after.txt"}));
}

TEST_F(HandVolumes, FirstVolumeSearchRestartsAreBounded) {
    // A damaged module whose archive starts with a continued entry.
    RawEntry orphan = Part("XYZ", FileFromPrevious);
    ArchiveBuilder()
        .MainFlags(MainSolid)
        .Add(orphan)
        .Add(StoredFile("after.txt", "two"))
        .WriteTo(Store("pack.exe"));
    Extract("pack.exe");
    EXPECT_EQ(ReadFile(out / "after.txt"), "two");
}

TEST_F(Driver, ArchiverVolumesComeOutWhole) {
    struct Case {
        const char* What;
        int Level;
        bool Solid;
        const char* Password;
        uint64_t VolumeSize;
    } cases[] = {
        {"stored", 0, false, "", 9000},
        {"compressed, solid, encrypted", 3, true, "pw", 1000},
    };
    std::string big = Noise(60000, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ResetShell();
        TempFolder volumes;
        TempFolder dest;
        dest.Enter();
        vek::Options options;
        options.level = c.Level;
        options.solid = c.Solid;
        options.password = c.Password;
        options.volumeSize = c.VolumeSize;
        std::string first = volumes / "pack.vek";
        MakeArchive(first, {MemoryFile("big.bin", big), MemoryFile("small.txt", "end")}, options);
        ASSERT_TRUE(Exists(volumes / "pack.v01"));
        if (*c.Password) scripted::QueueDialog(DialogPassword, IdOk, {{IdPasswordEdit, c.Password}});
        ExtractArchive(first.c_str());
        EXPECT_EQ(ReadFile(dest / "big.bin"), big);
        EXPECT_EQ(ReadFile(dest / "small.txt"), "end");
        EXPECT_EQ(ErrorLines(), Lines{});
    }
}

// ------------------------------------------------------------ runs in one process

// Two archives of different kinds: a solid, compressed volume set and a
// plain compressed one with a stored entry and a folder.
// Text that compresses: words drawn from a short list.
std::string Words(size_t size, uint32_t seed) {
    static const char* const list[] = {"archive ", "volume ", "header ", "window ", "stream ", "entry ", "name "};
    std::string text;
    while (text.size() < size) {
        seed = seed * 1103515245u + 12345u;
        text += list[(seed >> 16) % 7];
    }
    text.resize(size);
    return text;
}

// Two archives whose entries are decoded (words) and stored (noise): a
// solid, encrypted set of volumes and a plain archive.
struct TwoArchives {
    TempFolder store;
    std::vector<vek::InputEntry> first = {MemoryFile("words.txt", Words(20000, 1)),
                                          MemoryFile("big.bin", Noise(60000, 7)),
                                          MemoryFile("small.txt", Words(3000, 2))};
    std::vector<vek::InputEntry> second = {MemoryFile("a.txt", Words(30000, 3)), MemoryFile("sub\\b.txt", "bee"),
                                           MemoryFile("c.bin", Noise(20000, 9))};
    std::string First() const { return store / "set.vek"; }
    std::string Second() const { return store / "plain.vek"; }
    TwoArchives() {
        vek::Options options;
        options.level = 3;
        options.solid = true;
        options.password = "pw";
        options.volumeSize = 2000;
        MakeArchive(First(), first, options);
        options.solid = false;
        options.password = "";
        options.volumeSize = 0;
        MakeArchive(Second(), second, options);
    }
};

void ExpectTree(const TempFolder& folder, const std::vector<vek::InputEntry>& entries) {
    for (const vek::InputEntry& entry : entries) {
        std::string name = entry.storedName;
        std::replace(name.begin(), name.end(), '\\', '/');
        EXPECT_EQ(ReadBytes(folder / name), entry.data) << folder.Path() << ": " << name;
    }
}

// Runs of the driver one after the other, on one record and on new ones,
// carry nothing over: not the volume names of a set read before (which would
// end a second reading of it as a set that comes round again), not the
// password, not a replace answer.
TEST_F(Driver, RunsOneAfterTheOtherCarryNothingOver) {
    TwoArchives archives;
    ASSERT_TRUE(Exists(archives.store / "set.v01"));
    TempFolder one, two, three;
    DriverOptions withPassword = {DriveExtract, "pw", nullptr, nullptr};
    DriverOptions plain = {DriveExtract, nullptr, nullptr, nullptr};
    Extraction other;
    struct Step {
        const TempFolder& Folder;
        Extraction* Record;
        const std::string Archive;
        const DriverOptions* Options;
        const std::vector<vek::InputEntry>& Entries;
    } steps[] = {
        {one, &TestRecord, archives.First(), &withPassword, archives.first},
        {two, &TestRecord, archives.Second(), &plain, archives.second},
        {three, &TestRecord, archives.First(), &withPassword, archives.first},
        {two, &other, archives.First(), &withPassword, archives.first},  // beside the second's files
    };
    for (const Step& step : steps) {
        chdir(step.Folder.Path().c_str());
        EXPECT_EQ(RunDriver(step.Record, step.Archive.c_str(), step.Options), ExitSuccess);
        EXPECT_EQ(ErrorLines(), Lines{});
        ExpectTree(step.Folder, step.Entries);
    }
    ExpectTree(two, archives.second);
    EXPECT_EQ(RunningExtraction(), nullptr);  // every run let itself go at its end
    EXPECT_EQ(scripted::DialogsNamed(DialogPassword).size(), 0u);
    EXPECT_EQ(scripted::DialogsNamed(DialogReplace).size(), 0u);
}

// A run may start while another is half way (here from the first's entry
// callback, into a folder of its own): each keeps its own archive, stream,
// decoder and output state, and both trees come out whole.  Both ways round:
// the solid, encrypted set goes on decoding its stream after the other
// archive was decoded in between, and the other way.
TEST_F(Driver, ARunInsideAnotherLeavesTheOuterWhole) {
    TwoArchives archives;
    struct Case {
        std::string Outer, Inner;
        const char *OuterPassword, *InnerPassword;
        const std::vector<vek::InputEntry>&OuterEntries, &InnerEntries;
        Lines OuterTree, InnerTree;
    } cases[] = {
        {archives.Second(), archives.First(), nullptr, "pw", archives.second, archives.first,
         {"a.txt", "c.bin", "sub", "sub/b.txt"}, {"big.bin", "small.txt", "words.txt"}},
        {archives.First(), archives.Second(), "pw", nullptr, archives.first, archives.second,
         {"big.bin", "small.txt", "words.txt"}, {"a.txt", "c.bin", "sub", "sub/b.txt"}},
    };
    for (const Case& c : cases) {
        TempFolder outer, inner;
        struct Context {
            const Case* Run;
            const TempFolder* Outer;
            const TempFolder* Inner;
            int Entries;
            int InnerStatus;
        } context = {&c, &outer, &inner, 0, -1};
        DriverOptions options = {DriveExtract, c.OuterPassword, nullptr, &context};
        options.OnEntry = [](void* data, const EntryResult*) {
            Context& run = *static_cast<Context*>(data);
            if (++run.Entries != 1) return;
            chdir(run.Inner->Path().c_str());
            Extraction nested;
            DriverOptions inside = {DriveExtract, run.Run->InnerPassword, nullptr, nullptr};
            run.InnerStatus = RunDriver(&nested, run.Run->Inner.c_str(), &inside);
            chdir(run.Outer->Path().c_str());
        };
        outer.Enter();
        EXPECT_EQ(RunDriver(&TestRecord, c.Outer.c_str(), &options), ExitSuccess) << c.Outer;
        EXPECT_EQ(context.InnerStatus, ExitSuccess);
        EXPECT_EQ(context.Entries, (int)c.OuterEntries.size());
        EXPECT_EQ(ErrorLines(), Lines{});
        ExpectTree(outer, c.OuterEntries);
        ExpectTree(inner, c.InnerEntries);
        EXPECT_EQ(ListTree(outer.Path()), c.OuterTree);
        EXPECT_EQ(ListTree(inner.Path()), c.InnerTree);
        EXPECT_EQ(RunningExtraction(), nullptr);
    }
}

}  // namespace
