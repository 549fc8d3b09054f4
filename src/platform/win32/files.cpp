// Files, folders, attributes, times and memory, each one Win32 call (or two),
// with the path in the system's wide form.
#include "win32.h"

#include <sddl.h>

#include "../../base/base.h"

// ------------------------------------------------------ links on the way
// Nothing is written, replaced or removed through a reparse point (a
// junction or a symbolic link): one planted in the destination would take
// what is made there somewhere else, wherever the run may write (an
// elevated run anywhere).  Outputs are named relative to the destination;
// each folder of such a name is looked at before the call (with `whole`,
// the last part too).  Full paths are the module's own (the destination,
// the temporary folder) and are taken as given.
static int LinkOnTheWay(const char* path, int whole) {
    if (path[0] == 0 || path[0] == '\\' || path[0] == '/' || path[1] == ':') return 0;
    char part[MaxPath];
    for (u32 i = 0, start = 0;; ++i) {
        char c = path[i];
        if (c != 0 && c != '\\' && c != '/') continue;
        int dots = (i - start == 1 && path[start] == '.') ||
                   (i - start == 2 && path[start] == '.' && path[start + 1] == '.');
        if (i > start && !dots && (c != 0 || whole) && i < MaxPath) {
            CopyTextCut(part, path, i + 1);
            DWORD attributes = GetFileAttributesW(Win32Wide::Path(part)());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                SetLastError(PlatReasonLinkOnTheWay);
                return 1;
            }
        }
        if (c == 0) return 0;
        start = i + 1;
    }
}

void PlatSetLastError(u32 code) { SetLastError(code); }

// ------------------------------------------------------ names
// The system's device names, which a file name takes whatever its
// extension (NUL, con.txt, "aux .log").
static int ReservedName(const char* part, u32 length) {
    u32 base = 0;
    while (base < length && part[base] != '.') ++base;
    while (base > 0 && part[base - 1] == ' ') --base;
    char name[8];
    if (base < 3 || base > 7) return 0;
    for (u32 i = 0; i < base; ++i) {
        char c = part[i];
        name[i] = c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
    }
    name[base] = 0;
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : devices)
        if (ComparePrefix(name, device, TextLength(device) + 1) == 0) return 1;
    if (name[0] == 'C' && name[1] == 'O' && name[2] == 'M') {
        // COM1 to COM9, and the superscript digits 1, 2 and 3 (U+00B9, U+00B2, U+00B3).
    } else if (!(name[0] == 'L' && name[1] == 'P' && name[2] == 'T')) {
        return 0;
    }
    if (base == 4) return name[3] >= '1' && name[3] <= '9';
    return base == 5 && (u8)name[3] == 0xC2 &&
           ((u8)name[4] == 0xB9 || (u8)name[4] == 0xB2 || (u8)name[4] == 0xB3);
}

u32 PlatNameProblem(const char* path) {
    for (u32 i = 0, start = 0;; ++i) {
        char c = path[i];
        if (c != 0 && c != '\\' && c != '/') continue;
        u32 length = i - start;
        const char* part = path + start;
        int dots = (length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.');
        u32 reason = 0;
        if (length && !dots && (part[length - 1] == '.' || part[length - 1] == ' '))
            reason = PlatReasonTrailingDot;
        else if (length && ReservedName(part, length))
            reason = PlatReasonReservedName;
        if (reason) {
            SetLastError(reason);
            return reason;
        }
        if (c == 0) return 0;
        start = i + 1;
    }
}

u32 PlatStoredName(const char* path, char* out, u32 size) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(Win32Wide::Path(path)(), &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    return Win32Narrow(found.cFileName, -1, out, size);
}

// ------------------------------------------------------ files
NativeFile PlatOpenFile(const char* path, int access, int create, int sequential) {
    // Read sharing only: while the module holds a file, others may read it
    // but neither write nor delete it.
    // Replacing a file makes a new one: the old name goes first, so that
    // other names of a hard-linked file keep their contents.
    if (access && LinkOnTheWay(path, create == 0)) return PlatInvalidFile;
    Win32Wide wide = Win32Wide::Path(path);
    if (create == 1) DeleteFileW(wide());
    HANDLE file = CreateFileW(wide(), access ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, 0,
                              create == 2 ? CREATE_NEW
                              : create    ? CREATE_ALWAYS
                                          : OPEN_EXISTING,
                              sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0, 0);
    if (file == INVALID_HANDLE_VALUE) return PlatInvalidFile;
    // Kernel handles fit in 32 bits, also in a 64-bit process.
    return (NativeFile)(intptr_t)file;
}

int PlatCloseFile(NativeFile file) { return CloseHandle(Win32Handle(file)) ? 0 : -1; }

s32 PlatReadFile(NativeFile file, void* buffer, u32 count) {
    DWORD done = 0;
    if (!ReadFile(Win32Handle(file), buffer, count, &done, 0)) return -1;
    return (s32)done;
}

s32 PlatWriteFile(NativeFile file, const void* buffer, u32 count) {
    DWORD done = 0;
    if (!WriteFile(Win32Handle(file), buffer, count, &done, 0)) return -1;
    return (s32)done;
}

u32 PlatSeekFile(NativeFile file, s32 offset, int origin) {
    // The origins are the system's own values: FILE_BEGIN, FILE_CURRENT, FILE_END.
    return SetFilePointer(Win32Handle(file), offset, 0, (DWORD)origin);
}

int PlatFlushFile(NativeFile file) { return FlushFileBuffers(Win32Handle(file)) ? 0 : -1; }

int PlatIsCharDevice(NativeFile file) { return GetFileType(Win32Handle(file)) == FILE_TYPE_CHAR; }

void PlatStampFileTime(NativeFile file, u32 dosDateTime) {
    // The DOS date and time are local; the file system keeps universal time.
    // A value that does not convert leaves the time as the system set it.
    FILETIME local, universal;
    if (!DosDateTimeToFileTime((WORD)(dosDateTime >> 16), (WORD)dosDateTime, &local)) return;
    if (!LocalFileTimeToFileTime(&local, &universal)) return;
    SetFileTime(Win32Handle(file), 0, 0, &universal);
}

u32 PlatGetAttributes(const char* path) { return GetFileAttributesW(Win32Wide::Path(path)()); }

// Attributes are set by path, once the file is closed.
int PlatApplyFileAttributes(NativeFile, u32, s32) { return 0; }

void PlatHoldFolder(int) {}

int PlatMakeFolder(const char* path) {
    if (LinkOnTheWay(path, 0)) return 1;
    return CreateDirectoryW(Win32Wide::Path(path)(), 0) ? 0 : 1;
}

// The TempMode folder this run made, removed by that name only.
static char MadeFolder[MaxPath];

int PlatMakePrivateFolder(const char* path) {
    // The temporary path is the user's own, and a folder made in it takes
    // that folder's access.  An elevated run's folder is narrowed to those
    // who hold full rights (administrators, the system): the same user's
    // other, unelevated programs must not change what an elevated Setup
    // runs.  Made at once, so the name is ours from this moment.
    SECURITY_ATTRIBUTES security = {sizeof security, 0, FALSE};
    if (PlatIsAdmin() &&
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &security.lpSecurityDescriptor, 0))
        return 1;
    BOOL made = CreateDirectoryW(Win32Wide::Path(path)(), security.lpSecurityDescriptor ? &security : 0);
    if (security.lpSecurityDescriptor) {
        DWORD error = GetLastError();
        LocalFree(security.lpSecurityDescriptor);
        SetLastError(error);
    }
    if (!made) return 1;
    u32 i = 0;
    for (; path[i] != 0 && i + 1 < MaxPath; ++i) MadeFolder[i] = path[i];
    MadeFolder[i] = 0;
    return 0;
}

void PlatRemovePrivateFolder(int whole) {
    if (MadeFolder[0] == 0) return;
    // A folder in use as the current one cannot be removed: leave it first.
    char temp[MaxPath];
    if (whole && PlatGetTempPath(temp, MaxPath) != 0) PlatSetCurrentFolder(temp);
    if (whole)
        PlatRemoveTree(MadeFolder);
    else
        RemoveDirectoryW(Win32Wide::Path(MadeFolder)());  // only when empty
    MadeFolder[0] = 0;
}

u32 PlatLastError() { return GetLastError(); }

int PlatRemoveFile(const char* path) {
    if (LinkOnTheWay(path, 0)) return -1;
    Win32Wide wide = Win32Wide::Path(path);
    // A junction or a link to a folder goes as the link it is.
    DWORD attributes = GetFileAttributesW(wide());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return RemoveDirectoryW(wide()) ? 0 : -1;
    return DeleteFileW(wide()) ? 0 : -1;
}

void PlatApplyAttributes(const char* path, u32 attributes, s32) {
    if (LinkOnTheWay(path, 1)) return;
    // Windows keeps the DOS-style bits itself; Unix permission bits have no
    // meaning here.
    SetFileAttributesW(Win32Wide::Path(path)(), attributes);
}

void* PlatAlloc(u32 size) { return (void*)GlobalAlloc(GMEM_FIXED, size); }

void PlatFree(void* block) {
    if (block) GlobalFree((HGLOBAL)block);
}

// ------------------------------------------------------ the transaction
int PlatRename(const char* from, const char* to) {
    if (LinkOnTheWay(from, 0) || LinkOnTheWay(to, 0)) return -1;
    Win32Wide source = Win32Wide::Path(from), target = Win32Wide::Path(to);
    if (MoveFileExW(source(), target(), MOVEFILE_REPLACE_EXISTING)) return 0;
    // A read-only file is replaced as a user who may change it would: its
    // attribute goes first.
    DWORD attributes = GetFileAttributesW(target());
    if (GetLastError() == ERROR_ACCESS_DENIED || (attributes != INVALID_FILE_ATTRIBUTES &&
                                                  (attributes & FILE_ATTRIBUTE_READONLY))) {
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
            !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            SetFileAttributesW(target(), attributes & ~FILE_ATTRIBUTE_READONLY);
            if (MoveFileExW(source(), target(), MOVEFILE_REPLACE_EXISTING)) return 0;
            DWORD error = GetLastError();
            SetFileAttributesW(target(), attributes);
            SetLastError(error);
        }
    }
    return -1;
}

int PlatCheckReplaceable(const char* path) {
    if (LinkOnTheWay(path, 0)) return -1;
    Win32Wide wide = Win32Wide::Path(path);
    DWORD attributes = GetFileAttributesW(wide());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        SetLastError(ERROR_ACCESS_DENIED);  // what making a file in a folder's place gives
        return -1;
    }
    // A program that holds the file open without letting others delete it
    // keeps it from being replaced: found out now, before anything moves.
    HANDLE file = CreateFileW(wide(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : -1;
    CloseHandle(file);
    return 0;
}

u32 PlatProcessId() { return GetCurrentProcessId(); }

// Whether the process `id` still runs; this process's own number belongs to
// an earlier process here (a folder is scanned before this run makes
// anything in it).
static int StillRuns(u32 id) {
    if (id == 0 || id == GetCurrentProcessId()) return 0;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    int running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

void PlatRemoveLeftovers(const char* folder, const char* stem) {
    char pattern[MaxPath];
    u32 n = TextLength(folder);
    u32 stemLength = TextLength(stem);
    if (n + stemLength + 3 >= MaxPath || LinkOnTheWay(folder, 1)) return;
    CopyText(pattern, folder);
    if (n && pattern[n - 1] != '\\' && pattern[n - 1] != '/') pattern[n++] = '\\';
    CopyText(pattern + n, stem);
    CopyText(pattern + n + stemLength, "*");
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(Win32Wide::Path(pattern)(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        char name[MaxPath];
        if (!Win32Narrow(found.cFileName, -1, name, sizeof name)) continue;
        const char* p = name + stemLength;
        u32 id = 0;
        if (*p < '0' || *p > '9') continue;
        while (*p >= '0' && *p <= '9' && id < 100000000u) id = id * 10 + (u32)(*p++ - '0');
        if (*p != '~' || StillRuns(id)) continue;
        char path[MaxPath];
        if (n + TextLength(name) >= MaxPath) continue;
        CopyTextCut(path, pattern, n + 1);
        CopyText(path + n, name);
        Win32Wide wide = Win32Wide::Path(path);
        DWORD attributes = found.dwFileAttributes;
        // A link or junction goes as a link: never what it points to.
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide()) : DeleteFileW(wide());
        else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            PlatRemoveTree(path);
        else
            DeleteFileW(wide());
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

int PlatFreeSpace(const char* path, u64* bytes) {
    char folder[MaxPath];
    CopyTextCut(folder, path[0] ? path : ".", MaxPath);
    for (;;) {
        ULARGE_INTEGER available;
        if (GetDiskFreeSpaceExW(Win32Wide::Path(folder)(), &available, 0, 0)) {
            *bytes = available.QuadPart;
            return 1;
        }
        u32 n = TextLength(folder);
        while (n > 0 && folder[n - 1] != '\\' && folder[n - 1] != '/') n--;
        if (n <= 1) return 0;
        folder[n - 1] = 0;
    }
}
