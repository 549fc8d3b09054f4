// Files, folders, attributes, times and memory, each one Win32 call (or two),
// with the path in the system's wide form.
#include "win32.h"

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
