// Output files and the overwrite policy: name cleaning, the escape test,
// folder creation and the replace loop of CreateOutput.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "extract/extract.h"
#include "shell/shell.h"
#include "support/module_reset.h"
#include "support/fixtures.h"
#include "support/scripted_ui.h"

using namespace fixtures;
using Lines = std::vector<std::string>;

namespace {

// Each case pairs a raw name with its cleaned form. The table shows that one leading drive, dot,
// dot-dot or backslash part is removed, and no more: "..\\..\\name" keeps its second "..\\", and
// "\\\\server" loses only one backslash. Inner parts such as "dir\\..\\x" stay as they are;
// LeadsOutside judges those.
TEST(StripLeadingParts, RemovesEachLeadingPartOnce) {
    struct Case {
        const char* Name;
        const char* Clean;
    } cases[] = {
        {"C:\\name", "name"},
        {".\\name", "name"},
        {"..\\name", "name"},
        {"\\dir\\name", "dir\\name"},
        {"C:.\\name", "name"},
        {"C:..\\name", "name"},
        {"..\\..\\name", "..\\name"},
        {"\\\\server\\x", "\\server\\x"},
        {"dir\\..\\x", "dir\\..\\x"},
        {"name", "name"},
        {"", ""},
        {"C:", ""},
        {".name", ".name"},
        {"...\\x", "...\\x"},
    };
    for (const Case& c : cases) {
        char buffer[MaxPath];
        StripLeadingParts(buffer, c.Name);
        EXPECT_STREQ(buffer, c.Clean) << c.Name;
        // In place, as the driver uses it.
        CopyText(buffer, c.Name);
        // Passing the same buffer as source and destination checks that the strip still works when
        // the regions overlap, since the result is always a tail of the input.
        StripLeadingParts(buffer, buffer);
        EXPECT_STREQ(buffer, c.Clean) << c.Name << " in place";
    }
}

// A path is outside (1) when it starts with a slash of either kind or has a drive colon, or when
// ".." stands as a whole part between separators. Dots inside a longer part ("..name", "...") give
// 0, and so does the empty path.
TEST(LeadsOutside, AbsoluteNamesAndDotDotParts) {
    struct Case {
        const char* Path;
        int Outside;
    } cases[] = {
        {"name", 0}, {"dir\\name", 0}, {"..name", 0}, {"name..", 0},   {"a\\...\\b", 0}, {".\\x", 0},
        {"", 0},     {"..", 1},        {"..\\x", 1},  {"a\\..\\b", 1}, {"a/../b", 1},    {"a\\..", 1},
        {"\\x", 1},  {"/x", 1},        {"C:x", 1},    {"C:\\x", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(LeadsOutside(c.Path), c.Outside) << c.Path;
}

class Output : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed umask keeps the mode bits of created folders predictable, so the Mode checks
        // below can expect exact values such as 0750.
        umask(022);
        // Both resets clear state that outlives a test: UiState flags, queued dialogs, and the
        // replace answers held in TestRecord.
        ResetShell();
        ResetContext(&TestRecord);
        // Every relative path used by these tests resolves inside this fresh folder.
        folder.Enter();
    }
    // CreateOutput on `name`; the created file (if any) gets `content`.
    FileRef Create(char* path, int* outcome, const std::string& content = "new") {
        // CreateOutput may rewrite `path` (the rename answers) and sets `*outcome`. Every test
        // passes the same two trailing arguments.
        FileRef file = CreateOutput(&TestRecord, path, outcome, 3, 0x5A8C6000);
        if (file) {
            // With a unit size of 1, the returned count is the number of bytes, so it must equal
            // the content length.
            EXPECT_EQ(WriteUnits(content.data(), 1, (u32)content.size(), file), content.size());
            CloseFile(file);
        }
        // The handle is already closed here; callers only compare it with zero.
        return file;
    }
    TempFolder folder;
};

TEST_F(Output, MissingFoldersAreMadeOnTheSecondTry) {
    // Forward and back slashes are mixed on purpose; the file lands at a/b/c/file.txt, so both
    // count as separators.
    char path[MaxPath] = "a/b\\c/file.txt";
    int outcome = -1;
    ASSERT_NE(Create(path, &outcome), 0u);
    EXPECT_EQ(ReadFile(folder / "a/b/c/file.txt"), "new");
    EXPECT_STREQ(path, "a/b\\c/file.txt");  // the name as it was, for the lines that show it
    EXPECT_EQ(outcome, OutcomeNotCreated);
    // Only the start dialog is recorded: making missing folders asks no question.
    EXPECT_TRUE(scripted::Dialogs().size() == 1);  // only the start dialog: nothing asked
}

TEST_F(Output, NewFileIsCreatedWhateverTheSettings) {
    // SkipAll applies only to names that already exist; a new name is still created, and a null
    // `outcome` is accepted.
    UiState.SkipAll = 1;
    char path[MaxPath] = "fresh.txt";
    EXPECT_NE(Create(path, nullptr), 0u);
    EXPECT_EQ(ReadFile(folder / "fresh.txt"), "new");
}

TEST_F(Output, FileThatCannotBeCreatedGivesZeroAndOutcomeZero) {
    // "plain" is a file, so no folder can be made under it and creation fails however often it is
    // retried.
    WriteFile(folder / "plain", "x");
    char path[MaxPath] = "plain\\sub\\file.txt";
    int outcome = -1;
    EXPECT_EQ(Create(path, &outcome), 0u);
    EXPECT_EQ(outcome, OutcomeNotCreated);
}

// One existing file, the answers given in the replace dialog, and what
// becomes of it.
TEST_F(Output, AnswersToTheReplaceQuestion) {
    // A command id, plus item texts filled in before it is pressed (the new name for IdRenameNew).
    struct Answer {
        int Command;
        std::map<int, std::string> Texts;
    };
    struct Case {
        const char* What;
        // Answers are queued in this order and consumed one per dialog shown.
        std::vector<std::pair<const char*, Answer>> Script;  // dialog, answer
        bool Created;
        int Outcome;
        const char* Path;     // the path afterwards
        const char* OldText;  // exists.txt afterwards
    } cases[] = {
        {"yes", {{DialogReplace, {IdReplaceYes, {}}}}, true, 0, "exists.txt", "new"},
        {"no", {{DialogReplace, {IdReplaceNo, {}}}}, false, OutcomeSkipped, "exists.txt", "old"},
        {"esc means no", {{DialogReplace, {IdCancel, {}}}}, false, OutcomeSkipped, "exists.txt", "old"},
        {"cancel", {{DialogReplace, {IdReplaceCancel, {}}}}, false, OutcomeCancelled, "exists.txt", "old"},
        {"yes to all", {{DialogReplace, {IdReplaceYesAll, {}}}}, true, 0, "exists.txt", "new"},
        {"rename to a free name",
         {{DialogReplace, {IdReplaceRename, {}}}, {DialogRename, {IdOk, {{IdRenameNew, "other.txt"}}}}},
         true,
         0,
         "other.txt",
         "old"},
        {"rename cancelled asks again",
         {{DialogReplace, {IdReplaceRename, {}}},
          {DialogRename, {IdCancel, {}}},
          {DialogReplace, {IdReplaceYes, {}}}},
         true,
         0,
         "exists.txt",
         "new"},
        {"rename to an existing name asks again",
         {{DialogReplace, {IdReplaceRename, {}}},
          {DialogRename, {IdOk, {{IdRenameNew, "second.txt"}}}},
          {DialogReplace, {IdReplaceNo, {}}}},
         false,
         OutcomeSkipped,
         "second.txt",
         "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ResetShell();
        ResetContext(&TestRecord);
        // The files are restored for each case, because earlier cases overwrite exists.txt or
        // create other.txt.
        WriteFile(folder / "exists.txt", "old");
        WriteFile(folder / "second.txt", "second");
        unlink((folder / "other.txt").c_str());
        for (const auto& step : c.Script)
            scripted::QueueDialog(step.first, step.second.Command, step.second.Texts);
        char path[MaxPath] = "exists.txt";
        int outcome = -1;
        FileRef file = Create(path, &outcome);
        EXPECT_EQ(file != 0, c.Created);
        EXPECT_EQ(outcome, c.Outcome);
        EXPECT_STREQ(path, c.Path);
        EXPECT_EQ(ReadFile(folder / "exists.txt"), c.OldText);
        // Zero pending answers means the code asked exactly as many questions as the script
        // expected.
        EXPECT_EQ(
            scripted::PendingDialogAnswers(DialogReplace) + scripted::PendingDialogAnswers(DialogRename), 0u);
    }
}

TEST_F(Output, YesToAllAndNoToAllHoldForLaterFiles) {
    for (const char* name : {"a", "b", "c"}) WriteFile(folder / name, "old");
    char path[MaxPath] = "a";
    scripted::QueueDialog(DialogReplace, IdReplaceYesAll);  // Yes to All
    EXPECT_NE(Create(path, nullptr), 0u);
    CopyText(path, "b");
    EXPECT_NE(Create(path, nullptr), 0u);
    // Yes to All is remembered in the record's slots, so file b is replaced without a second
    // dialog.
    EXPECT_EQ(TestRecord.Slots.ReplaceAllAnswered, 1);
    EXPECT_EQ(scripted::DialogsNamed(DialogReplace).size(), 1u);
    EXPECT_EQ(ReadFile(folder / "b"), "new");

    // A new extraction starts without the Yes to All; No to All lasts the run.
    ResetShell();
    ResetContext(&TestRecord);
    scripted::QueueDialog(DialogReplace, IdReplaceNoAll);
    int outcome = -1;
    CopyText(path, "a");
    EXPECT_EQ(Create(path, &outcome), 0u);
    EXPECT_EQ(outcome, OutcomeSkipped);
    // No to All survives ResetContext: c is skipped, and the single dialog count below shows it
    // was not asked again.
    ResetContext(&TestRecord);
    CopyText(path, "c");
    EXPECT_EQ(Create(path, &outcome), 0u);
    EXPECT_EQ(outcome, OutcomeSkipped);
    EXPECT_EQ(scripted::DialogsNamed(DialogReplace).size(), 1u);
    EXPECT_EQ(ReadFile(folder / "c"), "old");
}

TEST_F(Output, ScriptOverwriteModesAskNothing) {
    WriteFile(folder / "f", "old");
    char path[MaxPath] = "f";
    int outcome = -1;
    UiState.SkipAll = 1;
    EXPECT_EQ(Create(path, &outcome), 0u);
    EXPECT_EQ(outcome, OutcomeSkipped);
    // With both flags set, OverwriteAll wins, and no replace dialog appears in either call.
    UiState.OverwriteAll = 1;  // looked at before SkipAll
    EXPECT_NE(Create(path, &outcome), 0u);
    EXPECT_EQ(ReadFile(folder / "f"), "new");
    EXPECT_TRUE(scripted::DialogsNamed(DialogReplace).empty());
}

// The name exists as a folder, so the question is asked; Yes is given, yet opening the name as a
// file still fails and reports OutcomeNotCreated.
TEST_F(Output, ExistingFolderOfTheSameNameIsAskedAboutThenFails) {
    ASSERT_EQ(mkdir("taken", 0755), 0);
    scripted::QueueDialog(DialogReplace, IdReplaceYes);
    char path[MaxPath] = "taken";
    int outcome = -1;
    EXPECT_EQ(Create(path, &outcome), 0u);
    EXPECT_EQ(outcome, OutcomeNotCreated);
    EXPECT_EQ(scripted::DialogsNamed(DialogReplace).size(), 1u);
}

TEST_F(Output, MakeFolderWithAttributesOnlyTouchesFoldersItMade) {
    // The mode argument carries the folder type bits (040000) above the permission bits, and 0750
    // is applied as given.
    EXPECT_EQ(MakeFolderWithAttributes("made", 0x10, 040750), 0);
    EXPECT_EQ(Mode(folder / "made"), 0750u);
    // A stored mode without owner write, or a read-only DOS folder, would lock
    // the extraction out of the folder: the owner keeps rwx.
    EXPECT_EQ(MakeFolderWithAttributes("locked", 0x10, 040555), 0);
    EXPECT_EQ(Mode(folder / "locked"), 0755u);
    // -1 means no stored mode, and attribute 0x11 adds the DOS read-only bit; the owner still gets
    // rwx.
    EXPECT_EQ(MakeFolderWithAttributes("dos", 0x11, -1), 0);
    EXPECT_EQ(Mode(folder / "dos") & 0700u, 0700u);

    ASSERT_EQ(chmod("made", 0711), 0);
    // An existing folder is reported as ErrorAlreadyExists, and its mode is left at 0711, not
    // changed to 040700.
    EXPECT_EQ(MakeFolderWithAttributes("made", 0x10, 040700), -1);
    EXPECT_EQ(LastSystemError(), (u32)ErrorAlreadyExists);
    EXPECT_EQ(Mode(folder / "made"), 0711u);
    // The backslash acts as a separator here: the parent "no" is missing, so creation fails with
    // an error other than ErrorAlreadyExists.
    EXPECT_EQ(MakeFolderWithAttributes("no\\parent", 0x10, -1), -1);
    EXPECT_NE(LastSystemError(), (u32)ErrorAlreadyExists);
}

}  // namespace
