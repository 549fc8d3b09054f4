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

struct MadeFolder {
    int Parent;  // the folder it was made in
    char Name[PosixPathSize];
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
            if (S_ISDIR(info.st_mode)) {
                if (info.st_dev != device || depth >= DeepestRemoval) continue;
                int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                EmptyFolder(sub, device, depth + 1);
                close(sub);
                if (unlinkat(dir, name, AT_REMOVEDIR) == 0) removed = 1;
            } else if (unlinkat(dir, name, 0) == 0) {
                removed = 1;
            }
        }
    }
    closedir(list);
}

}  // namespace

int PlatMakePrivateFolder(const char* path) {
    char sys[PosixPathSize];
    u32 length = PosixSystemPath(path, sys, sizeof sys);
    if (!length) {
        PosixSetLastError(ENOENT);
        return 1;
    }
    while (length > 1 && sys[length - 1] == '/') sys[--length] = 0;
    u32 slash = length;
    while (slash > 0 && sys[slash - 1] != '/') --slash;
    const char* leaf = sys + slash;
    int parent;
    if (slash == 0) {
        parent = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        sys[slash - 1] = 0;
        parent = open(slash == 1 ? "/" : sys, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (parent < 0) {
        PosixSetLastError(errno);
        return 1;
    }
    struct stat info;
    if (mkdirat(parent, leaf, 0700) != 0 || fstatat(parent, leaf, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        PosixSetLastError(errno);
        close(parent);
        return 1;
    }
    // One folder per run: a folder made before is no longer the run's.
    if (MadeOne) close(Made.Parent);
    MadeOne = 1;
    Made.Parent = parent;
    u32 i = 0;
    for (; leaf[i] && i + 1 < sizeof Made.Name; i++) Made.Name[i] = leaf[i];
    Made.Name[i] = 0;
    Made.Device = info.st_dev;
    Made.Inode = info.st_ino;
    return 0;
}

void PlatRemovePrivateFolder() {
    if (!MadeOne) return;
    int dir = openat(Made.Parent, Made.Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    if (dir >= 0 && fstat(dir, &info) == 0 && info.st_dev == Made.Device && info.st_ino == Made.Inode) {
        EmptyFolder(dir, info.st_dev, 0);
        close(dir);
        // Only if the name still holds the folder just emptied.
        if (fstatat(Made.Parent, Made.Name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
            info.st_dev == Made.Device && info.st_ino == Made.Inode)
            unlinkat(Made.Parent, Made.Name, AT_REMOVEDIR);
    } else if (dir >= 0) {
        close(dir);
    }
    close(Made.Parent);
    MadeOne = 0;
}
