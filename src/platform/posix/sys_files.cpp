// POSIX files, folders, attributes and memory.  The core's paths keep their
// backslashes; every call here turns them into slashes first.  Nothing the
// module creates, removes or changes is reached through a symbolic link in
// the folders of a relative path (see PosixOpenParent).
#include "posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int LastError;

void PosixSetLastError(int error) { LastError = error; }

u32 PlatLastError() { return LastError == EEXIST ? 183u : (u32)LastError; }

unsigned PosixUmask()
{
    static int known;
    static unsigned mask;
    if (!known) {
        mode_t old = umask(0);
        umask(old);
        mask = (unsigned)old & 0777;
        known = 1;
    }
    return mask;
}

u32 PosixSystemPath(const char* path, char* out, u32 size)
{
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

int PosixOpenParent(char* path, const char** leaf)
{
    // Trailing slashes name the same object as the path without them.
    char* end = path;
    while (*end) end++;
    while (end > path + 1 && end[-1] == '/') *--end = 0;

    const char* last = path;
    for (const char* p = path; *p; p++)
        if (*p == '/') last = p + 1;
    // An absolute path is used whole; a bare name lies in the current folder.
    *leaf = path[0] == '/' ? path : last;
    if (path[0] == '/' || last == path) return AT_FDCWD;

    int dir = AT_FDCWD;
    char part[PosixPathSize];
    const char* p = path;
    while (p < last) {
        u32 n = 0;
        while (p[n] != '/') n++;
        if (n) {
            for (u32 i = 0; i < n; i++) part[i] = p[i];
            part[n] = 0;
            int next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            int saved = errno;
            PosixCloseParent(dir);
            if (next < 0) {
                errno = saved;
                return -1;
            }
            dir = next;
        }
        p += n + 1;
    }
    return dir;
}

void PosixCloseParent(int fd)
{
    if (fd >= 0) close(fd);
}

// Converts `path` and opens its parent folder; -1 when either fails.
static int ParentOf(const char* path, char* sys, const char** leaf)
{
    if (!PosixSystemPath(path, sys, PosixPathSize) || !sys[0]) {
        LastError = sys[0] ? ENAMETOOLONG : ENOENT;
        return -1;
    }
    int dir = PosixOpenParent(sys, leaf);
    if (dir == -1) LastError = errno;
    return dir;
}

NativeFile PlatOpenFile(const char* path, int access, int create, int sequential)
{
    char sys[PosixPathSize];
    int mode = access ? O_WRONLY : O_RDONLY;
    int fd;
    if (!create) {
        if (!PosixSystemPath(path, sys, sizeof sys)) return PlatInvalidFile;
        fd = open(sys, mode | O_CLOEXEC);
        if (fd < 0) {
            LastError = errno;
            return PlatInvalidFile;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            close(fd);
            LastError = EISDIR;
            return PlatInvalidFile;
        }
    } else {
        const char* leaf;
        int dir = ParentOf(path, sys, &leaf);
        if (dir == -1) return PlatInvalidFile;
        // A link at the name is replaced by a new file, never written through.
        struct stat st;
        if (fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            unlinkat(dir, leaf, 0);
        fd = openat(dir, leaf, mode | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) LastError = errno;
        PosixCloseParent(dir);
        if (fd < 0) return PlatInvalidFile;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    if (sequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return fd;
}

int PlatCloseFile(NativeFile file)
{
    if (file < 0) return -1;
    return close(file) == 0 ? 0 : -1;
}

s32 PlatReadFile(NativeFile file, void* buffer, u32 count)
{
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

s32 PlatWriteFile(NativeFile file, const void* buffer, u32 count)
{
    const u8* in = (const u8*)buffer;
    u32 done = 0;
    while (done < count) {
        ssize_t put = write(file, in + done, count - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            if (done == 0) return -1;
            break;
        }
        if (put == 0) break;
        done += (u32)put;
    }
    return (s32)done;
}

u32 PlatSeekFile(NativeFile file, s32 offset, int origin)
{
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    off_t pos = lseek(file, (off_t)offset, whence);
    return pos == (off_t)-1 ? 0xFFFFFFFFu : (u32)pos;
}

// Nothing is buffered in user space, and a per-file fsync would only cost.
int PlatFlushFile(NativeFile file) { return file < 0 ? -1 : 0; }

int PlatIsCharDevice(NativeFile file)
{
    struct stat st;
    return fstat(file, &st) == 0 && S_ISCHR(st.st_mode);
}

void PlatStampFileTime(NativeFile file, u32 dosDateTime)
{
    u32 date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
    struct tm fields = {};
    fields.tm_year = (int)(date >> 9) + 80;
    fields.tm_mon = (int)((date >> 5) & 15) - 1;
    fields.tm_mday = (int)(date & 31);
    fields.tm_hour = (int)(time >> 11);
    fields.tm_min = (int)((time >> 5) & 63);
    fields.tm_sec = (int)(time & 31) * 2;
    fields.tm_isdst = -1;
    // A value that is no date leaves the file's time as it is.
    if (fields.tm_mon < 0 || fields.tm_mon > 11 || fields.tm_mday == 0 || fields.tm_hour > 23 ||
        fields.tm_min > 59 || fields.tm_sec > 59)
        return;
    time_t stamp = mktime(&fields);
    if (stamp == (time_t)-1) return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = stamp;
    times[1].tv_nsec = 0;
    futimens(file, times);
}

u32 PlatGetAttributes(const char* path)
{
    char sys[PosixPathSize];
    struct stat st;
    if (!PosixSystemPath(path, sys, sizeof sys) || lstat(sys, &st) != 0) return 0xFFFFFFFFu;
    if (S_ISDIR(st.st_mode)) return 0x10;
    return (st.st_mode & S_IWUSR) ? 0x80 : 0x01;
}

int PlatMakeFolder(const char* path)
{
    char sys[PosixPathSize];
    const char* leaf;
    int dir = ParentOf(path, sys, &leaf);
    if (dir == -1) return 1;
    int failed = mkdirat(dir, leaf, 0777) != 0;
    if (failed) LastError = errno;
    PosixCloseParent(dir);
    return failed;
}

int PlatRemoveFile(const char* path)
{
    char sys[PosixPathSize];
    const char* leaf;
    int dir = ParentOf(path, sys, &leaf);
    if (dir == -1) return -1;
    int failed = unlinkat(dir, leaf, 0) != 0;
    if (failed) LastError = errno;
    PosixCloseParent(dir);
    return failed ? -1 : 0;
}

void PlatApplyAttributes(const char* path, u32 attributes, s32 unixMode)
{
    char sys[PosixPathSize];
    const char* leaf;
    int dir = ParentOf(path, sys, &leaf);
    if (dir == -1) return;
    struct stat st;
    if (fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
        // Permission bits only: never setuid, setgid or sticky.
        if (unixMode >= 0)
            fchmodat(dir, leaf, (mode_t)((unsigned)unixMode & 0777 & ~PosixUmask()), 0);
        else if (attributes & 0x01)
            fchmodat(dir, leaf, (mode_t)(st.st_mode & 0777 & ~0222u), 0);
    }
    PosixCloseParent(dir);
}

void* PlatAlloc(u32 size) { return malloc(size ? size : 1); }

void PlatFree(void* block) { free(block); }
