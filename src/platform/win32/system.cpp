// Folders, the environment, the registry, drives, code pages, processes and
// the locale's formats: the Win32 calls behind the platform interface.
#include "win32.h"

#include <shellapi.h>

// Copies at most size - 1 characters and always terminates.
static void CopyCut(char* dst, const char* src, u32 size) {
    if (size == 0) return;
    u32 i = 0;
    for (; i + 1 < size && src[i] != 0; ++i) dst[i] = src[i];
    dst[i] = 0;
}

static u32 Length(const char* text) {
    u32 n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// A length the system reports is valid only below the buffer's size; at or
// above it the system asked for a larger buffer and filled nothing.
static u32 Fitted(u32 length, char* buffer, u32 size) {
    if (length == 0 || length >= size) {
        if (size > 0) buffer[0] = 0;
        return 0;
    }
    return length;
}

// ------------------------------------------------------ folders and text

u32 PlatGetCurrentFolder(char* buffer, u32 size) {
    return Fitted(GetCurrentDirectoryA(size, buffer), buffer, size);
}

int PlatSetCurrentFolder(const char* path) { return SetCurrentDirectoryA(path) ? 1 : 0; }

u32 PlatGetTempPath(char* buffer, u32 size) { return Fitted(GetTempPathA(size, buffer), buffer, size); }

u32 PlatExpandEnvironment(const char* src, char* dst, u32 size) {
    // The system counts the terminator.  When the result does not fit, the
    // value is kept as written, cut to the buffer.
    u32 needed = ExpandEnvironmentStringsA(src, dst, size);
    if (needed == 0 || needed > size) {
        CopyCut(dst, src, size);
        return Length(dst);
    }
    return needed - 1;
}

u32 PlatProgramsFolder(char* buffer, u32 size) {
    if (size == 0) return 0;
    buffer[0] = 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS)
        return 0;
    // The value's type is not looked at; what was read is used as text.
    DWORD bytes = size;
    LONG result = RegQueryValueExA(key, "ProgramFilesDir", 0, 0, (BYTE*)buffer, &bytes);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        buffer[0] = 0;
        return 0;
    }
    // A stored string need not carry its terminator.
    if (bytes >= size) bytes = size - 1;
    buffer[bytes] = 0;
    return Length(buffer);
}

u32 PlatModulePath(char* buffer, u32 size) {
    return Fitted(GetModuleFileNameA(0, buffer, size), buffer, size);
}

const char* PlatCommandLine() { return GetCommandLineA(); }

u32 PlatFullPath(const char* name, char* buffer, u32 size) {
    char* filePart = 0;
    return Fitted(GetFullPathNameA(name, size, buffer, &filePart), buffer, size);
}

int PlatIsRemovableDrive(s32 driveIndex) {
    if (driveIndex < 0 || driveIndex > 25) return 0;
    char root[4] = {(char)('A' + driveIndex), ':', '\\', 0};
    UINT type = GetDriveTypeA(root);
    return type == DRIVE_REMOVABLE || type == DRIVE_CDROM;
}

// ------------------------------------------------------ code pages

u32 PlatOemToAnsi(const char* src, u32 count, char* dst, u32 dstSize) {
    if (dstSize == 0) return 0;
    // Both pages have one byte per character, so the text keeps its length.
    if (count > dstSize - 1) count = dstSize - 1;
    OemToCharBuffA(src, dst, count);
    dst[count] = 0;
    return count;
}

// Until the module keeps its texts in UTF-8 and calls the wide functions,
// a UTF-8 name or comment becomes ANSI text only where the ANSI page has one
// byte per character (a double-byte page can put a '\' byte inside a
// character) and holds every character exactly (no best-fit look-alikes);
// otherwise the caller uses the OEM form.
u32 PlatUtf8ToText(const char* src, u32 count, char* dst, u32 dstSize) {
    CPINFO page;
    if (dstSize == 0 || count == 0 || !GetCPInfo(CP_ACP, &page) || page.MaxCharSize != 1) return 0;
    int wideCount = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, src, (int)count, 0, 0);
    if (wideCount <= 0) return 0;
    WCHAR* wide = (WCHAR*)PlatAlloc((u32)wideCount * sizeof(WCHAR));
    if (!wide) return 0;
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, src, (int)count, wide, wideCount);
    BOOL lossy = FALSE;
    int n =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, wideCount, dst, (int)dstSize - 1, 0, &lossy);
    PlatFree(wide);
    if (n <= 0 || lossy) return 0;
    dst[n] = 0;
    return (u32)n;
}

u8 PlatUpperChar(u8 c) {
    // OEM to ANSI, upper case in the user's locale, back to OEM.
    char oem = (char)c;
    char ansi = 0;
    OemToCharBuffA(&oem, &ansi, 1);
    // The one-character form: the character in the low word, high word zero.
    ansi = (char)(u8)(uintptr_t)CharUpperA((LPSTR)(uintptr_t)(u8)ansi);
    char back = 0;
    CharToOemBuffA(&ansi, &back, 1);
    return (u8)back;
}

// ------------------------------------------------------ processes

// A program the shell started without giving a process (a document opened
// in a running program, say): it counts as started, and there is nothing to
// wait for or close.
static_assert(sizeof(void*) != 4 || sizeof(SHELLEXECUTEINFOA) == 60,
              "the launch record of the 32-bit module is 60 bytes");

static const ProcessRef StartedWithoutProcess = (ProcessRef)(intptr_t)1;

ProcessRef PlatStartProgram(const char* program, const char* parameters) {
    SHELLEXECUTEINFOA info;
    char* bytes = (char*)&info;
    for (u32 i = 0; i < sizeof info; ++i) bytes[i] = 0;
    info.cbSize = sizeof info;  // 60 in the 32-bit module
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT;
    info.lpFile = program;
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExA(&info)) return 0;
    return info.hProcess != 0 ? (ProcessRef)info.hProcess : StartedWithoutProcess;
}

// The Windows module writes a link entry as the file that holds its target.
int PlatMakeLink(const char* path, const char* target) { return -1; }

// The Windows module's error lines stay as the string table has them.
u32 PlatLastErrorText(char* buffer, u32 size) {
    if (size) buffer[0] = 0;
    return 0;
}

void PlatClearLastError() {}

void PlatSayCancelled() {}

// The Windows module starts the Setup program beside itself.
void PlatBecomeProgram(const char* program, const char* parameters) {}

int PlatWaitProgram(ProcessRef process) {
    if (process == 0 || process == StartedWithoutProcess) return 0;
    WaitForSingleObject((HANDLE)process, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess((HANDLE)process, &code)) return 0;
    return (int)code;
}

void PlatCloseProgram(ProcessRef process) {
    if (process != 0 && process != StartedWithoutProcess) CloseHandle((HANDLE)process);
}

void PlatSleep(u32 milliseconds) { Sleep(milliseconds); }

void PlatRemoveTree(const char* path) {
    // pFrom is a list of names ended by an empty one: two terminators.
    char from[MaxPath + 1];
    for (u32 i = 0; i < sizeof from; ++i) from[i] = 0;
    CopyCut(from, path, MaxPath);
    SHFILEOPSTRUCTA op;
    char* bytes = (char*)&op;
    for (u32 i = 0; i < sizeof op; ++i) bytes[i] = 0;
    op.wFunc = FO_DELETE;
    op.pFrom = from;
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
    SHFileOperationA(&op);
}

void PlatExit(int code) { ExitProcess((UINT)code); }

// ------------------------------------------------------ dates and numbers

int PlatFindFile(const char* path, u32* size, CalendarTime* modified, int* isFolder) {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(path, &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    *size = found.nFileSizeLow;
    *isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    FILETIME local;
    SYSTEMTIME fields;
    for (u32 i = 0; i < sizeof fields; ++i) ((char*)&fields)[i] = 0;
    FileTimeToLocalFileTime(&found.ftLastWriteTime, &local);
    FileTimeToSystemTime(&local, &fields);
    modified->Year = fields.wYear;
    modified->Month = fields.wMonth;
    modified->Day = fields.wDay;
    modified->Hour = fields.wHour;
    modified->Minute = fields.wMinute;
    modified->Second = fields.wSecond;
    return 1;
}

static SYSTEMTIME ToSystemTime(const CalendarTime* time) {
    SYSTEMTIME fields;
    for (u32 i = 0; i < sizeof fields; ++i) ((char*)&fields)[i] = 0;
    fields.wYear = time->Year;
    fields.wMonth = time->Month;
    fields.wDay = time->Day;
    fields.wHour = time->Hour;
    fields.wMinute = time->Minute;
    fields.wSecond = time->Second;
    return fields;
}

void PlatFormatDate(const CalendarTime* time, char* out, u32 size) {
    SYSTEMTIME fields = ToSystemTime(time);
    if (size > 0) out[0] = 0;
    GetDateFormatA(LOCALE_USER_DEFAULT, 0, &fields, 0, out, (int)size);
}

void PlatFormatTime(const CalendarTime* time, char* out, u32 size) {
    SYSTEMTIME fields = ToSystemTime(time);
    if (size > 0) out[0] = 0;
    GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &fields, 0, out, (int)size);
}

void PlatThousandSeparator(char* out, u32 size) {
    if (size > 0) out[0] = 0;
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, out, (int)size);
}

int PlatFormatNumber(const char* digits, char separator, char* out, u32 size) {
    char thousands[2] = {separator, 0};
    char decimal[2] = {'.', 0};
    NUMBERFMTA format;
    format.NumDigits = 0;
    format.LeadingZero = 0;
    format.Grouping = 3;
    format.lpDecimalSep = decimal;
    format.lpThousandSep = thousands;
    format.NegativeOrder = 0;
    if (size > 0) out[0] = 0;
    return GetNumberFormatA(LOCALE_USER_DEFAULT, 0, digits, &format, out, (int)size) != 0;
}
