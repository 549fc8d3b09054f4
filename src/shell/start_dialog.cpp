// The start dialog: destination, help and progress log, and the buttons
// Browse, Extract and Cancel.  The whole extraction runs inside the Extract
// handler; while it runs, this procedure is reached only through the message
// pump, so Cancel acts on RunState alone and the work notices it at its next
// check.

#include "../archive/archive.h"
#include "../extract/extract.h"
#include "../script/script.h"
#include "shell.h"

static void InitStartDialog(WindowRef window) {
    UiState.DialogWindow = window;
    if (DialogIcon != 0) PlatSetDialogIcon(window, DialogIcon);

    // The default destination is the folder the module was started in.
    char folder[MaxPath];
    folder[0] = 0;
    PlatGetCurrentFolder(folder, MaxPath);
    PlatSetItemText(window, IdDestination, folder);

    for (int id = TextHelpFirst; id <= TextHelpLast; ++id) LogLine("%s", LoadText(id));
    LogStarted = 0;

    ReadStartupComment(ModulePath, &CommentText, &CommentLength, 1);
    if (CommentLength > 0) {
        // The comment is kept in the OEM code page (and in UTF-8 beside it
        // when it goes beyond that page).  Its converted form may be longer,
        // so it goes into a block of its own that replaces the original.
        u32 length = 0;
        char* converted = CommentAsText(CommentText, CommentLength, CapturedUtf8At, &length);
        if (converted == 0) FatalStop(FatalMemory);
        FreeBlock(CommentText);
        CommentText = converted;
        CommentLength = (s32)length;
        if (CommentLength == 0) {
            FreeBlock(CommentText);
            CommentText = 0;
        } else {
            RunStartupScript(window);
        }
    }

    // A destination given on the command line replaces the script's.
    if (TargetFolder != 0) PlatSetItemText(window, IdDestination, TargetFolder);
    if (TargetTooLong) {
        LogError(LoadText(TextCannotCreateFolder), TargetFolder ? TargetFolder : "");
        DestinationRefused = 1;
    }

    // A silent start runs the whole extraction here, before the dialog has
    // ever been shown.
    if (SilentStart) PlatSendCommand(window, IdExtract);
    // The dialog opens at the help, or, after a run with errors, at the
    // end of the log, where the errors are.
    s32 lines = PlatListCount(window, IdLog);
    PlatListSetCaret(window, IdLog, UiState.ErrorCount > 0 && lines > 0 ? lines - 1 : 0);
}

// A size for the user: whole bytes, or KB, MB, GB with one decimal.
static void FormatSize(u64 bytes, char* out, u32 size) {
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1000) {
        FormatTextLimited(out, size, "%u bytes", (u32)bytes);
        return;
    }
    u64 tenths = bytes / 100;  // in tenths of a KB
    int unit = 0;
    while (tenths >= 10000 && unit < 3) {
        tenths /= 1000;
        ++unit;
    }
    FormatTextLimited(out, size, "%u.%u %s", (u32)(tenths / 10), (u32)(tenths % 10), units[unit]);
}

// Before anything is written: every header of the archive in the module's
// own file is read (no data).  An archive that is cut short writes nothing;
// what else the walk meets (a header that fails its check, a volume that
// is not there) the extraction meets and says.  Then the space: what the
// entries need against what the destination's file system has free.
static int ReadyToWrite(const char* destination) {
    WalkTotals totals;
    if (!WalkBeforeWriting(ModulePath, &totals)) {
        LogError("%s", LoadText(totals.Cut ? TextUnexpectedEnd : TextBadArchive));
        return 0;
    }
    RunTotalFiles = totals.Files;
    RunTotalBytes = totals.Bytes;
    if (NoSpaceCheck || totals.Files == 0) return 1;
    // Each file may take up to a block more than its bytes.
    u64 needed = totals.Bytes + (u64)totals.Files * 4096;
    u64 available = 0;
    if (!PlatFreeSpace(destination, &available) || available >= needed) return 1;
    char need[32], have[32];
    FormatSize(needed, need, sizeof need);
    FormatSize(available, have, sizeof have);
    char message[LogLineSize];
    FormatTextLimited(message, sizeof message, LoadText(TextNoSpace), need, destination, have);
    LogError("%s", message);
    return 0;
}

// The extraction's transaction ends: after a whole run everything goes in
// place (then the Delete lines); after a cancel or any failure what the run
// made is removed and the destination stays as it was.  A header that
// failed its check is said, and its entry, whose data passed its check, is
// kept.
static void ReportCommit(void*, int event, const char* path) {
    if (event == CommitNothingToDelete)
        LogLine(LoadText(TextNothingToDelete), path);
    else
        LogSystemError(event == CommitNotDeleted ? TextCannotDelete : TextNotPlaced, path);
}

void EndTransaction(const char* destination, int status, s32 errorsBefore, s32 headerErrorsBefore) {
    if (!TransactionOpen()) return;
    s32 errors = UiState.ErrorCount - errorsBefore;
    s32 headerErrors = UiState.HeaderErrors - headerErrorsBefore;
    if (status == ExitSuccess && UiState.RunState == Running && errors <= headerErrors) {
        if (CommitTransaction(ReportCommit, 0) >= 0) return;
    } else {
        AbandonTransaction();
    }
    LogLine(LoadText(TextNothingChanged), destination);
}

static void ShowErrorsAndStay(WindowRef window) {
    UiState.Finished = 1;
    PlatSetItemText(window, IdExtract, LoadText(TextClose));
    PlatMessageBox(window, LoadText(TextErrorsEncountered), LoadText(TextError), BoxIconExclamation);
    // A run with errors launches no Setup program.
    SetupCommand[0] = 0;
}

static void OnExtract(WindowRef window) {
    char destination[MaxPath];
    destination[0] = 0;
    PlatGetItemText(window, IdDestination, destination, MaxPath);
    if (UiState.Finished) {
        PlatEndDialog(window, 1);
        return;
    }
    if (UiState.Fatal) {
        UiState.RunState = Leave;
    } else {
        PlatListReset(window, IdLog);
        if (WalkHeadersFirst && !ReadyToWrite(destination)) {
            // A cut archive, or too little space: nothing is written, and
            // the log says why.
            ShowErrorsAndStay(window);
            return;
        }
        // A destination that cannot be made or entered ends the run here,
        // its error line naming the folder and the reason: nothing is
        // extracted, and no Setup program starts (it would run from some
        // other folder).  Everything the run makes in it is one transaction.
        int refused = DestinationRefused;
        if (!refused) {
            PlatClearLastError();
            int fresh = TempModeActive && CompareNoCase(destination, TempFolderMade) == 0;
            if (!BeginTransaction(destination, fresh)) {
                LogSystemError(FileExists(destination) ? TextCannotOpen : TextCannotCreateFolder, destination);
                refused = 1;
            }
        }
        if (refused) {
            ShowErrorsAndStay(window);
            return;
        }
        UiState.Busy = 1;
        PlatEnableItem(window, IdBrowse, 0);
        PlatEnableItem(window, IdExtract, 0);
        s32 errors = UiState.ErrorCount, headerErrors = UiState.HeaderErrors;
        if (CommentLength > 0 && !NoExecute) RunScript(window, CommentText, BeforeExtract);
        int status = ExtractArchive(ModulePath);
        if (status != ExitSuccess) ExitCode = status;
        EndTransaction(destination, status, errors, headerErrors);
        // Browse stays disabled for the rest of the run.
        PlatEnableItem(window, IdExtract, 1);
        UiState.Busy = 0;
    }
    if (UiState.ErrorCount > 0) {
        ShowErrorsAndStay(window);
        return;
    }
    PlatEndDialog(window, 1);
}

static void OnCancel(WindowRef window) {
    if (UiState.Busy) UiState.RunState = CancelRequested;
    if (!UiState.Busy || UiState.ErrorCount == 0) {
        UiState.RunState = Leave;
        PlatEndDialog(window, 0);
    }
}

static void OnBrowse(WindowRef window) {
    char path[MaxPath];
    path[0] = 0;
    if (BrowseForFolder(window, LoadText(TextBrowseTitle), path))
        PlatSetItemText(window, IdDestination, path);
}

intptr_t VEK_CALLBACK StartDialogProc(WindowRef window, u32 message, uintptr_t wparam, intptr_t lparam) {
    if (message == MsgInitDialog) {
        InitStartDialog(window);
        return 1;
    }
    if (message != MsgCommand) return 0;
    switch ((int)(wparam & 0xFFFF)) {
    case IdExtract: OnExtract(window); return 1;
    case IdCancel: OnCancel(window); return 1;
    case IdBrowse: OnBrowse(window); return 1;
    }
    return 0;
}

int BrowseForFolder(WindowRef owner, const char* title, char* path) {
    char chosen[MaxPath];
    chosen[0] = 0;
    if (!PlatBrowseForFolder(owner, title, chosen) || chosen[0] == 0) return 0;
    CopyText(path, chosen);
    return 1;
}
