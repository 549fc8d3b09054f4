// The run around the start dialog: the command-line scan, the split of the
// Setup command, starting and waiting for the Setup program, the removal of
// the temporary folder and the exit code.

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/shell.h"
#include "support/fixtures.h"
#include "support/module_reset.h"

namespace {

void ClearShell() { support::ResetModule(); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

using Scratch = fixtures::TempFolder;

TEST(CommandLine, ArgumentsAndSilentSwitch) {
    struct Case {
        const char* Line;
        const char* Args;
        bool Silent;
    };
    const Case cases[] = {
        {"\"/opt/my setups/setup.run\" -s", " -s", true},
        {"setup.exe/S", "/S", true},
        // Only a whole argument is the switch: '/' is a path character and
        // long options are everyday arguments.
        {"\"setup.run\" x-sy", " x-sy", false},
        {"\"setup.run\" /srv/data", " /srv/data", false},
        {"\"setup.run\" --prefix /usr/share/app --user-settings", " --prefix /usr/share/app --user-settings", false},
        {"\"setup.run\" \"-s and more\"", " \"-s and more\"", false},
        {"\"setup.run\" /srv/x -S", " /srv/x -S", true},
        {"\"setup.run\" -silent --target here", " -silent --target here", true},
        {"\"setup.run\" /S", " /S", true},
        {"\"setup.run\"", "", false},
        {"\"setup.run\" -x -t", " -x -t", false},
        {"\"setup.run\" \"two words\"", " \"two words\"", false},
        {"\"setup.run\" data/sub", " data/sub", false},
        // An unquoted name is scanned from its first character.
        {"setup.run -S", " -S", true},
        {"\"unterminated -s", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        ClearShell();
        ScanCommandLine(c.Line);
        EXPECT_STREQ(ModuleArgs, c.Args);
        EXPECT_EQ(SilentStart != 0, c.Silent);
    }
}

TEST(CommandLine, LongArgumentsAreCut) {
    ClearShell();
    std::string line = "\"a\" " + std::string(400, 'x');
    ScanCommandLine(line.c_str());
    EXPECT_EQ(strlen(ModuleArgs), (size_t)MaxPath - 1);
    EXPECT_FALSE(SilentStart);
}

// The module's arguments are not joined into the command: they reach the
// program as words of their own (see the argument table of the module
// tests), so ModuleArgs changes nothing here.
TEST(SetupCommand, ProgramIsTheFirstWordAndMayBeQuoted) {
    struct Case {
        const char* Command;
        const char* Args;
        const char* Program;
        const char* Parameters;
    };
    const Case cases[] = {
        {"setup.sh", " /a", "setup.sh", ""},
        {"setup.sh /a", "/S", "setup.sh", "/a"},
        {"/x y", "", "/x", "y"},
        // '/' is a path character here: it never splits.
        {"setup.exe/a", "", "setup.exe/a", ""},
        {"bin/install.sh --prefix=/opt", " -s", "bin/install.sh", "--prefix=/opt"},
        {"run.sh \"two words\"", " -s", "run.sh", "\"two words\""},
        {"\"sub dir/run me.sh\" -x", "", "sub dir/run me.sh", "-x"},
        {"\"my \"setup.sh", "", "my setup.sh", ""},
        {"\"\"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Command);
        ClearShell();
        strcpy(ModuleArgs, c.Args);
        char command[MaxPath];
        strcpy(command, c.Command);
        char program[MaxPath];
        char parameters[MaxPath];
        SplitSetupCommand(command, program, parameters);
        EXPECT_STREQ(program, c.Program);
        EXPECT_STREQ(parameters, c.Parameters);
        EXPECT_STREQ(command, c.Command);
    }
}

TEST(ExitCode, ByHowTheDialogClosed) {
    struct Case {
        const char* Name;
        s32 Errors;
        s32 RunState;
        int Preset;
        int Code;
    };
    const Case cases[] = {
        {"clean run", 0, Running, ExitSuccess, ExitSuccess},
        {"errors counted", 2, Running, ExitSuccess, ExitErrors},
        {"cancelled", 0, Leave, ExitSuccess, ExitCancelled},
        {"cancel requested in a question", 0, CancelRequested, ExitSuccess, ExitCancelled},
        {"errors, then cancelled", 1, Leave, ExitSuccess, ExitErrors},
        {"destination not accessible", 0, Running, ExitErrors, ExitErrors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ClearShell();
        UiState.ErrorCount = c.Errors;
        UiState.RunState = c.RunState;
        ExitCode = c.Preset;
        EXPECT_EQ(ClosedDialogExitCode(), c.Code);
    }
}

// ------------------------------------------------------------ the Setup program

TEST(SetupProgram, StartsWithoutAShellAndReportsItsCode) {
    Scratch s;
    ASSERT_EQ(chdir(s.Path().c_str()), 0);
    // A script packed without its execute bit still starts through the
    // interpreter of its "#!" line; quotes group words, and nothing is
    // expanded.
    std::ofstream(s / "args.sh") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > seen.txt\n"
                                    "exit 7\n";
    chmod((s / "args.sh").c_str(), 0644);
    ProcessRef process = LaunchSetup("args.sh", "one \"two words\"  $HOME *");
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(PlatWaitProgram(process), 7);
    PlatCloseProgram(process);
    EXPECT_EQ(ReadFile(s / "seen.txt"), "one|two words|$HOME|*|");

    // A name that is not in the current folder goes through the search path.
    process = LaunchSetup("sh", "-c \"exit 4\"");
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(PlatWaitProgram(process), 4);
    PlatCloseProgram(process);
}

TEST(SetupProgram, FailuresAreReportedAtOnce) {
    Scratch s;
    ASSERT_EQ(chdir(s.Path().c_str()), 0);
    std::ofstream(s / "plain.txt") << "not a program\n";
    chmod((s / "plain.txt").c_str(), 0644);
    for (const char* program : {"no-such-program-anywhere", "plain.txt", "./missing.sh"}) {
        SCOPED_TRACE(program);
        testing::internal::CaptureStderr();
        ProcessRef process = LaunchSetup(program, nullptr);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(process, nullptr);
        EXPECT_NE(said.find("Cannot start"), std::string::npos) << said;
    }
}

// ------------------------------------------------------------ the temporary folder

// The clean-up removes the folder the run made, found by what was made and
// wherever the current folder is; never a folder of the same kind that the
// run did not make, nor what a link inside points at.  When the folder was
// moved and its name given to a link, the folder made is emptied where it
// went and the link is left alone.  Each case runs in a child of its own,
// as the clean-up ends a run.
TEST(TempFolder, CleanUpRemovesOnlyWhatTheRunMade) {
    struct Case {
        const char* Name;
        bool Swapped;  // the made folder moved away and a link put in its place
    };
    for (Case c : {Case{"made folder", false}, Case{"name taken over by a link", true}}) {
        SCOPED_TRACE(c.Name);
        Scratch s;
        std::string temp = s / "temp";
        mkdir(temp.c_str(), 0700);
        mkdir((s / "keep").c_str(), 0700);
        std::ofstream(s / "keep/precious.txt") << "keep me";
        mkdir((temp + "/VekSFX0").c_str(), 0777);  // someone else's
        std::ofstream(temp + "/VekSFX0/theirs.txt") << "theirs";
        pid_t pid = fork();
        if (pid == 0) {
            std::string made = temp + "/VekSFX1";
            if (PlatMakePrivateFolder(made.c_str()) != 0) _exit(9);
            mkdir((made + "/sub").c_str(), 0700);
            std::ofstream(made + "/sub/file.txt") << "x";
            if (symlink((s / "keep").c_str(), (made + "/sub/link").c_str()) != 0) _exit(8);
            if (c.Swapped) {
                if (rename(made.c_str(), (s / "moved").c_str()) != 0) _exit(7);
                if (symlink((s / "keep").c_str(), made.c_str()) != 0) _exit(6);
            }
            if (chdir(temp.c_str()) != 0) _exit(5);
            RemoveTempFolder();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(Exists(temp + "/VekSFX1"), c.Swapped);
        EXPECT_EQ(Exists(s / "moved"), c.Swapped);
        EXPECT_FALSE(Exists(s / "moved/sub"));
        EXPECT_EQ(ReadFile(temp + "/VekSFX0/theirs.txt"), "theirs");
        EXPECT_EQ(ReadFile(s / "keep/precious.txt"), "keep me");
    }
}

}  // namespace
