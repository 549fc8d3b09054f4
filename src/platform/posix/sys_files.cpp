// POSIX files, folders, attributes and memory.  The core's paths keep their
// backslashes; every call here turns them into slashes first.  Nothing the
// module creates, removes or changes is reached through a symbolic link in
// the folders of a relative path (see PosixOpenParent), and an extraction
// costs few system calls per file: parents stay open while entries stay in
// them, new files are made with one exclusive open, and time and mode are
// set through the open descriptor.
#include "posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#include <time.h>
#include <unistd.h>

static int LastError;

void PosixSetLastError(int error) { LastError = error; }

u32 PlatLastError() { return LastError == EEXIST ? 183u : (u32)LastError; }

void PlatSetLastError(u32 error) { LastError = error == 183 ? EEXIST : (int)error; }

// The bits removed from a stored mode: the umask's for a user; none as
// root, where the stored modes apply as they are, as tar keeps them.
unsigned PosixUmask() {
    static int known;
    static unsigned mask;
    if (!known) {
        mode_t old = umask(0);
        umask(old);
        mask = geteuid() == 0 ? 0 : (unsigned)old & 0777;
        known = 1;
    }
    return mask;
}

u32 PosixSystemPath(const char* path, char* out, u32 size) {
    u32 i = 0;
    for (; path[i]; i++) {
        if (i + 1 >= size) {
            if (size) out[0] = 0;
            return 0;
        }
        out[i] = path[i] == '\\' ? '/' : path[i];
    }
    if (size) out[i] = 0;
    return i;
}

// ------------------------------------------------------------ folders
// Folders are reached in one of two ways.  Where the kernel offers openat2,
// a relative folder path is opened in one call that refuses any path that
// leaves the starting folder or passes through a symbolic link.  Elsewhere
// (older kernels, other systems, a filter that forbids the call, or when
// VEK_FILE_WALK is set, which the tests use to run both ways) each component
// is opened on its own with O_NOFOLLOW.  Both refuse the same paths.
//
// During an extraction the destination is held open, every relative path
// starts from it, and the last parent folder stays open while the entries
// stay in it.
namespace {

#ifdef O_PATH
const int FolderHandleFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
const int FolderHandleFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

struct HeldFolders {
    int Held;    // an extraction runs: Base and Parent may be kept
    int Base;    // the destination, or AT_FDCWD
    int Parent;  // the last parent folder opened, or -1
    u32 ParentLength;
};
HeldFolders Folders = {0, AT_FDCWD, -1, 0};
// The path of Parent, apart from the record: zero at start, it takes no
// room in the module's file.
char HeldParentPath[PosixPathSize];

// Which system calls may be used: 1 yes, 0 no, -1 not decided yet.
int NewCalls = -1;

int UseNewCalls() {
    if (NewCalls < 0) {
        const char* walk = getenv("VEK_FILE_WALK");
        NewCalls = !(walk && walk[0] && !(walk[0] == '0' && walk[1] == 0));
    }
    return NewCalls;
}

#if defined(__linux__)
#ifndef SYS_openat2
#define SYS_openat2 437
#endif
#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452
#endif
// The argument record of openat2 and its flags, as the kernel defines them
// (not every C library's headers carry them).
struct OpenHow {
    uint64_t Flags;
    uint64_t Mode;
    uint64_t Resolve;
};
const uint64_t ResolveNoSymlinks = 0x04;
const uint64_t ResolveBeneath = 0x08;
int Openat2Usable = 1;
int Fchmodat2Usable = 1;

// A call the kernel does not know, or that a filter forbids.
int Unavailable(int error) { return error == ENOSYS || error == EPERM || error == E2BIG; }

int HasDotDot(const char* path) {
    const char* part = path;
    for (const char* p = path;; p++) {
        if (*p == '/' || *p == 0) {
            if (p - part == 2 && part[0] == '.' && part[1] == '.') return 1;
            if (*p == 0) return 0;
            part = p + 1;
        }
    }
}
#endif

// Opens the folder `path` (relative) below `base` one component at a time,
// never through a link; with `beneath`, never above `base` either.  -1 with
// errno on failure.
int WalkFolders(int base, const char* path, int beneath) {
    int dir = base;
    int depth = 0;
    char part[PosixPathSize];
    const char* p = path;
    while (*p) {
        u32 n = 0;
        while (p[n] && p[n] != '/') n++;
        if (n) {
            for (u32 i = 0; i < n; i++) part[i] = p[i];
            part[n] = 0;
            if (n == 2 && part[0] == '.' && part[1] == '.') {
                if (beneath && depth == 0) {
                    if (dir != base) close(dir);
                    errno = EXDEV;
                    return -1;
                }
                depth--;
            } else if (!(n == 1 && part[0] == '.')) {
                depth++;
            }
            int next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            int saved = errno;
            if (dir != base) close(dir);
            if (next < 0) {
                errno = saved;
                return -1;
            }
            dir = next;
        }
        p += n;
        if (*p) p++;
    }
    if (dir == base) {
        // Nothing but separators: the starting folder itself, as a new descriptor.
        dir = openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return dir;
}

// `beneath`: the path may not leave `base`.  Without it, a ".." in a path
// the user gave (a destination such as "../out") may lead out on purpose,
// and only the walk takes such a path.
int OpenFolder(int base, const char* path, int beneath) {
#if defined(__linux__)
    if (Openat2Usable && UseNewCalls() && (beneath || !HasDotDot(path))) {
        OpenHow how = {(uint64_t)(O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0, ResolveBeneath | ResolveNoSymlinks};
        for (int tries = 0; tries < 4; tries++) {
            long fd = syscall(SYS_openat2, base, path, &how, sizeof how);
            if (fd >= 0) return (int)fd;
            // EAGAIN: a rename elsewhere raced with the lookup; try again.
            if (errno == EAGAIN) continue;
            if (!Unavailable(errno)) return -1;
            Openat2Usable = 0;
            break;
        }
    }
#endif
    return WalkFolders(base, path, beneath);
}

}  // namespace

int PosixFolderCalls() {
#if defined(__linux__)
    return UseNewCalls() && Openat2Usable;
#else
    return 0;
#endif
}

static void ForgetDayOffsets();

void PlatHoldFolder(int hold) {
    if (Folders.Parent >= 0) close(Folders.Parent);
    if (Folders.Base >= 0) close(Folders.Base);
    Folders.Parent = -1;
    Folders.ParentLength = 0;
    Folders.Base = AT_FDCWD;
    Folders.Held = 0;
    if (!hold) return;
    // openat, not open: the C library may follow open with an fcntl that
    // O_CLOEXEC has already done.
    int base = openat(AT_FDCWD, ".", FolderHandleFlags);
    if (base < 0) return;  // every path then starts from the current folder
    Folders.Base = base;
    Folders.Held = 1;
    // The time zone is read once here; each stamp then converts in memory.
    tzset();
    ForgetDayOffsets();
}

int PosixOpenParent(char* path, const char** leaf) {
    // Trailing slashes name the same object as the path without them.
    char* end = path;
    while (*end) end++;
    while (end > path + 1 && end[-1] == '/') *--end = 0;

    char* last = path;
    for (char* p = path; *p; p++)
        if (*p == '/') last = p + 1;
    // An absolute path is used whole; a bare name lies in the current folder.
    *leaf = path[0] == '/' ? path : last;
    if (path[0] == '/') return AT_FDCWD;
    // During an extraction nothing is made, changed or removed above the
    // destination: the last component may not climb either.
    if (Folders.Held && last[0] == '.' && last[1] == '.' && last[2] == 0) {
        errno = EXDEV;
        return -1;
    }
    int base = Folders.Base;
    if (last == path) return base;

    u32 length = (u32)(last - 1 - path);
    if (Folders.Parent >= 0 && length == Folders.ParentLength) {
        u32 i = 0;
        while (i < length && path[i] == HeldParentPath[i]) i++;
        if (i == length) return Folders.Parent;
    }
    last[-1] = 0;
    int dir = OpenFolder(base, path, Folders.Held);
    last[-1] = '/';
    if (dir >= 0 && Folders.Held) {
        if (Folders.Parent >= 0) close(Folders.Parent);
        Folders.Parent = dir;
        Folders.ParentLength = length;
        for (u32 i = 0; i < length; i++) HeldParentPath[i] = path[i];
    }
    return dir;
}

void PosixCloseParent(int fd) {
    if (fd >= 0 && fd != Folders.Parent && fd != Folders.Base) close(fd);
}

int PosixOpenParentMaking(char* path, const char** leaf) {
    int dir = PosixOpenParent(path, leaf);
    if (dir != -1 || errno != ENOENT || path[0] == '/') return dir;
    // Make each missing folder on the way, as the extraction does.
    for (char* p = path; p < *leaf; p++) {
        if (*p != '/' || p == path || p[-1] == '/') continue;
        *p = 0;
        const char* part;
        int parent = PosixOpenParent(path, &part);
        if (parent != -1) {
            mkdirat(parent, part, 0777);
            PosixCloseParent(parent);
        }
        *p = '/';
    }
    return PosixOpenParent(path, leaf);
}

// Converts `path` and opens its parent folder; -1 when either fails.
static int ParentOf(const char* path, char* sys, const char** leaf) {
    if (!PosixSystemPath(path, sys, PosixPathSize) || !sys[0]) {
        LastError = sys[0] ? ENAMETOOLONG : ENOENT;
        return -1;
    }
    int dir = PosixOpenParent(sys, leaf);
    if (dir == -1) LastError = errno;
    return dir;
}

// The descriptor of the last file made by an exclusive create: a regular
// file by construction, so the character-device test needs no system call.
static int FreshFile = -1;

static int WantedMode(u32 attributes, s32 unixMode, unsigned current);

// The attributes new output files are made with (PlatCreateMode).
static u32 CreateAttributes;
static s32 CreateUnixMode = -1;

void PlatCreateMode(u32 attributes, s32 unixMode) {
    CreateAttributes = attributes;
    CreateUnixMode = unixMode;
}

// The bits a new file is made with: the entry's own from the first call, so
// that no other user can open a private file while it is written.  The
// kernel takes the umask off; the bits set at the close are the exact ones.
static unsigned CreationMode() {
    int wanted = WantedMode(CreateAttributes, CreateUnixMode, 0666);
    return wanted >= 0 ? (unsigned)wanted : 0666u;
}

NativeFile PlatOpenFile(const char* path, int access, int create, int sequential) {
    char sys[PosixPathSize];
    int mode = access ? O_WRONLY : O_RDONLY;
    int fd;
    if (!create) {
        if (!PosixSystemPath(path, sys, sizeof sys)) return PlatInvalidFile;
        // Never a wait: the open does not block, and a FIFO or a socket
        // named like a file is no file to read.
        fd = openat(AT_FDCWD, sys, mode | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            LastError = errno;
            return PlatInvalidFile;
        }
        struct stat st;
        int error = fstat(fd, &st) != 0                          ? errno
                    : S_ISDIR(st.st_mode)                        ? EISDIR
                    : S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? PosixNotRegular
                                                                 : 0;
        if (error) {
            close(fd);
            LastError = error;
            return PlatInvalidFile;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        const char* leaf;
        int dir = ParentOf(path, sys, &leaf);
        if (dir == -1) return PlatInvalidFile;
        if (create == 1) {
            // Replacing makes a new file in place of the old one: the old
            // name goes first (a link stays a link elsewhere, a hard link's
            // other names keep their contents, a read-only file the user
            // may remove is replaced), and only a regular file or a link is
            // ever removed so; anything else in the way is an error.
            struct stat st;
            if (fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                int error = 0;
                if (S_ISDIR(st.st_mode))
                    error = EISDIR;
                else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
                    error = PosixNotRegular;
                else if (unlinkat(dir, leaf, 0) != 0 && errno != ENOENT)
                    error = errno;
                if (error) {
                    LastError = error;
                    PosixCloseParent(dir);
                    return PlatInvalidFile;
                }
            }
        }
        fd = openat(dir, leaf, mode | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, CreationMode());
        if (fd < 0) LastError = errno;
        PosixCloseParent(dir);
        if (fd < 0) return PlatInvalidFile;
        FreshFile = fd;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    if (sequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return fd;
}

int PlatCloseFile(NativeFile file) {
    if (file < 0) return -1;
    if (file == FreshFile) FreshFile = -1;
    return close(file) == 0 ? 0 : -1;
}

s32 PlatReadFile(NativeFile file, void* buffer, u32 count) {
    u8* out = (u8*)buffer;
    u32 done = 0;
    while (done < count) {
        ssize_t got = read(file, out + done, count - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (done == 0) return -1;
            break;
        }
        if (got == 0) break;
        done += (u32)got;
    }
    return (s32)done;
}

s32 PlatWriteFile(NativeFile file, const void* buffer, u32 count) {
    const u8* in = (const u8*)buffer;
    u32 done = 0;
    while (done < count) {
        ssize_t put = write(file, in + done, count - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            // The reason is kept for the error line (a full disk, a file
            // size limit).
            PosixSetLastError(errno);
            if (done == 0) return -1;
            break;
        }
        if (put == 0) break;
        done += (u32)put;
    }
    return (s32)done;
}

u32 PlatSeekFile(NativeFile file, s32 offset, int origin) {
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    off_t pos = lseek(file, (off_t)offset, whence);
    return pos == (off_t)-1 ? 0xFFFFFFFFu : (u32)pos;
}

// Nothing is buffered in user space, and a per-file fsync would only cost.
int PlatFlushFile(NativeFile file) { return file < 0 ? -1 : 0; }

int PlatIsCharDevice(NativeFile file) {
    if (file >= 0 && file == FreshFile) return 0;
    struct stat st;
    return fstat(file, &st) == 0 && S_ISCHR(st.st_mode);
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
static long DaysFromCivil(long year, long month, long day) {
    year -= month <= 2;
    long era = (year >= 0 ? year : year - 399) / 400;
    long yearOfEra = year - era * 400;
    long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Seconds since the epoch of a calendar time read as if it were universal.
static long long CalendarSeconds(const struct tm& t) {
    return (long long)DaysFromCivil(t.tm_year + 1900L, t.tm_mon + 1L, t.tm_mday) * 86400 + t.tm_hour * 3600 +
           t.tm_min * 60 + t.tm_sec;
}

// The zone's offset from universal time at `when`.
static long OffsetAt(long long when, int* ok) {
    time_t t = (time_t)when;
    struct tm local;
    if (!localtime_r(&t, &local)) {
        *ok = 0;
        return 0;
    }
    return (long)(CalendarSeconds(local) - when);
}

// The local calendar time as seconds since the epoch, through the zone read
// once (localtime_r does not read the zone file again, where mktime may on
// every call).  A time that occurs twice (when clocks go back) is the
// earlier one; a time that does not occur (when clocks go forward) is read
// with the offset in force before the change, as mktime does.
static time_t LocalToEpoch(const struct tm& fields) {
    long long wanted = CalendarSeconds(fields);
    int ok = 1;
    long near = OffsetAt(wanted, &ok);
    // The offsets in force six hours either side of the instant: a change
    // of offset near it lies between them.
    long before = OffsetAt(wanted - near - 6 * 3600, &ok);
    long after = OffsetAt(wanted - near + 6 * 3600, &ok);
    if (!ok) return (time_t)-1;
    long long first = wanted - before, second = wanted - after;
    if (OffsetAt(first, &ok) == before) return (time_t)first;  // the earlier when both fit
    if (OffsetAt(second, &ok) == after) return (time_t)second;
    return (time_t)first;
}

// The offset of each local day met, found once: where one offset holds from
// well before the day's first second to well after its last (looked at every
// four hours; no zone changes its offset twice within that), every time of
// the day converts with it, exactly as LocalToEpoch would convert it.  Days
// with a change of offset convert each time on their own.  The C library's
// zone functions may look the zone up again on every call (musl reads the
// environment each time), so this keeps them to a few calls per day of dates
// in the archive instead of four per file.
namespace {
struct DayOffset {
    u32 Date;  // the DOS date; 0 (no date) for an empty slot
    int Steady;
    long Offset;
};
DayOffset Days[64];

const DayOffset& OffsetOfDay(u32 date, const struct tm& fields) {
    DayOffset& day = Days[date & 63];
    if (day.Date == date) return day;
    struct tm midnight = fields;
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    long long first = CalendarSeconds(midnight), last = first + 86399;
    int ok = 1;
    long offset = OffsetAt(first, &ok);
    // Every instant LocalToEpoch looks at for a time of this day.
    long long from = (first < first - offset ? first : first - offset) - 7 * 3600;
    long long to = (last > last - offset ? last : last - offset) + 7 * 3600;
    int steady = ok;
    for (long long t = from; steady && t < to + 4 * 3600; t += 4 * 3600)
        steady = OffsetAt(t < to ? t : to, &ok) == offset && ok;
    day.Date = date;
    day.Steady = steady;
    day.Offset = offset;
    return day;
}
}  // namespace

// A run reads the zone afresh (the days found belong to the zone read last).
static void ForgetDayOffsets() {
    for (DayOffset& day : Days) day.Date = 0;
}

long long PosixDosTime(u32 dosDateTime) {
    u32 date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
    struct tm fields = {};
    fields.tm_year = (int)(date >> 9) + 80;
    fields.tm_mon = (int)((date >> 5) & 15) - 1;
    fields.tm_mday = (int)(date & 31);
    fields.tm_hour = (int)(time >> 11);
    fields.tm_min = (int)((time >> 5) & 63);
    fields.tm_sec = (int)(time & 31) * 2;
    // A value that is no date leaves the file's time as it is.
    if (fields.tm_mon < 0 || fields.tm_mon > 11 || fields.tm_mday == 0 || fields.tm_hour > 23 ||
        fields.tm_min > 59 || fields.tm_sec > 59)
        return -1;
    const DayOffset& day = OffsetOfDay(date, fields);
    return day.Steady ? (long long)(CalendarSeconds(fields) - day.Offset) : (long long)LocalToEpoch(fields);
}

void PlatStampFileTime(NativeFile file, u32 dosDateTime) {
    long long stamp = PosixDosTime(dosDateTime);
    if (stamp == -1) return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = stamp;
    times[1].tv_nsec = 0;
    futimens(file, times);
}

u32 PlatGetAttributes(const char* path) {
    char sys[PosixPathSize];
    struct stat st;
    if (!PosixSystemPath(path, sys, sizeof sys) || lstat(sys, &st) != 0) return 0xFFFFFFFFu;
    if (S_ISDIR(st.st_mode)) return 0x10;
    // 0x40, as Windows marks a device: what is neither a file, a link nor a
    // folder (a device, a FIFO, a socket).
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return 0x40;
    return (st.st_mode & S_IWUSR) ? 0x80 : 0x01;
}

int PlatMakeFolder(const char* path) {
    char sys[PosixPathSize];
    const char* leaf;
    int dir = ParentOf(path, sys, &leaf);
    if (dir == -1) return 1;
    int failed = mkdirat(dir, leaf, 0777) != 0;
    if (failed) LastError = errno;
    PosixCloseParent(dir);
    return failed;
}

int PlatRemoveFile(const char* path) {
    char sys[PosixPathSize];
    const char* leaf;
    int dir = ParentOf(path, sys, &leaf);
    if (dir == -1) return -1;
    int failed = unlinkat(dir, leaf, 0) != 0;
    if (failed) LastError = errno;
    PosixCloseParent(dir);
    return failed ? -1 : 0;
}

// The permission bits an entry's attributes give a file whose bits are now
// `current`; -1 when they change nothing.
static int WantedMode(u32 attributes, s32 unixMode, unsigned current) {
    // Permission bits only: never setuid, setgid or sticky.
    if (unixMode >= 0) return (int)((unsigned)unixMode & 0777 & ~PosixUmask());
    if (attributes & 0x01) return (int)(current & 0777 & ~0222u);
    return -1;
}

// Sets the mode of `leaf` in `dir` without following a link, on kernels
// without fchmodat2: the name is opened as itself (O_PATH, O_NOFOLLOW), a
// link is left alone, and the mode goes to the very object opened, through
// /proc or, where /proc is missing, through a descriptor of the object
// opened again and found to be the same.  A name swapped for a link between
// any two of these calls is never followed.
static void ChangeModeNoFollow(int dir, const char* leaf, u32 attributes, s32 unixMode) {
    const int NoFollow = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat st;
#ifdef O_PATH
    int held = openat(dir, leaf, O_PATH | NoFollow);
    if (held < 0) return;
    if (fstat(held, &st) != 0 || S_ISLNK(st.st_mode)) {
        close(held);
        return;
    }
    mode_t wanted = (mode_t)WantedMode(attributes, unixMode, st.st_mode);
    char proc[32] = "/proc/self/fd/";
    char* at = proc + 14;
    char digits[12];
    int n = 0;
    for (unsigned v = (unsigned)held; n == 0 || v; v /= 10) digits[n++] = (char)('0' + v % 10);
    while (n) *at++ = digits[--n];
    *at = 0;
    int done = fchmodat(AT_FDCWD, proc, wanted, 0) == 0 || errno != ENOENT;
    close(held);
    if (done) return;
    // No /proc: the object itself, opened again, if it is the one seen.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return;
    struct stat again;
    int fd = openat(dir, leaf, O_RDONLY | NoFollow);
    if (fd < 0) return;
    if (fstat(fd, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino) fchmod(fd, wanted);
    close(fd);
#else
    int fd = openat(dir, leaf, O_RDONLY | NoFollow);
    if (fd < 0) return;
    if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
        fchmod(fd, (mode_t)WantedMode(attributes, unixMode, st.st_mode));
    close(fd);
#endif
}

void PlatApplyAttributes(const char* path, u32 attributes, s32 unixMode) {
    if (unixMode < 0 && !(attributes & 0x01)) return;  // nothing to change
    char sys[PosixPathSize];
    const char* leaf;
    int dir = ParentOf(path, sys, &leaf);
    if (dir == -1) return;
#if defined(__linux__)
    // One call that leaves a link alone (a link's mode cannot be changed).
    // Only a kernel without the call turns to the other way for good; a
    // refusal (a filter's, or a file not ours) is tried that way once, which
    // follows no link either.
    if (unixMode >= 0 && Fchmodat2Usable && UseNewCalls()) {
        if (syscall(SYS_fchmodat2, dir, leaf, WantedMode(attributes, unixMode, 0), AT_SYMLINK_NOFOLLOW) ==
                0 ||
            (errno != ENOSYS && errno != EPERM)) {
            PosixCloseParent(dir);
            return;
        }
        if (errno == ENOSYS) Fchmodat2Usable = 0;
    }
#endif
    ChangeModeNoFollow(dir, leaf, attributes, unixMode);
    PosixCloseParent(dir);
}

int PosixFileMode(NativeFile file, u32 attributes, s32 unixMode) {
    if (unixMode < 0 && !(attributes & 0x01)) return -1;
    unsigned current = 0;
    if (unixMode < 0) {
        struct stat st;
        if (fstat(file, &st) != 0) return -1;
        current = st.st_mode;
    }
    return WantedMode(attributes, unixMode, current);
}

int PlatApplyFileAttributes(NativeFile file, u32 attributes, s32 unixMode) {
    int mode = PosixFileMode(file, attributes, unixMode);
    if (mode >= 0) fchmod(file, (mode_t)mode);
    return 1;
}

void* PlatAlloc(u32 size) { return malloc(size ? size : 1); }

void PlatFree(void* block) { free(block); }
