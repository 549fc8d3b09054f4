// What an extraction's transaction needs of the system: a rename within a
// folder, the test of what stands where a file is to be made, the removal of
// a killed run's leftovers, and the free space of a file system.  Every
// relative path starts from the held destination and never passes through a
// symbolic link (PosixOpenParent).
#include "posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

int PlatRename(const char* from, const char* to) {
    char sysFrom[PosixPathSize], sysTo[PosixPathSize];
    if (!PosixSystemPath(from, sysFrom, sizeof sysFrom) || !PosixSystemPath(to, sysTo, sizeof sysTo)) {
        PosixSetLastError(ENAMETOOLONG);
        return -1;
    }
    if (sysFrom[0] == '/') {
        // Full paths: the caller's own folders, as given.
        if (renameat(AT_FDCWD, sysFrom, AT_FDCWD, sysTo) == 0) return 0;
        PosixSetLastError(errno);
        return -1;
    }
    // The new name is the last component of `to`, in the folder of `from`.
    const char* leafTo = sysTo;
    for (const char* p = sysTo; *p; p++)
        if (*p == '/') leafTo = p + 1;
    u32 folderLength = (u32)(leafTo - sysTo);
    const char* leaf;
    int dir = PosixOpenParent(sysFrom, &leaf);
    if (dir == -1) {
        PosixSetLastError(errno);
        return -1;
    }
    int same = (u32)(leaf - sysFrom) == folderLength;
    for (u32 i = 0; same && i < folderLength; i++) same = sysFrom[i] == sysTo[i];
    int failed = !same || renameat(dir, leaf, dir, leafTo) != 0;
    PosixSetLastError(!same ? EXDEV : failed ? errno : 0);
    PosixCloseParent(dir);
    return failed ? -1 : 0;
}

int PlatCheckReplaceable(const char* path) {
    char sys[PosixPathSize];
    if (!PosixSystemPath(path, sys, sizeof sys)) return 0;
    const char* leaf;
    int dir = PosixOpenParent(sys, &leaf);
    if (dir == -1) return 0;  // the open that follows says why
    struct stat st;
    int error = fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 ? 0
                : S_ISDIR(st.st_mode)                           ? EISDIR
                : !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)  ? PosixNotRegular
                                                                : 0;
    PosixCloseParent(dir);
    if (error) PosixSetLastError(error);
    return error ? -1 : 0;
}

u32 PlatProcessId() { return (u32)getpid(); }

namespace {

// Removes `name` in `dir`, a folder with everything in it, never following
// a link, never onto another file system mounted inside it (`device`: the
// tree's), and never deeper than a sane tree goes.
void RemoveAt(int dir, const char* name, dev_t device, int depth) {
    if (unlinkat(dir, name, 0) == 0 || errno == ENOENT) return;
    int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return;
    struct stat st;
    DIR* list = fstat(sub, &st) == 0 && (depth == 0 || st.st_dev == device) ? fdopendir(sub) : nullptr;
    if (!list) {
        close(sub);
        return;
    }
    while (struct dirent* entry = readdir(list)) {
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        if (depth < 128) RemoveAt(dirfd(list), n, st.st_dev, depth + 1);
    }
    closedir(list);
    unlinkat(dir, name, AT_REMOVEDIR);
}

// Whether the process `id` still runs (one of another user's counts as
// running).  This process's own number belongs to an earlier process here:
// a folder is scanned before this run makes anything in it.
int StillRuns(u32 id) {
    if (id == 0 || id == (u32)getpid()) return 0;
    return kill((pid_t)id, 0) == 0 || errno != ESRCH;
}

}  // namespace

void PosixRemoveAt(int dir, const char* name) { RemoveAt(dir, name, 0, 0); }

void PlatRemoveLeftovers(const char* folder, const char* stem) {
    char sys[PosixPathSize];
    u32 n = PosixSystemPath(folder, sys, sizeof sys - 2);
    if (folder[0] && !n) return;
    // The folder itself, reached as the parent of its "." entry.
    if (n && sys[n - 1] != '/') sys[n++] = '/';
    sys[n++] = '.';
    sys[n] = 0;
    const char* leaf;
    int parent = PosixOpenParent(sys, &leaf);
    if (parent == -1) return;
    int fd = openat(parent, leaf, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    PosixCloseParent(parent);
    if (fd < 0) return;
    DIR* list = fdopendir(fd);
    if (!list) {
        close(fd);
        return;
    }
    u32 stemLength = 0;
    while (stem[stemLength]) stemLength++;
    while (struct dirent* entry = readdir(list)) {
        const char* name = entry->d_name;
        u32 i = 0;
        while (i < stemLength && name[i] == stem[i]) i++;
        if (i < stemLength) continue;
        u32 id = 0;
        const char* p = name + i;
        if (*p < '0' || *p > '9') continue;
        while (*p >= '0' && *p <= '9' && id < 100000000u) id = id * 10 + (u32)(*p++ - '0');
        if (*p != '~' || StillRuns(id)) continue;
        RemoveAt(dirfd(list), name, 0, 0);
    }
    closedir(list);
}

// The file system's flags as statvfs gives them: this one is set for a
// file system mounted noexec.
enum { MountedNoexec = 8 };

int PosixNoexec(const char* path) {
    struct statfs fs;
    if (statfs(path, &fs) != 0) return -1;
    return (fs.f_flags & MountedNoexec) != 0;
}

int PlatFreeSpace(const char* path, u64* bytes) {
    char sys[PosixPathSize];
    u32 n = PosixSystemPath(path, sys, sizeof sys);
    if (path[0] && !n) return 0;
    for (;;) {
        struct statfs fs;
        if (statfs(n ? sys : ".", &fs) == 0) {
            // Root may use the blocks kept back for it.
            u64 blocks = geteuid() == 0 ? (u64)fs.f_bfree : (u64)fs.f_bavail;
            *bytes = blocks * (u64)(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
            return 1;
        }
        if (n == 0 || (errno != ENOENT && errno != ENOTDIR)) return 0;
        // The nearest folder on the way that exists: the last component goes.
        while (n > 0 && sys[n - 1] == '/') n--;
        while (n > 0 && sys[n - 1] != '/') n--;
        while (n > 1 && sys[n - 1] == '/') n--;
        sys[n] = 0;
    }
}
