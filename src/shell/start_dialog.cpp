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
        // The comment is kept in the OEM code page.  Its converted form may
        // be longer (one OEM byte can become up to three bytes of UTF-8), so
        // it goes into a block of its own that replaces the original.
        u32 size = (u32)CommentLength * 3 + 1;
        char* converted = (char*)AllocBlock(size);
        if (converted == 0) FatalStop(FatalMemory);
        u32 length = OemToAnsi(CommentText, (u32)CommentLength, converted, size);
        FreeBlock(CommentText);
        CommentText = converted;
        CommentLength = (s32)length;
        if (CommentLength == 0) {
            FreeBlock(CommentText);
            CommentText = 0;
        } else {
            RunScript(window, CommentText, Startup);
        }
    }

    // A silent start runs the whole extraction here, before the dialog has
    // ever been shown.
    if (SilentStart) PlatSendCommand(window, IdExtract);
    PlatListSetCaret(window, IdLog, 0);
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
        CreateFolderChain(destination);
        PlatClearLastError();
        if (!PlatSetCurrentFolder(destination)) {
            char text[MaxPath + 64];
            // Where the platform knows why, the reason follows the text.
            char reason[128];
            if (PlatLastErrorText(reason, sizeof reason) != 0)
                FormatTextLimited(text, sizeof text, "\"%s\"\n%s (%s)", destination,
                                  LoadText(TextNotAccessible), reason);
            else
                FormatTextLimited(text, sizeof text, "\"%s\"\n%s", destination, LoadText(TextNotAccessible));
            PlatMessageBox(window, text, LoadText(TextError), BoxIconExclamation);
            ExitCode = ExitErrors;
            // RunState stays 0: a Setup command is still launched.
            PlatEndDialog(window, 0);
            return;
        }
        UiState.Busy = 1;
        PlatEnableItem(window, IdBrowse, 0);
        PlatEnableItem(window, IdExtract, 0);
        if (CommentLength > 0) RunScript(window, CommentText, BeforeExtract);
        ExtractArchive(ModulePath);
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

static int SplitsFolders(char c) { return c == '\\' || (PlatSlashInPaths && c == '/'); }

void CreateFolderChain(char* path) {
    if (FileExists(path)) return;
    // Every failure is passed by: the root, a drive and folders that exist
    // simply fail.  Whether the chain was made shows when it is entered.
    for (char* p = path; *p != 0; ++p) {
        if (!SplitsFolders(*p)) continue;
        char kept = *p;
        *p = 0;
        MakeFolder(path);
        *p = kept;
    }
    MakeFolder(path);
}
