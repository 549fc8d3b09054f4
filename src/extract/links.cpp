// Symbolic links.  An entry made on a Unix-like system whose stored mode is
// a link's carries the link's target as its data.  Where the platform makes
// links, the driver decodes that data into memory and checks it like a
// file's; the link is then made in one step, as stored.  Elsewhere the entry
// is written as a file holding the target.
#include "archive/archive.h"
#include "extract/extract.h"
#include "platform/platform.h"
#include "host/host.h"

namespace {

enum { UnixSystem = 3, TypeBits = 0170000, LinkType = 0120000 };

}  // namespace

int IsLinkEntry(const Extraction* x) {
    return x->Archive.File.SourceSystem == UnixSystem && (x->Archive.StoredAttributes & TypeBits) == LinkType;
}

// The link is made as stored, whatever its target (absolute, or out of the
// destination), as long as the link itself lies inside.  Nothing is ever
// written through it: later entries, Delete and the clean-up treat it as a
// link.
int LinkMayBeMade(const char* linkPath, const char* target) { return target[0] != 0 && !LeadsOutside(linkPath); }

int MakeLinkEntry(Extraction* x, char* path, const u8* target, u32 length, int* outcome) {
    *outcome = OutcomeNotCreated;
    char text[MaxPath];
    int whole = length > 0 && length < MaxPath;
    if (whole) {
        CopyBytes(text, target, length);
        text[length] = 0;
        whole = TextLength(text) == length;  // no NUL inside a target
    }
    if (!whole || !LinkMayBeMade(path, text)) {
        LogError(LoadText(TextCannotCreate), path);
        return 0;
    }
    // A new name costs one call; a name that exists is asked about, then
    // removed (a folder stays, and the link then fails); missing folders on
    // the way are made as for a file.
    PlatClearLastError();
    int failed = MakeLink(path, text) != 0;
    if (failed && LastSystemError() == ErrorAlreadyExists) {
        if (!ConfirmReplace(x, path, outcome, length, x->Archive.File.Modified)) {
            if (*outcome == OutcomeNotCreated) LogError(LoadText(TextCannotCreate), path);
            return 0;
        }
        RemoveFile(path);
        PlatClearLastError();
        failed = MakeLink(path, text) != 0;
    }
    if (failed && !FileExists(path)) {
        CreateParentFolders(path);
        PlatClearLastError();
        failed = MakeLink(path, text) != 0;
    }
    if (failed) {
        LogSystemError(TextCannotCreate, path);
        return 0;
    }
    return 1;
}
