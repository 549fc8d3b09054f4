// The voice of the module: the shared shell record and values, the numbered
// texts, the progress log with its counted error lines, the checked file
// operations and the one fatal stop.
#include "shell.h"

#include <setjmp.h>

#include "../archive/archive.h"
#include "../extract/extract.h"

UiStateRecord UiState;

char ModulePath[MaxPath];
char ModuleArgs[MaxPath];
u8 SilentStart;
char SetupCommand[MaxPath];
s32 TempModeActive;
char TempFolderMade[MaxPath];
s32 DestinationRefused;
IconRef DialogIcon;
char* CommentText;
s32 CommentLength;
int LogStarted;
int ExitCode;
const char* TargetFolder;
int NoExecute;
int WalkHeadersFirst;
int NoSpaceCheck;
u32 RunTotalFiles;
unsigned long long RunTotalBytes;

static Extraction* RunningNow;
// Where a fatal stop goes back to instead of ending the process (null: the
// process ends).
static jmp_buf* Catcher;

void SetRunningExtraction(Extraction* extraction) { RunningNow = extraction; }

Extraction* RunningExtraction() { return RunningNow; }

// Eight text buffers used in turn: a text stays valid for eight more loads.
static char TextRing[TextRingSize][TextSize];
static int TextRingIndex;

const char* LoadText(int id) {
    TextRingIndex = (TextRingIndex + 1) % TextRingSize;
    char* text = TextRing[TextRingIndex];
    text[0] = 0;
    PlatLoadText(id, text, TextSize);
    return text;
}

void PumpMessage() { PlatPumpMessage(); }

static void AddLogLine(const char* line) {
    if (UiState.Muted) return;
    // Without the start dialog there is no list and the line is lost, unless
    // the host shows the log without one.
    WindowRef window = UiState.DialogWindow;
    if (!window && !UiState.LogWithoutDialog) return;
    if (!LogStarted) {
        PlatListReset(window, IdLog);
        LogStarted = 1;
    }
    PlatListAdd(window, IdLog, line);
    s32 count = PlatListCount(window, IdLog);
    PlatListSetCaret(window, IdLog, count > 0 ? count - 1 : 0);
}

void LogLine(const char* format, ...) {
    char line[LogLineSize];
    va_list args;
    va_start(args, format);
    FormatTextV(line, sizeof line, format, args);
    va_end(args);
    AddLogLine(line);
}

void LogError(const char* format, ...) {
    char message[LogLineSize];
    va_list args;
    va_start(args, format);
    FormatTextV(message, sizeof message, format, args);
    va_end(args);
    if (UiState.Muted) return;
    LogLine("! %s", message);
    UiState.ErrorCount++;
}

// What the run has gone through, for the facts: the file entries begun, the
// bytes of those before the current one, and the current one's size with
// the stream's count as it was when it began (until the entry's stream is
// set up, that count is the last entry's).
static u32 DoneFiles;
static unsigned long long DoneBytes;
static u32 EntryBytes;
static s32 EntryStaleRemaining;
static int EntryLine;

static unsigned long long BytesGoneThrough() {
    unsigned long long done = DoneBytes;
    if (!UiState.Busy || !RunningNow) return done + EntryBytes;
    s32 remaining = RunningNow->Stream.Remaining;
    if (remaining != EntryStaleRemaining && remaining >= 0 && (u32)remaining <= EntryBytes)
        done += EntryBytes - (u32)remaining;
    return done;
}

int ReportFile(const char* name, int skipping) {
    DoneBytes += EntryBytes;
    EntryBytes = 0;
    if (!skipping && RunningNow && !IsDirectoryEntry(&RunningNow->Archive)) {
        ++DoneFiles;
        EntryBytes = RunningNow->Archive.File.OriginalLength;
        EntryStaleRemaining = RunningNow->Stream.Remaining;
    }
    EntryLine = 1;
    LogLine(LoadText(skipping ? TextSkipping : TextExtracting), name);
    EntryLine = 0;
    PumpMessage();
    return UiState.RunState == Running;
}

void FatalStop(int kind) {
    // A stop that follows a cancel ends as a cancel, not as a failure.
    int cancelled = UiState.RunState != Running || ExitCode == ExitCancelled;
    int text = kind == FatalWrite    ? TextWriteError
               : kind == FatalRead   ? TextReadError
               : kind == FatalClose  ? TextCloseError
               : kind == FatalMemory ? TextNoMemory
                                     : 0;
    if (text) LogError("%s", LoadText(text));
    // Each clean-up puts back the run that was running before it.
    while (RunningNow) CloseContext(RunningNow, CloseFiles | ReleaseMemory);
    // Nothing of an unfinished transaction stays: the destination is as it was.
    if (TransactionOpen()) {
        char destination[MaxPath];
        CopyText(destination, TransactionDestination());
        AbandonTransaction();
        LogLine(LoadText(TextNothingChanged), destination);
    }
    UiState.Fatal = 1;
    UiState.Busy = 0;
    WindowRef window = UiState.DialogWindow;
    // Without a dialog there is nobody to wait for.
    if (window) {
        PlatSetItemText(window, IdExtract, LoadText(TextClose));
        PlatShowWindow(window);
        while (UiState.RunState != Leave) PumpMessage();
    }
    ExitCode = cancelled ? ExitCancelled : ExitFatal;
    if (cancelled) PlatSayCancelled();
    // A stop (a cancel included) leaves no temporary folder behind.
    PlatRemovePrivateFolder(1);
    if (Catcher) longjmp(*Catcher, ExitCode + 1);
    PlatExit(ExitCode);
}

int RunCatchingFatalStop(void (*body)(void*), void* context) {
    jmp_buf here;
    jmp_buf* outer = Catcher;
    int stopped = setjmp(here);
    if (stopped == 0) {
        Catcher = &here;
        body(context);
        Catcher = outer;
        return -1;
    }
    Catcher = outer;
    return stopped - 1;
}

FileRef OpenOrWarn(const char* path) {
    PlatClearLastError();
    FileRef ref = OpenForReading(path);
    if (!ref) LogSystemError(TextCannotOpen, path);
    return ref;
}

FileRef OpenOrStop(const char* path) {
    FileRef ref = OpenOrWarn(path);
    if (!ref) FatalStop(FatalQuiet);
    return ref;
}

void CloseOrStop(FileRef ref) {
    if (!ref) return;
    if (CloseFile(ref) == -1) FatalStop(FatalClose);
}

s32 ShellFact(int fact) {
    switch (fact) {
    case FactBusy: return UiState.Busy;
    case FactFinished: return UiState.Finished;
    case FactFatal: return UiState.Fatal;
    case FactErrorCount: return UiState.ErrorCount;
    case FactSilentStart: return SilentStart;
    case FactEntryTotal: return RunningNow ? (s32)RunningNow->Archive.File.OriginalLength : 0;
    case FactEntryRemaining: return RunningNow ? RunningNow->Stream.Remaining : 0;
    case FactRunFiles: return (s32)RunTotalFiles;
    case FactRunBytesLow: return (s32)(u32)RunTotalBytes;
    case FactRunBytesHigh: return (s32)(u32)(RunTotalBytes >> 32);
    case FactDoneFiles: return (s32)DoneFiles;
    case FactDoneBytesLow: return (s32)(u32)BytesGoneThrough();
    case FactDoneBytesHigh: return (s32)(u32)(BytesGoneThrough() >> 32);
    case FactEntryLine: return EntryLine;
    }
    return 0;
}
