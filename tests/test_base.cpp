// The foundation: CRC-32, the file access layer over the POSIX system
// layer, the text and path helpers, the formatter and the code page.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/posix/posix.h"
#include "support/fixtures.h"

using fixtures::Bytes;
using fixtures::TempFolder;

// Every mode test below assumes this umask; the layer reads it once.
static const mode_t TestUmask = umask(022);

static u32 BytewiseCrc(u32 reg, const u8* data, size_t count) {
    for (size_t i = 0; i < count; i++) reg = CrcTable[(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
    return reg;
}

// ------------------------------------------------------------------ CRC-32

TEST(Crc, KnownValuesAndTable) {
    BuildCrcTable();
    EXPECT_EQ(CrcTable[0], 0u);
    EXPECT_EQ(CrcTable[1], 0x77073096u);
    EXPECT_EQ(CrcTable[255], 0x2D02EF8Du);
    EXPECT_EQ(~UpdateCrc(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(~UpdateCrc(0xFFFFFFFFu, "a", 1), 0xE8B7BE43u);
    EXPECT_EQ(UpdateCrc(0x12345678u, "", 0), 0x12345678u);
    u32 before = CrcTable[77];
    BuildCrcTable();
    EXPECT_EQ(CrcTable[77], before);
}

TEST(Crc, ManyBytesPerStepMatchesBytewiseRuleForAnyLengthAlignmentAndSplit) {
    BuildCrcTable();
    std::vector<u8> data(200);
    u32 seed = 1;
    for (auto& b : data) b = (u8)((seed = seed * 1103515245u + 12345u) >> 16);
    for (size_t offset = 0; offset < 8; offset++)
        for (size_t length = 0; length + offset <= 64; length++) {
            const u8* p = data.data() + offset;
            ASSERT_EQ(UpdateCrc(0xFFFFFFFFu, p, (u32)length), BytewiseCrc(0xFFFFFFFFu, p, length))
                << offset << "/" << length;
        }
    // Carried over pieces, the register is the same as in one run.
    u32 whole = UpdateCrc(0xFFFFFFFFu, data.data(), 200);
    u32 pieces = UpdateCrc(0xFFFFFFFFu, data.data(), 13);
    pieces = UpdateCrc(pieces, data.data() + 13, 100);
    pieces = UpdateCrc(pieces, data.data() + 113, 87);
    EXPECT_EQ(whole, pieces);
}

// Long runs take the 16-bytes-a-step folding where the processor has it:
// every length around its 64- and 16-byte steps, any start register.
// Where the processor has a faster way (carry-less multiplication here),
// the eight-bytes-a-step tables must still give the same register: forced,
// and back to the processor's way after.
TEST(Crc, TablesForcedGiveTheSameRegisterAsTheProcessorPath) {
    BuildCrcTable();
    std::vector<u8> data(4096 + 15);
    for (size_t i = 0; i < data.size(); i++) data[i] = (u8)(i * 131 + (i >> 5));
    for (size_t offset : {0, 3, 8}) {
        for (size_t length : {7, 64, 100, 1000, 4096}) {
            const u8* p = data.data() + offset;
            u32 expected = BytewiseCrc(0xFFFFFFFFu, p, length);
            ASSERT_EQ(UpdateCrc(0xFFFFFFFFu, p, (u32)length), expected) << offset << "/" << length;
            CrcTablesOnly(1);
            u32 tables = UpdateCrc(0xFFFFFFFFu, p, (u32)length);
            CrcTablesOnly(0);
            ASSERT_EQ(tables, expected) << offset << "/" << length;
        }
    }
}

TEST(Crc, LongRunsMatchBytewiseRule) {
    BuildCrcTable();
    std::vector<u8> data(4200);
    u32 seed = 7;
    for (auto& b : data) b = (u8)((seed = seed * 1103515245u + 12345u) >> 16);
    for (size_t length : {63, 64, 65, 79, 80, 127, 128, 129, 143, 191, 255, 256, 1000, 4096, 4199})
        for (size_t offset = 0; offset < 2; offset++)
            for (u32 reg : {0xFFFFFFFFu, 0u, 0x89ABCDEFu}) {
                const u8* p = data.data() + offset;
                ASSERT_EQ(UpdateCrc(reg, p, (u32)length), BytewiseCrc(reg, p, length)) << offset << "/" << length;
            }
    std::vector<u8> zeros(300, 0), ones(300, 0xFF);
    EXPECT_EQ(UpdateCrc(0u, zeros.data(), 300), BytewiseCrc(0u, zeros.data(), 300));
    EXPECT_EQ(UpdateCrc(0xFFFFFFFFu, ones.data(), 300), BytewiseCrc(0xFFFFFFFFu, ones.data(), 300));
}

// ------------------------------------------------------- file access layer

static void WriteRaw(const char* path, const std::string& text) {
    FileRef ref = OpenWithMode(path, "w+b");
    ASSERT_NE(ref, 0u);
    ASSERT_EQ(WriteUnits(text.data(), 1, (u32)text.size(), ref), text.size());
    ASSERT_EQ(CloseFile(ref), 0);
}

TEST(FileAccess, ReadsWholeUnitsAndPositions) {
    TempFolder dir(TempFolder::EnterNow);
    WriteRaw("ten.bin", "0123456789");
    FileRef ref = OpenForReading("ten.bin");
    ASSERT_NE(ref, 0u);
    char buffer[16] = {};
    EXPECT_EQ(ReadUnits(buffer, 4, 3, ref), 2u);  // 10 bytes: two whole units of 4
    EXPECT_EQ(TellFile(ref), 10);
    EXPECT_EQ(SeekFile(ref, -3, OriginCurrent), 0);
    EXPECT_EQ(TellFile(ref), 7);
    EXPECT_EQ(FileSize(ref), 10);
    EXPECT_EQ(TellFile(ref), 7);
    EXPECT_EQ(ReadBytes(ref, buffer, 16), 3u);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(ReadBytes(ref, buffer, 16), 0u);
    EXPECT_EQ(SeekFile(ref, -20, OriginCurrent), 1);  // before the start
    EXPECT_EQ(SeekFile(ref, 2, OriginBegin), 0);
    EXPECT_EQ(ReadBytes(ref, buffer, 1), 1u);
    EXPECT_EQ(buffer[0], '2');
    EXPECT_EQ(FlushFile(ref), 0);
    EXPECT_EQ(CloseFile(ref), 0);
    EXPECT_EQ(CloseFile(0), -1);
}

// The file named for it is read ahead in large pieces; every mix of reads,
// peeks and seeks must see the bytes and positions the system itself would
// give, also across the read-ahead's edges, in reads larger than it, and
// while a second file is opened and read in between.
TEST(FileAccess, ReadAheadGivesTheSystemsBytesAndPositions) {
    TempFolder dir(TempFolder::EnterNow);
    std::string data(300000, 0);
    u32 seed = 7;
    for (auto& c : data) c = (char)((seed = seed * 1103515245u + 12345u) >> 16);
    WriteRaw("big.bin", data);
    WriteRaw("other.bin", "second file");
    FileRef ref = OpenForReading("big.bin");
    ASSERT_NE(ref, 0u);
    ReadAhead(ref);
    struct {
        s32 offset;
        int origin;
        s32 result;  // of the seek
        u32 count;   // bytes asked for afterwards
    } steps[] = {
        {0, OriginCurrent, 0, 7},        {100, OriginCurrent, 0, 10},
        {-50, OriginCurrent, 0, 131000},                                  // back inside, then over the edge
        {131060, OriginBegin, 0, 40},                                     // across the edge
        {65530, OriginBegin, 0, 12},     {-200000, OriginCurrent, 1, 5},  // before the start: stays
        {0, OriginBegin, 0, 140000},                                      // larger than the read-ahead
        {299990, OriginBegin, 0, 64},                                     // at the end: short
        {-10, OriginEnd, 0, 3},          {5, OriginBegin, 0, 0},
        {400000, OriginBegin, 0, 4},  // past the end: nothing to read
    };
    s32 at = 0;
    std::vector<char> buffer(200000);
    for (auto& st : steps) {
        SCOPED_TRACE(testing::Message() << st.offset << "/" << st.origin);
        EXPECT_EQ(SeekFile(ref, st.offset, st.origin), st.result);
        if (st.result == 0)
            at = st.origin == OriginBegin ? st.offset
                 : st.origin == OriginEnd ? (s32)data.size() + st.offset
                                          : at + st.offset;
        EXPECT_EQ(TellFile(ref), at);
        u32 expected = at >= (s32)data.size() ? 0 : std::min<u32>(st.count, (u32)data.size() - at);
        ASSERT_EQ(ReadBytes(ref, buffer.data(), st.count), expected);
        EXPECT_EQ(std::string(buffer.data(), expected),
                  data.substr(at < (s32)data.size() ? at : 0, expected));
        at += expected;
        EXPECT_EQ(TellFile(ref), at);
        EXPECT_EQ(FileSize(ref), (s32)data.size());
        EXPECT_EQ(TellFile(ref), at);
    }

    // A peek sees the bytes ahead in place, up to the end, and moves nothing;
    // across the buffer's end it reads on behind the bytes not yet used.
    for (s32 from : {0, 70000, 250000, 299000}) {
        SCOPED_TRACE(from);
        ASSERT_EQ(SeekFile(ref, from, OriginBegin), 0);
        if (from == 250000) {  // not at the start of what was read
            ASSERT_EQ(ReadBytes(ref, buffer.data(), 1), 1u);
            from++;
        }
        u32 got = 0;
        const u8* ahead = PeekAhead(ref, 0x1FFF0, &got);
        ASSERT_NE(ahead, nullptr);
        EXPECT_EQ(got, std::min<u32>(0x1FFF0, (u32)data.size() - from));
        EXPECT_EQ(std::string((const char*)ahead, got), data.substr(from, got));
        EXPECT_EQ(TellFile(ref), from);
        ASSERT_EQ(ReadBytes(ref, buffer.data(), 4), 4u);
        EXPECT_EQ(std::string(buffer.data(), 4), data.substr(from, 4));
    }

    // A second file read in between is read directly: the first keeps its
    // read-ahead and its position.
    ASSERT_EQ(SeekFile(ref, 1000, OriginBegin), 0);
    ASSERT_EQ(ReadBytes(ref, buffer.data(), 10), 10u);
    FileRef other = OpenForReading("other.bin");
    ASSERT_NE(other, 0u);
    u32 none = 1;
    EXPECT_EQ(PeekAhead(other, 4, &none), nullptr);
    EXPECT_EQ(none, 0u);
    ASSERT_EQ(ReadBytes(other, buffer.data(), 6), 6u);
    EXPECT_EQ(std::string(buffer.data(), 6), "second");
    EXPECT_EQ(TellFile(ref), 1010);
    ASSERT_EQ(ReadBytes(ref, buffer.data(), 10), 10u);
    EXPECT_EQ(std::string(buffer.data(), 10), data.substr(1010, 10));
    EXPECT_EQ(ReadBytes(other, buffer.data(), 20), 5u);
    EXPECT_EQ(CloseFile(other), 0);
    EXPECT_EQ(CloseFile(ref), 0);
}

// Most outputs are new names: "wxb" makes a new file and refuses any name
// that exists, a link (even a dangling one) included, touching nothing.
TEST(FileAccess, ExclusiveCreateRefusesEveryExistingName) {
    TempFolder dir(TempFolder::EnterNow);
    WriteRaw("kept", "old");
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    ASSERT_EQ(MakeFolder("sub"), 0);
    for (const char* name : {"kept", "dangling", "sub"}) EXPECT_EQ(OpenWithMode(name, "wxb"), 0u) << name;
    EXPECT_EQ(dir.Read("kept"), Bytes({'o', 'l', 'd'}));
    EXPECT_FALSE(FileExists("nowhere"));
    FileRef ref = OpenWithMode("sub\\new", "wxb");
    ASSERT_NE(ref, 0u);
    EXPECT_EQ(IsCharDevice(ref), 0);
    EXPECT_EQ(WriteUnits("n", 1, 1, ref), 1u);
    EXPECT_EQ(CloseFile(ref), 0);
    EXPECT_EQ(dir.Read("sub/new"), Bytes({'n'}));
}

// While an extraction holds its destination, relative paths start from it
// even when the current folder moves, and a parent folder kept open between
// calls is the folder that was there when it was opened.
TEST(FileAccess, HeldDestinationAndKeptParents) {
    TempFolder dir(TempFolder::EnterNow);
    ASSERT_EQ(MakeFolder("dest"), 0);
    ASSERT_EQ(MakeFolder("dest\\a"), 0);
    ASSERT_EQ(MakeFolder("elsewhere"), 0);
    ASSERT_EQ(chdir("dest"), 0);
    HoldDestination(1);
    ASSERT_EQ(chdir("../elsewhere"), 0);
    WriteRaw("a\\one", "1");
    WriteRaw("a\\two", "2");
    WriteRaw("top", "t");
    ApplyAttributes("a\\two", 0x20, 0600);
    EXPECT_EQ(RemoveFile("a\\one"), 0);
    EXPECT_EQ(OpenWithMode("a\\..\\..\\out", "w+b"), 0u);  // never above the destination
    HoldDestination(0);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "/elsewhere"));
    EXPECT_FALSE(FileExists("../dest/a/one"));
    EXPECT_EQ(dir.Read("dest/a/two"), Bytes({'2'}));
    EXPECT_EQ(dir.Read("dest/top"), Bytes({'t'}));
    EXPECT_FALSE(FileExists("../out"));
    struct stat st;
    ASSERT_EQ(stat("../dest/a/two", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Let go: the current folder counts again.
    WriteRaw("here", "h");
    EXPECT_EQ(dir.Read("elsewhere/here"), Bytes({'h'}));
}

// The tests of the file layer also run with VEK_FILE_WALK set (ctest's
// ".walk" tests); there the walk must really be the way taken.
TEST(FileAccess, TheWayTakenIsTheOneAskedFor) {
    TempFolder dir(TempFolder::EnterNow);
    ASSERT_EQ(MakeFolder("a"), 0);
    ASSERT_EQ(MakeFolder("a\\b"), 0);  // folders opened on the way
    const char* walk = getenv("VEK_FILE_WALK");
    if (walk && walk[0] && std::strcmp(walk, "0") != 0) {
        EXPECT_EQ(PosixFolderCalls(), 0) << "VEK_FILE_WALK is set, but folders were opened with openat2";
        return;
    }
#if defined(__linux__) && defined(SYS_openat2)
    // Where the kernel has openat2, the layer must be using it.
    struct {
        uint64_t flags, mode, resolve;
    } how = {O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, 0};
    long fd = syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd >= 0) {
        close((int)fd);
        EXPECT_EQ(PosixFolderCalls(), 1) << "the kernel has openat2, but folders are opened by the walk";
    } else {
        EXPECT_EQ(PosixFolderCalls(), 0)
            << "no openat2 here (" << strerror(errno) << "), yet it counts as used";
    }
#else
    EXPECT_EQ(PosixFolderCalls(), 0);
#endif
}

TEST(FileAccess, CreateTruncatesAndIsWriteOnly) {
    TempFolder dir(TempFolder::EnterNow);
    WriteRaw("f", "old contents");
    FileRef ref = OpenWithMode("f", "w+b");
    ASSERT_NE(ref, 0u);
    char c;
    EXPECT_EQ(ReadBytes(ref, &c, 1), 0u);
    EXPECT_EQ(FileSize(ref), 0);
    CloseFile(ref);
    EXPECT_TRUE(dir.Read("f").empty());

    ref = OpenWithMode("f", "rb");
    ASSERT_NE(ref, 0u);
    EXPECT_EQ(WriteUnits("x", 1, 1, ref), 0u);
    CloseFile(ref);
    EXPECT_EQ(OpenWithMode("missing", "rb"), 0u);
}

TEST(FileAccess, OpensNoFolderAndReportsExistence) {
    TempFolder dir(TempFolder::EnterNow);
    ASSERT_EQ(MakeFolder("sub"), 0);
    WriteRaw("file", "x");
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    EXPECT_EQ(OpenForReading("sub"), 0u);
    EXPECT_EQ(OpenForReading("missing"), 0u);
    EXPECT_EQ(OpenWithMode("sub", "w+b"), 0u);
    struct {
        const char* path;
        int exists;
    } cases[] = {{"sub", 1}, {"file", 1}, {"dangling", 1}, {"missing", 0}, {"sub\\file", 0}};
    for (auto& c : cases) EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
    EXPECT_EQ(PlatGetAttributes("sub"), 0x10u);
    EXPECT_EQ(PlatGetAttributes("file") & 0x10, 0u);
}

TEST(FileAccess, MakeFolderTellsAnExistingFolderApart) {
    TempFolder dir(TempFolder::EnterNow);
    EXPECT_EQ(MakeFolder("a"), 0);
    EXPECT_EQ(MakeFolder("a\\b"), 0);  // backslashes reach the system as slashes
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/a/b"));
    EXPECT_EQ(MakeFolder("a"), 1);
    EXPECT_EQ(LastSystemError(), 183u);
    EXPECT_EQ(MakeFolder("x/y"), 1);
    EXPECT_NE(LastSystemError(), 183u);
    struct stat st;
    ASSERT_EQ(stat("a", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u & ~TestUmask);
}

TEST(FileAccess, RemovesFilesOnly) {
    TempFolder dir(TempFolder::EnterNow);
    EXPECT_EQ(OpenWithMode("sub\\..\\f", "w+b"), 0u);  // no folder "sub" to walk through
    EXPECT_FALSE(FileExists("f"));
    WriteRaw("f", "x");
    MakeFolder("d");
    EXPECT_EQ(RemoveFile("f"), 0);
    EXPECT_FALSE(FileExists("f"));
    EXPECT_EQ(RemoveFile("f"), -1);
    EXPECT_EQ(RemoveFile("d"), -1);
    EXPECT_TRUE(FileExists("d"));
}

TEST(FileAccess, CreateNeverWritesThroughASymbolicLink) {
    TempFolder dir(TempFolder::EnterNow);
    ASSERT_EQ(MakeFolder("outside"), 0);
    WriteRaw("outside/target", "keep me");
    ASSERT_EQ(MakeFolder("dest"), 0);
    ASSERT_EQ(symlink("../outside/target", "dest/name"), 0);
    ASSERT_EQ(symlink("../outside", "dest/linked"), 0);

    // A link at the name itself is replaced by a new file.
    FileRef ref = OpenWithMode("dest\\name", "w+b");
    ASSERT_NE(ref, 0u);
    EXPECT_EQ(WriteUnits("new", 1, 3, ref), 3u);
    CloseFile(ref);
    EXPECT_FALSE(std::filesystem::is_symlink(dir.Path() + "/dest/name"));
    EXPECT_EQ(dir.Read("dest/name"), Bytes({'n', 'e', 'w'}));
    EXPECT_EQ(dir.Read("outside/target").size(), 7u);

    // A link among the folders is not followed, for files and folders alike.
    EXPECT_EQ(OpenWithMode("dest\\linked\\target", "w+b"), 0u);
    EXPECT_EQ(MakeFolder("dest/linked/made"), 1);
    EXPECT_EQ(RemoveFile("dest/linked/target"), -1);
    EXPECT_EQ(dir.Read("outside/target").size(), 7u);
    EXPECT_FALSE(FileExists("outside/made"));
}

TEST(FileAccess, AbsolutePathsAreUsedWhole) {
    TempFolder dir(TempFolder::EnterNow);
    ASSERT_EQ(MakeFolder("elsewhere"), 0);
    ASSERT_EQ(chdir("elsewhere"), 0);
    std::string folder = dir.Path() + "/made";
    std::string file = folder + "\\abs.txt";
    EXPECT_EQ(MakeFolder(folder.c_str()), 0);
    WriteRaw(file.c_str(), "abc");
    EXPECT_EQ(dir.Read("made/abs.txt").size(), 3u);
    ApplyAttributes(file.c_str(), 0x20, 0600);
    struct stat st;
    ASSERT_EQ(stat((folder + "/abs.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(RemoveFile(file.c_str()), 0);
    EXPECT_FALSE(FileExists(file.c_str()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "/elsewhere"));
}

TEST(FileAccess, CharacterDeviceAndMemory) {
    FileRef ref = OpenForReading("/dev/null");
    ASSERT_NE(ref, 0u);
    EXPECT_EQ(IsCharDevice(ref), 1);
    CloseFile(ref);
    TempFolder dir(TempFolder::EnterNow);
    WriteRaw("plain", "x");
    ref = OpenForReading("plain");
    EXPECT_EQ(IsCharDevice(ref), 0);
    CloseFile(ref);

    void* block = AllocBlock(0x100000);
    ASSERT_NE(block, nullptr);
    FillBytes(block, 0xCC, 0x100000);
    FreeBlock(block);
    FreeBlock(nullptr);
}

static u32 DosTime(int year, int month, int day, int hour, int minute, int second) {
    u32 date = (u32)((year - 1980) << 9 | month << 5 | day);
    u32 time = (u32)(hour << 11 | minute << 5 | second / 2);
    return date << 16 | time;
}

// The offset of a local time, found the long way: every instant whose local
// time it is, the earliest of them; a time skipped when clocks go forward
// reads with the offset in force before the change.
static time_t ExpectedStamp(int year, int month, int day, int hour, int minute, int second) {
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    const long long wanted = timegm(&fields);
    auto offsetAt = [](long long when) {
        time_t t = (time_t)when;
        struct tm local;
        localtime_r(&t, &local);
        return (long long)timegm(&local) - when;
    };
    long long best = 0;
    bool found = false;
    for (long long t = wanted - 30 * 3600; t <= wanted + 30 * 3600; t += 900) {
        long long candidate = wanted - offsetAt(t);
        if (offsetAt(candidate) == wanted - candidate && (!found || candidate < best)) {
            best = candidate;
            found = true;
        }
    }
    if (found) return (time_t)best;
    return (time_t)(wanted - offsetAt(wanted - offsetAt(wanted) - 6 * 3600));
}

// Days with and without a change of offset, in zones that change by an hour,
// by half an hour, and one that skipped a whole day: every half hour of each
// comes out as the long way finds it, in an order that goes back and forth
// between days (each day's offset is found once and kept).
TEST(FileAccess, StampsLocalTimesAroundOffsetChanges) {
    struct Zone {
        const char* Name;
        int Year, Month, Days[3];
    } zones[] = {
        {"Europe/Berlin", 2021, 3, {27, 28, 29}},  {"Europe/Berlin", 2021, 10, {30, 31, 1}},
        {"America/New_York", 2021, 11, {6, 7, 8}}, {"Australia/Lord_Howe", 2021, 4, {3, 4, 5}},
        {"Pacific/Apia", 2011, 12, {29, 30, 31}},  {"UTC", 2021, 6, {1, 2, 3}},
    };
    TempFolder dir(TempFolder::EnterNow);
    const char* saved = getenv("TZ");
    std::string before = saved ? saved : "";
    for (const Zone& zone : zones) {
        std::string file = std::string("/usr/share/zoneinfo/") + zone.Name;
        if (access(file.c_str(), R_OK) != 0) continue;
        SCOPED_TRACE(zone.Name);
        setenv("TZ", zone.Name, 1);
        HoldDestination(1);  // a run reads the zone
        FileRef ref = OpenWithMode("t", "w+b");
        ASSERT_NE(ref, 0u);
        for (int half = 0; half < 48; half++) {
            for (int day : {1, 0, 2}) {
                int month = zone.Month + (zone.Days[day] < zone.Days[0] ? 1 : 0);
                int hour = half / 2, minute = half % 2 * 30;
                StampFileTime(ref, DosTime(zone.Year, month, zone.Days[day], hour, minute, 0));
                struct stat st;
                ASSERT_EQ(fstat((int)ref - 1, &st), 0);
                EXPECT_EQ(st.st_mtime, ExpectedStamp(zone.Year, month, zone.Days[day], hour, minute, 0))
                    << month << "/" << zone.Days[day] << " " << hour << ":" << minute;
            }
        }
        CloseFile(ref);
        HoldDestination(0);
    }
    if (saved)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(FileAccess, StampsTheDosTimeAsLocalTime) {
    TempFolder dir(TempFolder::EnterNow);
    FileRef ref = OpenWithMode("t", "w+b");
    StampFileTime(ref, DosTime(2020, 6, 15, 13, 45, 30));
    CloseFile(ref);
    struct stat st;
    ASSERT_EQ(stat("t", &st), 0);
    struct tm local;
    localtime_r(&st.st_mtime, &local);
    EXPECT_EQ(local.tm_year, 120);
    EXPECT_EQ(local.tm_mon, 5);
    EXPECT_EQ(local.tm_mday, 15);
    EXPECT_EQ(local.tm_hour, 13);
    EXPECT_EQ(local.tm_min, 45);
    EXPECT_EQ(local.tm_sec, 30);

    // A value that is no date leaves the time alone.
    time_t before = st.st_mtime;
    ref = OpenWithMode("t", "rb");
    StampFileTime(ref, DosTime(2020, 13, 1, 0, 0, 0));
    StampFileTime(ref, 0);
    CloseFile(ref);
    ASSERT_EQ(stat("t", &st), 0);
    EXPECT_EQ(st.st_mtime, before);

    u32 size = 0;
    int folder = -1;
    CalendarTime when = {};
    ASSERT_EQ(PlatFindFile("t", &size, &when, &folder), 1);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(folder, 0);
    EXPECT_EQ(when.Year, 2020);
    EXPECT_EQ(when.Month, 6);
    EXPECT_EQ(when.Minute, 45);
    EXPECT_EQ(PlatFindFile("none", &size, &when, &folder), 0);
}

TEST(FileAccess, AppliesPermissionsButNeverSpecialBits) {
    TempFolder dir(TempFolder::EnterNow);
    struct {
        u32 attributes;
        s32 unixMode;
        mode_t start, expected;
    } cases[] = {
        {0x20, 0755, 0600, 0755},                              // Unix mode, less the umask
        {0x20, 0777, 0600, 0755},  {0x20, 06777, 0600, 0755},  // setuid and setgid dropped
        {0x20, 01644, 0600, 0644},                             // sticky dropped
        {0x21, -1, 0664, 0444},                                // DOS read-only clears every write bit
        {0x20, -1, 0640, 0640},                                // other DOS bits change nothing
        {0x10, -1, 0750, 0750},
    };
    // As root the stored modes apply as they are (as tar keeps them), the
    // special bits still dropped; a user's umask applies.
    const bool root = geteuid() == 0;
    for (auto& c : cases) {
        WriteRaw("m", "");
        chmod("m", c.start);
        ApplyAttributes("m", c.attributes, c.unixMode);
        struct stat st;
        ASSERT_EQ(stat("m", &st), 0);
        mode_t expected = root && c.unixMode >= 0 ? mode_t(c.unixMode & 0777) : c.expected;
        EXPECT_EQ(st.st_mode & 07777, expected) << std::oct << c.unixMode;
        chmod("m", 0600);
        RemoveFile("m");
    }
    // Through a link nothing changes.
    WriteRaw("target", "");
    chmod("target", 0644);
    ASSERT_EQ(symlink("target", "link"), 0);
    ApplyAttributes("link", 0x01, -1);
    ApplyAttributes("link", 0x20, 0700);
    struct stat st;
    ASSERT_EQ(stat("target", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// An output is made with its entry's permissions by its first call: no
// other user can open a private file while it is written, and the
// descriptor that made it writes it whatever its bits.
TEST(FileAccess, OutputsAreMadeWithTheirPermissionsFromTheFirstCall) {
    TempFolder dir(TempFolder::EnterNow);
    struct {
        u32 attributes;
        s32 unixMode;
        mode_t expected;
    } cases[] = {
        {0x20, 0600, 0600}, {0x20, 0400, 0400},
        {0x20, 0640, 0640}, {0x20, 04777, 0755},  // never setuid; the umask applies from the start
        {0x21, -1, 0444},                         // DOS read-only
        {0x20, -1, 0644},                         // nothing said: the system's default
    };
    for (const char* how : {"wxb", "w+b"}) {
        for (auto& c : cases) {
            SCOPED_TRACE(std::string(how) + " " + std::to_string(c.unixMode));
            if (how[1] == '+') WriteRaw("f", "old");  // replaced
            PlatCreateMode(c.attributes, c.unixMode);
            FileRef ref = OpenWithMode("f", how);
            PlatCreateMode(0, -1);
            ASSERT_NE(ref, 0u);
            struct stat st;
            ASSERT_EQ(stat("f", &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << (st.st_mode & 07777);
            EXPECT_EQ(WriteUnits("data", 1, 4, ref), 4u);
            EXPECT_EQ(CloseFile(ref), 0);
            EXPECT_EQ(dir.Read("f"), Bytes({'d', 'a', 't', 'a'}));
            chmod("f", 0600);
            RemoveFile("f");
        }
    }
    // Files of no entry are made as before.
    FileRef ref = OpenWithMode("plain", "wxb");
    ASSERT_NE(ref, 0u);
    CloseFile(ref);
    struct stat st;
    ASSERT_EQ(stat("plain", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
namespace {
// Makes the fchmodat2 system call fail with `error` in this process from
// now on, as a kernel without it (ENOSYS) or a filter that forbids it
// (EPERM) would; false when the filter cannot be set.
bool RefuseFchmodat2(int error) {
#if defined(__x86_64__)
    const __u32 arch = AUDIT_ARCH_X86_64;
#else
    const __u32 arch = AUDIT_ARCH_AARCH64;
#endif
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 452 /* fchmodat2 */, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (__u32)(error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
    return syscall(452, AT_FDCWD, ".", 0755, 0) == -1 && errno == error;
}
}  // namespace

// On a kernel without fchmodat2 (or where a filter refuses it), a mode set
// by name never reaches the target of a link: the folder "d" is swapped for
// a link to a private file and back, as fast as another process can, while
// its mode is set over and over.
TEST(FileAccess, ModesWithoutFchmodat2NeverFollowAFolderSwappedForALink) {
    for (int error : {ENOSYS, EPERM}) {
        SCOPED_TRACE(strerror(error));
        TempFolder dir(TempFolder::EnterNow);
        WriteRaw("secret", "s");
        ASSERT_EQ(chmod("secret", 0600), 0);
        ASSERT_EQ(mkdir("d", 0700), 0);
        ASSERT_EQ(symlink("secret", "l"), 0);
        fflush(nullptr);
        pid_t swapper = fork();
        ASSERT_GE(swapper, 0);
        if (swapper == 0) {
            // "d" and "l" trade places, atomically, until stopped.
            for (;;) syscall(SYS_renameat2, AT_FDCWD, "d", AT_FDCWD, "l", 2 /* RENAME_EXCHANGE */);
        }
        pid_t setter = fork();
        ASSERT_GE(setter, 0);
        if (setter == 0) {
            if (!RefuseFchmodat2(error)) _exit(2);
            for (int i = 0; i < 40000; i++) {
                ApplyAttributes("d", 0x10, 0777);
                struct stat st;
                if (stat("secret", &st) == 0 && (st.st_mode & 0777) != 0600) _exit(1);
            }
            _exit(0);
        }
        int status = 0;
        waitpid(setter, &status, 0);
        kill(swapper, SIGKILL);
        waitpid(swapper, nullptr, 0);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "a seccomp filter cannot be set here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the private file's mode was changed through the link";
        struct stat st;
        ASSERT_EQ(stat("secret", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The folder itself did get its mode on the way.
        struct stat d;
        ASSERT_EQ(lstat("d", &d), 0);
        if (S_ISLNK(d.st_mode)) {
            ASSERT_EQ(lstat("l", &d), 0);
        }
        EXPECT_TRUE(S_ISDIR(d.st_mode));
        // As root the stored mode applies as it is; otherwise less the umask.
        mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(d.st_mode & 0777, geteuid() == 0 ? 0777u : 0777u & ~(unsigned)mask);
    }
}
#endif

// ----------------------------------------------------- text and path helpers

TEST(Text, NamePartAndExtension) {
    struct {
        const char* path;
        const char* name;
    } names[] = {{"C:\\dir\\file.txt", "file.txt"},
                 {"C:file", "file"},
                 {"file", "file"},
                 {"dir/", ""},
                 {"a/b\\c", "c"},
                 {"", ""},
                 {"D:", ""},
                 {":x", ":x"}};
    for (auto& c : names) {
        const char* got = NamePart(c.path);
        EXPECT_STREQ(got, c.name) << c.path;
        EXPECT_TRUE(got >= c.path && got <= c.path + strlen(c.path));
    }
    struct {
        const char* path;
        const char* ext;
        const char* result;
    } exts[] = {{"setup.exe", "vek", "setup.vek"},
                {"setup", "vek", "setup.vek"},
                {"a.b\\setup", "vek", "a.vek"},
                {"x.", "v00", "x.v00"}};
    for (auto& c : exts) {
        char buffer[64];
        strcpy(buffer, c.path);
        SetExtension(buffer, c.ext);
        EXPECT_STREQ(buffer, c.result) << c.path;
    }
}

TEST(Text, Comparisons) {
    struct {
        const char* a;
        const char* b;
        int result;
    } cases[] = {{".VEK", ".vek", 0},  {"a", "ab", -1},     {"b", "a", 1},
                 {"", "", 0},          {"\x87", "\x80", 0},  // CP437 c-cedilla pair
                 {"\x80", "\x81", -1}, {"Z", "a", 1}};
    for (auto& c : cases) EXPECT_EQ(CompareNoCase(c.a, c.b), c.result) << c.a << " " << c.b;

    std::string longer(600, 'q');
    std::string other = std::string(511, 'Q') + "z";
    EXPECT_EQ(CompareNoCase(longer.c_str(), other.c_str()), 0);  // compared by 511 bytes

    EXPECT_EQ(ComparePrefix("abc", "abd", 2), 0);
    EXPECT_EQ(ComparePrefix("abc", "abd", 3), -1);
    EXPECT_EQ(ComparePrefix("ab", "ab", 10), 0);  // a shared terminator
    EXPECT_EQ(ComparePrefix("ab", "abc", 10), -1);
    EXPECT_EQ(ComparePrefix("b", "a", 1), -1);  // never 1
}

TEST(Text, CopiesAndSearches) {
    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    char* end = CopyTextLimited(buffer, "abc", 2);
    EXPECT_EQ(end, buffer + 2);
    EXPECT_EQ(std::string(buffer, 4), "ab##");
    end = CopyTextLimited(buffer, "x", 5);
    EXPECT_EQ(end, buffer + 2);
    EXPECT_EQ(std::string(buffer, 4), std::string("x\0##", 4));

    EXPECT_EQ(CopyText(buffer, "hey"), buffer + 3);
    EXPECT_EQ(AppendText(buffer, "!!"), buffer);
    EXPECT_STREQ(buffer, "hey!!");
    EXPECT_EQ(TextLength(buffer), 5u);

    const char* text = "a.b.c";
    EXPECT_EQ(FindLastChar(text, '.'), text + 3);
    EXPECT_EQ(FindLastChar(text, 'z'), nullptr);

    u8 bytes[] = {1, 2, 3, 2, 1};
    EXPECT_EQ(FindByteInRange(bytes, 2, 5), bytes + 1);
    EXPECT_EQ(FindByteInRange(bytes, 3, 2), nullptr);
    EXPECT_EQ(FindByteInRange(bytes, 1, 0), nullptr);

    // Copying towards lower addresses within one buffer.
    char shift[] = "..abcdef";
    CopyBytes(shift, shift + 2, 7);
    EXPECT_STREQ(shift, "abcdef");

    struct {
        char c;
        int sep, colon, digit;
    } chars[] = {{'\\', 1, 0, 0}, {'/', 1, 0, 0}, {':', 0, 1, 0},
                 {'0', 0, 0, 1},  {'9', 0, 0, 1}, {'a', 0, 0, 0}};
    for (auto& c : chars) {
        EXPECT_EQ(IsPathSeparator(c.c), c.sep) << c.c;
        EXPECT_EQ(IsDriveColon(c.c), c.colon) << c.c;
        EXPECT_EQ(IsDigit(c.c), c.digit) << c.c;
    }
}

static std::string Format(u32 size, const char* format, ...) {
    std::vector<char> buffer(size + 8, '#');
    va_list args;
    va_start(args, format);
    u32 n = FormatTextV(buffer.data(), size, format, args);
    va_end(args);
    std::string out = size ? std::string(buffer.data()) : std::string();
    EXPECT_EQ(n, out.size()) << format;
    return out;
}

TEST(Text, Formatter) {
    EXPECT_EQ(Format(64, "%s=%d, %u %c %x %%", "name", -12, 3000000000u, 'Q', 0xBEEFu),
              "name=-12, 3000000000 Q beef %");
    EXPECT_EQ(Format(64, "[%5d][%-5d][%05d][%05d]", 42, 42, 42, -42), "[   42][42   ][00042][-0042]");
    EXPECT_EQ(Format(64, "[%8s][%-4s][%2s]", "abc", "ab", "long"), "[     abc][ab  ][long]");
    EXPECT_EQ(Format(64, "%d %d %u %X", INT_MIN, 0, 0u, 0xABCu), "-2147483648 0 0 ABC");
    EXPECT_EQ(Format(64, "%08x|%ld", 0x1Fu, 7), "0000001f|7");
    EXPECT_EQ(Format(64, "%s", (const char*)nullptr), "(null)");
    EXPECT_EQ(Format(64, "100%"), "100%");
    // The limited form cuts the output and always terminates.
    EXPECT_EQ(Format(6, "abc%sdef", "XYZ"), "abcXY");
    EXPECT_EQ(Format(4, "%5d", 1), "   ");
    EXPECT_EQ(Format(1, "abc"), "");
    EXPECT_EQ(Format(0, "abc"), "");

    char out[64];
    EXPECT_EQ(FormatText(out, "%c:\\", 'D'), 3u);
    EXPECT_STREQ(out, "D:\\");
    EXPECT_EQ(FormatTextLimited(out, 4, "%s", "abcdef"), 3u);
    EXPECT_STREQ(out, "abc");
}

// ------------------------------------------------------------- code page

TEST(CodePage, UpperCharFoldsAsciiAndCp437Pairs) {
    struct {
        u8 in, out;
    } cases[] = {
        {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'1', '1'},   {'{', '{'},   {0x87, 0x80},
        {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F}, {0x91, 0x92}, {0x94, 0x99},
        {0xA4, 0xA5}, {0xE5, 0xE4}, {0xED, 0xE8}, {0x83, 0x83},  // a-circumflex has no upper case in the page
        {0xE1, 0xE1}, {0xFF, 0xFF}, {0xC9, 0xC9}};
    for (auto& c : cases) EXPECT_EQ(UpperChar(c.in), c.out) << std::hex << (int)c.in;

    int changed = 0;
    for (int c = 0; c < 256; c++) {
        u8 up = UpperChar((u8)c);
        EXPECT_EQ(up == 0, c == 0) << c;
        EXPECT_EQ(UpperChar(up), up) << c;  // upper-case letters stay
        if (up != c) changed++;
    }
    EXPECT_EQ(changed, 26 + 10);

    char text[] = "ab\x87Z1";
    EXPECT_EQ(UpperInPlace(text), text);
    EXPECT_STREQ(text, "AB\x80Z1");
}

TEST(CodePage, OemToUtf8) {
    char out[64];
    const char oem[] =
        "\x80"
        "a\xC9\xE1\xFF";
    EXPECT_EQ(OemToAnsi(oem, 5, out, sizeof out), 2u + 1 + 3 + 2 + 2);
    EXPECT_STREQ(out,
                 "\xC3\x87"
                 "a\xE2\x95\x94\xC3\x9F\xC2\xA0");  // Ç a ╔ ß nbsp
    // Cut to fit, never inside a character.
    EXPECT_EQ(OemToAnsi(oem, 5, out, 6), 3u);
    EXPECT_STREQ(out,
                 "\xC3\x87"
                 "a");
    EXPECT_EQ(OemToAnsi("plain", 5, out, 4), 3u);
    EXPECT_STREQ(out, "pla");
    EXPECT_EQ(OemToAnsi("abc", 2, out, sizeof out), 2u);
    EXPECT_STREQ(out, "ab");
    // Every upper-half character becomes a valid UTF-8 sequence of 2 or 3 bytes.
    for (int c = 0x80; c < 0x100; c++) {
        char in = (char)c;
        u32 n = OemToAnsi(&in, 1, out, sizeof out);
        EXPECT_TRUE(n == 2 || n == 3) << c;
        EXPECT_EQ((u8)out[0] & 0xC0, 0xC0) << c;
    }
}

// ------------------------------------------------------------ POSIX layer

TEST(Posix, EnvironmentExpansion) {
    setenv("VEK_TEST_A", "alpha", 1);
    setenv("VEK_TEST_EMPTY", "", 1);
    unsetenv("VEK_TEST_UNSET");
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"%VEK_TEST_A%\\x", "alpha\\x"},
        {"a%VEK_TEST_A%b%VEK_TEST_A%", "aalphabalpha"},
        {"%VEK_TEST_UNSET%\\y", "%VEK_TEST_UNSET%\\y"},
        {"%VEK_TEST_UNSET%VEK_TEST_A%", "%VEK_TEST_UNSETalpha"},  // 2nd sign opens the next name
        {"[%VEK_TEST_EMPTY%]", "[]"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"no signs", "no signs"},
    };
    for (auto& c : cases) {
        char out[128];
        EXPECT_EQ(PlatExpandEnvironment(c.in, out, sizeof out), strlen(c.out)) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char small[6];
    PlatExpandEnvironment("%VEK_TEST_A%zzz", small, sizeof small);
    EXPECT_STREQ(small, "alpha");
}

TEST(Posix, TempPathProgramsFolderAndFullPath) {
    char out[MaxPath];
    const char* saved = getenv("TMPDIR");
    std::string keep = saved ? saved : "";
    struct {
        const char* tmpdir;
        const char* expected;
    } cases[] = {{"/var/x", "/var/x/"}, {"/var/y/", "/var/y/"}, {"", "/tmp/"}, {nullptr, "/tmp/"}};
    for (auto& c : cases) {
        if (c.tmpdir)
            setenv("TMPDIR", c.tmpdir, 1);
        else
            unsetenv("TMPDIR");
        EXPECT_EQ(PlatGetTempPath(out, sizeof out), strlen(c.expected));
        EXPECT_STREQ(out, c.expected);
    }
    if (saved)
        setenv("TMPDIR", keep.c_str(), 1);
    else
        unsetenv("TMPDIR");

    ASSERT_GT(PlatProgramsFolder(out, sizeof out), 0u);
    if (access("/opt", W_OK) != 0) {
        EXPECT_EQ(std::string(out), std::string(getenv("HOME")) + "/.local/opt");
    }

    TempFolder dir(TempFolder::EnterNow);
    EXPECT_GT(PlatFullPath("setup.sh", out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), std::filesystem::current_path().string() + "/setup.sh");
    EXPECT_GT(PlatFullPath("/bin/sh", out, sizeof out), 0u);
    EXPECT_STREQ(out, "/bin/sh");
    EXPECT_EQ(PlatFullPath("x", out, 4), 0u);

    EXPECT_GT(PlatGetCurrentFolder(out, sizeof out), 0u);
    EXPECT_EQ(std::string(out), std::filesystem::current_path().string());
    MakeFolder("in");
    EXPECT_EQ(PlatSetCurrentFolder("in"), 1);
    EXPECT_EQ(PlatSetCurrentFolder("missing"), 0);
    EXPECT_EQ(PlatGetCurrentFolder(out, 2), 0u);
}

TEST(Posix, CommandLineAndModulePath) {
    static char program[] = "/opt/my setup/run";
    static char plain[] = "-s";
    static char blank[] = "two words";
    static char* argv[] = {program, plain, blank, nullptr};
    PosixSetArguments(3, argv);
    EXPECT_STREQ(PlatCommandLine(), "\"/opt/my setup/run\" -s \"two words\"");

    char out[MaxPath];
    char expected[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", expected, sizeof expected - 1), 0);
    EXPECT_EQ(PlatModulePath(out, sizeof out), strlen(expected));
    EXPECT_STREQ(out, expected);
    EXPECT_EQ(PlatIsRemovableDrive(0), 0);
}

TEST(Posix, NumbersDatesAndTexts) {
    struct {
        const char* digits;
        char sep;
        const char* out;
    } numbers[] = {{"0", ',', "0"},
                   {"999", ',', "999"},
                   {"1000", ',', "1,000"},
                   {"4294967295", '.', "4.294.967.295"},
                   {"123456", 0, "123456"}};
    for (auto& c : numbers) {
        char out[32];
        EXPECT_EQ(PlatFormatNumber(c.digits, c.sep, out, sizeof out), 1) << c.digits;
        EXPECT_STREQ(out, c.out);
    }
    char out[32];
    EXPECT_EQ(PlatFormatNumber("1234", ',', out, 5), 0);  // "1,234" needs 6
    EXPECT_EQ(PlatFormatNumber("12a", ',', out, sizeof out), 0);

    char sep[4] = "?";
    PlatThousandSeparator(sep, sizeof sep);  // the C locale has none
    EXPECT_STREQ(sep, "");

    CalendarTime when = {2021, 3, 4, 9, 5, 59};
    PlatFormatTime(&when, out, sizeof out);
    EXPECT_STREQ(out, "09:05");
    PlatFormatDate(&when, out, sizeof out);
    EXPECT_STREQ(out, "2021-03-04");  // one form in every locale

    char text[256];
    u32 length = PlatLoadText(122, text, sizeof text);
    EXPECT_STREQ(text, "Cannot find the next volume.\nInsert disk with %s");
    EXPECT_EQ(length, strlen(text));
    EXPECT_EQ(PlatLoadText(151, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(PlatLoadText(120, text, 8), 7u);
    EXPECT_STREQ(text, "The arc");
    EXPECT_EQ(PlatLoadIcon(), nullptr);
}
