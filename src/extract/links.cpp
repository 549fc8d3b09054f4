// Symbolic links.  An entry made on a Unix-like system whose stored mode is
// a link's carries the link's target as its data.  The data is written and
// checked like a file's; where the platform makes links, the file is then
// replaced by the link, but only when the target is relative and cannot
// lead out of the destination.  Elsewhere the entry stays a file holding
// the target.
#include "archive/archive.h"
#include "extract/extract.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace {

enum { UnixSystem = 3, TypeBits = 0170000, LinkType = 0120000 };

int IsSeparator(char c) { return c == '\\' || c == '/'; }

// Folders above `path` inside the destination: its components less the last,
// "." and empty ones not counted.
s32 FolderDepth(const char* path) {
    s32 depth = 0;
    const char* part = path;
    for (const char* p = path;; ++p) {
        if (*p != 0 && !IsSeparator(*p)) continue;
        u32 n = (u32)(p - part);
        if (*p == 0) break;
        if (n != 0 && !(n == 1 && part[0] == '.')) ++depth;
        part = p + 1;
    }
    return depth;
}

}  // namespace

int IsLinkEntry() {
    return ArchiveState.File.SourceSystem == UnixSystem &&
           (ArchiveState.StoredAttributes & TypeBits) == LinkType;
}

// The target may climb with leading ".." parts, no higher than the link's
// own folder lies below the destination, and then only descend.  A ".."
// after a name is refused: the name may itself be a link, and the system
// climbs from where that link leads, not from where the text says.  Each
// link made so stays inside, so a chain of them does too.
int LinkStaysInside(const char* linkPath, const char* target) {
    if (target[0] == 0 || IsSeparator(target[0])) return 0;
    if (LeadsOutside(linkPath)) return 0;
    s32 depth = FolderDepth(linkPath);
    int descended = 0;
    const char* part = target;
    for (const char* p = target;; ++p) {
        if (*p != 0 && !IsSeparator(*p)) continue;
        u32 n = (u32)(p - part);
        if (n == 2 && part[0] == '.' && part[1] == '.') {
            if (descended || --depth < 0) return 0;
        } else if (n != 0 && !(n == 1 && part[0] == '.')) {
            descended = 1;
        }
        if (*p == 0) break;
        part = p + 1;
    }
    return 1;
}

int MakeLinkEntry(const char* path, u32 length) {
    char target[MaxPath];
    int read = 0;
    if (length > 0 && length < MaxPath) {
        FileRef ref = OpenForReading(path);
        if (ref) {
            read = ReadBytes(ref, target, length) == length;
            CloseFile(ref);
        }
    }
    if (read) {
        target[length] = 0;
        read = TextLength(target) == length;  // no NUL inside a target
    }
    if (!read || !LinkStaysInside(path, target)) {
        RemoveFile(path);
        LogError(LoadText(TextCannotCreate), path);
        return 0;
    }
    PlatClearLastError();
    if (PlatMakeLink(path, target) != 0) {
        LogSystemError(TextCannotCreate, path);
        RemoveFile(path);
        return 0;
    }
    return 1;
}
