// The numbered texts, the progress log, the checked file operations, the
// fatal stop and the extraction context it cleans up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "extract/extract.h"
#include "shell/shell.h"
#include "support/fixtures.h"
#include "support/module_reset.h"
#include "support/scripted_ui.h"

namespace {

using Lines = std::vector<std::string>;

// Each test starts from a reset scripted UI and module state, with a fresh start dialog set as
// UiState.DialogWindow, the window that log lines are added to.
class Log : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::Reset();
        support::ResetModule();
        window_ = scripted::MakeWindow(DialogStart);
        // Without this the log has no list to write to: the ErrorLinesCount test shows that lines
        // are then dropped.
        UiState.DialogWindow = window_;
    }
    scripted::DialogRecord* Window() { return scripted::Record(window_); }
    // Returns a copy of the dialog's log list, so a caller can compare it after later calls
    // without it changing underneath.
    Lines Shown() { return Window()->Lists[IdLog]; }

    WindowRef window_ = nullptr;
};

// LoadText hands out eight buffers in turn. A returned pointer survives seven more calls, and the
// ninth call reuses the first buffer: here "Close" is overwritten by "bytes" at the same address.
TEST_F(Log, TextsComeFromARingOfEight) {
    const char* first = LoadText(TextClose);
    EXPECT_STREQ(first, "Close");
    std::vector<const char*> texts;
    for (int i = 0; i < 7; i++) texts.push_back(LoadText(TextError));
    EXPECT_STREQ(first, "Close");  // still valid after seven more
    for (const char* t : texts) EXPECT_NE(t, first);
    const char* ninth = LoadText(TextBytes);
    EXPECT_EQ(ninth, first);
    EXPECT_STREQ(first, "bytes");

    // An unknown id gives an empty text, not a null pointer.
    EXPECT_STREQ(LoadText(999), "");
    Lines help;
    for (int id = TextHelpFirst; id <= TextHelpLast; id++) help.push_back(LoadText(id));
    ASSERT_EQ(help.size(), 8u);
    EXPECT_EQ(help[1], "");
    EXPECT_EQ(help[5], "");
    for (int i : {0, 2, 6}) EXPECT_EQ(help[i].substr(0, 4), "   " + help[i].substr(3, 1)) << i;
    EXPECT_EQ(help[0], "   Press \"Extract\" button to start extraction.");
}

// The first LogLine while LogStarted is 0 empties the list, the leftover help line included, and
// sets LogStarted to 1. The caret follows the last line, so after two lines it is at index 1.
TEST_F(Log, FirstLineAfterAResetEmptiesTheList) {
    PlatListAdd(window_, IdLog, "help line");
    LogLine("one %d", 1);
    LogLine("%s", "two");
    EXPECT_EQ(Shown(), (Lines{"one 1", "two"}));
    EXPECT_EQ(Window()->Carets[IdLog], 1);
    EXPECT_EQ(LogStarted, 1);
    LogStarted = 0;
    LogLine("three");
    EXPECT_EQ(Shown(), Lines{"three"});
    EXPECT_EQ(Window()->Carets[IdLog], 0);

    // A line is cut to fit 1024 characters with the terminator.
    std::string longer(3000, 'x');
    // 3000 characters come back as 1023: the line buffer holds 1024 with its terminator, and
    // cutting a line is not an error.
    LogLine("%s", longer.c_str());
    EXPECT_EQ(Shown().back(), std::string(1023, 'x'));
    EXPECT_EQ(UiState.ErrorCount, 0);
}

// Archive text must go in as an argument, never as the format: its %s, %n and %d then show
// literally. Each LogError prefixes "! " and adds one to ErrorCount.
TEST_F(Log, ErrorLinesCountAndNeverFormatArchiveText) {
    LogError(LoadText(TextCannotOpen), "dir\\%s%n%d.txt");
    LogError("%s", "100% sure");
    EXPECT_EQ(Shown(), (Lines{"! Cannot open dir\\%s%n%d.txt", "! 100% sure"}));
    EXPECT_EQ(UiState.ErrorCount, 2);

    // Without the start dialog the line is lost, but it still counts.
    UiState.DialogWindow = nullptr;
    // With no dialog the text goes nowhere, but LogError still counts. LogLine neither shows nor
    // counts.
    LogError("lost");
    LogLine("lost too");
    EXPECT_EQ(UiState.ErrorCount, 3);
    EXPECT_EQ(Shown().size(), 2u);
}

// ReportFile logs "Extracting" or "Skipping" by its flag and pumps the UI once. It returns 1 only
// while RunState is Running, so both CancelRequested and Leave stop the caller.
TEST_F(Log, ReportFileLogsPumpsAndTellsWhetherToGoOn) {
    struct {
        int skipping;
        s32 runState;
        const char* line;
        int goOn;
    } cases[] = {{0, Running, "Extracting a\\b.txt", 1},
                 {1, Running, "Skipping a\\b.txt", 1},
                 {0, CancelRequested, "Extracting a\\b.txt", 0},
                 {1, Leave, "Skipping a\\b.txt", 0}};
    int pumps = scripted::PumpCount();
    for (auto& c : cases) {
        UiState.RunState = c.runState;
        EXPECT_EQ(ReportFile("a\\b.txt", c.skipping), c.goOn);
        EXPECT_EQ(Shown().back(), c.line);
        EXPECT_EQ(scripted::PumpCount(), ++pumps);
    }
    EXPECT_EQ(UiState.ErrorCount, 0);
}

// OpenOrWarn returns 0 on failure and logs the name with the system's reason as one counted error.
// CloseOrStop(0) returns without stopping.
TEST_F(Log, CheckedOpenAndClose) {
    fixtures::TempFolder dir(fixtures::TempFolder::EnterNow);
    dir.Write("there", {1});
    FileRef ref = OpenOrWarn("there");
    EXPECT_NE(ref, 0u);
    CloseOrStop(ref);
    CloseOrStop(0);
    EXPECT_EQ(OpenOrWarn("missing.bin"), 0u);
    EXPECT_EQ(Shown(), Lines{"! Cannot open missing.bin (No such file or directory)"});
    EXPECT_EQ(UiState.ErrorCount, 1);
}

// --------------------------------------------------------------- fatal stop
// The stop ends the process, so each case runs in a death test.  The pump
// inspects the state in the child and then closes the dialog as the Close
// button does.  A check that fails prints what is wrong (the death test shows
// the child's output) and ends the child with exit code 9.

[[noreturn]] static void FailInChild(const std::string& what) {
    // The check's output goes to stderr, where the death test shows it.
    fprintf(stderr, "%s\n", what.c_str());
    // _exit ends the child at once with code 9, so that a failed check shows as the wrong exit
    // code.
    _exit(9);
}

// Quotes each line on its own indented line. No lines gives " (none)", so an empty log still reads
// clearly in the message.
static std::string Joined(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\n    \"" + line + "\"";
    return text.empty() ? " (none)" : text;
}

// Appends the condition's own text to a local std::string named broken, which every user of the
// macro must declare.
#define CHECK_IN_CHILD(condition) \
    if (!(condition)) broken += "\n  failed: " #condition

// Called from the pump while FatalStop waits. It checks the logged lines and count, Fatal set,
// Busy cleared, the Extract button relabelled "Close" and the dialog shown. It also checks that
// every context slot was emptied, the password included.
static void ExpectStopState(const Lines& log, s32 errors) {
    auto* record = scripted::Record(UiState.DialogWindow);
    std::string broken;
    CHECK_IN_CHILD(record->Lists[IdLog] == log);
    CHECK_IN_CHILD(UiState.ErrorCount == errors);
    CHECK_IN_CHILD(UiState.Fatal == 1);
    CHECK_IN_CHILD(UiState.Busy == 0);
    CHECK_IN_CHILD(record->Items[IdExtract] == "Close");
    CHECK_IN_CHILD(record->Visible);
    CHECK_IN_CHILD(TestRecord.Slots.ArchiveRef == 0);
    CHECK_IN_CHILD(TestRecord.Slots.OutputFile == 0);
    CHECK_IN_CHILD(TestRecord.Slots.Window == nullptr);
    CHECK_IN_CHILD(TestRecord.Slots.Password[0] == 0);
    if (!broken.empty())
        FailInChild("wrong state while the fatal stop waits for Close:" + broken +
                    "\n  log:" + Joined(record->Lists[IdLog]) + "\n  expected log:" + Joined(log) +
                    "\n  errors: " + std::to_string(UiState.ErrorCount) + ", expected " +
                    std::to_string(errors));
}

// Builds a context as it stands partway through an entry: an open archive, a half-written output
// named as the current output, a password and a window block. The fatal stop must undo all of
// these before it waits.
static void StopInTheMiddleOfAnEntry(int kind, const Lines& log, s32 errors) {
    fixtures::TempFolder dir(fixtures::TempFolder::EnterNow);
    dir.Write("archive", {1, 2, 3});
    UiState.Busy = 1;
    TestRecord.Slots.ArchiveRef = OpenForReading("archive");
    TestRecord.Slots.OutputFile = OpenWithMode("half.txt", "w+b");
    CopyText(TestRecord.Slots.CurrentOutput, "half.txt");
    CopyText(TestRecord.Slots.Password, "secret");
    TestRecord.Slots.Window = (u8*)AllocBlock(WindowSize);
    // The callback runs later, inside FatalStop, so it captures log and errors by value. Setting
    // Leave is what ends the stop's wait for Close.
    scripted::AtPump(1, [log, errors] {
        ExpectStopState(log, errors);
        if (FileExists("half.txt")) FailInChild("the unfinished output half.txt was left behind");
        UiState.RunState = Leave;
    });
    FatalStop(kind);
}

TEST_F(Log, FatalStopLogsByKindCleansUpAndWaitsForClose) {
    struct {
        int kind;
        Lines log;
    } cases[] = {
        {FatalWrite, {"! Write error. Probably the disk is full"}},
        {FatalRead, {"! Read error"}},
        {FatalClose, {"! File close error"}},
        {FatalMemory, {"! Not enough memory"}},
        {FatalQuiet, {}},
        {5, {}},
    };
    // Each named kind but FatalQuiet logs exactly one error line, so the expected count is the
    // log's size. FatalQuiet and the unknown kind 5 log nothing and still exit with ExitFatal.
    for (auto& c : cases) {
        EXPECT_EXIT(StopInTheMiddleOfAnEntry(c.kind, c.log, (s32)c.log.size()),
                    ::testing::ExitedWithCode(ExitFatal), "")
            << c.kind;
    }
}

// The exit code becomes ExitCancelled once a cancel was asked for or set by the caller. The wait
// for Close is skipped when RunState is already Leave or there is no dialog.
TEST_F(Log, FatalStopAfterACancelEndsAsACancel) {
    // Cancel before any error: the dialog already said leave; no wait at all.
    EXPECT_EXIT(
        {
            UiState.RunState = Leave;
            scripted::AtPump(1, [] { FailInChild("the stop waited for Close after a cancel"); });
            FatalStop(FatalQuiet);
        },
        ::testing::ExitedWithCode(ExitCancelled), "");
    // Cancel requested while errors were shown: waits for Close.
    EXPECT_EXIT(
        {
            UiState.RunState = CancelRequested;
            scripted::AtPump(3, [] { UiState.RunState = Leave; });
            FatalStop(FatalQuiet);
        },
        ::testing::ExitedWithCode(ExitCancelled), "");
    // The caller settled on a cancel (a refused password).
    EXPECT_EXIT(
        {
            ExitCode = ExitCancelled;
            scripted::AtPump(1, [] { UiState.RunState = Leave; });
            FatalStop(FatalQuiet);
        },
        ::testing::ExitedWithCode(ExitCancelled), "");
    // Without a dialog there is nothing to wait for.
    EXPECT_EXIT(
        {
            UiState.DialogWindow = nullptr;
            scripted::AtPump(1, [] { FailInChild("the stop waited for Close without a dialog"); });
            FatalStop(FatalMemory);
        },
        ::testing::ExitedWithCode(ExitFatal), "");
}

TEST_F(Log, CheckedFormsStop) {
    EXPECT_EXIT(
        {
            scripted::AtPump(1, [] {
                // The failed open is logged with the system's reason and counted before the stop.
                ExpectStopState({"! Cannot open no-such-module (No such file or directory)"}, 1);
                UiState.RunState = Leave;
            });
            OpenOrStop("no-such-module");
        },
        ::testing::ExitedWithCode(ExitFatal), "");
    // The reference is the descriptor plus one, since 0 means no file, so CloseOrStop gets the
    // descriptor just closed and its close fails.
    EXPECT_EXIT(
        {
            int fd = open("/dev/null", O_RDONLY);
            close(fd);  // a descriptor that is no longer open
            scripted::AtPump(1, [] {
                ExpectStopState({"! File close error"}, 1);
                UiState.RunState = Leave;
            });
            CloseOrStop((FileRef)fd + 1);
        },
        ::testing::ExitedWithCode(ExitFatal), "");
}

// ------------------------------------------------------ extraction context

TEST_F(Log, ContextResetAndCleanUp) {
    fixtures::TempFolder dir(fixtures::TempFolder::EnterNow);
    dir.Write("archive", {1});
    // Zeroed so that the check below shows ResetContext rebuilds the CRC table. 0x77073096 is
    // entry 1 of the standard reflected CRC-32 table.
    CrcTable[1] = 0;
    TestRecord.Slots.ReplaceAllAnswered = 1;
    CopyText(TestRecord.Slots.CurrentOutput, "stale");
    CopyText(TestRecord.Slots.Password, "pw");
    FileRef stillOpen = OpenForReading("archive");
    TestRecord.Slots.ArchiveRef = stillOpen;
    ResetContext(&TestRecord);
    EXPECT_EQ(CrcTable[1], 0x77073096u);
    // ResetContext only drops the reference. The file stays open, as the successful CloseFile
    // below confirms.
    EXPECT_EQ(TestRecord.Slots.ArchiveRef, 0u);  // forgotten, not closed
    EXPECT_EQ(TestRecord.Slots.ReplaceAllAnswered, 0);
    EXPECT_EQ(TestRecord.Slots.CurrentOutput[0], 0);
    EXPECT_EQ(TestRecord.Slots.Password[0], 0);
    EXPECT_EQ(CloseFile(stillOpen), 0);

    // Memory only: files stay open and nothing is deleted.
    TestRecord.Slots.ArchiveRef = OpenForReading("archive");
    TestRecord.Slots.OutputFile = OpenWithMode("out.txt", "w+b");
    CopyText(TestRecord.Slots.CurrentOutput, "out.txt");
    CopyText(TestRecord.Slots.Password, "pw");
    TestRecord.Slots.Window = (u8*)AllocBlock(WindowSize);
    TestRecord.Slots.ScratchBuffer = (u8*)AllocBlock(CopyBufferSize);
    // ReleaseMemory alone frees both blocks and clears the password. It leaves both files open and
    // the output file on disk.
    CloseContext(&TestRecord, ReleaseMemory);
    EXPECT_EQ(TestRecord.Slots.Window, nullptr);
    EXPECT_EQ(TestRecord.Slots.ScratchBuffer, nullptr);
    EXPECT_NE(TestRecord.Slots.ArchiveRef, 0u);
    EXPECT_NE(TestRecord.Slots.OutputFile, 0u);
    EXPECT_TRUE(FileExists("out.txt"));
    EXPECT_EQ(TestRecord.Slots.Password[0], 0);

    // Files too: both closed, the unfinished output deleted.
    FileRef archive = TestRecord.Slots.ArchiveRef;
    // With CloseFiles as well, both files are closed and the file named by CurrentOutput is
    // deleted as unfinished. A second CloseFile on the old reference then fails with -1.
    CloseContext(&TestRecord, CloseFiles | ReleaseMemory);
    EXPECT_EQ(TestRecord.Slots.ArchiveRef, 0u);
    EXPECT_EQ(TestRecord.Slots.OutputFile, 0u);
    EXPECT_FALSE(FileExists("out.txt"));
    EXPECT_EQ(CloseFile(archive), -1);  // already closed

    // A second clean-up finds nothing left to do.
    dir.Write("out.txt", {2});
    // With no current output name and no open files, the clean-up has nothing to delete, so the
    // rewritten out.txt stays. The password is still cleared.
    TestRecord.Slots.CurrentOutput[0] = 0;
    CopyText(TestRecord.Slots.Password, "again");
    CloseContext(&TestRecord, CloseFiles | ReleaseMemory);
    EXPECT_EQ(TestRecord.Slots.Password[0], 0);
    EXPECT_TRUE(FileExists("out.txt"));
}

}  // namespace
