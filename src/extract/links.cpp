// Symbolic links.  An entry made on a Unix-like system whose stored mode is
// a link's carries the link's target as its data.  The data is written and
// checked like a file's; where the platform makes links, the file is then
// replaced by the link, with the target as stored.  Elsewhere the entry
// stays a file holding the target.
#include "archive/archive.h"
#include "extract/extract.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace {

enum { UnixSystem = 3, TypeBits = 0170000, LinkType = 0120000 };

}  // namespace

int IsLinkEntry() {
    return ArchiveState.File.SourceSystem == UnixSystem &&
           (ArchiveState.StoredAttributes & TypeBits) == LinkType;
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
    // The link is made as stored, whatever its target (absolute, or out of
    // the destination), as long as the link itself lies inside.  Nothing is
    // ever written through it: later entries, Delete and the clean-up treat
    // it as a link.
    if (!read || target[0] == 0 || LeadsOutside(path)) {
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
