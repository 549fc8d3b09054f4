// The application shell: the shared record of the user interface, the shell
// values, the numbered texts, the progress log, the fatal stop, the
// confirmation dialogs, the start dialog and the run from entry to exit.
#pragma once

#include "../platform/platform.h"

// ------------------------------------------------------ shared state
enum RunStates { Running = 0, CancelRequested = 1, Leave = 2 };

struct UiStateRecord {
    void* Instance;
    WindowRef DialogWindow;
    s32 RunState;
    s32 OverwriteAll;
    s32 SkipAll;
    s32 ErrorCount;
    s32 Finished;
    s32 Busy;
    s32 Fatal;
};
extern UiStateRecord UiState;

extern char ModulePath[MaxPath];
extern char ModuleArgs[MaxPath];
extern u8 SilentStart;
extern char SetupCommand[MaxPath];
extern s32 TempModeActive;
extern IconRef DialogIcon;
extern char* CommentText;
extern s32 CommentLength;
extern int LogStarted;

// How the run ended, for the process exit code.
enum ExitCodes {
    ExitSuccess = 0,
    ExitErrors = 1,     // errors counted, destination not accessible, Setup not started
    ExitFatal = 2,
    ExitCancelled = 3,  // Cancel, TempMode question answered No, password refused
};
// Set by whoever learns how the run ends; ModuleEntry ends with it.
extern int ExitCode;

// ------------------------------------------------------ texts and log
enum TextIds {
    TextBrowseTitle = 100,
    TextExtracting = 101,
    TextSkipping = 102,
    TextUnexpectedEnd = 103,
    TextFileHeaderBroken = 104,
    TextCommentHeaderBroken = 105,
    TextCommentBroken = 106,
    TextNoMemory = 107,
    TextUnknownMethod = 108,
    TextCannotOpen = 109,
    TextCannotCreate = 110,
    TextCannotCreateFolder = 111,
    TextCrcEncrypted = 112,
    TextCrcFailed = 113,
    TextPackedCrcFailed = 114,
    TextWrongPassword = 115,
    TextWriteError = 116,
    TextReadError = 117,
    TextCloseError = 118,
    TextVolumeAbsent = 119,
    TextBadArchive = 120,
    TextExtractingFrom = 121,
    TextInsertDisk = 122,
    TextNextVolume = 123,
    TextArchiveHeaderBroken = 124,
    TextClose = 125,
    TextError = 126,
    TextErrorsEncountered = 127,
    TextBytes = 128,
    TextModifiedOn = 129,
    TextNotAccessible = 130,
    TextHelpFirst = 150,
    TextHelpLast = 157,
};

enum FatalKind { FatalQuiet = -1, FatalWrite = 2, FatalRead = 3, FatalClose = 6, FatalMemory = 8 };

enum { TextRingSize = 8, TextSize = 256, LogLineSize = 1024 };

const char* LoadText(int id);
void PumpMessage();
void LogLine(const char* format, ...);
void LogError(const char* format, ...);
int ReportFile(const char* name, int skipping);
[[noreturn]] void FatalStop(int kind);
FileRef OpenOrWarn(const char* path);
FileRef OpenOrStop(const char* path);
void CloseOrStop(FileRef ref);

// ------------------------------------------------------ confirmation dialogs
enum ReplaceAnswer { AnswerReplace = 'Y', AnswerSkip = 'N', AnswerAll = 'A', AnswerRenamed = 'R',
                     AnswerStop = 'C' };

extern u32 NewFileSize;
extern u32 NewFileTime;
extern char ThousandSeparator[2];
extern char PasswordBuffer[128];

void AskReplace(char* answer, char* name, u32 newSize, u32 newTime);
int AskPassword(char* out, const char* name);
void FormatSize(u32 value, char* out);
intptr_t VEK_CALLBACK ReplaceDialogProc(WindowRef window, u32 message, uintptr_t wparam, intptr_t lparam);
intptr_t VEK_CALLBACK RenameDialogProc(WindowRef window, u32 message, uintptr_t wparam, intptr_t lparam);
intptr_t VEK_CALLBACK PasswordDialogProc(WindowRef window, u32 message, uintptr_t wparam, intptr_t lparam);

// ------------------------------------------------------ start dialog and run
intptr_t VEK_CALLBACK StartDialogProc(WindowRef window, u32 message, uintptr_t wparam, intptr_t lparam);
int BrowseForFolder(WindowRef owner, const char* title, char* path);
void CreateFolderChain(char* path);

[[noreturn]] void ModuleEntry();
void RunStartDialog();
ProcessRef LaunchSetup(const char* program, const char* parameters);
void RemoveTempFolder();
// The pieces of the run, apart for tests.  ScanCommandLine fills ModuleArgs
// and sets SilentStart from a whole command line (program name first).
void ScanCommandLine(const char* line);
// Appends ModuleArgs to `command` (MaxPath characters, cut to fit) and
// splits it into `program` and `parameters` (MaxPath each; empty when none).
void SplitSetupCommand(char* command, char* program, char* parameters);
// The exit code of a run whose start dialog has just closed.
int ClosedDialogExitCode();
