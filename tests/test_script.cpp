// The setup script: line splitting, the start-up commands, TempMode with its
// private folder and question, and Delete inside the destination only.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "script/script.h"
#include "shell/shell.h"
#include "support/fixtures.h"
#include "support/scripted_ui.h"

using namespace fixtures;
using Lines = std::vector<std::string>;

namespace {

class Script : public ::testing::Test {
protected:
    void SetUp() override {
        ResetShell();
        folder.Enter();
    }
    void Run(const std::string& text, int pass = Startup) {
        RunScript(UiState.DialogWindow, text.c_str(), pass);
    }
    const scripted::DialogRecord& Start() { return *scripted::Record(UiState.DialogWindow); }
    std::string Destination() {
        auto it = Start().Items.find(IdDestination);
        return it == Start().Items.end() ? "<unset>" : it->second;
    }
    static std::string CurrentFolder() {
        char here[4096];
        return getcwd(here, sizeof here) ? std::string(here) : std::string();
    }
    std::string ProgramsFolder(const std::string& tail) {
        char programs[MaxPath];
        u32 n = PlatProgramsFolder(programs, MaxPath);
        std::string base = n ? std::string(programs) : "";
        if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
        return base + tail;
    }
    TempFolder folder;
};

TEST_F(Script, LinesSplitAtAnyMixOfLineEnds) {
    for (const char* text : {"Path=.\\out\r\nTitle=Setup\r\nSilent=1", "Path=.\\out\nTitle=Setup\nSilent=1\n",
                             "\r\n\nPath=.\\out\n\n\r\rTitle=Setup\r\n\r\nSilent=1\r\n\r\n"}) {
        SCOPED_TRACE(text);
        ResetShell();
        Run(text);
        EXPECT_EQ(Destination(), "out");
        EXPECT_EQ(Start().Caption, "Setup");
        EXPECT_EQ(SilentStart, 1);
    }
}

TEST_F(Script, PathRules) {
    setenv("VEK_SCRIPT_DIR", "C:\\Temp", 1);
    struct Case {
        std::string Line;
        std::string Destination;
    } cases[] = {
        // A '\\' of the script is a separator and shows as '/'.
        {"Path=.\\rel\\dir", "rel/dir"},
        {"Path=./rel", "rel"},
        {"Path=\\root\\dir", "/root/dir"},
        {"Path=/srv/app", "/srv/app"},
        {"path=%VEK_SCRIPT_DIR%\\x", "C:/Temp/x"},  // any case, expanded, a drive: taken as it is
        // "./" alone is the current folder, by its full path.
        {"Path=./", CurrentFolder()},
        {"Path=.\\", CurrentFolder()},
        {"Path=$VEK_SCRIPT_DIR/$/100%", "C:/Temp/$/100%"},  // a lone sign is a character
        {"Path=MyApp", ProgramsFolder("MyApp")},
        {"Path=", ProgramsFolder("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line.substr(0, 40));
        ResetShell();
        Run(c.Line);
        EXPECT_EQ(Destination(), c.Destination);
    }
}

// A variable of a Path that is not set is an error naming it: never a
// folder of the variable's literal name.
TEST_F(Script, PathWithAnUnsetVariableIsRefused) {
    unsetenv("VEK_SCRIPT_UNSET");
    for (const char* line : {"Path=$VEK_SCRIPT_UNSET/app", "Path=/srv/${VEK_SCRIPT_UNSET}",
                             "Path=%VEK_SCRIPT_UNSET%\\app", "Path=./x/$VEK_SCRIPT_UNSET"}) {
        SCOPED_TRACE(line);
        ResetShell();
        Run(std::string("Path=./kept\n") + line);
        ASSERT_EQ(ErrorLines().size(), 1u);
        EXPECT_EQ(ErrorLines()[0].rfind("Path: VEK_SCRIPT_UNSET is not set (", 0), 0u) << ErrorLines()[0];
        EXPECT_EQ(DestinationRefused, 1);
        EXPECT_EQ(Destination(), "kept");
    }
}

// A Path or Setup text that does not fit is refused whole, never cut: the
// line is a counted error, the destination and the Setup command stay as
// they were, and a refused destination stops the extraction.
TEST_F(Script, TextsThatDoNotFitAreRefusedNotCut) {
    const std::string longPath = std::string(MaxPath - 8, 'd');
    struct Case {
        std::string Line;
        const char* Refused;
        bool DestinationRefused;
    } cases[] = {
        {"Path=.\\" + std::string(MaxPath, 'd'), "Path", true},
        {"Path=/" + longPath + "/" + longPath, "Path", true},
        {"Path=" + std::string(MaxPath - 3, 'd'), "Path", true},  // fits only without the programs folder
        {"Setup=" + std::string(MaxPath, 's'), "Setup", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line.substr(0, 12));
        ResetShell();
        Run("Path=./kept\nSetup=kept.sh\n" + c.Line);
        ASSERT_EQ(ErrorLines().size(), 1u);
        EXPECT_EQ(ErrorLines()[0].rfind(std::string(c.Refused) + ": ", 0), 0u) << ErrorLines()[0];
        EXPECT_EQ(DestinationRefused, c.DestinationRefused ? 1 : 0);
        EXPECT_EQ(Destination(), "kept");
        EXPECT_STREQ(SetupCommand, c.DestinationRefused ? "kept.sh" : "");
    }
}

TEST_F(Script, SilentOverwriteAndSetup) {
    struct Case {
        const char* Text;
        int Silent;
        int OverwriteAll;
        int SkipAll;
    } cases[] = {
        {"Silent", 1, 0, 0},
        {"Silent=", 1, 0, 0},
        {"Silent=yes", 1, 0, 0},
        {"Silent=0", 0, 0, 0},
        {"Overwrite", 0, 1, 0},
        {"Overwrite=1", 0, 1, 0},
        {"Overwrite=2", 0, 0, 1},
        {"Overwrite=1\nOverwrite=2", 0, 0, 1},
        {"Overwrite=2\nOverwrite=0", 0, 0, 0},
        {"Overwrite=2\nOverwrite=x", 0, 0, 1},
        {" Silent=1\nSilent =1\nSilentx=1\nOverwrite=1 ", 0, 1, 0},  // blanks are not trimmed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        ResetShell();
        Run(c.Text);
        EXPECT_EQ(SilentStart, c.Silent);
        EXPECT_EQ(UiState.OverwriteAll, c.OverwriteAll);
        EXPECT_EQ(UiState.SkipAll, c.SkipAll);
    }

    ResetShell();
    SilentStart = 1;
    Run("Silent=0\nSetup=first.exe\nSETUP=setup.exe /q a=b");
    EXPECT_EQ(SilentStart, 1);  // nothing clears a silent start
    EXPECT_STREQ(SetupCommand, "setup.exe /q a=b");
}

TEST_F(Script, TextLinesReplaceTheHelpVerbatim) {
    LogLine("help");
    LogStarted = 0;  // as the start dialog leaves it after the help
    Run("Text=Welcome 100%s %d\nTitle=T\nText=\nText=second");
    EXPECT_EQ(Start().Lists.at(IdLog), (Lines{"Welcome 100%s %d", "", "second"}));
    EXPECT_EQ(LogStarted, 0);  // the next log line starts afresh
}

TEST_F(Script, EachCommandActsInItsOwnPassOnly) {
    WriteFile(folder / "old.txt", "x");
    Run("Delete=old.txt\nTitle=Start");
    EXPECT_TRUE(Exists(folder / "old.txt"));
    EXPECT_EQ(Start().Caption, "Start");
    Run("Text=late\nTitle=Late\nSilent=1\nDelete=old.txt", BeforeExtract);
    EXPECT_FALSE(Exists(folder / "old.txt"));
    EXPECT_EQ(Start().Caption, "Start");
    EXPECT_EQ(SilentStart, 0);
    EXPECT_EQ(Start().ListHistory.count(IdLog), 0u);
}

TEST_F(Script, DeleteStaysInsideTheDestination) {
    TempFolder outside;
    WriteFile(outside / "keep.txt", "x");
    ASSERT_EQ(mkdir("sub", 0755), 0);
    WriteFile(folder / "sub/old.txt", "x");
    WriteFile(folder / "keep.txt", "x");
    std::string absolute = outside / "keep.txt";
    std::string upward = "..\\" + outside.Path().substr(outside.Path().rfind('/') + 1) + "\\keep.txt";
    Run("Delete=" + absolute + "\nDelete=" + upward +
            "\nDelete=sub\\..\\..\\keep.txt\nDelete=C:\\keep.txt\n"
            "Delete=missing.txt\nDelete=\nDelete=sub\\old.txt",
        BeforeExtract);
    EXPECT_TRUE(Exists(outside / "keep.txt"));
    EXPECT_TRUE(Exists(folder / "keep.txt"));
    EXPECT_FALSE(Exists(folder / "sub/old.txt"));
    EXPECT_TRUE(IsFolder(folder / "sub"));
    EXPECT_EQ(UiState.ErrorCount, 0);
}

TEST_F(Script, LongLinesAreCutNotOverrun) {
    std::string text = "Title=" + std::string(6000, 't') + "\n" + std::string(5000, 'n') + "=v\nText=after";
    Run(text);
    EXPECT_EQ(Start().Caption, std::string(4095 - 6, 't'));
    EXPECT_EQ(Start().Lists.at(IdLog), Lines{"after"});
}

// TempMode works in a temporary path of its own for each test.
class TempMode : public Script {
protected:
    void SetUp() override {
        Script::SetUp();
        const char* old = getenv("TMPDIR");
        saved = old ? old : "";
        hadTmp = old != nullptr;
        setenv("TMPDIR", temp.Path().c_str(), 1);
    }
    void TearDown() override {
        if (hadTmp)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    TempFolder temp;
    std::string saved;
    bool hadTmp = false;
};

TEST_F(TempMode, MakesTheFirstFreeFolderPrivateAtOnce) {
    ASSERT_EQ(mkdir((temp / "VekSFX0").c_str(), 0755), 0);
    WriteFile(temp / "VekSFX1", "a file takes the name too");
    Run("TempMode");
    std::string made = temp.Path() + "/VekSFX2";
    EXPECT_EQ(Destination(), made);
    EXPECT_TRUE(IsFolder(made));
    EXPECT_EQ(Mode(made), 0700u);
    EXPECT_EQ(SilentStart, 1);
    EXPECT_EQ(TempModeActive, 1);
    EXPECT_TRUE(scripted::Boxes().empty());

    // A later Path replaces the destination; TempMode stays on.
    ResetShell();
    Run("TempMode=\nPath=.\\elsewhere");
    EXPECT_EQ(Destination(), "elsewhere");
    EXPECT_EQ(TempModeActive, 1);
}

TEST_F(TempMode, QuestionAnsweredYesGoesOn) {
    scripted::QueueBox(AnswerYes);
    Run("TempMode=Install now?@Setup@2");
    ASSERT_EQ(scripted::Boxes().size(), 1u);
    const scripted::BoxRecord& box = scripted::Boxes()[0];
    EXPECT_EQ(box.Text, "Install now?");
    EXPECT_EQ(box.Caption, "Setup@2");
    EXPECT_EQ(box.Flags, 0x24u);
    EXPECT_EQ(TempModeActive, 1);
    EXPECT_TRUE(IsFolder(temp / "VekSFX0"));
}

TEST_F(TempMode, QuestionAnsweredNoEndsAsCancelled) {
    // The shell ends the run: exit code 3, and the folder made for it gone.
    EXPECT_EXIT(
        {
            const char text[] = "TempMode=Go on?";
            CommentText = static_cast<char*>(AllocBlock(sizeof text));
            CopyText(CommentText, text);
            CommentLength = sizeof text - 1;
            scripted::QueueBox(AnswerNo);
            RunStartupScript(UiState.DialogWindow);
        },
        ::testing::ExitedWithCode(ExitCancelled), "");
    EXPECT_FALSE(Exists(temp / "VekSFX0"));
    // The script only says so, and runs no further line.
    scripted::QueueBox(AnswerNo);
    EXPECT_EQ(RunScript(UiState.DialogWindow, "TempMode=Go on?\nText=after", Startup), ExitCancelled);
    EXPECT_EQ(TempModeActive, 0);
    EXPECT_EQ(Start().Lists.count(IdLog), 0u);
}

TEST(AppendBackslash, AddsOneSeparatorAtMost) {
    struct Case {
        const char* Path;
        const char* Result;
    } cases[] = {{"", "\\"}, {"a", "a\\"}, {"a\\", "a\\"}, {"/tmp/", "/tmp/"}, {"C:", "C:\\"}};
    for (const Case& c : cases) {
        char path[MaxPath];
        CopyText(path, c.Path);
        AppendBackslash(path);
        EXPECT_STREQ(path, c.Result);
    }
}

}  // namespace
