// Folders, the environment, the registry, drives, code pages, processes and
// the locale's formats: the Win32 calls behind the platform interface.
#include "win32.h"

#include <shellapi.h>
#include <shlobj.h>

#include "../../base/base.h"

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

// ------------------------------------------------------ folders and text

// A wide text the system wrote into a buffer of `size` units, `length` long
// (0: failure; at or above size: the system asked for more), as UTF-8 into
// `out`: its length, or 0 and an empty `out` when it does not fit.
static u32 FromSystem(const wchar_t* wide, u32 length, u32 size, char* out, u32 outSize) {
    if (length == 0 || length >= size) {
        if (outSize > 0) out[0] = 0;
        return 0;
    }
    return Win32Narrow(wide, (int)length, out, outSize);
}

enum { WideSize = 1024 };

u32 PlatGetCurrentFolder(char* buffer, u32 size) {
    wchar_t wide[WideSize];
    return FromSystem(wide, GetCurrentDirectoryW(WideSize, wide), WideSize, buffer, size);
}

int PlatSetCurrentFolder(const char* path) { return SetCurrentDirectoryW(Win32Wide(path)()) ? 1 : 0; }

u32 PlatGetTempPath(char* buffer, u32 size) {
    wchar_t wide[WideSize];
    return FromSystem(wide, GetTempPathW(WideSize, wide), WideSize, buffer, size);
}

u32 PlatExpandEnvironment(const char* src, char* dst, u32 size) {
    // The system counts the terminator.  When the result does not fit, the
    // value is kept as written, cut to the buffer.
    wchar_t wide[WideSize];
    u32 needed = ExpandEnvironmentStringsW(Win32Wide(src)(), wide, WideSize);
    if (needed == 1) {
        if (size > 0) dst[0] = 0;
        return 0;
    }
    u32 length = needed > 0 && needed <= WideSize ? Win32Narrow(wide, (int)needed - 1, dst, size) : 0;
    if (length == 0) {
        CopyCut(dst, src, size);
        return Length(dst);
    }
    return length;
}

int PlatIsAdmin() { return IsUserAnAdmin() ? 1 : 0; }

// "~/" is not a Windows form: a Path keeps it as written.
u32 PlatHomeFolder(char* buffer, u32 size) {
    if (size != 0) buffer[0] = 0;
    return 0;
}

u32 PlatProgramsFolder(char* buffer, u32 size) {
    if (size == 0) return 0;
    buffer[0] = 0;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS)
        return 0;
    // The value's type is not looked at; what was read is used as text.
    wchar_t wide[WideSize];
    DWORD bytes = sizeof wide - sizeof(wchar_t);
    LONG result = RegQueryValueExW(key, L"ProgramFilesDir", 0, 0, (BYTE*)wide, &bytes);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return 0;
    // A stored string need not carry its terminator.
    wide[bytes / sizeof(wchar_t)] = 0;
    return Win32Narrow(wide, -1, buffer, size);
}

u32 PlatModulePath(char* buffer, u32 size) {
    wchar_t wide[WideSize];
    return FromSystem(wide, GetModuleFileNameW(0, wide, WideSize), WideSize, buffer, size);
}

const char* PlatCommandLine() {
    // Converted once, into a block that lives as long as the process.
    static char* line;
    if (line) return line;
    const wchar_t* wide = GetCommandLineW();
    if (!wide) return 0;
    u32 units = 0;
    while (wide[units] != 0) ++units;
    u32 size = units * 3 + 1;
    line = (char*)PlatAlloc(size);
    if (line && Win32Narrow(wide, (int)units, line, size) == 0) line[0] = 0;
    return line;
}

u32 PlatFullPath(const char* name, char* buffer, u32 size) {
    wchar_t wide[WideSize];
    return FromSystem(wide, GetFullPathNameW(Win32Wide(name)(), WideSize, wide, 0), WideSize, buffer, size);
}

int PlatIsRemovableDrive(s32 driveIndex) {
    if (driveIndex < 0 || driveIndex > 25) return 0;
    wchar_t root[4] = {(wchar_t)('A' + driveIndex), ':', '\\', 0};
    UINT type = GetDriveTypeW(root);
    return type == DRIVE_REMOVABLE || type == DRIVE_CDROM;
}

// ------------------------------------------------------ code pages

u32 PlatOemToAnsi(const char* src, u32 count, char* dst, u32 dstSize) {
    // OEM to UTF-16, then one character at a time to UTF-8: the text may
    // grow, and a character that does not fit whole ends it.
    if (dstSize == 0) return 0;
    dst[0] = 0;
    if (count == 0) return 0;
    wchar_t* wide = (wchar_t*)PlatAlloc(count * sizeof(wchar_t));
    if (!wide) return 0;
    int units = MultiByteToWideChar(CP_OEMCP, 0, src, (int)count, wide, (int)count);
    u32 length = 0;
    for (int i = 0; i < units; ++i) {
        u32 n = Win32Narrow(wide + i, 1, dst + length, dstSize - length);
        if (n == 0) break;
        length += n;
    }
    PlatFree(wide);
    dst[length] = 0;
    return length;
}

u8 PlatUpperChar(u8 c) {
    // OEM to UTF-16, upper case in the user's locale, back to OEM.
    char oem = (char)c;
    wchar_t wide = 0;
    if (MultiByteToWideChar(CP_OEMCP, 0, &oem, 1, &wide, 1) != 1) return c;
    // The one-character form: the character in the low word, high word zero.
    wide = (wchar_t)(uintptr_t)CharUpperW((LPWSTR)(uintptr_t)(u16)wide);
    char back = 0;
    if (WideCharToMultiByte(CP_OEMCP, 0, &wide, 1, &back, 1, 0, 0) != 1) return c;
    return (u8)back;
}

// ------------------------------------------------------ processes

// A program the shell started without giving a process (a document opened
// in a running program, say): it counts as started, and there is nothing to
// wait for or close.
static_assert(sizeof(void*) != 4 || sizeof(SHELLEXECUTEINFOW) == 60,
              "the launch record of the 32-bit module is 60 bytes");

static const ProcessRef StartedWithoutProcess = (ProcessRef)(intptr_t)1;

// TempMode's job: the module joins it before it starts the Setup program,
// so that every process the program starts, and theirs, belongs to it too
// (null: none, or the system refused; then only the program is waited for).
static HANDLE SetupJob;

static int EndsWith(const wchar_t* name, const wchar_t* suffix) {
    u32 n = 0, m = 0;
    while (name[n] != 0) ++n;
    while (suffix[m] != 0) ++m;
    if (m > n) return 0;
    for (u32 i = 0; i < m; ++i) {
        wchar_t c = name[n - m + i];
        if (c >= 'A' && c <= 'Z') c = (wchar_t)(c + 'a' - 'A');
        if (c != suffix[i]) return 0;
    }
    return 1;
}

// Whether `file` runs in a console: a console program, or a command script.
static int IsConsoleProgram(const wchar_t* file) {
    if (EndsWith(file, L".cmd") || EndsWith(file, L".bat")) return 1;
    DWORD_PTR type = SHGetFileInfoW(file, 0, 0, 0, SHGFI_EXETYPE);
    return type != 0 && HIWORD(type) == 0 && LOWORD(type) == 0x4550;  // "PE", no subsystem version: console
}

ProcessRef PlatStartProgram(const char* program, const char* parameters) {
    Win32Wide file(program), words(parameters);
    SHELLEXECUTEINFOW info;
    char* bytes = (char*)&info;
    for (u32 i = 0; i < sizeof info; ++i) bytes[i] = 0;
    info.cbSize = sizeof info;  // 60 in the 32-bit module
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT;
    // A silent run shows no box of the system's when the program cannot be
    // started: the failure is a line of the log and the run's exit code.
    if (Win32Silent()) info.fMask |= SEE_MASK_FLAG_NO_UI;
    info.lpFile = file();
    info.lpParameters = parameters ? words() : 0;
    info.nShow = SW_SHOWNORMAL;
    // A console program (a script included) of a silent run starts without
    // its console window; a windowed program shows itself as it chooses.
    if (Win32Silent() && IsConsoleProgram(file())) info.nShow = SW_HIDE;
    // The archive's password is not passed on to the program.
    SetEnvironmentVariableW(L"VEK_PASSWORD", 0);
    if (Win32TempMode() && SetupJob == 0) {
        SetupJob = CreateJobObjectW(0, 0);
        // A process that asks to leave the job may (an installer that
        // starts its application so, say): it is not waited for.
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        for (u32 i = 0; i < sizeof limits; ++i) ((char*)&limits)[i] = 0;
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        if (SetupJob != 0)
            SetInformationJobObject(SetupJob, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        if (SetupJob != 0 && !AssignProcessToJobObject(SetupJob, GetCurrentProcess())) {
            CloseHandle(SetupJob);
            SetupJob = 0;
        }
    }
    if (!ShellExecuteExW(&info)) {
        char line[MaxPath + 64];
        FormatTextLimited(line, sizeof line, "! Cannot start %s (error %u)", program, (u32)GetLastError());
        Win32LogToFile(line, 0);
        return 0;
    }
    return info.hProcess != 0 ? (ProcessRef)info.hProcess : StartedWithoutProcess;
}

// The Windows module writes a link entry as the file that holds its target.
int PlatMakeLink(const char* path, const char* target) { return -1; }

// The Windows module's error lines stay as the string table has them;
// only the module's own reasons are named.
u32 PlatLastErrorText(char* buffer, u32 size) {
    static const char* const reasons[] = {
        "a link or junction on the way",
        "a name the system reserves for a device",
        "a name that ends in a dot or a space",
        "the same name as an entry extracted before, but for case",
    };
    u32 code = GetLastError() - PlatReasonLinkOnTheWay;
    if (code >= sizeof reasons / sizeof reasons[0]) {
        if (size) buffer[0] = 0;
        return 0;
    }
    CopyCut(buffer, reasons[code], size);
    return Length(buffer);
}

void PlatClearLastError() { SetLastError(0); }

void PlatSayCancelled() {}

// The Windows module starts the Setup program beside itself.
void PlatBecomeProgram(const char* program, const char* parameters) {}

int PlatWaitProgram(ProcessRef process) {
    if (process == 0 || process == StartedWithoutProcess) return 0;
    WaitForSingleObject((HANDLE)process, INFINITE);
    // Then for the rest of the job: every process but the module's own.
    while (SetupJob != 0) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION job;
        if (!QueryInformationJobObject(SetupJob, JobObjectBasicAccountingInformation, &job, sizeof job, 0) ||
            job.ActiveProcesses <= 1)
            break;
        Sleep(50);
    }
    DWORD code = 0;
    if (!GetExitCodeProcess((HANDLE)process, &code)) return 0;
    return (int)code;
}

void PlatCloseProgram(ProcessRef process) {
    if (process != 0 && process != StartedWithoutProcess) CloseHandle((HANDLE)process);
}

void PlatSleep(u32 milliseconds) { Sleep(milliseconds); }

// Removes the folder or file at `path[0..length)` with everything below it,
// in place; a junction or a link is removed as the link it is, never what
// it points to.  `path` has room for the longest path the system takes.
static void RemoveBelow(wchar_t* path, u32 length, u32 room) {
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path);
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && length + 3 < room) {
        path[length] = '\\';
        path[length + 1] = '*';
        path[length + 2] = 0;
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW(path, &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const wchar_t* name = found.cFileName;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                u32 n = 0;
                while (name[n]) ++n;
                if (length + 1 + n >= room) continue;
                for (u32 i = 0; i <= n; ++i) path[length + 1 + i] = name[i];
                RemoveBelow(path, length + 1 + n, room);
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        path[length] = 0;
    }
    RemoveDirectoryW(path);
}

void PlatRemoveTree(const char* path) {
    enum { Room = 32768 };
    Win32Wide wide = Win32Wide::Path(path);
    wchar_t* buffer = (wchar_t*)PlatAlloc(Room * sizeof(wchar_t));
    if (!buffer) return;
    u32 length = 0;
    for (; length + 1 < Room && wide()[length] != 0; ++length) buffer[length] = wide()[length];
    while (length > 1 && (buffer[length - 1] == '\\' || buffer[length - 1] == '/')) --length;
    buffer[length] = 0;
    RemoveBelow(buffer, length, Room);
    PlatFree(buffer);
}

void PlatExit(int code) { ExitProcess((UINT)code); }

// ------------------------------------------------------ dates and numbers

int PlatFindFile(const char* path, u32* size, CalendarTime* modified, int* isFolder) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(Win32Wide::Path(path)(), &found);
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
    wchar_t wide[80];
    int n = GetDateFormatW(LOCALE_USER_DEFAULT, 0, &fields, 0, wide, 80);
    FromSystem(wide, n > 0 ? (u32)n - 1 : 0, 80, out, size);
}

void PlatFormatTime(const CalendarTime* time, char* out, u32 size) {
    SYSTEMTIME fields = ToSystemTime(time);
    wchar_t wide[80];
    int n = GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &fields, 0, wide, 80);
    FromSystem(wide, n > 0 ? (u32)n - 1 : 0, 80, out, size);
}

void PlatThousandSeparator(char* out, u32 size) {
    // One byte is used: a separator beyond ASCII (a no-break space) is
    // given as a plain space.
    wchar_t wide[8];
    int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, wide, 8);
    if (n > 1 && wide[0] >= 0x80) wide[0] = ' ';
    FromSystem(wide, n > 0 ? (u32)n - 1 : 0, 8, out, size);
}

int PlatFormatNumber(const char* digits, char separator, char* out, u32 size) {
    wchar_t thousands[2] = {(wchar_t)(u8)separator, 0};
    wchar_t decimal[2] = {'.', 0};
    NUMBERFMTW format;
    format.NumDigits = 0;
    format.LeadingZero = 0;
    format.Grouping = 3;
    format.lpDecimalSep = decimal;
    format.lpThousandSep = thousands;
    format.NegativeOrder = 0;
    wchar_t wide[64];
    int n = GetNumberFormatW(LOCALE_USER_DEFAULT, 0, Win32Wide(digits)(), &format, wide, 64);
    return FromSystem(wide, n > 0 ? (u32)n - 1 : 0, 64, out, size) != 0;
}
