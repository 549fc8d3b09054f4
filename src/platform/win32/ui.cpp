// The user interface half: the dialogs from the module's resources, the
// list box of the progress log, message boxes, the message pump, the folder
// browser, the string table and the icons.  Texts cross in the system's wide
// form (see Win32Wide).
#include "win32.h"

#include <shellapi.h>
#include <shlobj.h>

#include "../../base/base.h"
#include "../dialogs.h"
#include "../system.h"

// ------------------------------------------------------ the silent run

// A silent run shows no window: each dialog is made, answered in its first
// message and ended before the system shows it.  The start dialog runs the
// whole extraction there; a replace question takes Yes to All (Overwrite=2
// skips before asking); the password comes from VEK_PASSWORD, once (asked
// again, it was wrong, and the run is cancelled).
struct SilentDialog {
    HWND Window;
    DialogProc Proc;
    int Kind;
};
enum { SilentStartKind, SilentReplaceKind, SilentPasswordKind, SilentOtherKind, SilentDepth = 4 };
static SilentDialog SilentStack[SilentDepth];
static int SilentCount;
static HWND LastEnded;

static void SilentAnswer(HWND window, int kind) {
    if (kind == SilentReplaceKind) {
        SendMessageW(window, WM_COMMAND, IdReplaceYesAll, 0);
        return;
    }
    if (kind == SilentPasswordKind) {
        static int given;
        wchar_t password[128];
        DWORD length = GetEnvironmentVariableW(L"VEK_PASSWORD", password, 128);
        if (length == 0 || length >= 128) {
            const char* line = "! A silent run cannot ask for the password: set VEK_PASSWORD. Cancelled.";
            HWND owner = GetParent(window);
            if (owner) PlatListAdd(owner, IdLog, line);
        } else if (!given) {
            given = 1;
            SetDlgItemTextW(window, IdPasswordEdit, password);
            SecureZeroMemory(password, sizeof password);
            SendMessageW(window, WM_COMMAND, IdOk, 0);
            return;
        }
        SecureZeroMemory(password, sizeof password);
    }
    // The start dialog that is still open has shown its errors in the log:
    // it closes as Close (or Cancel) would.
    SendMessageW(window, WM_COMMAND, IdCancel, 0);
}

static INT_PTR CALLBACK SilentProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    SilentDialog* dialog = &SilentStack[SilentCount - 1];
    if (message == WM_INITDIALOG) dialog->Window = window;
    for (int i = SilentCount; i-- > 0;)
        if (SilentStack[i].Window == window) dialog = &SilentStack[i];
    INT_PTR result = dialog->Proc((WindowRef)window, message, wparam, lparam);
    // A run is silent by its command line or by its script, which the
    // start dialog reads in its first message.
    if (message == WM_INITDIALOG && LastEnded != window && Win32Silent()) SilentAnswer(window, dialog->Kind);
    return result;
}

intptr_t PlatDialogBox(const char* name, WindowRef owner, DialogProc proc, intptr_t param) {
    Win32Wide wide(name);
    if (SilentCount < SilentDepth) {
        int kind = CompareNoCase(name, DialogStart) == 0      ? SilentStartKind
                   : CompareNoCase(name, DialogReplace) == 0  ? SilentReplaceKind
                   : CompareNoCase(name, DialogPassword) == 0 ? SilentPasswordKind
                                                              : SilentOtherKind;
        SilentStack[SilentCount].Window = 0;
        SilentStack[SilentCount].Proc = proc;
        SilentStack[SilentCount].Kind = kind;
        ++SilentCount;
        intptr_t result =
            DialogBoxParamW(Win32Instance(), wide(), Win32Window(owner), SilentProc, (LPARAM)param);
        --SilentCount;
        return result;
    }
    // Nested deeper than any dialog of the module goes: the procedure
    // itself.  The dialog procedures are declared with the system's calling
    // convention; only the spelling of their parameter types differs.
    return DialogBoxParamW(Win32Instance(), wide(), Win32Window(owner), (DLGPROC)(void*)proc, (LPARAM)param);
}

void PlatEndDialog(WindowRef window, intptr_t result) {
    LastEnded = Win32Window(window);
    EndDialog(Win32Window(window), result);
}

void PlatSendCommand(WindowRef window, int id) {
    SendMessageW(Win32Window(window), WM_COMMAND, (WPARAM)id, 0);
}

void PlatSetCaption(WindowRef window, const char* text) { SetWindowTextW(Win32Window(window), Win32Wide(text)()); }

void PlatSetItemText(WindowRef window, int id, const char* text) {
    SetDlgItemTextW(Win32Window(window), id, Win32Wide(text)());
}

u32 PlatGetItemText(WindowRef window, int id, char* buffer, u32 size) {
    if (size > 0) buffer[0] = 0;
    wchar_t wide[1024];
    UINT length = GetDlgItemTextW(Win32Window(window), id, wide, 1024);
    return Win32Narrow(wide, (int)length, buffer, size);
}

void PlatEnableItem(WindowRef window, int id, int enable) {
    EnableWindow(GetDlgItem(Win32Window(window), id), enable ? TRUE : FALSE);
}

void PlatShowWindow(WindowRef window) { ShowWindow(Win32Window(window), SW_SHOW); }

void PlatSetDialogIcon(WindowRef window, IconRef icon) {
    SendMessageW(Win32Window(window), WM_SETICON, ICON_BIG, (LPARAM)icon);
}

void PlatSetFileIcon(WindowRef window, int id, const char* path) {
    SHFILEINFOW info;
    for (u32 i = 0; i < sizeof info; ++i) ((char*)&info)[i] = 0;
    if (!SHGetFileInfoW(Win32Wide::Path(path)(), 0, &info, sizeof info, SHGFI_ICON) || info.hIcon == 0) return;
    // The control keeps the icon for as long as the dialog lives; the one it
    // showed before came from an earlier call here and is no longer needed.
    HICON previous = (HICON)SendDlgItemMessageW(Win32Window(window), id, STM_SETICON, (WPARAM)info.hIcon, 0);
    if (previous != 0) DestroyIcon(previous);
}

// ------------------------------------------------------ the log's list box

void PlatListReset(WindowRef window, int id) {
    Win32LogToFile(0, 1);
    SendDlgItemMessageW(Win32Window(window), id, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessageW(Win32Window(window), id, LB_SETHORIZONTALEXTENT, 0, 0);
}

// Every line is kept whole: the list's horizontal extent grows to the widest
// line, so that its scroll bar reaches the end of each one.
void PlatListAdd(WindowRef window, int id, const char* line) {
    Win32LogToFile(line, 0);
    HWND list = GetDlgItem(Win32Window(window), id);
    Win32Wide text(line);
    SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)text());
    HDC dc = GetDC(list);
    if (!dc) return;
    HGDIOBJ font = (HGDIOBJ)SendMessageW(list, WM_GETFONT, 0, 0);
    HGDIOBJ previous = font ? SelectObject(dc, font) : 0;
    SIZE extent = {0, 0};
    int length = 0;
    while (text()[length] != 0) ++length;
    GetTextExtentPoint32W(dc, text(), length, &extent);
    if (previous) SelectObject(dc, previous);
    ReleaseDC(list, dc);
    // A few pixels for the margin the list box leaves before each line.
    LONG width = extent.cx + 8;
    if (width > (LONG)SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0))
        SendMessageW(list, LB_SETHORIZONTALEXTENT, (WPARAM)width, 0);
}

s32 PlatListCount(WindowRef window, int id) {
    return (s32)SendDlgItemMessageW(Win32Window(window), id, LB_GETCOUNT, 0, 0);
}

void PlatListSetCaret(WindowRef window, int id, s32 index) {
    // FALSE: scroll until the line is fully visible.
    SendDlgItemMessageW(Win32Window(window), id, LB_SETCARETINDEX, (WPARAM)index, FALSE);
}

// ------------------------------------------------------ messages

// The log file of the command line: the log's lines as UTF-8, each ended
// by CR LF.  Opened at its first line (emptied, or made), kept open.
void Win32LogToFile(const char* line, int reset) {
    static HANDLE file = INVALID_HANDLE_VALUE;
    const char* path = Win32LogPath();
    if (path == 0) return;
    if (file == INVALID_HANDLE_VALUE) {
        file = CreateFileW(Win32Wide::Path(path)(), GENERIC_WRITE, FILE_SHARE_READ, 0, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, 0);
        if (file == INVALID_HANDLE_VALUE) return;
    } else if (reset) {
        SetFilePointer(file, 0, 0, FILE_BEGIN);
        SetEndOfFile(file);
    }
    if (line == 0) return;
    DWORD written;
    u32 length = 0;
    while (line[length] != 0) ++length;
    WriteFile(file, line, length, &written, 0);
    WriteFile(file, "\r\n", 2, &written, 0);
}

int PlatMessageBox(WindowRef owner, const char* text, const char* caption, u32 flags) {
    if (Win32Silent()) {
        // A silent run asks nothing: a yes/no question (TempMode's) takes
        // Yes, a request for the next disk is cancelled, and what a box
        // would say goes to the log file.
        char line[1024];
        if (caption == 0) caption = "";
        FormatTextLimited(line, sizeof line, "%s%s%s", caption, caption[0] ? ": " : "", text);
        for (char* p = line; *p; ++p)
            if (*p == '\r' || *p == '\n') *p = ' ';
        Win32LogToFile(line, 0);
        u32 buttons = flags & 0x0F;
        return buttons == BoxYesNo ? AnswerYes : buttons == BoxOkCancel ? AnswerCancel : AnswerOk;
    }
    return MessageBoxW(Win32Window(owner), Win32Wide(text)(), Win32Wide(caption)(), flags);
}

void PlatPumpMessage() {
    // At most one message, and never a wait.  Of the dialog keyboard only
    // Esc acts while work runs: it is the Cancel button of the window it was
    // typed in (Tab and Enter would reach buttons that must not act now).
    MSG message;
    if (!PeekMessageW(&message, 0, 0, 0, PM_NOREMOVE)) return;
    if (GetMessageW(&message, 0, 0, 0) <= 0) return;
    if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
        HWND dialog = GetAncestor(message.hwnd, GA_ROOT);
        if (dialog) {
            SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            return;
        }
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

int PlatBrowseForFolder(WindowRef owner, const char* title, char* path) {
    IMalloc* allocator = 0;
    if (SHGetMalloc(&allocator) != S_OK || allocator == 0) return 0;
    wchar_t display[MAX_PATH];
    Win32Wide caption(title);
    BROWSEINFOW info;
    for (u32 i = 0; i < sizeof info; ++i) ((char*)&info)[i] = 0;
    info.hwndOwner = Win32Window(owner);
    info.pidlRoot = 0;
    info.pszDisplayName = display;
    info.lpszTitle = caption();
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST item = SHBrowseForFolderW(&info);
    int found = 0;
    if (item != 0) {
        wchar_t chosen[MAX_PATH];
        chosen[0] = 0;
        // A folder whose name does not fit the module's paths is not taken.
        if (SHGetPathFromIDListW(item, chosen) && chosen[0] != 0 && Win32Narrow(chosen, -1, path, MaxPath) != 0)
            found = 1;
        allocator->Free(item);
    }
    allocator->Release();
    return found;
}

// ------------------------------------------------------ resources

u32 PlatLoadText(int id, char* buffer, u32 size) {
    if (size > 0) buffer[0] = 0;
    wchar_t wide[512];
    int length = LoadStringW(Win32Instance(), (UINT)id, wide, 512);
    return length > 0 ? Win32Narrow(wide, length, buffer, size) : 0;
}

IconRef PlatLoadIcon() { return (IconRef)LoadIconW(Win32Instance(), MAKEINTRESOURCEW(100)); }

// The icon comes from LoadIconW and is shared by the system: releasing it
// as a graphics object frees nothing the system still needs.
void PlatReleaseIcon(IconRef icon) { DeleteObject((HGDIOBJ)icon); }
