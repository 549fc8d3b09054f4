// The host interface: what the extraction, the archive reader and the
// script need from the program that hosts them (the module's shell, or the
// archiver): the run's record and values, the numbered texts, the progress
// log with its counted error lines, the checked file operations, the one
// fatal stop, and the questions the extraction asks.  Declared here, apart
// from every layer, and implemented by the host (shell/), so that nothing
// below the shell depends on the shell.
#pragma once

#include "../base/base.h"
#include "../platform/system.h"

// The same types as the platform interface's (platform/platform.h).
typedef void* WindowRef;
typedef void* IconRef;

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
    // Set by a host without the start dialog that shows the log all the
    // same (the archiver): its list takes the lines with no window.
    s32 LogWithoutDialog;
    // While set, nothing is logged or counted (the walk before writing).
    s32 Muted;
    // Error lines that name a header failing its check: the entry is used
    // all the same, so they do not stop a transaction from being put in
    // place (they count in ErrorCount too).
    s32 HeaderErrors;
};
extern UiStateRecord UiState;

extern char ModulePath[MaxPath];
extern char ModuleArgs[MaxPath];
extern u8 SilentStart;
extern char SetupCommand[MaxPath];
extern s32 TempModeActive;
// The temporary folder this run made for TempMode (empty when none): made
// once per run, and the only folder the run's clean-up removes.
extern char TempFolderMade[MaxPath];
// The script's destination was refused (a Path that does not fit, a
// TempMode folder that could not be made; the error line says why): nothing
// is extracted, since the files would go to a folder of another name.
extern s32 DestinationRefused;
extern IconRef DialogIcon;
extern char* CommentText;
extern s32 CommentLength;
extern int LogStarted;

// How a run ended: the status the driver and the script return, and the
// process exit code the shell makes of it.
enum ExitCodes {
    ExitSuccess = 0,
    ExitErrors = 1,  // errors counted, destination not accessible, Setup not started
    ExitFatal = 2,
    ExitCancelled = 3,  // Cancel, TempMode question answered No, password refused
};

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
    TextNothingToDelete = 131,
    TextCannotDelete = 132,
    TextNothingChanged = 133,
    TextNoSpace = 134,
    TextNotPlaced = 135,
    TextHelpFirst = 150,
    TextHelpLast = 157,
};

enum FatalKind { FatalQuiet = -1, FatalWrite = 2, FatalRead = 3, FatalClose = 6, FatalMemory = 8 };

// The extraction running now (extract/extract.h), registered by it at its
// start and put back to the one before at its end; null when none runs.  The
// fatal stop cleans up every one it finds (closes its files, deletes the
// unfinished output, releases its memory) before it shows the log and ends
// the process, and the progress display reads the current entry from it.
struct Extraction;
void SetRunningExtraction(Extraction* extraction);
Extraction* RunningExtraction();

enum { TextRingSize = 8, TextSize = 256, LogLineSize = 1024 };

const char* LoadText(int id);
void PumpMessage();
void LogLine(const char* format, ...);
void LogError(const char* format, ...);
int ReportFile(const char* name, int skipping);
// An error line of the string table (`textId`, with `name` for its %s),
// followed where the platform knows it by the system's reason for the last
// failed file operation; a text without %s then names `name` too.
void LogSystemError(int textId, const char* name);
[[noreturn]] void FatalStop(int kind);
// Runs `body(context)` so that a fatal stop inside it ends the body, not the
// process: the stop does all it does (its line, the clean-up of every
// running extraction, the removal of the run's temporary folder) and then
// comes back here with the exit code it would have ended the process with
// (ExitFatal, or ExitCancelled after a cancel).  -1 when the body returned.
// For hosts that use the module as a library (the archiver, tests, fuzz
// targets); the module itself lets a stop end the process.  The body's
// frames are left without unwinding: they must own nothing that needs it.
int RunCatchingFatalStop(void (*body)(void*), void* context);
FileRef OpenOrWarn(const char* path);
FileRef OpenOrStop(const char* path);
void CloseOrStop(FileRef ref);

// ------------------------------------------------------ questions
// Asked by the extraction, answered through the shell's dialogs.
enum ReplaceAnswer {
    AnswerReplace = 'Y',
    AnswerSkip = 'N',
    AnswerAll = 'A',
    AnswerRenamed = 'R',
    AnswerStop = 'C'
};

void AskReplace(char* answer, char* name, u32 newSize, u32 newTime);
int AskPassword(char* out, const char* name);
// The next volume `path` is not there, on a drive whose disks change: 1 when
// the user has inserted it (try again), 0 after Cancel (the run is
// cancelled: RunState says so).
int AskForVolume(const char* path);
