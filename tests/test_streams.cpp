// The data streams: packed reads limited to the entry and deciphered in
// place, unpacked writes with their CRC and output modes, the stored copy,
// and the cancel and write-failure stops.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "crypt/crypt.h"
#include "extract/extract.h"
#include "lib/archive/create.h"
#include "shell/shell.h"
#include "lib/compress/cipher.h"
#include "lib/compress/stream_encoder.h"
#include "support/fixtures.h"
#include "support/module_reset.h"
#include "support/scripted_ui.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Streams : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::Reset();
        BuildCrcTable();
        UiState.RunState = 0;
        inPath_ = Temp("in");
        outPath_ = Temp("out");
    }
    void TearDown() override {
        StopOutputWriter(&TestRecord);
        if (TestRecord.Slots.ArchiveRef) CloseFile(TestRecord.Slots.ArchiveRef);
        TestRecord.Slots.ArchiveRef = 0;
        if (TestRecord.Stream.OutputRef) CloseFile(TestRecord.Stream.OutputRef);
        remove(inPath_.c_str());
        remove(outPath_.c_str());
    }
    std::string Temp(const char* name) { return temp_ / name; }
    fixtures::TempFolder temp_;
    // The archive side: `bytes` in a file, the entry's packed data from
    // offset 0 with `packedLeft` bytes.
    void Input(const Bytes& bytes, u32 packedLeft, u16 flags = 0) {
        FILE* f = fopen(inPath_.c_str(), "wb");
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        TestRecord.Slots.ArchiveRef = OpenForReading(inPath_.c_str());
        ASSERT_NE(TestRecord.Slots.ArchiveRef, 0u);
        TestRecord.Archive.File.BlockFlags = flags;
        TestRecord.Stream = StreamStateRecord{};
        BeginStream(&TestRecord, TestRecord.Slots.ArchiveRef, packedLeft, 0, 0, ToFile, 0, 0, nullptr);
    }
    void Output(u32 mode) {
        TestRecord.Stream.OutputMode = mode;
        TestRecord.Stream.OutputRef = OpenWithMode(outPath_.c_str(), "w+b");
    }
    // What reached the output file: the writer keeps pieces until they fill
    // a slot or the outputs are settled.
    Bytes Written() {
        SettleOutputs();
        StopOutputWriter(&TestRecord);
        CloseFile(TestRecord.Stream.OutputRef);
        TestRecord.Stream.OutputRef = 0;
        Bytes data;
        FILE* f = fopen(outPath_.c_str(), "rb");
        for (int c; f && (c = fgetc(f)) != EOF;) data.push_back(static_cast<uint8_t>(c));
        if (f) fclose(f);
        return data;
    }
    static Bytes Pattern(size_t n) {
        Bytes b(n);
        for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 13 + 5);
        return b;
    }

    std::string inPath_, outPath_;
};

TEST_F(Streams, ReadsStopAtThePartEndAndRunThePackedCrcOnlyForSplitEntries) {
    for (u16 flags : {u16(0), u16(FileToNext)}) {
        SCOPED_TRACE(flags);
        Bytes file = Pattern(100);
        Input(file, 40, flags);
        u8 buffer[64] = {};
        EXPECT_EQ(ReadPackedData(&TestRecord, buffer, 0), 0u);
        EXPECT_EQ(TestRecord.Stream.PackedLeft, 40u);
        EXPECT_EQ(ReadPackedData(&TestRecord, buffer, 64), 40u);
        EXPECT_EQ(0, memcmp(buffer, file.data(), 40));
        EXPECT_EQ(TestRecord.Stream.PackedLeft, 0u);
        EXPECT_EQ(ReadPackedData(&TestRecord, buffer, 64), 0u);
        const u32 expectedCrc = flags ? UpdateCrc(0xFFFFFFFF, file.data(), 40) : 0xFFFFFFFF;
        EXPECT_EQ(TestRecord.Stream.PackedCrc, expectedCrc);
        CloseFile(TestRecord.Slots.ArchiveRef);
    }
    // With no archive open (a volume that was missing) nothing is read.
    Input(Pattern(32), 32);
    const FileRef ref = TestRecord.Slots.ArchiveRef;
    TestRecord.Slots.ArchiveRef = 0;
    u8 buffer[32];
    EXPECT_EQ(ReadPackedData(&TestRecord, buffer, 32), 0u);
    EXPECT_EQ(TestRecord.Stream.PackedLeft, 32u);
    CloseFile(ref);
}

// Deciphering runs block by block over each read, and the key words carry
// from one read to the next.
TEST_F(Streams, EncryptedDataIsDecipheredInPlaceAcrossReads) {
    Bytes plain = Pattern(64);
    Bytes sealed = plain;
    vek::EncipherStream(sealed, "pw");
    Input(sealed, 64);
    TestRecord.Stream.CipherVersion = 20;
    SetupKey("pw");
    u8 buffer[64];
    EXPECT_EQ(ReadPackedData(&TestRecord, buffer, 16), 16u);
    EXPECT_EQ(ReadPackedData(&TestRecord, buffer + 16, 48), 48u);
    EXPECT_EQ(0, memcmp(buffer, plain.data(), 64));
}

TEST_F(Streams, OutputModesWriteCountAndRecord) {
    const Bytes piece = Pattern(300);
    struct Case {
        u32 mode;
        int noCrc;
        bool fileWritten;
        bool crcRuns;
    } cases[] = {{ToFile, 0, true, true},
                 {TestOnly, 0, false, true},
                 {TestOnly, 1, false, false},
                 {ToMemory, 0, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 10 + c.noCrc);
        TestRecord.Stream = StreamStateRecord{};
        TestRecord.Stream.UnpackedCrc = 0xFFFFFFFF;
        TestRecord.Stream.NoCrc = c.noCrc;
        Output(c.mode);
        const int pumps = scripted::PumpCount();
        EXPECT_EQ(WriteUnpackedData(&TestRecord, piece.data(), 100), 100u);
        EXPECT_EQ(WriteUnpackedData(&TestRecord, piece.data() + 100, 200), 200u);
        EXPECT_EQ(scripted::PumpCount(), pumps + 2);
        EXPECT_EQ(TestRecord.Stream.LastPiece, piece.data() + 100);
        EXPECT_EQ(TestRecord.Stream.LastPieceLength, 200u);
        EXPECT_EQ(TestRecord.Stream.UnpackedCrc, c.crcRuns ? UpdateCrc(0xFFFFFFFF, piece.data(), 300) : 0xFFFFFFFF);
        EXPECT_EQ(Written(), c.fileWritten ? piece : Bytes{});
    }
}

// The stored copy: several buffers' worth, the zeros that fill an encrypted
// entry to whole blocks dropped, and a negative size that clamps nothing.
TEST_F(Streams, StoredCopy) {
    const u8* kept = nullptr;
    {
        Bytes data = Pattern(70000);
        Input(data, 70000);
        TestRecord.Stream.Remaining = 70000;
        Output(ToFile);
        CopyStored(&TestRecord);
        EXPECT_EQ(Written(), data);
        EXPECT_EQ(TestRecord.Stream.Remaining, 0);
        // The copy buffer serves every stored entry of the run, until the
        // context's clean-up releases it.
        EXPECT_NE(TestRecord.Slots.ScratchBuffer, nullptr);
        kept = TestRecord.Slots.ScratchBuffer;
        CloseFile(TestRecord.Slots.ArchiveRef);
    }
    {
        Bytes data = Pattern(5);
        Bytes sealed = data;
        vek::EncipherStream(sealed, "pw");
        ASSERT_EQ(sealed.size(), 16u);
        Input(sealed, 16);
        TestRecord.Stream.Remaining = 5;
        TestRecord.Stream.CipherVersion = 20;
        SetupKey("pw");
        Output(ToFile);
        CopyStored(&TestRecord);
        EXPECT_EQ(Written(), data);
        EXPECT_EQ(TestRecord.Stream.PackedLeft, 0u);
        EXPECT_EQ(TestRecord.Slots.ScratchBuffer, kept);
        CloseFile(TestRecord.Slots.ArchiveRef);
    }
    {
        Bytes data = Pattern(40);
        Input(data, 40);
        TestRecord.Stream.Remaining = -3;
        Output(ToFile);
        CopyStored(&TestRecord);
        EXPECT_EQ(Written(), data);
        EXPECT_EQ(TestRecord.Stream.Remaining, -3);
    }
    ReleaseBuffers(&TestRecord);
    EXPECT_EQ(TestRecord.Slots.ScratchBuffer, nullptr);
}

// A read that uses up a part of an entry that goes on in the next volume
// switches volume inside the same call and fills the rest of the buffer
// there; the deciphering runs over the whole buffer afterwards, so a part
// that ends inside a cipher block still deciphers right.
TEST_F(Streams, AReadContinuesIntoTheNextVolume) {
    const std::string base = Temp("vol.vek");
    vek::InputEntry entry;
    entry.storedName = "data.bin";
    entry.data = Pattern(3000);
    vek::Options options;
    options.level = 0;
    options.password = "pw";
    options.volumeSize = 1700;
    std::string error;
    ASSERT_EQ(vek::CreateArchiveFromEntries(base, {entry}, options, &error), 0) << error;

    ResetContext(&TestRecord);
    CopyText(TestRecord.Archive.ArchivePath, base.c_str());
    PrepareArchiveName(&TestRecord.Archive);
    TestRecord.Slots.ArchiveRef = OpenWithMode(base.c_str(), "rb");
    ASSERT_NE(TestRecord.Slots.ArchiveRef, 0u);
    ASSERT_NE(LocateArchive(&TestRecord.Archive, TestRecord.Slots.ArchiveRef), 0);
    SeekFile(TestRecord.Slots.ArchiveRef, (s32)TestRecord.Archive.Main.HeadLength - 13, OriginCurrent);
    ASSERT_GT(ReadNextFileHeader(&TestRecord.Archive, TestRecord.Slots.ArchiveRef, 0), 0);
    const FileHeader& file = TestRecord.Archive.File;
    ASSERT_TRUE(file.BlockFlags & FileToNext);
    ASSERT_NE(file.PackedLength % 16, 0u);
    SeekFile(TestRecord.Slots.ArchiveRef, TestRecord.Archive.NextBlock - (s32)file.PackedLength, OriginBegin);
    TestRecord.Stream = StreamStateRecord{};
    BeginStream(&TestRecord, TestRecord.Slots.ArchiveRef, file.PackedLength, 0, 0, ToFile, 0, 20, "pw");
    TestRecord.Stream.DataContinues = 1;

    std::vector<u8> buffer(4096);
    EXPECT_EQ(ReadPackedData(&TestRecord, buffer.data(), 4096), 3008u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3000), entry.data);
    EXPECT_EQ(ReadPackedData(&TestRecord, buffer.data(), 16), 0u);

    for (const char* ext : {"", ".v00", ".v01", ".v02"}) {
        std::string name = base;
        if (*ext) name = name.substr(0, name.size() - 4) + ext;
        remove(name.c_str());
    }
}

// A pending cancel stops the run after any read or write, even an empty one;
// so does an output that takes fewer bytes than given.
TEST_F(Streams, CancelAndWriteFailuresStopTheRun) {
    Input(Pattern(32), 32);
    u8 buffer[16];
    EXPECT_EXIT(
        {
            UiState.RunState = CancelRequested;
            ReadPackedData(&TestRecord, buffer, 0);
            _exit(99);
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 99); }, "");
    EXPECT_EXIT(
        {
            TestRecord.Stream.OutputMode = TestOnly;
            UiState.RunState = CancelRequested;
            WriteUnpackedData(&TestRecord, buffer, 16);
            _exit(99);
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 99); }, "");
    EXPECT_EXIT(
        {
            // A file opened for reading refuses every write.
            WriteOrStop(&TestRecord, TestRecord.Slots.ArchiveRef, buffer, 16);
            _exit(99);
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 99); }, "");
    EXPECT_EQ(WriteOrStop(&TestRecord, TestRecord.Slots.ArchiveRef, buffer, 0), 0u);
}

}  // namespace
