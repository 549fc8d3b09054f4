// The volume sequence: volume names, drives, the disk prompt and the switch
// to a next volume that is missing or holds no archive.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "extract/extract.h"
#include "shell/shell.h"
#include "support/module_reset.h"
#include "support/fixtures.h"
#include "support/scripted_ui.h"

using namespace fixtures;
using Lines = std::vector<std::string>;

namespace {

std::string Next(const std::string& path) {
    CopyText(TestRecord.Archive.ArchivePath, path.c_str());
    NextVolumeName(TestRecord.Archive.ArchivePath);
    return TestRecord.Archive.ArchivePath;
}

TEST(NextVolumeName, Sequence) {
    struct Case {
        const char* Path;
        const char* Next;
    } cases[] = {
        {"C:\\Setup\\pack.exe", "C:\\Setup\\pack.v00"},
        {"C:\\Setup\\pack.v00", "C:\\Setup\\pack.v01"},
        {"pack.v09", "pack.v10"},
        {"pack.v99", "pack.w00"},
        {"pack.vek", "pack.v00"},
        {"pack.", "pack.v00"},
        {"pack", "pack.v00"},
        {"pack.x", "pack.x00"},
        {"pack.EXE", "pack.v00"},
        {"pack.999", "pack.A00"},
        {"pack.v0", "pack.v00"},
        {"D:\\a.b\\pack.vek", "D:\\a.b\\pack.v00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Next(c.Path), c.Next) << c.Path;
}

TEST(NextVolumeName, NoRoomGivesAnEmptyName) {
    // 258 characters and no dot: ".vek" does not fit in 260 with the terminator.
    EXPECT_EQ(Next(std::string(258, 'p')), "");
    // A one-character extension at the very end: "00" would run past the buffer.
    EXPECT_EQ(Next(std::string(256, 'p') + ".x"), "");
    std::string fits = std::string(250, 'p') + ".v07";
    EXPECT_EQ(Next(fits), std::string(250, 'p') + ".v08");
}

TEST(Drives, LettersOnlyFromTheirOwnPaths) {
    struct Case {
        const char* Path;
        s32 Drive;
    } cases[] = {{"C:\\x", 2},   {"c:x", 2},    {"A:", 0}, {"z:\\", 25}, {"\\\\server\\share", -1},
                 {"/tmp/x", -1}, {"1:\\x", -1}, {"x", -1}, {"", -1}};
    for (const Case& c : cases) EXPECT_EQ(DriveOfPath(c.Path), c.Drive) << c.Path;
    // Folders here begin with '/': no drive.
    EXPECT_EQ(CurrentDrive(), -1);
}

class Volumes : public ::testing::Test {
protected:
    void SetUp() override {
        ResetShell();
        ResetContext(&TestRecord);
    }
    void TearDown() override {
        if (TestRecord.Slots.ArchiveRef) CloseFile(TestRecord.Slots.ArchiveRef);
        TestRecord.Slots.ArchiveRef = 0;
    }
    std::string Prepare(const std::string& path) {
        CopyText(TestRecord.Archive.ArchivePath, path.c_str());
        PrepareArchiveName(&TestRecord.Archive);
        return TestRecord.Archive.ArchivePath;
    }
    TempFolder store;
};

TEST_F(Volumes, PrepareArchiveNameAddsTheExtensionWhenNeeded) {
    WriteFile(store / "setup", "module");
    ASSERT_EQ(mkdir((store / "folder").c_str(), 0755), 0);
    struct Case {
        std::string Path;
        std::string Prepared;
    } cases[] = {
        {store / "setup", store / "setup"},  // a module without a dot opens itself
        {store / "missing", store / "missing.vek"},
        {store / "folder", store / "folder.vek"},
        {"D:\\a.b\\pack", "D:\\a.b\\pack.vek"},  // only the name part is looked at
        {store / "pack.v03", store / "pack.v03"},
        {std::string(257, 'p'), std::string(257, 'p')},  // no room: left as it is
    };
    for (const Case& c : cases) EXPECT_EQ(Prepare(c.Path), c.Prepared);
    EXPECT_EQ(TestRecord.Archive.DriveIndex, -1);
    Prepare("D:\\a.b\\pack");
    EXPECT_EQ(TestRecord.Archive.DriveIndex, 3);
    NextVolumeName(TestRecord.Archive.ArchivePath);
    EXPECT_STREQ(TestRecord.Archive.ArchivePath, "D:\\a.b\\pack.v00");
}

TEST_F(Volumes, AskForVolumeShowsThePathAndAnswers) {
    scripted::QueueBox(AnswerOk);
    EXPECT_EQ(AskForVolume("A:\\pack.v01"), 1);
    ASSERT_EQ(scripted::Boxes().size(), 1u);
    EXPECT_EQ(scripted::Boxes()[0].Text, "Cannot find the next volume.\nInsert disk with A:\\pack.v01");
    EXPECT_EQ(scripted::Boxes()[0].Caption, "Next volume");
    EXPECT_EQ(scripted::Boxes()[0].Flags, static_cast<u32>(BoxOkCancel | BoxIconInformation));
    EXPECT_EQ(UiState.RunState, Running);
    // Cancel (also the box's answer when nothing is queued) cancels the run.
    EXPECT_EQ(AskForVolume("A:\\pack.v01"), 0);
    EXPECT_EQ(UiState.RunState, CancelRequested);
}

// The switch at the end of a part: the next volume is missing, or holds no
// archive; in both cases 0, with the input left as it was.
TEST_F(Volumes, SwitchFailures) {
    RawEntry part = StoredFile("big.txt", "ABC");
    part.Flags = FileToNext;
    part.ContentCrc = 0xFFFFFFFFu;
    TestRecord.Archive.File = FileHeader{};
    TestRecord.Archive.File.NeededVersion = 20;
    TestRecord.Archive.File.ContentCrc = 0xFFFFFFFFu;
    CopyText(TestRecord.Archive.FileName, "big.txt");
    TestRecord.Archive.DriveIndex = -1;

    CopyText(TestRecord.Archive.ArchivePath, (store / "pack.vek").c_str());
    TestRecord.Stream.PackedLeft = 0;
    TestRecord.Stream.DataContinues = 1;
    EXPECT_EQ(SwitchToNextVolume(&TestRecord), 0);
    EXPECT_EQ(TestRecord.Slots.ArchiveRef, 0u);
    EXPECT_EQ(TestRecord.Stream.DataContinues, 1);
    EXPECT_EQ(std::string(TestRecord.Archive.ArchivePath), store / "pack.v00");

    WriteFile(store / "pack.v01", std::string(100, 'j'));
    EXPECT_EQ(SwitchToNextVolume(&TestRecord), 0);
    EXPECT_NE(TestRecord.Slots.ArchiveRef, 0u);  // stays open on the file that held no archive

    ArchiveBuilder().MainFlags(MainVolume).Add(part).WriteTo(store / "pack.v02");
    EXPECT_EQ(SwitchToNextVolume(&TestRecord), 1);
    EXPECT_EQ(TestRecord.Stream.PackedLeft, 3u);
    EXPECT_EQ(TestRecord.Stream.InputRef, TestRecord.Slots.ArchiveRef);
    EXPECT_EQ(TestRecord.Stream.DataContinues, 1);
    EXPECT_EQ(TestRecord.Stream.PackedCrc, 0xFFFFFFFFu);
    EXPECT_EQ(TellFile(TestRecord.Slots.ArchiveRef), TestRecord.Archive.NextBlock - 3);

    EXPECT_EQ(ErrorLines(),
              (Lines{"The required volume is absent: " + store / "pack.v00" + " (No such file or directory)",
                     "The archive either in unknown format or damaged"}));
    EXPECT_EQ(LogLines().back(), "Extracting from pack.v02");
}

}  // namespace
