// Locating the archive in a file and walking its blocks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "extract/extract.h"
#include "shell/shell.h"
#include "support/fixtures.h"
#include "support/module_reset.h"
#include "support/scripted_ui.h"

using fixtures::Append;
using fixtures::Bytes;
using fixtures::FileBlock;
using fixtures::MainHeaderBlock;
using Entry = fixtures::RawEntry;

namespace {

class ArchiveRead : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::Reset();
        UiState = {};
        LogStarted = 0;
        window_ = scripted::MakeWindow(DialogStart);
        UiState.DialogWindow = window_;
        ResetContext(&TestRecord);
    }
    void TearDown() override {
        if (TestRecord.Slots.ArchiveRef) CloseFile(TestRecord.Slots.ArchiveRef);
        TestRecord.Slots.ArchiveRef = 0;
    }
    void Open(const Bytes& bytes) {
        if (TestRecord.Slots.ArchiveRef) CloseFile(TestRecord.Slots.ArchiveRef);
        dir_.Write("a.vek", bytes);
        TestRecord.Slots.ArchiveRef = OpenForReading("a.vek");
        ASSERT_NE(TestRecord.Slots.ArchiveRef, 0u);
    }
    // Opens, locates and moves to the first block after the main header.
    void OpenAndEnter(const Bytes& bytes) {
        Open(bytes);
        ASSERT_NE(LocateArchive(&TestRecord.Archive, TestRecord.Slots.ArchiveRef), KindNone);
        SeekFile(TestRecord.Slots.ArchiveRef, (s32)TestRecord.Archive.Main.HeadLength - 13, OriginCurrent);
    }
    std::vector<std::string> Log() { return scripted::Record(window_)->ListHistory[IdLog]; }

    fixtures::TempFolder dir_{fixtures::TempFolder::EnterNow};
    WindowRef window_ = nullptr;
};

Bytes Filler(size_t count, u8 value = 0x90) { return Bytes(count, value); }

// A file header that the walk reads as it is: its flags exactly as a test
// sets them, no content check or time, and the bytes after the name marked.
Entry E(const std::string& name, const Bytes& data = {}) {
    Entry entry;
    entry.Name = name;
    entry.Data = data;
    entry.Flags = LongBlock;
    entry.ExactFlags = true;
    entry.ContentCrc = 0;
    entry.Modified = 0;
    entry.ExtraFill = 0xEE;
    return entry;
}

TEST_F(ArchiveRead, FindsTheArchiveAndTellsItsKind) {
    struct {
        size_t leading;
        u16 flags;
        int kind;
    } cases[] = {
        {0, 0, KindAtStart},
        {0, MainVolume, KindVolume},
        {52224, MainSolid, KindAfterLeading},
        {52224, MainVolume | MainComment, KindVolume},
        {7, 0, KindAfterLeading},
    };
    for (auto& c : cases) {
        Bytes file = Filler(c.leading);
        Append(file, MainHeaderBlock(c.flags));
        Append(file, FileBlock(E("x")));
        Open(file);
        EXPECT_EQ(LocateArchive(&TestRecord.Archive, TestRecord.Slots.ArchiveRef), c.kind) << c.leading;
        EXPECT_EQ(TestRecord.Archive.Kind, c.kind);
        EXPECT_EQ(TellFile(TestRecord.Slots.ArchiveRef), (s32)(c.leading + 20));
        EXPECT_EQ(TestRecord.Archive.IsSolid, (c.flags & MainSolid) ? 1 : 0);
        EXPECT_EQ(TestRecord.Archive.HasComment, (c.flags & MainComment) ? 1 : 0);
        EXPECT_EQ(TestRecord.Archive.MainBroken, 0);
        for (int i = 0; i < MarkerSize; i++) EXPECT_EQ(TestRecord.Archive.Marker[i], fixtures::Marker()[i]);
    }
    EXPECT_EQ(UiState.ErrorCount, 0);
    EXPECT_EQ(TestRecord.Slots.ScratchBuffer, nullptr);
}

TEST_F(ArchiveRead, SearchesOnlyTheFirst128KiB) {
    const size_t last = 7 + 0x1FFF0 - 10;  // the last start whose type byte is read
    struct {
        size_t leading;
        bool found;
    } cases[] = {{1, false}, {3, false}, {6, false}, {last, true}, {last + 1, false}};
    for (auto& c : cases) {
        Bytes file = Filler(c.leading);
        Append(file, MainHeaderBlock(0));
        Open(file);
        EXPECT_EQ(LocateArchive(&TestRecord.Archive, TestRecord.Slots.ArchiveRef) != KindNone, c.found) << c.leading;
    }
    for (size_t size : {0, 6}) {
        Open(Filler(size));
        EXPECT_EQ(LocateArchive(&TestRecord.Archive, TestRecord.Slots.ArchiveRef), KindNone) << size;
    }
    // The marker at the start, but the main header cut short.
    Bytes cut = MainHeaderBlock(0);
    cut.resize(15);
    Open(cut);
    EXPECT_EQ(LocateArchive(&TestRecord.Archive, TestRecord.Slots.ArchiveRef), KindNone);
    EXPECT_EQ(TestRecord.Slots.ScratchBuffer, nullptr);
}

TEST_F(ArchiveRead, SearchNeedsTheMainHeaderTypeAndTakesTheLowestOffset) {
    Bytes wrongType = MainHeaderBlock(0);
    wrongType[9] = BlockFile;
    Bytes partial = fixtures::Marker();
    partial[5] = 0x08;

    Bytes file = Filler(100);
    Append(file, wrongType);  // at 100: passed over
    Append(file, partial);    // at 120: not the whole marker
    Append(file, Filler(173));
    Append(file, MainHeaderBlock(MainVolume));  // at 300: found
    Append(file, Filler(50));
    Append(file, MainHeaderBlock(0));  // at 370: a later one loses
    Open(file);
    EXPECT_EQ(LocateArchive(&TestRecord.Archive, TestRecord.Slots.ArchiveRef), KindVolume);
    EXPECT_EQ(TellFile(TestRecord.Slots.ArchiveRef), 300 + 20);
}

TEST_F(ArchiveRead, BrokenMainHeaderIsLoggedOnceAndUsed) {
    Bytes file = MainHeaderBlock(MainSolid, 13, false);
    Append(file, FileBlock(E("f")));
    OpenAndEnter(file);
    EXPECT_EQ(TestRecord.Archive.MainBroken, 1);
    EXPECT_EQ(TestRecord.Archive.IsSolid, 1);
    EXPECT_EQ(Log(), std::vector<std::string>{"! Archive header broken"});
    EXPECT_EQ(UiState.ErrorCount, 1);
    EXPECT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 1), 33);
    EXPECT_STREQ(TestRecord.Archive.FileName, "f");
}

// Through the checked form a broken or missing archive stops the run: the
// pump checks the log in the child and leaves.
static void StopsWith(const Bytes& file, const std::string& line) {
    fixtures::TempFolder dir(fixtures::TempFolder::EnterNow);
    dir.Write("a.vek", file);
    TestRecord.Slots.ArchiveRef = OpenForReading("a.vek");
    scripted::AtPump(1, [line] {
        auto& lines = scripted::Record(UiState.DialogWindow)->ListHistory[IdLog];
        bool ok = lines == std::vector<std::string>{line} && TestRecord.Slots.ArchiveRef == 0 && UiState.Fatal;
        if (!ok) _exit(9);
        UiState.RunState = Leave;
    });
    OpenArchiveOrStop(&TestRecord.Archive, TestRecord.Slots.ArchiveRef);
}

TEST_F(ArchiveRead, CheckedOpenStopsOnABrokenOrMissingArchive) {
    EXPECT_EXIT(StopsWith(MainHeaderBlock(0, 13, false), "! Archive header broken"),
                ::testing::ExitedWithCode(ExitFatal), "");
    EXPECT_EXIT(StopsWith(Filler(64), "! The archive either in unknown format or damaged"),
                ::testing::ExitedWithCode(ExitFatal), "");
    Open(MainHeaderBlock(MainComment));
    EXPECT_EQ(OpenArchiveOrStop(&TestRecord.Archive, TestRecord.Slots.ArchiveRef), KindAtStart);
}

TEST_F(ArchiveRead, WalksFileHeadersPastOtherBlocks) {
    Bytes file = MainHeaderBlock(0, 20);  // 7 extra bytes inside the main header
    Entry first = E("a/b/c.txt", {1, 2, 3, 4, 5});
    first.ExtraHead = 6;  // passed over, and not covered by the check
    Append(file, FileBlock(first));
    Append(file, fixtures::AnyBlock(0x7A, LongBlock, 11, 1000));
    Append(file, fixtures::AnyBlock(0x7B, 0, 9, 0));
    const s32 subStart = (s32)file.size();
    Append(file, fixtures::AnyBlock(BlockSub, LongBlock, 40, 20));
    Entry second = E("d");
    second.Flags = LongBlock | WindowBits;
    Append(file, FileBlock(second));

    for (int stop : {1, 0}) {
        SCOPED_TRACE(stop);
        OpenAndEnter(file);
        ASSERT_EQ(TellFile(TestRecord.Slots.ArchiveRef), 27);
        EXPECT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, stop), 32 + 9);
        EXPECT_STREQ(TestRecord.Archive.FileName, "a\\b\\c.txt");
        EXPECT_EQ((u32)TestRecord.Archive.File.NameLength, 9u);
        EXPECT_EQ(TestRecord.Archive.BlockStart, 27);
        EXPECT_EQ(TestRecord.Archive.NextBlock, 27 + 47 + 5);
        EXPECT_EQ(TestRecord.Archive.LastHead.BlockType, BlockFile);
        EXPECT_EQ(TellFile(TestRecord.Slots.ArchiveRef), 27 + 41);
        SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock - (s32)TestRecord.Archive.File.PackedLength, OriginBegin);
        u8 data[5];
        EXPECT_EQ(ReadBytes(TestRecord.Slots.ArchiveRef, data, 5), 5u);
        EXPECT_EQ(data[4], 5);
        SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock, OriginBegin);

        if (stop) {
            // The sub-block is returned; the file before it stays current.
            EXPECT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 1), 32);
            EXPECT_EQ(TestRecord.Archive.LastHead.BlockType, BlockSub);
            EXPECT_EQ((u32)TestRecord.Archive.LastHead.DataLength, 20u);
            EXPECT_STREQ(TestRecord.Archive.FileName, "a\\b\\c.txt");
            EXPECT_EQ((u32)TestRecord.Archive.File.PackedLength, 5u);
            EXPECT_EQ(TestRecord.Archive.BlockStart, subStart);
            EXPECT_EQ(TellFile(TestRecord.Slots.ArchiveRef), subStart);
            EXPECT_EQ(TestRecord.Archive.NextBlock, subStart + 60);
            SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock, OriginBegin);
        }
        EXPECT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, stop), 33);
        EXPECT_STREQ(TestRecord.Archive.FileName, "d");
        EXPECT_TRUE(IsDirectoryEntry(&TestRecord.Archive));
        SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock, OriginBegin);

        // The end: 0, and the last file header stays.
        EXPECT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, stop), 0);
        EXPECT_STREQ(TestRecord.Archive.FileName, "d");
        EXPECT_EQ(TestRecord.Archive.File.BlockType, BlockFile);
        EXPECT_EQ(UiState.ErrorCount, 0);
    }
}

TEST_F(ArchiveRead, BrokenFileHeadersAreReportedAndReturned) {
    Bytes file = MainHeaderBlock(0);
    Entry bad = E("bad/name");
    bad.BrokenCheck = true;
    Append(file, FileBlock(bad));
    Append(file, FileBlock(E(std::string(300, 'n'), {9, 9})));  // cut to 259: check fails
    Append(file, FileBlock(E("last")));
    OpenAndEnter(file);

    EXPECT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 1), 40);
    EXPECT_STREQ(TestRecord.Archive.FileName, "bad\\name");
    SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock, OriginBegin);
    EXPECT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 1), 32 + 259);
    EXPECT_EQ((u32)TestRecord.Archive.File.NameLength, 259u);
    EXPECT_EQ(std::string(TestRecord.Archive.FileName), std::string(259, 'n'));
    SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock, OriginBegin);
    EXPECT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 1), 36);
    EXPECT_STREQ(TestRecord.Archive.FileName, "last");

    EXPECT_EQ(Log(), (std::vector<std::string>{"! File \"bad/name\" header broken",
                                               "! File \"" + std::string(259, 'n') + "\" header broken"}));
    EXPECT_EQ(UiState.ErrorCount, 2);
}

// A file header whose type byte was damaged verifies only as a file header:
// it is returned as a broken one, never passed over as a block of another
// type (which would lose the entry without an error).
TEST_F(ArchiveRead, DamagedTypeByteIsABrokenFileHeader) {
    Bytes file = MainHeaderBlock(0);
    Append(file, FileBlock(E("first", {1})));
    const size_t damagedAt = file.size();
    Append(file, FileBlock(E("dir/kept", {7, 8, 9})));
    Append(file, FileBlock(E("last")));

    std::vector<u8> types = {BlockMain, BlockComment, BlockSub};
    for (int bit = 0; bit < 8; ++bit) types.push_back((u8)(BlockFile ^ (1 << bit)));
    for (u8 type : types) {
        for (int stop : {1, 0}) {
            SCOPED_TRACE(testing::Message() << "type " << (int)type << ", stop " << stop);
            TearDown();
            SetUp();
            Bytes damaged = file;
            damaged[damagedAt + 2] = type;
            OpenAndEnter(damaged);
            ASSERT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, stop), 37);
            SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock, OriginBegin);
            ASSERT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, stop), 40);
            EXPECT_EQ(TestRecord.Archive.LastHead.BlockType, BlockFile);
            EXPECT_STREQ(TestRecord.Archive.FileName, "dir\\kept");
            EXPECT_EQ(TestRecord.Archive.BlockStart, (s32)damagedAt);
            EXPECT_EQ(TellFile(TestRecord.Slots.ArchiveRef), (s32)damagedAt + 40);
            SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock - (s32)TestRecord.Archive.File.PackedLength,
                     OriginBegin);
            u8 data[3] = {};
            EXPECT_EQ(ReadBytes(TestRecord.Slots.ArchiveRef, data, 3), 3u);
            EXPECT_EQ(data[2], 9);
            SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock, OriginBegin);
            EXPECT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, stop), 36);
            EXPECT_EQ(Log(), (std::vector<std::string>{"! File \"dir/kept\" header broken"}));
            EXPECT_EQ(UiState.ErrorCount, 1);
        }
    }

    // A damaged type byte on a header that also fails its check is a block
    // of unknown type: passed over, as before.
    Bytes unknown = file;
    unknown[damagedAt + 2] = 0x7C;
    unknown[damagedAt + 21] ^= 0x40;  // the time: covered by the check only
    TearDown();
    SetUp();
    OpenAndEnter(unknown);
    ASSERT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 0), 37);
    SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock, OriginBegin);
    EXPECT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 0), 36);
    EXPECT_STREQ(TestRecord.Archive.FileName, "last");
    EXPECT_EQ(UiState.ErrorCount, 0);
}

TEST_F(ArchiveRead, ChainsThatDoNotAdvanceOrRunPastTheEndStop) {
    Bytes shortHead = MainHeaderBlock(0);
    Append(shortHead, fixtures::AnyBlock(0x7A, 0, 6, 0));
    Append(shortHead, FileBlock(E("never")));

    // HeadLength 11 and 0xFFFFFFF5 data bytes: the next block would be this one.
    Bytes loop = MainHeaderBlock(0);
    Append(loop, fixtures::AnyBlock(0x7A, LongBlock, 11, 0));
    loop[loop.size() - 4] = 0xF5;
    loop[loop.size() - 3] = loop[loop.size() - 2] = loop[loop.size() - 1] = 0xFF;
    Append(loop, FileBlock(E("never")));

    // A block whose data would end past the end of the file.
    Bytes past = MainHeaderBlock(0);
    Append(past, FileBlock(E("first")));
    Bytes beyond = fixtures::AnyBlock(0x7A, LongBlock, 11, 0);
    beyond[7] = 0x00;
    beyond[8] = 0x10;  // 4096 data bytes that are not there
    Append(past, beyond);

    for (const Bytes* file : {&shortHead, &loop}) {
        OpenAndEnter(*file);
        EXPECT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 1), 0);
        EXPECT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 0), 0);
    }
    OpenAndEnter(past);
    ASSERT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 1), 37);
    SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock, OriginBegin);
    EXPECT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 1), 0);
    EXPECT_STREQ(TestRecord.Archive.FileName, "first");
    EXPECT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 1), 0);
}

// Leading bytes shaped as a Windows program whose security directory (the
// fifth data directory) names a certificate table at `table`, `length` bytes.
Bytes ProgramHead(bool wide, u32 table, u32 length) {
    Bytes head = Filler(512, 0);
    head[0] = 'M';
    head[1] = 'Z';
    auto put32 = [&head](size_t at, u32 v) {
        for (int i = 0; i < 4; i++) head[at + i] = (u8)(v >> (8 * i));
    };
    put32(0x3C, 0x80);
    put32(0x80, 0x4550);  // "PE\0\0"
    const size_t optional = 0x80 + 24;
    head[optional] = 0x0B;
    head[optional + 1] = wide ? 0x02 : 0x01;
    const size_t count = optional + (wide ? 108 : 92);
    put32(count, 16);
    put32(count + 4 + 32, table);
    put32(count + 4 + 36, length);
    return head;
}

// What a walk over every entry gives: the names, then whether it ended as a
// damaged chain.
struct Walked {
    std::vector<std::string> names;
    int broken;
};

// Bytes after the last block that are not a block end the walk as the end of
// the file does; in a signed program the archive ends where the certificate
// table starts, whatever that table holds.
TEST_F(ArchiveRead, TrailingBytesAndSignaturesEndTheWalkCleanly) {
    Bytes archive = MainHeaderBlock(0);
    Append(archive, FileBlock(E("a.txt", {1, 2, 3})));
    Append(archive, FileBlock(E("b.txt", {4})));
    // A certificate table that would read as a third entry, then as a block
    // running far past the end.
    Bytes certificate = FileBlock(E("not/an/entry", Bytes(40, 7)));
    Append(certificate, Bytes{0, 0, 0x7A, 0, 0x80, 20, 0, 0xFF, 0xFF, 0, 0});
    Bytes text;
    for (int i = 0; i < 400; i++) Append(text, Bytes{'t', 'r', 'a', 'i', 'l', 'i', 'n', 'g', ' ', 'd', '\n'});

    auto signedWith = [&](bool wide, size_t padding, bool sound) {
        const size_t table = 512 + archive.size() + padding;
        Bytes file = ProgramHead(wide, sound ? (u32)table : 100, (u32)certificate.size());
        Append(file, archive);
        Append(file, Filler(padding, 0));
        Append(file, certificate);
        return file;
    };
    Bytes appended = Filler(5000);
    Append(appended, archive);
    Append(appended, text);
    Bytes cutHead = archive;
    Append(cutHead, Bytes{0x12, 0x34, BlockFile});
    Bytes subBlockPast = archive;
    Append(subBlockPast, fixtures::AnyBlock(BlockSub, LongBlock, 11, 0));
    subBlockPast[subBlockPast.size() - 2] = 0x10;  // 1 MiB of data that is not there

    const std::vector<std::string> both = {"a.txt", "b.txt"};
    const std::vector<std::string> three = {"a.txt", "b.txt", "not\\an\\entry"};
    struct {
        const char* what;
        Bytes file;
        Walked expected;
    } cases[] = {
        {"signed, 32-bit", signedWith(false, 0, true), {both, 0}},
        {"signed, 64-bit, padded", signedWith(true, 5, true), {both, 0}},
        {"directory before the archive: not sound", signedWith(false, 0, false), {three, 0}},
        {"zeros without a signature: cut", [&] { Bytes f = archive; Append(f, Filler(2, 0)); return f; }(), {both, 1}},
        {"text appended", appended, {both, 0}},
        {"archive cut in a head", cutHead, {both, 1}},
        {"sub-block past the end", subBlockPast, {both, 1}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenAndEnter(c.file);
        Walked walked;
        while (ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 0) > 0) {
            walked.names.push_back(TestRecord.Archive.FileName);
            SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock, OriginBegin);
            ASSERT_LT(walked.names.size(), 10u);
        }
        walked.broken = TestRecord.Archive.ChainBroken;
        EXPECT_EQ(walked.names, c.expected.names);
        EXPECT_EQ(walked.broken, c.expected.broken);
        EXPECT_EQ(UiState.ErrorCount, 0);
    }
}

// An archive with the end mark knows a cut at any byte, between two blocks
// included: walked to its end mark it is whole, cut anywhere before the end
// of the mark it is cut.  After the mark, nothing counts.
TEST_F(ArchiveRead, EndMarkTellsACutAtEveryByte) {
    auto build = [](uint16_t flags, bool mark) {
        fixtures::ArchiveBuilder b;
        b.MainFlags(flags).Add(fixtures::StoredFile("a.txt", "alpha")).Add(fixtures::StoredFile("b.txt", "beta"));
        if (mark) b.Block(BlockEnd, 0, 0, {});
        return b.Build();
    };
    const Bytes marked = build(MainEndMark, true);
    auto walk = [&](const Bytes& file) {
        OpenAndEnter(file);
        Walked walked;
        while (ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 0) > 0) {
            walked.names.push_back(TestRecord.Archive.FileName);
            SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock, OriginBegin);
            if (walked.names.size() > 4) break;
        }
        walked.broken = TestRecord.Archive.ChainCut;
        return walked;
    };
    Walked whole = walk(marked);
    EXPECT_EQ(whole.names, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(whole.broken, 0);
    Bytes trailing = marked;
    Append(trailing, Bytes{'x', 'y', 'z', 0, 0, 0, 0, 0});
    EXPECT_EQ(walk(trailing).broken, 0) << "bytes after the end mark are not blocks";
    const size_t start = fixtures::Marker().size() + 13;
    for (size_t cut = start; cut < marked.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        EXPECT_EQ(walk(Bytes(marked.begin(), marked.begin() + cut)).broken, 1);
    }
    // Without the flag the end of the file is the end: cut between blocks,
    // the archive reads as a whole shorter one, as every reader reads it.
    const Bytes plain = build(0, false);
    EXPECT_EQ(walk(Bytes(plain.begin(), plain.end() - 4 - 32 - 5)).broken, 0);
}

TEST_F(ArchiveRead, NormalisesDirectoriesAttributesAndModes) {
    struct {
        u8 system, version;
        u16 windowBits;
        u32 attributes;
        bool directory, label;
        u32 afterRead, afterNormalise;
        s32 unixMode;
    } cases[] = {
        {0, 15, 0, 0x10, true, false, 0x10, 0x10, -1},      // old folder: the bits are set
        {0, 20, 0x40, 0x10, false, false, 0x10, 0x10, -1},  // new: only the bits count
        {0, 20, 0, 0x08, false, true, 0x08, 0x08, -1},      // FAT volume label
        {2, 20, 0, 0x21, false, false, 0x21, 0x21, -1},
        {3, 20, 0, 0x81A4, false, false, 0x81A4, 0x20, 0644},
        {3, 20, WindowBits, 0x41ED, true, false, 0x41ED, 0x10, 0755},
        {3, 20, 0, 0x08, false, false, 0x08, 0x20, 010},  // not a label off DOS
        {5, 20, 0, 0x1FF, false, false, 0x20, 0x20, 0777},
        {5, 20, WindowBits, 0, true, false, 0x10, 0x10, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.system << "/" << std::hex << c.attributes);
        Entry entry = E("e");
        entry.SourceSystem = c.system;
        entry.Version = c.version;
        entry.Flags = (u16)(LongBlock | c.windowBits);
        entry.Attributes = c.attributes;
        Bytes file = MainHeaderBlock(0);
        Append(file, FileBlock(entry));
        OpenAndEnter(file);
        ASSERT_EQ(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 1), 33);
        EXPECT_EQ(IsDirectoryEntry(&TestRecord.Archive), c.directory ? 1 : 0);
        EXPECT_EQ(IsLabelEntry(&TestRecord.Archive), c.label ? 1 : 0);
        EXPECT_EQ((u32)TestRecord.Archive.File.Attributes, c.afterRead);
        EXPECT_EQ(TestRecord.Archive.StoredAttributes, c.attributes);
        NormaliseAttributes(&TestRecord.Archive);
        EXPECT_EQ((u32)TestRecord.Archive.File.Attributes, c.afterNormalise);
        EXPECT_EQ(EntryUnixMode(&TestRecord.Archive), c.unixMode);
    }
}

// Damaged data: any bytes after the main header are walked to an end without
// reading outside the records (the sanitizers watch), and every step moves on.
TEST_F(ArchiveRead, RandomBlocksAlwaysReachAnEnd) {
    u32 seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int round = 0; round < 200; round++) {
        Bytes file = MainHeaderBlock(0);
        size_t blocks = next() % 6;
        for (size_t b = 0; b < blocks; b++) {
            Entry entry = E(std::string(next() % 12, 'r'), Bytes(next() % 40, 1));
            entry.Flags = (u16)next();
            entry.BrokenCheck = next() % 2 == 0;
            Bytes block = FileBlock(entry);
            // Damage a few bytes of the head, type and lengths included.
            for (int k = 0; k < 3; k++) block[next() % 11] = (u8)next();
            Append(file, block);
        }
        OpenAndEnter(file);
        int steps = 0;
        s32 last = -1;
        while (ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, next() % 2) > 0) {
            ASSERT_GT(TestRecord.Archive.NextBlock, last) << round;
            last = TestRecord.Archive.NextBlock;
            ASSERT_LT(TextLength(TestRecord.Archive.FileName), (u32)MaxPath);
            SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock, OriginBegin);
            ASSERT_LT(++steps, 100) << round;
        }
    }
}

// The module's code must never hold the marker with a main header type two
// bytes behind it, or the search would stop inside the module.
TEST(ModuleImage, HoldsNoMarkerWithAMainHeaderBehindIt) {
    Bytes marker = fixtures::Marker();
    for (int i = 0; i < MarkerSize; i++) EXPECT_EQ(ArchiveMarkerByte(i), marker[i]);
    for (const char* name : {"/libvek_core.a", "/libvek_posix_sys.a"}) {
        std::ifstream in(std::string(VEK_BINARY_DIR) + name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (auto at = image.begin();
             (at = std::search(at, image.end(), marker.begin(), marker.end())) != image.end(); ++at) {
            if (image.end() - at >= 10) {
                EXPECT_NE(at[9], BlockMain) << name << " at " << (at - image.begin());
            }
        }
    }
}

}  // namespace
