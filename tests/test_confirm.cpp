// The confirmation dialogs: the replace question with rename and the "for
// all" answers, the password prompt, and the size and date texts the replace
// dialog shows.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "extract/extract.h"
#include "shell/shell.h"
#include "support/fixtures.h"
#include "support/scripted_ui.h"

using namespace fixtures;

namespace {

class Confirm : public ::testing::Test {
protected:
    void SetUp() override {
        ResetShell();
        // Each test runs inside its own temporary folder, so relative names such as "file.txt",
        // "big.bin" and "dir" resolve there.
        folder.Enter();
    }
    // Wraps AskReplace, which writes its answer through the first argument and may rewrite name in
    // place. The defaults give a 5-byte new file and a fixed packed time for tests that do not
    // look at them.
    char Ask(char* name, u32 newSize = 5, u32 newTime = 0x5A8C6000) {
        char answer = 0;
        AskReplace(&answer, name, newSize, newTime);
        return answer;
    }
    TempFolder folder;
};

TEST_F(Confirm, ReplaceButtonsGiveTheirAnswers) {
    struct Case {
        int Button;
        char Answer;
        int SkipAll;
        int RunState;
    } cases[] = {
        {IdReplaceYes, 'Y', 0, Running},             // Yes
        {IdReplaceNo, 'N', 0, Running},              // No
        {IdCancel, 'N', 0, Running},                 // Esc and the close box: No, not Cancel
        {IdReplaceYesAll, 'A', 0, Running},          // Yes to All: the caller remembers it
        {IdReplaceNoAll, 'N', 1, Running},           // No to All
        {IdReplaceCancel, 'C', 0, CancelRequested},  // Cancel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Button);
        ResetShell();
        scripted::QueueDialog(DialogReplace, c.Button);
        char name[MaxPath] = "file.txt";
        EXPECT_EQ(Ask(name), c.Answer);
        // Only No to All sets SkipAll, and no button sets OverwriteAll; Yes to All comes back as
        // 'A' for the caller. Only the dialog's own Cancel sets CancelRequested, while IdCancel
        // from Esc or the close box is a plain 'N'.
        EXPECT_EQ(UiState.SkipAll, c.SkipAll);
        EXPECT_EQ(UiState.OverwriteAll, 0);
        EXPECT_EQ(UiState.RunState, c.RunState);
        ASSERT_EQ(scripted::DialogsNamed(DialogReplace).size(), 1u);
        // The dialog is owned by the shared dialog window held in UiState.
        EXPECT_EQ(scripted::LastDialog(DialogReplace)->Owner, UiState.DialogWindow);
    }
}

TEST_F(Confirm, SettledAnswersAskNothing) {
    char name[MaxPath] = "file.txt";
    UiState.SkipAll = 1;
    EXPECT_EQ(Ask(name), 'N');
    // With both flags set the answer is 'Y', so OverwriteAll wins over SkipAll; neither call opens
    // a dialog.
    UiState.OverwriteAll = 1;  // looked at first
    EXPECT_EQ(Ask(name), 'Y');
    EXPECT_TRUE(scripted::DialogsNamed(DialogReplace).empty());

    // No to All once: every later question is answered at once.
    ResetShell();
    scripted::QueueDialog(DialogReplace, IdReplaceNoAll);
    EXPECT_EQ(Ask(name), 'N');
    // The second call is answered from the SkipAll that the first set, so only one replace dialog
    // is recorded.
    EXPECT_EQ(Ask(name), 'N');
    EXPECT_EQ(scripted::DialogsNamed(DialogReplace).size(), 1u);
}

TEST_F(Confirm, RenameWritesTheNewNameOrAsksAgain) {
    char name[MaxPath] = "file.txt";
    scripted::QueueDialog(DialogReplace, IdReplaceRename);
    // Cancel in the rename dialog goes back to the replace question for the same file. That is why
    // two replace and two rename dialogs are queued to get one answer.
    scripted::QueueDialog(DialogRename, IdCancel);  // Cancel: the same file is asked about again
    scripted::QueueDialog(DialogReplace, IdReplaceRename);
    // The 100 typed characters are cut to the 79 that the new-name field holds, and 'R' comes back
    // with name rewritten in place.
    scripted::QueueDialog(DialogRename, IdOk, {{IdRenameNew, std::string(100, 'n')}});
    EXPECT_EQ(Ask(name), 'R');
    EXPECT_EQ(std::string(name), std::string(79, 'n'));  // cut to the field's 79 characters
    auto renames = scripted::DialogsNamed(DialogRename);
    ASSERT_EQ(renames.size(), 2u);
    // The rename dialog shows the current name and also starts its edit field with it.
    EXPECT_EQ(renames[0]->Items.at(IdRenameCurrent), "file.txt");
    EXPECT_EQ(renames[0]->ItemHistory.at(IdRenameNew)[0], "file.txt");
    EXPECT_EQ(scripted::DialogsNamed(DialogReplace).size(), 2u);
}

TEST_F(Confirm, ReplaceDialogShowsBothFiles) {
    ThousandSeparator[0] = ',';
    WriteFile(folder / "big.bin", "");
    // truncate gives the old file a size of 2,000,000 bytes without writing any data, so the old
    // size text can be checked exactly.
    ASSERT_EQ(truncate("big.bin", 2000000), 0);
    CalendarTime archived = {2025, 4, 12, 12, 0, 0};
    char date[50], clock[50];
    PlatFormatDate(&archived, date, sizeof date);
    // The expected new time is formatted from this calendar time by the same platform calls, so
    // the packed time passed to Ask has to stand for it.
    PlatFormatTime(&archived, clock, sizeof clock);

    char name[MaxPath] = "big.bin";
    Ask(name, 1234, 0x5A8C6000);
    const scripted::DialogRecord* dialog = scripted::LastDialog(DialogReplace);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Items.at(IdReplaceName), "big.bin");
    EXPECT_EQ(dialog->Items.at(IdReplaceSizeOld), "2,000,000 bytes");
    EXPECT_EQ(dialog->Items.at(IdReplaceSizeNew), "1,234 bytes");
    // The old file's time is its real modification time, so only the prefix is fixed.
    EXPECT_EQ(dialog->Items.at(IdReplaceTimeOld).rfind("modified on ", 0), 0u);
    EXPECT_EQ(dialog->Items.at(IdReplaceTimeNew), std::string("modified on ") + date + " " + clock);
    // Both icons are taken from the name of the file on disk.
    EXPECT_EQ(dialog->FileIcons.at(IdReplaceIconOld), "big.bin");
    EXPECT_EQ(dialog->FileIcons.at(IdReplaceIconNew), "big.bin");
}

TEST_F(Confirm, ReplaceDialogForFoldersAndVanishedFiles) {
    ThousandSeparator[0] = ',';
    ASSERT_EQ(mkdir("dir", 0755), 0);
    struct Case {
        const char* Name;
        u32 NewSize;
        std::vector<int> Shown;
    } cases[] = {
        {"dir",
         0,
         {IdReplaceName, IdReplaceTimeOld,
          IdReplaceTimeNew}},  // a folder has no size; an empty new file shows none either
        {"dir",
         7,
         {IdReplaceName, IdReplaceSizeNew, IdReplaceTimeOld, IdReplaceTimeNew}},  // a new file with data does
        {"gone", 7, {IdReplaceName}},  // vanished before the dialog: the name only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.NewSize));
        ResetShell();
        ThousandSeparator[0] = ',';
        char name[MaxPath];
        // "gone" is never created, so there is no old file to describe and only the name is
        // filled.
        CopyText(name, c.Name);
        Ask(name, c.NewSize);
        std::vector<int> shown;
        // Items holds only the fields the dialog filled, so the ids show which lines appeared.
        for (const auto& item : scripted::LastDialog(DialogReplace)->Items) shown.push_back(item.first);
        EXPECT_EQ(shown, c.Shown);
    }
}

TEST(FormatSize, GroupsByThousands) {
    struct Case {
        char Separator;
        u32 Value;
        const char* Text;
    } cases[] = {
        {',', 0, "0"},
        {',', 999, "999"},
        {',', 1000, "1,000"},
        {',', 2000000, "2,000,000"},
        {',', 4294967295u, "4,294,967,295"},
        {'.', 1234567, "1.234.567"},
    };
    for (const Case& c : cases) {
        ThousandSeparator[0] = c.Separator;
        // The separator is a single character, and this byte ends the string.
        ThousandSeparator[1] = 0;
        // Twenty bytes hold the widest case: 4,294,967,295 is 13 characters plus a NUL.
        char out[20];
        FormatSize(c.Value, out);
        EXPECT_STREQ(out, c.Text);
    }
}

TEST_F(Confirm, PasswordPrompt) {
    struct Case {
        const char* What;
        int Command;
        std::string Typed;
        int Result;
        std::string Password;
        int RunState;
    } cases[] = {
        {"ok", IdOk, "s3cret", 1, "s3cret", Running},
        {"cancel", IdCancel, "s3cret", 0, "", CancelRequested},
        {"ok but empty", IdOk, "", 0, "", Running},
        {"long", IdOk, std::string(200, 'p'), 1, std::string(127, 'p'), Running},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ResetShell();
        scripted::QueueDialog(DialogPassword, c.Command, {{IdPasswordEdit, c.Typed}});
        char out[PasswordSize];
        // out starts with stale text so each case shows what AskPassword writes, including the
        // empty string after Cancel and after OK with nothing typed.
        CopyText(out, "stale");
        // The result is 1 only for OK with a non-empty password. An empty OK gives 0 but leaves
        // RunState at Running, unlike Cancel, and a 200-character entry comes back as its first
        // 127 characters.
        EXPECT_EQ(AskPassword(out, "secret.doc"), c.Result);
        EXPECT_EQ(std::string(out), c.Password);
        EXPECT_EQ(UiState.RunState, c.RunState);
        // The shared PasswordBuffer must be all zeros after every outcome.
        EXPECT_EQ(std::string(PasswordBuffer, sizeof PasswordBuffer),
                  std::string(sizeof PasswordBuffer, '\0'));
        EXPECT_EQ(scripted::LastDialog(DialogPassword)->Items.at(IdPasswordName), "secret.doc");
    }
}

}  // namespace
