// vek-peek: what a window of a running program shows, read through the
// system as any other program may read it, for the Wine tests.
//
//   vek-peek TITLE [SECONDS]
//
// Waits up to SECONDS (default 30) for a visible top-level window whose
// caption is TITLE, then prints, in UTF-8, one line per fact:
//   caption TEXT
//   item ID CLASS STYLE TEXT        every child window, in order
//   line TEXT                        every line of a list box
//   list ID TOP CARET COUNT EXTENT   a list box's first visible line, caret,
//                                    line count and horizontal extent, and
//   listwidth ID PIXELS              the width of its client area
// Newlines, tabs and backslashes inside texts are written as \n, \t and \\.  Exit code 1 when
// no such window appeared.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <wchar.h>

namespace {

HANDLE Out;

void Write(const char* text) {
    DWORD done;
    WriteFile(Out, text, (DWORD)strlen(text), &done, 0);
}

void WriteWide(const wchar_t* text) {
    char buffer[8192];
    wchar_t escaped[4096];
    size_t n = 0;
    for (size_t i = 0; text[i] && n + 3 < 4096; ++i) {
        if (text[i] == '\n' || text[i] == '\t' || text[i] == '\r' || text[i] == '\\') {
            escaped[n++] = '\\';
            escaped[n++] = text[i] == '\n' ? 'n' : text[i] == '\t' ? 't' : text[i] == '\r' ? 'r' : '\\';
        } else {
            escaped[n++] = text[i];
        }
    }
    escaped[n] = 0;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, escaped, -1, buffer, sizeof buffer, 0, 0);
    if (bytes > 0) Write(buffer);
}

// The text of a window of another process: WM_GETTEXT, which the system
// carries across.
void TextOf(HWND window, wchar_t* text, int size) {
    text[0] = 0;
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, (WPARAM)size, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, &result);
}

BOOL CALLBACK OnChild(HWND child, LPARAM) {
    wchar_t cls[64];
    GetClassNameW(child, cls, 64);
    wchar_t text[4096];
    TextOf(child, text, 4096);
    char head[128];
    snprintf(head, sizeof head, "item %d ", GetDlgCtrlID(child));
    Write(head);
    WriteWide(cls);
    snprintf(head, sizeof head, " %08lx ", (unsigned long)GetWindowLongW(child, GWL_STYLE));
    Write(head);
    WriteWide(text);
    Write("\n");
    if (_wcsicmp(cls, L"ListBox") == 0) {
        DWORD_PTR count = 0, top = 0, caret = 0, extent = 0;
        SendMessageTimeoutW(child, LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &count);
        for (DWORD_PTR i = 0; i < count; ++i) {
            DWORD_PTR length = 0;
            SendMessageTimeoutW(child, LB_GETTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 5000, &length);
            if (length >= 4096) continue;
            wchar_t line[4096];
            line[0] = 0;
            DWORD_PTR got = 0;
            SendMessageTimeoutW(child, LB_GETTEXT, i, (LPARAM)line, SMTO_ABORTIFHUNG, 5000, &got);
            line[length] = 0;
            Write("line ");
            WriteWide(line);
            Write("\n");
        }
        SendMessageTimeoutW(child, LB_GETTOPINDEX, 0, 0, SMTO_ABORTIFHUNG, 5000, &top);
        SendMessageTimeoutW(child, LB_GETCARETINDEX, 0, 0, SMTO_ABORTIFHUNG, 5000, &caret);
        SendMessageTimeoutW(child, LB_GETHORIZONTALEXTENT, 0, 0, SMTO_ABORTIFHUNG, 5000, &extent);
        RECT client;
        GetClientRect(child, &client);
        snprintf(head, sizeof head, "list %d %ld %ld %ld %ld\nlistwidth %d %ld\n", GetDlgCtrlID(child), (long)top,
                 (long)caret, (long)count, (long)extent, GetDlgCtrlID(child), (long)(client.right - client.left));
        Write(head);
    }
    return TRUE;
}

struct Search {
    const wchar_t* title;
    HWND found;
};

BOOL CALLBACK OnTop(HWND window, LPARAM param) {
    Search* search = (Search*)param;
    if (!IsWindowVisible(window)) return TRUE;
    wchar_t text[1024];
    TextOf(window, text, 1024);
    if (wcscmp(text, search->title) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int main() {
    Out = GetStdHandle(STD_OUTPUT_HANDLE);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) {
        Write("usage: vek-peek TITLE [SECONDS]\n");
        return 2;
    }
    int seconds = argc > 2 ? _wtoi(argv[2]) : 30;
    Search search = {argv[1], 0};
    for (int tries = 0; tries <= seconds * 5 && !search.found; ++tries) {
        EnumWindows(OnTop, (LPARAM)&search);
        if (!search.found) Sleep(200);
    }
    if (!search.found) return 1;
    wchar_t caption[1024];
    TextOf(search.found, caption, 1024);
    Write("caption ");
    WriteWide(caption);
    Write("\n");
    EnumChildWindows(search.found, OnChild, 0);
    return 0;
}
