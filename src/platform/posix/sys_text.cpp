// POSIX code page, folders, environment, module path, command line, file
// lookup and locale formatting.  The OEM page is CP437; the system's text
// is UTF-8.
#include "posix.h"

#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// ------------------------------------------------------------ code page
u32 PosixEncodeUtf8(u32 codePoint, char* out) {
    if (codePoint < 0x80) {
        out[0] = (char)codePoint;
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = (char)(0xC0 | (codePoint >> 6));
        out[1] = (char)(0x80 | (codePoint & 0x3F));
        return 2;
    }
    out[0] = (char)(0xE0 | (codePoint >> 12));
    out[1] = (char)(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = (char)(0x80 | (codePoint & 0x3F));
    return 3;
}

u32 PlatOemToAnsi(const char* src, u32 count, char* dst, u32 dstSize) {
    if (dstSize == 0) return 0;
    u32 length = 0;
    for (u32 i = 0; i < count; i++) {
        u8 c = (u8)src[i];
        char code[3];
        u32 n = PosixEncodeUtf8(c < 0x80 ? c : Cp437High[c - 0x80], code);
        // A character that does not fit whole ends the text.
        if (length + n >= dstSize) break;
        for (u32 k = 0; k < n; k++) dst[length++] = code[k];
    }
    dst[length] = 0;
    return length;
}

// Lower-case letters of the upper half that have an upper-case partner in
// the same page, as (lower, upper) pairs.
static const u8 Cp437CasePairs[][2] = {
    {0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
    {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}, {0xE5, 0xE4}, {0xED, 0xE8},
};

u8 PlatUpperChar(u8 c) {
    if (c >= 'a' && c <= 'z') return (u8)(c - 'a' + 'A');
    for (u32 i = 0; i < sizeof Cp437CasePairs / sizeof Cp437CasePairs[0]; i++)
        if (Cp437CasePairs[i][0] == c) return Cp437CasePairs[i][1];
    return c;
}

// ------------------------------------------------------------ folders
static u32 CopyOut(const char* text, char* buffer, u32 size) {
    u32 n = (u32)strlen(text);
    if (n + 1 > size) {
        if (size) buffer[0] = 0;
        return 0;
    }
    memcpy(buffer, text, n + 1);
    return n;
}

u32 PlatGetCurrentFolder(char* buffer, u32 size) {
    char here[PosixPathSize];
    if (!getcwd(here, sizeof here)) return 0;
    return CopyOut(here, buffer, size);
}

int PlatSetCurrentFolder(const char* path) {
    char sys[PosixPathSize];
    if (!PosixSystemPath(path, sys, sizeof sys)) {
        PosixSetLastError(path[0] ? ENAMETOOLONG : ENOENT);
        return 0;
    }
    if (chdir(sys) == 0) return 1;
    PosixSetLastError(errno);
    return 0;
}

// ------------------------------------------------------------ reasons
u32 PlatLastErrorText(char* buffer, u32 size) {
    u32 error = PlatLastError();
    if (error == 183) error = EEXIST;
    if (error == 0) return CopyOut("", buffer, size);
    if (error == PosixNotRegular) return CopyOut("not a regular file", buffer, size);
    // Files are never written through a link: a link among the folders of
    // a path, or in a file's place where it cannot be replaced, is no loop.
    if (error == ELOOP) return CopyOut("a symbolic link is in the way", buffer, size);
    return CopyOut(strerror((int)error), buffer, size);
}

void PlatClearLastError() { PosixSetLastError(0); }

// Whether a program made in `dir` could be run: a folder the user may
// write in, on a filesystem not mounted noexec.
static int ProgramsRunIn(const char* dir) {
    struct stat st;
    return dir[0] == '/' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && access(dir, W_OK | X_OK) == 0 &&
           PosixNoexec(dir) == 0;
}

static int OnNoexec(const char* dir) { return PosixNoexec(dir) == 1; }

// The folder for TempMode: $TMPDIR, else /tmp; when that is mounted noexec
// (a Setup program there would not start), the user's cache folder, else
// the installer's own folder, with a line (once) that says where.
u32 PlatGetTempPath(char* buffer, u32 size) {
    static int said;
    char chosen[PosixPathSize];
    const char* dir = getenv("TMPDIR");
    if (!dir || !dir[0]) dir = "/tmp";
    if (!CopyOut(dir, chosen, sizeof chosen - 1)) return CopyOut("", buffer, size);
    if (OnNoexec(chosen)) {
        char candidate[PosixPathSize];
        const char* cache = getenv("XDG_CACHE_HOME");
        const char* home = PosixHomeFolder();
        int found = 0;
        if (cache && CopyOut(cache, candidate, sizeof candidate)) found = ProgramsRunIn(candidate);
        if (!found && home && strlen(home) + 8 < sizeof candidate) {
            strcpy(candidate, home);
            strcat(candidate, "/.cache");
            found = ProgramsRunIn(candidate);
        }
        if (!found && PlatModulePath(candidate, sizeof candidate) && candidate[0] == '/') {
            *strrchr(candidate, '/') = 0;
            found = candidate[0] != 0 && ProgramsRunIn(candidate);
        }
        found = found && strlen(candidate) + 2 < sizeof chosen;
        if (found && !said) {
            said = 1;
            static const char Noexec[] = " is on a noexec filesystem: the temporary folder goes to ";
            ssize_t ignored = write(2, chosen, strlen(chosen));
            ignored = write(2, Noexec, sizeof Noexec - 1);
            ignored = write(2, candidate, strlen(candidate));
            ignored = write(2, "\n", 1);
            (void)ignored;
        }
        if (found) strcpy(chosen, candidate);
    }
    u32 n = (u32)strlen(chosen);
    if (chosen[n - 1] != '/') {
        chosen[n++] = '/';
        chosen[n] = 0;
    }
    return CopyOut(chosen, buffer, size);
}

u32 PlatExpandEnvironment(const char* src, char* dst, u32 size) {
    if (size == 0) return 0;
    u32 length = 0;
    int cut = 0;
    auto put = [&](const char* text, u32 n) {
        for (u32 i = 0; i < n; i++) {
            if (length + 1 >= size) {
                cut = 1;
                return;
            }
            dst[length++] = text[i];
        }
    };
    const char* p = src;
    while (*p && !cut) {
        const char* close = *p == '%' ? strchr(p + 1, '%') : nullptr;
        if (!close || close == p + 1) {
            // Not a name between percent signs: the character as written.
            put(p, 1);
            p++;
            continue;
        }
        char name[256];
        u32 n = (u32)(close - p - 1);
        const char* value = nullptr;
        if (n < sizeof name) {
            memcpy(name, p + 1, n);
            name[n] = 0;
            value = getenv(name);
        }
        if (value) {
            put(value, (u32)strlen(value));
            p = close + 1;
        } else {
            // An unset name stays as written; its closing sign may open the
            // next name.
            put(p, (u32)(close - p));
            p = close;
        }
    }
    dst[length] = 0;
    return length;
}

// The home folder of the user the module runs as (its effective user):
// $HOME when it is that user's own folder, else the one the user database
// gives (so that a HOME left behind by su or sudo -E never sends files into
// another user's home).
const char* PosixHomeFolder() {
    const char* home = getenv("HOME");
    struct stat st;
    if (home && home[0] == '/' && stat(home, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
        return home;
    // The user database read by hand: the C library's lookup would bring
    // its whole name-service machinery into the module.
    static char users[65536];
    int fd = open("/etc/passwd", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = read(fd, users, sizeof users - 1);
        close(fd);
        users[n > 0 ? n : 0] = 0;
        unsigned long me = (unsigned long)geteuid();
        for (char* line = users; *line;) {
            char* end = strchr(line, '\n');
            if (end) *end = 0;
            // name:password:uid:gid:comment:home:shell
            char* field[7] = {line, 0, 0, 0, 0, 0, 0};
            int count = 1;
            for (char* p = line; *p && count < 7; p++)
                if (*p == ':') {
                    *p = 0;
                    field[count++] = p + 1;
                }
            // The user number in decimal, read here: the library's number
            // parser would cost the module more than a kilobyte.
            unsigned long uid = 0;
            const char* digit = field[count > 2 ? 2 : 0];
            while (*digit >= '0' && *digit <= '9') uid = uid * 10 + (unsigned long)(*digit++ - '0');
            if (count == 7 && field[2][0] && *digit == 0 && uid == me && field[5][0] == '/')
                return field[5];
            if (!end) break;
            line = end + 1;
        }
    }
    return home && home[0] == '/' ? home : nullptr;
}

u32 PlatHomeFolder(char* buffer, u32 size) {
    const char* home = PosixHomeFolder();
    return CopyOut(home ? home : "", buffer, size);
}

u32 PlatProgramsFolder(char* buffer, u32 size) {
    if (access("/opt", W_OK) == 0) return CopyOut("/opt", buffer, size);
    const char* home = PosixHomeFolder();
    if (!home) return CopyOut("", buffer, size);
    char path[PosixPathSize];
    if (strlen(home) + 12 >= sizeof path) return CopyOut("", buffer, size);
    strcpy(path, home);
    if (strcmp(path, "/") == 0) path[0] = 0;
    strcat(path, "/.local/opt");
    return CopyOut(path, buffer, size);
}

// ------------------------------------------------------- program and arguments
static int ArgumentCount;
static char** ArgumentValues;

static int SwitchScanCount = -1;
static char StartFolder[PosixPathSize];

void PosixSetArguments(int argc, char** argv) {
    ArgumentCount = argc;
    ArgumentValues = argv;
    if (!getcwd(StartFolder, sizeof StartFolder)) StartFolder[0] = 0;
}

void PosixLimitSwitchScan(int count) { SwitchScanCount = count; }

const char* PosixStartFolder() { return StartFolder; }

int PosixArgumentCount() { return ArgumentCount; }

char** PosixArguments() { return ArgumentValues; }

// The absolute form of `name`: itself when it starts with '/', else the
// current folder joined with it (no link resolved: the name as the shell
// used it).
static int AbsoluteName(const char* name, char* out) {
    if (name[0] == '/') return CopyOut(name, out, PosixPathSize) != 0;
    if (!getcwd(out, PosixPathSize)) return 0;
    size_t n = strlen(out);
    if (n + strlen(name) + 2 > PosixPathSize) return 0;
    if (n == 0 || out[n - 1] != '/') out[n++] = '/';
    strcpy(out + n, name);
    return 1;
}

// Resolves a program name as the shell found it: a name with a slash is a
// path, any other is looked up along PATH.
static int ResolveProgram(const char* name, char* out) {
    if (strchr(name, '/')) return access(name, F_OK) == 0 && AbsoluteName(name, out);
    const char* path = getenv("PATH");
    if (!path) return 0;
    char candidate[PosixPathSize];
    while (*path) {
        const char* end = strchr(path, ':');
        size_t n = end ? (size_t)(end - path) : strlen(path);
        if (n + strlen(name) + 2 < sizeof candidate) {
            if (n) {
                memcpy(candidate, path, n);
                candidate[n] = '/';
                strcpy(candidate + n + 1, name);
            } else {
                strcpy(candidate, name);
            }
            if (access(candidate, X_OK) == 0 && AbsoluteName(candidate, out)) return 1;
        }
        if (!end) break;
        path = end + 1;
    }
    return 0;
}

u32 PlatModulePath(char* buffer, u32 size) {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
        path[n] = 0;
        return CopyOut(path, buffer, size);
    }
    if (ArgumentCount > 0 && ArgumentValues[0] && ResolveProgram(ArgumentValues[0], path))
        return CopyOut(path, buffer, size);
    return CopyOut("", buffer, size);
}

const char* PlatCommandLine() {
    static char* line;
    if (line) return line;
    if (ArgumentCount <= 0 || !ArgumentValues || !ArgumentValues[0]) return nullptr;
    // The line is what the silent switch is looked for in: the arguments
    // after "--" are left out.
    int count = SwitchScanCount >= 1 && SwitchScanCount < ArgumentCount ? SwitchScanCount : ArgumentCount;
    size_t size = 3;
    for (int i = 0; i < count; i++) size += strlen(ArgumentValues[i]) + 3;
    line = (char*)malloc(size);
    if (!line) return nullptr;
    // The program always in quotes; an argument in quotes when it holds a
    // blank.
    char* out = line;
    *out++ = '"';
    for (const char* p = ArgumentValues[0]; *p;) *out++ = *p++;
    *out++ = '"';
    for (int i = 1; i < count; i++) {
        const char* arg = ArgumentValues[i];
        int quote = strchr(arg, ' ') != nullptr;
        *out++ = ' ';
        if (quote) *out++ = '"';
        while (*arg) *out++ = *arg++;
        if (quote) *out++ = '"';
    }
    *out = 0;
    return line;
}

u32 PlatFullPath(const char* name, char* buffer, u32 size) {
    char path[PosixPathSize];
    if (name[0] == '/' || name[0] == '\\') return CopyOut(name, buffer, size);
    if (!getcwd(path, sizeof path)) return CopyOut("", buffer, size);
    size_t n = strlen(path);
    if (n + strlen(name) + 2 > sizeof path) return CopyOut("", buffer, size);
    if (n == 0 || path[n - 1] != '/') path[n++] = '/';
    strcpy(path + n, name);
    return CopyOut(path, buffer, size);
}

int PlatIsRemovableDrive(s32 driveIndex) { return 0; }

// ---------------------------------------------------- file lookup and locale
int PlatFindFile(const char* path, u32* size, CalendarTime* modified, int* isFolder) {
    char sys[PosixPathSize];
    struct stat st;
    if (!PosixSystemPath(path, sys, sizeof sys) || stat(sys, &st) != 0) return 0;
    if (size) *size = (u32)st.st_size;
    if (isFolder) *isFolder = S_ISDIR(st.st_mode) ? 1 : 0;
    if (modified) {
        struct tm local;
        time_t when = st.st_mtime;
        if (!localtime_r(&when, &local)) {
            memset(modified, 0, sizeof *modified);
        } else {
            modified->Year = (u16)(local.tm_year + 1900);
            modified->Month = (u16)(local.tm_mon + 1);
            modified->Day = (u16)local.tm_mday;
            modified->Hour = (u16)local.tm_hour;
            modified->Minute = (u16)local.tm_min;
            modified->Second = (u16)local.tm_sec;
        }
    }
    return 1;
}

// One date form in every locale and with every C library: year-month-day
// and hours:minutes, as the archive listing writes them (2026-12-13 14:05),
// which no reader takes for another day.  Formatted here, which spares the
// module the library's whole printf machinery.
static void FormatFields(const u16* fields, u32 count, char separator, char* out, u32 size) {
    if (size < count * 3 + 2) {
        if (size) out[0] = 0;
        return;
    }
    char* o = out;
    for (u32 i = 0; i < count; i++) {
        if (i) *o++ = separator;
        // Only a year has more than two digits.
        if (fields[i] > 99) {
            *o++ = (char)('0' + fields[i] / 1000 % 10);
            *o++ = (char)('0' + fields[i] / 100 % 10);
        }
        *o++ = (char)('0' + fields[i] / 10 % 10);
        *o++ = (char)('0' + fields[i] % 10);
    }
    *o = 0;
}

void PlatFormatDate(const CalendarTime* time, char* out, u32 size) {
    u16 fields[3] = {time->Year, time->Month, time->Day};
    FormatFields(fields, 3, '-', out, size);
}

void PlatFormatTime(const CalendarTime* time, char* out, u32 size) {
    u16 fields[2] = {time->Hour, time->Minute};
    FormatFields(fields, 2, ':', out, size);
}

void PlatThousandSeparator(char* out, u32 size) {
    if (size == 0) return;
    const char* sep = localeconv()->thousands_sep;
    out[0] = 0;
    if (!sep || !sep[0] || size < 2) return;
    // A separator of more than one byte (a UTF-8 space) would be cut in two
    // by its first byte: a blank stands for it.
    out[0] = (u8)sep[0] < 0x80 ? sep[0] : ' ';
    out[1] = 0;
}

int PlatFormatNumber(const char* digits, char separator, char* out, u32 size) {
    u32 n = (u32)strlen(digits);
    if (n == 0) return 0;
    for (u32 i = 0; i < n; i++)
        if (digits[i] < '0' || digits[i] > '9') return 0;
    u32 groups = separator ? (n - 1) / 3 : 0;
    if (n + groups + 1 > size) return 0;
    char* o = out;
    for (u32 i = 0; i < n; i++) {
        if (separator && i > 0 && (n - i) % 3 == 0) *o++ = separator;
        *o++ = digits[i];
    }
    *o = 0;
    return 1;
}
