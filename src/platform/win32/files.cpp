// Files, folders, attributes, times and memory, each one Win32 call (or two),
// with the path in the system's wide form.
#include "win32.h"

#include "../../base/base.h"

NativeFile PlatOpenFile(const char* path, int access, int create, int sequential) {
    // Read sharing only: while the module holds a file, others may read it
    // but neither write nor delete it.
    // Replacing a file makes a new one: the old name goes first, so that
    // other names of a hard-linked file keep their contents.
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

int PlatMakeFolder(const char* path) { return CreateDirectoryW(Win32Wide::Path(path)(), 0) ? 0 : 1; }

// The TempMode folder this run made, removed by that name only.
static char MadeFolder[MaxPath];

int PlatMakePrivateFolder(const char* path) {
    // The temporary path is the user's own, and a folder made in it takes
    // that folder's access: nothing to narrow here.  Made at once, so the
    // name is ours from this moment.
    if (!CreateDirectoryW(Win32Wide::Path(path)(), 0)) return 1;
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

void PlatSetLastError(u32 error) { SetLastError(error); }

int PlatRemoveFile(const char* path) { return DeleteFileW(Win32Wide::Path(path)()) ? 0 : -1; }

void PlatApplyAttributes(const char* path, u32 attributes, s32) {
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
    if (n + stemLength + 3 >= MaxPath) return;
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
