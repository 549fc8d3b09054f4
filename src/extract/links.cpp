// Symbolic links.  An entry made on a Unix-like system whose stored mode is
// a link's carries the link's target as its data.  Where the platform makes
// links, the driver decodes that data into memory and checks it like a
// file's; the link is then made in one step, but only when the target is
// relative and cannot lead out of the destination.  Elsewhere the entry is
// written as a file holding the target.
#include "archive/archive.h"
#include "extract/extract.h"
#include "platform/platform.h"
#include "base/report.h"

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

int MakeLinkEntry(char* path, const u8* target, u32 length, int* outcome) {
    *outcome = OutcomeNotCreated;
    char text[MaxPath];
    int whole = length > 0 && length < MaxPath;
    if (whole) {
        CopyBytes(text, target, length);
        text[length] = 0;
        whole = TextLength(text) == length;  // no NUL inside a target
    }
    if (!whole || !LinkStaysInside(path, text)) {
        LogError(LoadText(TextCannotCreate), path);
        return 0;
    }
    // A new name costs one call; a name that exists is asked about, then
    // removed (a folder stays, and the link then fails); missing folders on
    // the way are made as for a file.
    PlatClearLastError();
    int failed = PlatMakeLink(path, text) != 0;
    if (failed && LastSystemError() == ErrorAlreadyExists) {
        if (!ConfirmReplace(path, outcome, length, ArchiveState.File.Modified)) {
            if (*outcome == OutcomeNotCreated) LogError(LoadText(TextCannotCreate), path);
            return 0;
        }
        RemoveFile(path);
        PlatClearLastError();
        failed = PlatMakeLink(path, text) != 0;
    }
    if (failed && !FileExists(path)) {
        CreateParentFolders(path);
        PlatClearLastError();
        failed = PlatMakeLink(path, text) != 0;
    }
    if (failed) {
        LogSystemError(TextCannotCreate, path);
        return 0;
    }
    return 1;
}
