// The start dialog's logic through the scripted user interface: the help and
// the log, the script at start-up, the destination, Extract with and without
// errors, Cancel, Browse and the silent start.

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive.h"
#include "support/fixtures.h"
#include "support/scripted_ui.h"
#include "shell/shell.h"

using fixtures::Exists;
using fixtures::ReadFile;
using fixtures::TempFolder;

namespace {

const std::vector<std::string> HelpLines = {
    "   Press \"Extract\" button to start extraction.",
    "",
    "   \"Browse\" button allows to select the destination",
    "folder from the folders tree. It also can be entered",
    "manually.",
    "",
    "   If the destination folder does not exist, it will be",
    "created automatically before extraction.",
};

class StartDialog : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures::ResetShell();
        folder_.Enter();
    }
    void TearDown() override {
        if (CommentLength > 0) FreeBlock(CommentText);
        CommentText = nullptr;
        CommentLength = 0;
    }

    // Writes an archive of `entries` and makes it the module's own file.
    void Archive(const std::vector<vek::InputEntry>& entries, const std::string& comment = "",
                 int level = 3) {
        vek::Options options;
        options.level = level;
        if (!comment.empty()) {
            options.hasComment = true;
            options.comment = comment;
        }
        fixtures::MakeArchive(folder_ / "module.vek", entries, options);
        strcpy(ModulePath, (folder_ / "module.vek").c_str());
    }

    intptr_t Run() { return PlatDialogBox(DialogStart, nullptr, StartDialogProc, 0); }

    static const scripted::DialogRecord& Dialog() { return *scripted::LastDialog(DialogStart); }

    TempFolder folder_;
};

TEST_F(StartDialog, HelpStaysUntilExtractThenTheLogBegins) {
    Archive({fixtures::MemoryFile("a.txt", "alpha")});
    scripted::QueueDialog(DialogStart, IdExtract, {{IdDestination, folder_ / "out"}});
    EXPECT_EQ(Run(), 1);

    const scripted::DialogRecord& dialog = Dialog();
    std::vector<std::string> history = dialog.ListHistory.at(IdLog);
    ASSERT_GE(history.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(history.begin(), history.begin() + 8), HelpLines);
    // The current folder was the default destination.
    EXPECT_EQ(dialog.ItemHistory.at(IdDestination).front(), folder_.Path());
    // Extract emptied the list: only the extraction's lines are left.
    EXPECT_EQ(dialog.Lists.at(IdLog), std::vector<std::string>{"Extracting a.txt"});
    EXPECT_EQ(ReadFile(folder_ / "out/a.txt"), "alpha");
    EXPECT_FALSE(dialog.Enabled.at(IdBrowse));
    EXPECT_TRUE(dialog.Enabled.at(IdExtract));
    EXPECT_EQ(UiState.RunState, Running);
    EXPECT_EQ(UiState.Busy, 0);
    EXPECT_FALSE(dialog.Visible);
}

TEST_F(StartDialog, ScriptSetsCaptionTextAndDestination) {
    Archive({fixtures::MemoryFile("a.txt", "alpha")},
            "Title=My setup\r\nText=First line\nText=Second line\r\nPath=.\\chosen\r\n");
    scripted::QueueDialog(DialogStart, IdCancel);
    EXPECT_EQ(Run(), 0);

    const scripted::DialogRecord& dialog = Dialog();
    EXPECT_EQ(dialog.Caption, "My setup");
    EXPECT_EQ(dialog.Lists.at(IdLog), (std::vector<std::string>{"First line", "Second line"}));
    EXPECT_EQ(dialog.Items.at(IdDestination), "chosen");
    // Cancel before Extract: nothing extracted, nothing to launch.
    EXPECT_EQ(UiState.RunState, Leave);
    EXPECT_FALSE(Exists(folder_ / "chosen"));
    EXPECT_FALSE(Exists(folder_ / "a.txt"));
}

// A script beyond CP437 is stored in CP437 and in UTF-8: every command
// takes its value from the UTF-8 text.  One whose UTF-8 text is broken runs
// no command at all (the log says so).
TEST_F(StartDialog, ScriptBeyondCp437RunsFromItsUtf8Text) {
    const std::string title =
        "\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0";  // Установка
    const std::string text = "\xE3\x82\x88\xE3\x81\x86\xE3\x81\x93\xE3\x81\x9D";     // ようこそ
    const std::string folder = "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";           // Папка
    Archive({fixtures::MemoryFile("a.txt", "alpha")},
            "Title=" + title + "\r\nText=" + text + " caf\xC3\xA9\r\nPath=.\\" + folder + "\r\n");
    scripted::QueueDialog(DialogStart, IdCancel);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Dialog().Caption, title);
    EXPECT_EQ(Dialog().Lists.at(IdLog), std::vector<std::string>{text + " caf\xC3\xA9"});
    EXPECT_EQ(Dialog().Items.at(IdDestination), folder);
    EXPECT_EQ(UiState.ErrorCount, 0);

    if (CommentLength > 0) FreeBlock(CommentText);
    fixtures::ResetShell();
    folder_.Enter();
    fixtures::ArchiveBuilder()
        .MainFlags(MainUtf8Comment)
        .Comment(std::string("Title=_\0Title=\xC0\xBF", 16))
        .Add(fixtures::StoredFile("a.txt", "alpha"))
        .WriteTo(folder_ / "module.vek");
    scripted::QueueDialog(DialogStart, IdCancel);
    EXPECT_EQ(Run(), 0);
    EXPECT_NE(Dialog().Caption, "_");
    EXPECT_EQ(fixtures::ErrorLines(), std::vector<std::string>{"Archive comment broken"});
}

TEST_F(StartDialog, MissingDestinationFoldersAreCreatedAndEntered) {
    for (const std::string& tail : {std::string("one/two/three"), std::string("x\\y\\z")}) {
        SCOPED_TRACE(tail);
        fixtures::ResetShell();
        folder_.Enter();
        Archive({fixtures::MemoryFile("f.txt", "content")});
        std::string destination = folder_.Path() + "/" + tail;
        scripted::QueueDialog(DialogStart, IdExtract, {{IdDestination, destination}});
        EXPECT_EQ(Run(), 1);
        std::string onDisk = destination;
        for (char& c : onDisk)
            if (c == '\\') c = '/';
        EXPECT_TRUE(fixtures::IsFolder(onDisk));
        EXPECT_EQ(ReadFile(onDisk + "/f.txt"), "content");
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        EXPECT_EQ(std::string(here), onDisk);
        if (CommentLength > 0) FreeBlock(CommentText);
        CommentLength = 0;
    }
}

// A destination that cannot be made or entered ends the run there: the
// error line names the folder and the reason, nothing is extracted, and the
// Setup program is not launched (it would run from another folder).
TEST_F(StartDialog, DestinationThatCannotBeMadeOrEnteredEndsTheRun) {
    fixtures::WriteFile(folder_ / "blocker", "a file");
    ASSERT_EQ(mkdir((folder_ / "shut").c_str(), 0), 0);
    struct Case {
        std::string Destination;
        std::string Line;
    };
    std::vector<Case> cases = {
        {folder_ / "blocker/sub", "Cannot create folder " + folder_ / "blocker/sub" + " (Not a directory)"},
        {folder_ / "blocker", "Cannot open " + folder_ / "blocker" + " (Not a directory)"},
    };
    if (geteuid() != 0)  // permissions do not hold back the superuser
        cases.push_back({folder_ / "shut", "Cannot open " + folder_ / "shut" + " (Permission denied)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Destination);
        TearDown();
        fixtures::ResetShell();
        Archive({fixtures::MemoryFile("f.txt", "content")}, "Setup=setup.sh\r\n");
        scripted::QueueDialog(DialogStart, IdExtract, {{IdDestination, c.Destination}});
        scripted::QueueDialog(DialogStart, IdExtract);  // now "Close"
        EXPECT_EQ(Run(), 1);
        EXPECT_EQ(ClosedDialogExitCode(), ExitErrors);
        EXPECT_EQ(fixtures::ErrorLines(), std::vector<std::string>{c.Line});
        ASSERT_EQ(scripted::Boxes().size(), 1u);
        EXPECT_EQ(scripted::Boxes()[0].Text, "Errors encountered while performing the operation");
        EXPECT_STREQ(SetupCommand, "");
        EXPECT_FALSE(Exists(folder_ / "f.txt"));
    }
    chmod((folder_ / "shut").c_str(), 0755);
}

TEST_F(StartDialog, ErrorsLeaveTheDialogOpenWithClose) {
    fixtures::ArchiveBuilder builder;
    builder.Comment("Setup=setup.sh\r\n");
    builder.Add(fixtures::StoredFile("good.txt", "fine"));
    fixtures::RawEntry bad = fixtures::StoredFile("bad.txt", "damaged data");
    bad.ContentCrc = 0x12345678;
    builder.Add(bad);
    builder.WriteTo(folder_ / "module.vek");
    strcpy(ModulePath, (folder_ / "module.vek").c_str());

    scripted::QueueDialog(DialogStart, IdExtract, {{IdDestination, folder_ / "out"}});
    scripted::QueueDialog(DialogStart, IdExtract);  // now "Close"
    EXPECT_EQ(Run(), 1);

    const scripted::DialogRecord& dialog = Dialog();
    EXPECT_EQ(dialog.Items.at(IdExtract), "Close");
    EXPECT_EQ(dialog.Commands, (std::vector<int>{IdExtract, IdExtract}));
    ASSERT_EQ(scripted::Boxes().size(), 1u);
    EXPECT_EQ(scripted::Boxes()[0].Text, "Errors encountered while performing the operation");
    EXPECT_EQ(scripted::Boxes()[0].Caption, "Error");
    EXPECT_EQ(scripted::Boxes()[0].Flags, (u32)BoxIconExclamation);
    EXPECT_EQ(UiState.Finished, 1);
    EXPECT_STREQ(SetupCommand, "");  // nothing is launched after errors
    // The run is one transaction: after an error nothing is put in place,
    // and a destination it would have made is not made.
    EXPECT_FALSE(Exists(folder_ / "out"));
    EXPECT_EQ(dialog.Lists.at(IdLog).back(), "Nothing was changed in " + folder_ / "out");
}

TEST_F(StartDialog, SilentStartExtractsBeforeTheDialogIsShown) {
    Archive({fixtures::MemoryFile("s.txt", "silent")}, "Silent=1\r\nText=never seen\r\n");
    EXPECT_EQ(Run(), 1);
    const scripted::DialogRecord& dialog = Dialog();
    EXPECT_FALSE(dialog.Visible);
    EXPECT_EQ(dialog.Commands, std::vector<int>{IdExtract});
    EXPECT_EQ(ReadFile(folder_ / "s.txt"), "silent");
    EXPECT_TRUE(scripted::Boxes().empty());
}

// A silent run opens the dialog only when it ended with errors: the log is
// then shown at its end, where the error lines are; otherwise at the top.
TEST_F(StartDialog, SilentRunWithErrorsShowsTheEndOfTheLog) {
    for (bool damaged : {true, false}) {
        SCOPED_TRACE(damaged);
        TearDown();
        fixtures::ResetShell();
        fixtures::ArchiveBuilder builder;
        builder.Comment("Silent=1\r\n");
        for (int i = 0; i < 12; i++) builder.Add(fixtures::StoredFile("f" + std::to_string(i) + ".txt", "x"));
        fixtures::RawEntry last = fixtures::StoredFile("last.txt", "data");
        if (damaged) last.ContentCrc = 0x12345678;
        builder.Add(last);
        builder.WriteTo(folder_ / "module.vek");
        strcpy(ModulePath, (folder_ / "module.vek").c_str());
        if (damaged) scripted::QueueDialog(DialogStart, IdExtract);  // Close
        EXPECT_EQ(Run(), 1);
        const scripted::DialogRecord& dialog = Dialog();
        const s32 lines = (s32)dialog.Lists.at(IdLog).size();
        ASSERT_GT(lines, 12);
        EXPECT_EQ(dialog.Carets.at(IdLog), damaged ? lines - 1 : 0);
        if (damaged) {
            EXPECT_EQ(dialog.Lists.at(IdLog)[lines - 2], "! CRC failed in last.txt");
            EXPECT_EQ(dialog.Lists.at(IdLog).back().rfind("Nothing was changed in ", 0), 0u);
        }
    }
}

TEST_F(StartDialog, BrowseFillsTheDestinationOnlyWhenAFolderWasChosen) {
    Archive({fixtures::MemoryFile("a.txt", "alpha")});
    scripted::QueueBrowse(folder_ / "picked");
    scripted::QueueBrowse("");
    scripted::QueueDialog(DialogStart, IdBrowse);
    scripted::QueueDialog(DialogStart, IdBrowse);
    scripted::QueueDialog(DialogStart, IdCancel);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Dialog().ItemHistory.at(IdDestination),
              (std::vector<std::string>{folder_.Path(), folder_ / "picked"}));
}

TEST_F(StartDialog, CancelDuringExtractionStopsAtTheNextFile) {
    Archive({fixtures::MemoryFile("1.txt", "one"), fixtures::MemoryFile("2.txt", "two")});
    scripted::QueueDialog(DialogStart, IdExtract, {{IdDestination, folder_ / "out"}});
    // The first pump comes with the first file line.
    scripted::PressAfterPumps(DialogStart, IdCancel, 1);
    Run();
    EXPECT_EQ(UiState.RunState, Leave);
    EXPECT_FALSE(Exists(folder_ / "out/1.txt"));
    EXPECT_FALSE(Exists(folder_ / "out/2.txt"));
    EXPECT_EQ(ClosedDialogExitCode(), ExitCancelled);
}

TEST_F(StartDialog, ModuleWithoutArchiveEndsInTheFatalStop) {
    fixtures::WriteFile(folder_ / "module.vek", std::string(4000, 'z'));
    strcpy(ModulePath, (folder_ / "module.vek").c_str());
    // Close or Cancel, pressed while the fatal stop waits, ends the process
    // as a failure.
    for (int button : {IdExtract, IdCancel}) {
        SCOPED_TRACE(button);
        EXPECT_EXIT(
            {
                scripted::PressAfterPumps(DialogStart, button, 1);
                Run();
            },
            ::testing::ExitedWithCode(ExitFatal), "");
    }
}

}  // namespace
