// Message boxes and the folder prompt on the terminal.  A box that asks
// (Yes/No, OK/Cancel) reads one key; with no terminal it takes its Esc
// answer.  The errors box after a silent start is where the log first
// shows.

#include <string.h>

#include "tui.h"

int PlatMessageBox(WindowRef owner, const char* text, const char* caption, u32 flags) {
    TuiInstallInterrupt();
    // A silent run asks nothing: a yes/no question (TempMode's) takes Yes.
    if ((flags & 0x0F) == BoxYesNo && TuiFact(FactSilentStart)) return AnswerYes;
    if (TuiStart != 0 && TuiLookup(owner) == TuiStart && !TuiStartVisible() && TuiFact(FactErrorCount) > 0)
        TuiShowStart(2);
    TuiClearProgress();
    u32 buttons = flags & 0x0F;
    TuiOut out;
    TuiBegin(&out, 2);
    if (caption != 0 && caption[0] != 0) {
        TuiPutEscaped(&out, caption, 0);
        TuiPut(&out, ": ");
    }
    TuiPutEscaped(&out, text, 1);
    TuiPut(&out, "\n");
    if (buttons == BoxYesNo && TuiHasTerminal()) TuiPut(&out, "[Y]es  [N]o\n");
    if (buttons == BoxOkCancel && TuiHasTerminal()) TuiPut(&out, "[Enter] OK  [Esc] Cancel\n");
    TuiEnd(&out);
    if (buttons != BoxYesNo && buttons != BoxOkCancel) return AnswerOk;
    if (!TuiHasTerminal()) {
        TuiNoTerminal(buttons == BoxYesNo ? "No" : "Cancel");
        return buttons == BoxYesNo ? AnswerNo : AnswerCancel;
    }
    for (;;) {
        int key = TuiReadKey();
        if (key == KeyInterrupt) TuiRaiseInterrupt();
        if (buttons == BoxYesNo) {
            if (key == 'y' || key == 'Y') return AnswerYes;
            if (key == 'n' || key == 'N' || key == KeyEscape || key == KeyInterrupt || key == KeyEnd)
                return AnswerNo;
        } else {
            if (key == KeyEnter || key == 'o' || key == 'O') return AnswerOk;
            if (key == KeyEscape || key == 'c' || key == 'C' || key == KeyInterrupt || key == KeyEnd)
                return AnswerCancel;
        }
    }
}

int PlatBrowseForFolder(WindowRef owner, const char* title, char* path) {
    (void)owner;
    if (!TuiHasTerminal()) return 0;
    // The title is one of the numbered texts (at most 255 characters).
    char prompt[256 + 20];
    TuiCopyCut(prompt, title, sizeof prompt);
    u32 used = (u32)strlen(prompt);
    TuiCopyCut(prompt + used, " (empty: keep): ", sizeof prompt - used);
    char folder[MaxPath];
    int got = TuiReadLine(prompt, folder, sizeof folder, 1);
    if (got == KeyInterrupt) TuiRaiseInterrupt();
    if (got != 1 || folder[0] == 0) return 0;
    // A leading "~/" (or "~" alone) is the home folder, as in the shell.
    const char* home = PosixHomeFolder();
    if (folder[0] == '~' && (folder[1] == 0 || folder[1] == '/') && home != 0) {
        size_t homeLength = strlen(home);
        if (homeLength + strlen(folder + 1) + 1 > MaxPath) return 0;
        memcpy(path, home, homeLength);
        TuiCopyCut(path + homeLength, folder + 1, (u32)(MaxPath - homeLength));
        return 1;
    }
    TuiCopyCut(path, folder, MaxPath);
    return 1;
}
