// Shared by the files of the Win32 platform layer.
#pragma once

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "../platform.h"

// The module's own instance: dialogs, texts and the icon come from it.
HINSTANCE Win32Instance();
// What the run asked for: a silent run (no window is shown), TempMode (the
// Setup program's own processes are waited for) and the log file of the
// command line (null: none).
int Win32Silent();
int Win32TempMode();
const char* Win32LogPath();
// Appends `line` to the log file of the command line, if any; `reset`
// empties it first (the log's list was emptied).
void Win32LogToFile(const char* line, int reset);

// Texts inside the module are UTF-8; the system is called through its wide
// functions, and every text is converted where it crosses.
//
// Win32Wide holds one text in UTF-16 for the length of a call: in place when
// it is short, in a block of its own otherwise.  As a path (Win32Wide::Path)
// a name whose full form is too long for the classic limit is passed as that
// full form behind the \\?\ prefix, so that long paths work wherever the file
// system allows them.
class Win32Wide {
public:
    explicit Win32Wide(const char* text);
    static Win32Wide Path(const char* path);
    ~Win32Wide();
    Win32Wide(Win32Wide&& other);
    const wchar_t* operator()() const { return Text; }

private:
    Win32Wide() : Text(Local), Length(0) { Local[0] = 0; }
    void Take(const wchar_t* text, u32 length);
    enum { LocalSize = 300 };
    wchar_t Local[LocalSize];
    wchar_t* Text;
    u32 Length;
};

// UTF-16 to UTF-8 into `out` of `size` bytes, `count` characters or up to the
// terminator when it is -1.  Returns the bytes written; when the text does
// not fit whole, 0 and an empty `out`.
u32 Win32Narrow(const wchar_t* text, int count, char* out, u32 size);

static inline HANDLE Win32Handle(NativeFile file) { return (HANDLE)(intptr_t)file; }
static inline HWND Win32Window(WindowRef window) { return (HWND)window; }

// The same sources build the shipped 32-bit module and its 64-bit twin.
// What differs between the two is checked here, at compile time.
//
// DWORD and LONG stay 32-bit in both (long is 32-bit on Windows), so the
// module's u32 and s32 pass through them unchanged; the message parameters
// and the dialog results follow the pointer size, as intptr_t does.
static_assert(sizeof(DWORD) == sizeof(u32) && sizeof(LONG) == sizeof(s32) && sizeof(UINT) == sizeof(u32),
              "32-bit Win32 integers");
static_assert(sizeof(WPARAM) == sizeof(uintptr_t) && sizeof(LPARAM) == sizeof(intptr_t) &&
                  sizeof(INT_PTR) == sizeof(intptr_t) && sizeof(HWND) == sizeof(WindowRef),
              "message parameters and windows are pointer-sized");
// A file handle travels in a NativeFile (s32): Windows keeps handle values
// within 32 bits (sign-extended) on 64-bit systems too.
static_assert(sizeof(NativeFile) == 4 && sizeof(HANDLE) == sizeof(intptr_t), "handles in a NativeFile");

// The system calls the module's dialog procedures as DLGPROCs.  DialogProc
// must have the system's calling convention (stdcall on 32-bit Windows,
// where a mismatch corrupts the stack at every message; the 64-bit twin has
// one convention only, so only the 32-bit build can catch it).
template <class A, class B>
struct Win32SameType {
    enum { Value = 0 };
};
template <class A>
struct Win32SameType<A, A> {
    enum { Value = 1 };
};
typedef intptr_t(CALLBACK* Win32DialogProc)(WindowRef, u32, uintptr_t, intptr_t);
static_assert(Win32SameType<DialogProc, Win32DialogProc>::Value,
              "dialog procedures use the system's calling convention");
