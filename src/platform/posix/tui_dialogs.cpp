// The dialogs of the POSIX module as terminal exchanges.  Each dialog is a
// small window record holding its caption and item texts; its procedure runs
// exactly as under a window system, and the exchange turns keys and lines
// into the commands of the dialog's buttons.
//
// The start dialog prints its log as lines are added once it is visible.
// After a normal start it becomes visible when its initialisation returns
// and prints to standard output.  After a silent start it stays unseen
// unless the run counts errors (the errors box) or stops (the fatal stop):
// then the whole log goes to standard error.  Questions and message boxes
// go to standard error.  With no terminal on standard input a question takes
// the answer of its Esc key, and a line says so.

#include <stdlib.h>

#include "../../archive/archive.h"
#include "../../extract/extract.h"
#include "../../shell/shell.h"
#include "tui.h"

namespace {

enum { MaxItems = 16, MaxWindows = 6, ItemSize = 1024 };

enum WindowKinds { KindStart, KindReplace, KindRename, KindPassword, KindOther };

struct Item {
    int Id;
    int Disabled;
    char Text[ItemSize];
};

struct Window {
    int InUse;
    int Kind;
    DialogProc Proc;
    int Ended;
    intptr_t Result;
    char Caption[MaxPath];
    Item Items[MaxItems];
    int ItemCount;
};

Window Windows[MaxWindows];
Window* Start;          // the start dialog while it exists
int StartVisible;
int StartFd = 1;

// The log of the start dialog's list box: lines one after another, each
// with its terminator, in a block that grows.
char* LogText;
u32 LogUsed;
u32 LogSize;
s32 LogCount;

// Progress of a long entry, drawn in place below the last log line.
enum { ProgressAfter = 1000, ProgressEvery = 200 };
u32 EntryStarted;
u32 ProgressDrawn;
int ProgressShown;

const char* DefaultCaption(int kind) {
    switch (kind) {
    case KindStart: return "Zandor self-extracting archive";
    case KindReplace: return "Confirm file replace";
    case KindRename: return "Rename";
    case KindPassword: return "Enter password";
    }
    return "";
}

int KindOf(const char* name) {
    if (CompareNoCase(name, DialogStart) == 0) return KindStart;
    if (CompareNoCase(name, DialogReplace) == 0) return KindReplace;
    if (CompareNoCase(name, DialogRename) == 0) return KindRename;
    if (CompareNoCase(name, DialogPassword) == 0) return KindPassword;
    return KindOther;
}

void CopyCut(char* dst, const char* src, u32 size) {
    u32 i = 0;
    for (; i + 1 < size && src[i] != 0; ++i) dst[i] = src[i];
    dst[i] = 0;
}

void Wipe(void* data, u32 count) {
    volatile u8* p = (volatile u8*)data;
    for (u32 i = 0; i < count; ++i) p[i] = 0;
}

Item* FindItem(Window* window, int id, int create) {
    for (int i = 0; i < window->ItemCount; ++i)
        if (window->Items[i].Id == id) return &window->Items[i];
    if (!create || window->ItemCount == MaxItems) return 0;
    Item* item = &window->Items[window->ItemCount++];
    item->Id = id;
    item->Disabled = 0;
    item->Text[0] = 0;
    return item;
}

const char* ItemText(Window* window, int id) {
    Item* item = FindItem(window, id, 0);
    return item != 0 ? item->Text : "";
}

int ItemEnabled(Window* window, int id) {
    Item* item = FindItem(window, id, 0);
    return item == 0 || !item->Disabled;
}

void SetItem(Window* window, int id, const char* text) {
    Item* item = FindItem(window, id, 1);
    if (item != 0) CopyCut(item->Text, text, ItemSize);
}

void Send(Window* window, int id) { window->Proc((WindowRef)window, MsgCommand, (uintptr_t)id, 0); }

// ------------------------------------------------------------ output

void ClearProgress() {
    if (!ProgressShown) return;
    TuiOut out;
    TuiBegin(&out, StartFd);
    TuiPut(&out, "\r\x1b[K");
    TuiEnd(&out);
    ProgressShown = 0;
}

void PrintLogLine(const char* line) {
    ClearProgress();
    TuiOut out;
    TuiBegin(&out, StartFd);
    TuiPutEscaped(&out, line, 0);
    TuiPut(&out, "\n");
    TuiEnd(&out);
}

// Puts our own text (labels with '&' mnemonics dropped) and the archive's
// text (escaped) on one line.
void PutLabel(TuiOut* out, const char* label) {
    for (; *label != 0; ++label) {
        if (*label == '&') continue;
        char one[2] = {*label, 0};
        TuiPut(out, one);
    }
}

void ShowStart(int fd) {
    if (StartVisible || Start == 0) return;
    StartVisible = 1;
    StartFd = fd;
    TuiOut out;
    TuiBegin(&out, StartFd);
    TuiPut(&out, "== ");
    TuiPutEscaped(&out, Start->Caption, 0);
    TuiPut(&out, " ==\n");
    for (u32 at = 0; at < LogUsed;) {
        TuiPutEscaped(&out, LogText + at, 0);
        TuiPut(&out, "\n");
        at += TextLength(LogText + at) + 1;
    }
    TuiEnd(&out);
}

void ShowProgress() {
    if (!StartVisible || !UiState.Busy || !TuiIsTerminal(StartFd)) return;
    u32 now = TuiNow();
    if (now - EntryStarted < ProgressAfter || now - ProgressDrawn < ProgressEvery) return;
    u32 total = ArchiveState.File.OriginalLength;
    s32 remaining = StreamState.Remaining;
    if (total == 0 || remaining < 0 || (u32)remaining > total) return;
    ProgressDrawn = now;
    u32 percent = (u32)(((uint64_t)(total - (u32)remaining) * 100) / total);
    char line[64];
    FormatTextLimited(line, sizeof line, "\r  %u%%\x1b[K", percent);
    TuiOut out;
    TuiBegin(&out, StartFd);
    TuiPut(&out, line);
    TuiEnd(&out);
    ProgressShown = 1;
}

void NoTerminal(const char* answer) {
    TuiOut out;
    TuiBegin(&out, 2);
    TuiPut(&out, "(no terminal to ask: the answer is ");
    TuiPut(&out, answer);
    TuiPut(&out, ")\n");
    TuiEnd(&out);
}

// ------------------------------------------------------------ the start dialog

// One exchange of the start dialog: show the destination and the keys, and
// send the command of the key pressed.
void StartStep(Window* window) {
    if (!StartVisible) ShowStart(SilentStart ? 2 : 1);
    if (!TuiHasTerminal()) {
        // Its Esc answer is Cancel.  A plain start without a terminal can
        // only end so: say how to run without questions.
        if (!UiState.Finished && !UiState.Fatal && !SilentStart)
            TuiLine(2, "No terminal to show the start dialog on: cancelled. "
                       "Run it with -s to extract without questions.");
        Send(window, IdCancel);
        return;
    }
    int canBrowse = ItemEnabled(window, IdBrowse) && !UiState.Finished && !UiState.Fatal;
    TuiOut out;
    TuiBegin(&out, StartFd);
    if (!UiState.Finished && !UiState.Fatal) {
        TuiPut(&out, "Extract to: ");
        TuiPutEscaped(&out, ItemText(window, IdDestination), 0);
        TuiPut(&out, "\n");
    }
    TuiPut(&out, "[Enter] ");
    PutLabel(&out, ItemText(window, IdExtract));
    if (canBrowse) TuiPut(&out, "   [d] Destination");
    TuiPut(&out, "   [Esc] Cancel\n");
    TuiEnd(&out);
    for (;;) {
        int key = TuiReadKey();
        if (key == KeyEnter || key == 'e' || key == 'E' || key == 'x' || key == 'X') {
            if (!ItemEnabled(window, IdExtract)) continue;
            Send(window, IdExtract);
            return;
        }
        if ((key == 'd' || key == 'D' || key == 'w' || key == 'W' || key == 'b' || key == 'B') &&
            canBrowse) {
            Send(window, IdBrowse);
            return;
        }
        if (key == KeyEscape || key == 'c' || key == 'C' || key == 'q' || key == 'Q' ||
            key == KeyInterrupt || key == KeyEnd) {
            Send(window, IdCancel);
            return;
        }
    }
}

// ------------------------------------------------------------ questions

void PutItemLine(TuiOut* out, Window* window, int id) {
    const char* text = ItemText(window, id);
    if (text[0] == 0) return;
    TuiPut(out, "  ");
    TuiPutEscaped(out, text, 0);
    TuiPut(out, "\n");
}

void Heading(TuiOut* out, Window* window) {
    TuiPut(out, "-- ");
    TuiPutEscaped(out, window->Caption, 0);
    TuiPut(out, " --\n");
}

struct KeyButton {
    char Key;
    int Id;
    const char* Label;
};

const KeyButton ReplaceKeys[] = {
    {'y', 108, "[Y]es"},  {'a', 111, "Yes to [A]ll"}, {'r', 110, "[R]ename"},
    {'n', 109, "[N]o"},   {'l', 112, "No to A[l]l"},  {'c', 113, "[C]ancel"},
};

void ReplaceStep(Window* window) {
    TuiOut out;
    TuiBegin(&out, 2);
    Heading(&out, window);
    TuiPut(&out, "The following file already exists\n");
    PutItemLine(&out, window, 101);
    TuiPut(&out, "Would you like to replace the existing file\n");
    PutItemLine(&out, window, 104);
    PutItemLine(&out, window, 106);
    TuiPut(&out, "with this one ?\n");
    PutItemLine(&out, window, 105);
    PutItemLine(&out, window, 107);
    if (TuiHasTerminal()) {
        for (const KeyButton& button : ReplaceKeys) {
            TuiPut(&out, button.Label);
            TuiPut(&out, "  ");
        }
        TuiPut(&out, "\n");
    }
    TuiEnd(&out);
    if (!TuiHasTerminal()) {
        NoTerminal("No");
        Send(window, IdCancel);
        return;
    }
    for (;;) {
        int key = TuiReadKey();
        if (key == KeyEscape || key == KeyInterrupt || key == KeyEnd) {
            if (key == KeyInterrupt) TuiRaiseInterrupt();
            Send(window, IdCancel);
            return;
        }
        if (key == KeyEnter) key = 'y';  // the default button
        if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
        for (const KeyButton& button : ReplaceKeys) {
            if (button.Key == key) {
                Send(window, button.Id);
                return;
            }
        }
    }
}

enum { RenameField = 102, RenameLimit = 80, PasswordField = 101, PasswordLimit = 128 };

void RenameStep(Window* window) {
    TuiOut out;
    TuiBegin(&out, 2);
    Heading(&out, window);
    TuiPut(&out, "Rename file\n");
    PutItemLine(&out, window, 101);
    TuiPut(&out, "to\n");
    TuiEnd(&out);
    if (!TuiHasTerminal()) {
        NoTerminal("Cancel");
        Send(window, IdCancel);
        return;
    }
    char name[RenameLimit];
    int got = TuiReadLine("  (empty: Cancel) > ", name, sizeof name, 1);
    if (got != 1 || name[0] == 0) {
        if (got == KeyInterrupt) TuiRaiseInterrupt();
        Send(window, IdCancel);
        return;
    }
    SetItem(window, RenameField, name);
    Send(window, IdExtract);
}

void PasswordStep(Window* window) {
    TuiOut out;
    TuiBegin(&out, 2);
    Heading(&out, window);
    TuiPut(&out, "Enter password for the encrypted file:\n");
    PutItemLine(&out, window, 102);
    TuiEnd(&out);
    if (!TuiHasTerminal()) {
        NoTerminal("Cancel");
        Send(window, IdCancel);
        return;
    }
    char password[PasswordLimit];
    int got = TuiReadLine("  Password (not shown; Ctrl+D: Cancel): ", password, sizeof password, 0);
    if (got != 1) {
        if (got == KeyInterrupt) TuiRaiseInterrupt();
        Send(window, IdCancel);
        return;
    }
    SetItem(window, PasswordField, password);
    Wipe(password, sizeof password);
    Send(window, IdExtract);
}

void DialogStep(Window* window) {
    switch (window->Kind) {
    case KindStart: StartStep(window); break;
    case KindReplace: ReplaceStep(window); break;
    case KindRename: RenameStep(window); break;
    case KindPassword: PasswordStep(window); break;
    default: Send(window, IdCancel); break;
    }
}

Window* OpenWindow(const char* name, DialogProc proc) {
    for (Window& window : Windows) {
        if (window.InUse) continue;
        Wipe(&window, sizeof window);
        window.InUse = 1;
        window.Kind = KindOf(name);
        window.Proc = proc;
        CopyCut(window.Caption, DefaultCaption(window.Kind), MaxPath);
        if (window.Kind == KindStart) SetItem(&window, IdExtract, "Extract");
        return &window;
    }
    return 0;
}

void CloseWindow(Window* window) {
    if (window == Start) Start = 0;
    // A password may have passed through an item: nothing of it stays.
    Wipe(window, sizeof *window);
}

Window* Lookup(WindowRef ref) {
    Window* window = (Window*)ref;
    for (Window& candidate : Windows)
        if (&candidate == window && window->InUse) return window;
    return 0;
}

void AddLogLine(const char* line) {
    u32 length = TextLength(line);
    if (LogUsed + length + 1 > LogSize) {
        u32 size = LogSize < 4096 ? 4096 : LogSize;
        while (LogUsed + length + 1 > size) size *= 2;
        // Grown in place where the system can (large blocks are remapped,
        // not copied), so a long log never needs two copies at once.
        char* grown = (char*)realloc(LogText, size);
        if (grown == 0) return;  // the line is only not kept for a later show
        LogText = grown;
        LogSize = size;
    }
    CopyBytes(LogText + LogUsed, line, length + 1);
    LogUsed += length + 1;
    ++LogCount;
}

}  // namespace

// ------------------------------------------------------------ platform interface

intptr_t PlatDialogBox(const char* name, WindowRef owner, DialogProc proc, intptr_t param) {
    (void)owner;
    TuiInstallInterrupt();
    Window* window = OpenWindow(name, proc);
    if (window == 0) return -1;
    if (window->Kind == KindStart) {
        Start = window;
        StartVisible = 0;
        LogUsed = 0;
        LogCount = 0;
    }
    proc((WindowRef)window, MsgInitDialog, 0, param);
    // Without a terminal every step gives the Esc answer; a procedure that
    // still does not end is ended here rather than asked for ever.
    for (int unanswered = 0; !window->Ended; ) {
        DialogStep(window);
        if (!TuiHasTerminal() && ++unanswered == 3 && !window->Ended) PlatEndDialog(window, IdCancel);
    }
    intptr_t result = window->Result;
    if (window->Kind == KindStart) ClearProgress();
    CloseWindow(window);
    return result;
}

void PlatEndDialog(WindowRef ref, intptr_t result) {
    Window* window = Lookup(ref);
    if (window == 0) return;
    window->Ended = 1;
    window->Result = result;
}

void PlatSendCommand(WindowRef ref, int id) {
    Window* window = Lookup(ref);
    if (window != 0) Send(window, id);
}

void PlatSetCaption(WindowRef ref, const char* text) {
    Window* window = Lookup(ref);
    if (window != 0) CopyCut(window->Caption, text, MaxPath);
}

void PlatSetItemText(WindowRef ref, int id, const char* text) {
    Window* window = Lookup(ref);
    if (window != 0) SetItem(window, id, text);
}

u32 PlatGetItemText(WindowRef ref, int id, char* buffer, u32 size) {
    if (size == 0) return 0;
    buffer[0] = 0;
    Window* window = Lookup(ref);
    if (window == 0) return 0;
    CopyCut(buffer, ItemText(window, id), size);
    return TextLength(buffer);
}

void PlatEnableItem(WindowRef ref, int id, int enable) {
    Window* window = Lookup(ref);
    if (window == 0) return;
    Item* item = FindItem(window, id, 1);
    if (item != 0) item->Disabled = !enable;
}

void PlatShowWindow(WindowRef ref) {
    // Only the fatal stop shows a window itself: the log is an error report.
    if (Start != 0 && Lookup(ref) == Start) ShowStart(2);
}

void PlatSetDialogIcon(WindowRef, IconRef) {}

void PlatSetFileIcon(WindowRef, int, const char*) {}

void PlatListReset(WindowRef ref, int id) {
    if (Start == 0 || Lookup(ref) != Start || id != IdLog) return;
    LogUsed = 0;
    LogCount = 0;
}

void PlatListAdd(WindowRef ref, int id, const char* line) {
    if (Start == 0 || Lookup(ref) != Start || id != IdLog) return;
    AddLogLine(line);
    EntryStarted = TuiNow();
    if (StartVisible) PrintLogLine(line);
}

s32 PlatListCount(WindowRef ref, int id) {
    if (Start == 0 || Lookup(ref) != Start || id != IdLog) return 0;
    return LogCount;
}

void PlatListSetCaret(WindowRef, int, s32) {}

int PlatMessageBox(WindowRef owner, const char* text, const char* caption, u32 flags) {
    TuiInstallInterrupt();
    // The errors box after a silent start is where the log first shows.
    if (Start != 0 && Lookup(owner) == Start && !StartVisible && UiState.ErrorCount > 0)
        ShowStart(2);
    ClearProgress();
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
        NoTerminal(buttons == BoxYesNo ? "No" : "Cancel");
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

void PlatPumpMessage() {
    if (Start == 0) return;
    if (TuiTakeInterrupt()) {
        // Ctrl+C is the start dialog's Cancel button.
        Send(Start, IdCancel);
        return;
    }
    if (UiState.Fatal && !Start->Ended) {
        // The fatal stop waits here for Close or Cancel.
        StartStep(Start);
        return;
    }
    ShowProgress();
}

int PlatBrowseForFolder(WindowRef owner, const char* title, char* path) {
    (void)owner;
    if (!TuiHasTerminal()) return 0;
    char prompt[TextSize + 20];
    FormatTextLimited(prompt, sizeof prompt, "%s (empty: keep): ", title);
    char folder[MaxPath];
    int got = TuiReadLine(prompt, folder, sizeof folder, 1);
    if (got == KeyInterrupt) TuiRaiseInterrupt();
    if (got != 1 || folder[0] == 0) return 0;
    CopyCut(path, folder, MaxPath);
    return 1;
}
