// The window records of the terminal dialogs: their items, the modal loop
// that runs a dialog's exchanges until its procedure ends it, and the
// message pump that turns Ctrl+C into the start dialog's Cancel.

#include <string.h>

#include "tui.h"

TuiWindow* TuiStart;

namespace {

UiFactQuery Facts;

// Template names are plain ASCII, compared as the system compares them:
// ignoring case.
int SameName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a >= 'a' && *a <= 'z' ? (char)(*a - 'a' + 'A') : *a;
        char y = *b >= 'a' && *b <= 'z' ? (char)(*b - 'a' + 'A') : *b;
        if (x != y) return 0;
        if (x == 0) return 1;
    }
}

enum { MaxWindows = 6 };

TuiWindow Windows[MaxWindows];

const char* DefaultCaption(int kind) {
    switch (kind) {
    case KindStart: return LabelStartCaption;
    case KindReplace: return LabelReplaceCaption;
    case KindRename: return LabelRenameCaption;
    case KindPassword: return LabelPasswordCaption;
    }
    return "";
}

int KindOf(const char* name) {
    if (SameName(name, DialogStart)) return KindStart;
    if (SameName(name, DialogReplace)) return KindReplace;
    if (SameName(name, DialogRename)) return KindRename;
    if (SameName(name, DialogPassword)) return KindPassword;
    return KindOther;
}

TuiWindow* OpenWindow(const char* name, DialogProc proc) {
    for (TuiWindow& window : Windows) {
        if (window.InUse) continue;
        TuiWipe(&window, sizeof window);
        window.InUse = 1;
        window.Kind = KindOf(name);
        window.Proc = proc;
        TuiCopyCut(window.Caption, DefaultCaption(window.Kind), MaxPath);
        if (window.Kind == KindStart) TuiSetItem(&window, IdExtract, LabelExtract);
        return &window;
    }
    return 0;
}

void CloseWindow(TuiWindow* window) {
    if (window == TuiStart) TuiStart = 0;
    // A password may have passed through an item: nothing of it stays.
    TuiWipe(window, sizeof *window);
}

}  // namespace

void TuiSetFacts(UiFactQuery query) { Facts = query; }

s32 TuiFact(int fact) { return Facts ? Facts(fact) : 0; }

void TuiCopyCut(char* dst, const char* src, u32 size) {
    u32 i = 0;
    for (; i + 1 < size && src[i] != 0; ++i) dst[i] = src[i];
    dst[i] = 0;
}

void TuiWipe(void* data, u32 count) {
    volatile u8* p = (volatile u8*)data;
    for (u32 i = 0; i < count; ++i) p[i] = 0;
}

TuiWindow* TuiLookup(WindowRef ref) {
    TuiWindow* window = (TuiWindow*)ref;
    for (TuiWindow& candidate : Windows)
        if (&candidate == window && window->InUse) return window;
    return 0;
}

TuiItem* TuiFindItem(TuiWindow* window, int id, int create) {
    for (int i = 0; i < window->ItemCount; ++i)
        if (window->Items[i].Id == id) return &window->Items[i];
    if (!create || window->ItemCount == TuiMaxItems) return 0;
    TuiItem* item = &window->Items[window->ItemCount++];
    item->Id = id;
    item->Disabled = 0;
    item->Text[0] = 0;
    return item;
}

const char* TuiItemText(TuiWindow* window, int id) {
    TuiItem* item = TuiFindItem(window, id, 0);
    return item != 0 ? item->Text : "";
}

int TuiItemEnabled(TuiWindow* window, int id) {
    TuiItem* item = TuiFindItem(window, id, 0);
    return item == 0 || !item->Disabled;
}

void TuiSetItem(TuiWindow* window, int id, const char* text) {
    TuiItem* item = TuiFindItem(window, id, 1);
    if (item != 0) TuiCopyCut(item->Text, text, TuiItemSize);
}

void TuiSend(TuiWindow* window, int id) { window->Proc((WindowRef)window, MsgCommand, (uintptr_t)id, 0); }

// ------------------------------------------------------------ platform interface

intptr_t PlatDialogBox(const char* name, WindowRef owner, DialogProc proc, intptr_t param) {
    (void)owner;
    TuiInstallInterrupt();
    TuiWindow* window = OpenWindow(name, proc);
    if (window == 0) return -1;
    if (window->Kind == KindStart) {
        TuiStart = window;
        TuiLogBegin();
    }
    proc((WindowRef)window, MsgInitDialog, 0, param);
    // Without a terminal every step gives the Esc answer; a procedure that
    // still does not end is ended here rather than asked for ever.
    for (int unanswered = 0; !window->Ended;) {
        TuiDialogStep(window);
        if (!TuiHasTerminal() && ++unanswered == 3 && !window->Ended) PlatEndDialog(window, IdCancel);
    }
    intptr_t result = window->Result;
    if (window->Kind == KindStart) TuiEndProgress();
    CloseWindow(window);
    return result;
}

void PlatEndDialog(WindowRef ref, intptr_t result) {
    TuiWindow* window = TuiLookup(ref);
    if (window == 0) return;
    window->Ended = 1;
    window->Result = result;
}

void PlatSendCommand(WindowRef ref, int id) {
    TuiWindow* window = TuiLookup(ref);
    if (window != 0) TuiSend(window, id);
}

void PlatSetCaption(WindowRef ref, const char* text) {
    TuiWindow* window = TuiLookup(ref);
    if (window != 0) TuiCopyCut(window->Caption, text, MaxPath);
}

void PlatSetItemText(WindowRef ref, int id, const char* text) {
    TuiWindow* window = TuiLookup(ref);
    if (window != 0) TuiSetItem(window, id, text);
}

u32 PlatGetItemText(WindowRef ref, int id, char* buffer, u32 size) {
    if (size == 0) return 0;
    buffer[0] = 0;
    TuiWindow* window = TuiLookup(ref);
    if (window == 0) return 0;
    TuiCopyCut(buffer, TuiItemText(window, id), size);
    return (u32)strlen(buffer);
}

void PlatEnableItem(WindowRef ref, int id, int enable) {
    TuiWindow* window = TuiLookup(ref);
    if (window == 0) return;
    TuiItem* item = TuiFindItem(window, id, 1);
    if (item != 0) item->Disabled = !enable;
}

void PlatShowWindow(WindowRef ref) {
    // Only the fatal stop shows a window itself: the log is an error report.
    if (TuiStart != 0 && TuiLookup(ref) == TuiStart) TuiShowStart(2, 1);
}

void PlatSetDialogIcon(WindowRef, IconRef) {}

void PlatSetFileIcon(WindowRef, int, const char*) {}

void PlatPumpMessage() {
    if (TuiStart == 0) return;
    if (TuiTakeInterrupt()) {
        // Ctrl+C is the start dialog's Cancel button.
        TuiSend(TuiStart, IdCancel);
        return;
    }
    if (TuiFact(FactFatal) && !TuiStart->Ended) {
        // The fatal stop waits here for Close or Cancel.
        TuiStartStep(TuiStart);
        return;
    }
    TuiShowProgress(0);
}
