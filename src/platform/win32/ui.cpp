// The user interface half: the dialogs from the module's resources, the
// list box of the progress log, message boxes, the message pump, the folder
// browser, the string table and the icons.
#include "win32.h"

#include <shellapi.h>
#include <shlobj.h>

intptr_t PlatDialogBox(const char* name, WindowRef owner, DialogProc proc, intptr_t param) {
    // The dialog procedures are declared with the system's calling
    // convention; only the spelling of their parameter types differs.
    return DialogBoxParamA(Win32Instance(), name, Win32Window(owner), (DLGPROC)(void*)proc, (LPARAM)param);
}

void PlatEndDialog(WindowRef window, intptr_t result) { EndDialog(Win32Window(window), result); }

void PlatSendCommand(WindowRef window, int id) {
    SendMessageA(Win32Window(window), WM_COMMAND, (WPARAM)id, 0);
}

void PlatSetCaption(WindowRef window, const char* text) { SetWindowTextA(Win32Window(window), text); }

void PlatSetItemText(WindowRef window, int id, const char* text) {
    SetDlgItemTextA(Win32Window(window), id, text);
}

u32 PlatGetItemText(WindowRef window, int id, char* buffer, u32 size) {
    if (size > 0) buffer[0] = 0;
    return GetDlgItemTextA(Win32Window(window), id, buffer, (int)size);
}

void PlatEnableItem(WindowRef window, int id, int enable) {
    EnableWindow(GetDlgItem(Win32Window(window), id), enable ? TRUE : FALSE);
}

void PlatShowWindow(WindowRef window) { ShowWindow(Win32Window(window), SW_SHOW); }

void PlatSetDialogIcon(WindowRef window, IconRef icon) {
    SendMessageA(Win32Window(window), WM_SETICON, ICON_BIG, (LPARAM)icon);
}

void PlatSetFileIcon(WindowRef window, int id, const char* path) {
    SHFILEINFOA info;
    for (u32 i = 0; i < sizeof info; ++i) ((char*)&info)[i] = 0;
    if (!SHGetFileInfoA(path, 0, &info, sizeof info, SHGFI_ICON) || info.hIcon == 0) return;
    // The control keeps the icon for as long as the dialog lives; the one it
    // showed before came from an earlier call here and is no longer needed.
    HICON previous = (HICON)SendDlgItemMessageA(Win32Window(window), id, STM_SETICON, (WPARAM)info.hIcon, 0);
    if (previous != 0) DestroyIcon(previous);
}

// ------------------------------------------------------ the log's list box

void PlatListReset(WindowRef window, int id) {
    SendDlgItemMessageA(Win32Window(window), id, LB_RESETCONTENT, 0, 0);
}

void PlatListAdd(WindowRef window, int id, const char* line) {
    SendDlgItemMessageA(Win32Window(window), id, LB_ADDSTRING, 0, (LPARAM)line);
}

s32 PlatListCount(WindowRef window, int id) {
    return (s32)SendDlgItemMessageA(Win32Window(window), id, LB_GETCOUNT, 0, 0);
}

void PlatListSetCaret(WindowRef window, int id, s32 index) {
    // FALSE: scroll until the line is fully visible.
    SendDlgItemMessageA(Win32Window(window), id, LB_SETCARETINDEX, (WPARAM)index, FALSE);
}

// ------------------------------------------------------ messages

int PlatMessageBox(WindowRef owner, const char* text, const char* caption, u32 flags) {
    return MessageBoxA(Win32Window(owner), text, caption, flags);
}

void PlatPumpMessage() {
    // At most one message, and never a wait.  No dialog keyboard handling:
    // Tab, Enter and Esc do not act on the start dialog while work runs.
    MSG message;
    if (!PeekMessageA(&message, 0, 0, 0, PM_NOREMOVE)) return;
    if (GetMessageA(&message, 0, 0, 0) <= 0) return;
    TranslateMessage(&message);
    DispatchMessageA(&message);
}

int PlatBrowseForFolder(WindowRef owner, const char* title, char* path) {
    IMalloc* allocator = 0;
    if (SHGetMalloc(&allocator) != S_OK || allocator == 0) return 0;
    char display[MaxPath];
    BROWSEINFOA info;
    for (u32 i = 0; i < sizeof info; ++i) ((char*)&info)[i] = 0;
    info.hwndOwner = Win32Window(owner);
    info.pidlRoot = 0;
    info.pszDisplayName = display;
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST item = SHBrowseForFolderA(&info);
    int found = 0;
    if (item != 0) {
        char chosen[MaxPath];
        chosen[0] = 0;
        if (SHGetPathFromIDListA(item, chosen) && chosen[0] != 0) {
            u32 i = 0;
            for (; i + 1 < MaxPath && chosen[i] != 0; ++i) path[i] = chosen[i];
            path[i] = 0;
            found = 1;
        }
        allocator->Free(item);
    }
    allocator->Release();
    return found;
}

// ------------------------------------------------------ resources

u32 PlatLoadText(int id, char* buffer, u32 size) {
    if (size > 0) buffer[0] = 0;
    int length = LoadStringA(Win32Instance(), (UINT)id, buffer, (int)size);
    return length > 0 ? (u32)length : 0;
}

IconRef PlatLoadIcon() { return (IconRef)LoadIconA(Win32Instance(), MAKEINTRESOURCEA(100)); }

// The icon comes from LoadIconA and is shared by the system: releasing it
// as a graphics object frees nothing the system still needs.
void PlatReleaseIcon(IconRef icon) { DeleteObject((HGDIOBJ)icon); }
