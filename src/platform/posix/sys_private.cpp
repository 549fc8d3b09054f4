// The private folder of TempMode: made with mode 0700 in the one mkdir call,
// so it is never open to others, not even for a moment; and removed again by
// what was made, never by a name that may since lead elsewhere.  The run
// keeps its temporary folder open (the folder it was made in, and the
// device and inode of the new folder): the removal takes the folder only
// when it is still that one, walks it by descriptors, never follows a link
// and never steps onto another filesystem mounted inside.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix.h"

namespace {

// The folder this run made: open from the moment it was made, so that the
// removal empties that folder and no other, whatever its name leads to by
// then; its path and identity, so that the name is removed only while it
// still holds it.
struct MadeFolder {
    int Fd;
    char Path[PosixPathSize];
    dev_t Device;
    ino_t Inode;
};
// Zero until a folder is made (kept out of the file's initialised data).
MadeFolder Made;
int MadeOne;

// Deeper trees than this are left where they are rather than risk running
// out of descriptors or stack.
enum { DeepestRemoval = 200 };

// Removes everything inside the open folder `dir` (on device `device`);
// `dir` stays open and is the caller's.
void EmptyFolder(int dir, dev_t device, int depth) {
    int listFd = dup(dir);
    if (listFd < 0) return;
    DIR* list = fdopendir(listFd);
    if (list == 0) {
        close(listFd);
        return;
    }
    // Entries removed while the folder is read may make the listing skip
    // others: read it again until a pass removes nothing.
    for (int removed = 1; removed;) {
        removed = 0;
        rewinddir(list);
        while (struct dirent* entry = readdir(list)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            struct stat info;
            if (fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            int flags = 0;
            if (S_ISDIR(info.st_mode)) {
                if (info.st_dev != device || depth >= DeepestRemoval) continue;
                int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                EmptyFolder(sub, device, depth + 1);
                close(sub);
                flags = AT_REMOVEDIR;
            }
            if (unlinkat(dir, name, flags) == 0) removed = 1;
        }
    }
    closedir(list);
}

// Whether `path` names the folder made, not through a link.
int StillMade(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0 && info.st_dev == Made.Device && info.st_ino == Made.Inode;
}

}  // namespace

int PlatMakePrivateFolder(const char* path) {
    char sys[PosixPathSize];
    if (!PosixSystemPath(path, sys, sizeof sys)) {
        PosixSetLastError(ENOENT);
        return 1;
    }
    if (mkdir(sys, 0700) != 0) {
        PosixSetLastError(errno);
        return 1;
    }
    int fd = open(sys, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        // Made, but not to be held: it is not the run's to use.
        PosixSetLastError(errno);
        if (fd >= 0) close(fd);
        return 1;
    }
    // One folder per run: a folder made before is no longer the run's.
    if (MadeOne) close(Made.Fd);
    MadeOne = 1;
    Made.Fd = fd;
    Made.Device = info.st_dev;
    Made.Inode = info.st_ino;
    PosixSystemPath(sys, Made.Path, sizeof Made.Path);
    return 0;
}

void PlatRemovePrivateFolder(int whole) {
    if (!MadeOne) return;
    MadeOne = 0;
    if (whole) EmptyFolder(Made.Fd, Made.Device, 0);
    close(Made.Fd);
    if (StillMade(Made.Path)) rmdir(Made.Path);
}
