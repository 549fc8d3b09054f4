// An extraction as one transaction.  While it is open, nothing that exists
// in the destination changes: every new file, link and folder is written
// beside its final place under a name of this run (".vek~<process>~<n>"),
// and the file layer's calls (OpenWithMode, FileExists, MakeFolder,
// RemoveFile, MakeLink, the attributes and the writer) see those names in
// place of the final ones, so that the extraction above works on final
// names as it always has.  At the end every staged name is renamed onto
// its final one, or, after any failure, removed, which leaves the
// destination as it was.
//
// Cheap where it can be: a destination that does not exist yet is made
// under a staged name as a whole (everything inside it is new and keeps its
// own name) and renamed once; in an existing destination a new folder is
// staged once with everything below it.  Only files and links that go into
// folders which exist already are staged one by one.
//
// A run that was killed leaves its staged names behind; the next run that
// stages into such a folder removes those of runs that no longer live.
//
// The record is the process's, like the current folder it works in: one
// extraction into one destination at a time.
#include "staging.h"

namespace {

enum ItemKind : u8 {
    StagedFile = 1,    // a file beside its final place
    StagedLink = 2,    // a link beside its final place
    StagedFolder = 3,  // a new folder, and all below it
    ReplacedAway = 4,  // an existing file or link the run removes to make another in its place
    DeleteFile = 5,    // a Delete line for a file: gone at the end, unless the run put one there
    DeleteFolder = 6,  // a Delete line for a folder: gone at the end, unless the run put something in it
    ScannedFolder = 7, // a folder looked through for a killed run's leftovers
};

struct StagedItem {
    u32 Final;   // offset of the final path in Texts
    u32 Staged;  // offset of the staged path in Texts (the final one where nothing is staged)
    u8 Kind;
    u8 Replaces;  // an existing file of the final name is replaced
    u8 Gone;      // taken back during the run (an output that failed its check)
};

struct TransactionRecord {
    int Open;
    int AllNew;  // the destination was made by this run: nothing in it needs staging
    // A destination made by this run: its first missing folder, made under
    // a staged name (full paths), and the destination's path below it.
    char Root[MaxPath];
    char RootFinal[MaxPath];
    char Below[MaxPath];
    // The current folder when the transaction began, to go back to when it
    // is abandoned.
    char StartFolder[MaxPath];
    // The destination as the run was given it, for messages.
    char Destination[MaxPath];
    // A path shown by its final name (FinalPathOf).
    char Shown[MaxPath];
    char Stem[24];  // ".vek~<process>~"
    u32 Counter;
    StagedItem* Items;
    u32 Count, Capacity;
    char* Texts;
    u32 TextUsed, TextCapacity;
    u32* Slots;  // item number + 1, by final path; 0 for a free slot
    u32 SlotCount;
};
TransactionRecord T;

const char LeftoverStem[] = ".vek~";

// The answer for the path asked last is kept until the run changes
// anything: making one output asks about its name three times (the new
// file, the replace question, the file made in its place).
enum { PathNone = 0, PathFile = 1, PathFolder = 2, PathDevice = 3 };
char KindPath[MaxPath];
int KindKnown = -1;

void Changed() { KindKnown = -1; }


char Separator() { return PlatSlashInPaths ? '/' : '\\'; }

int IsSeparator(char c) { return c == '\\' || (PlatSlashInPaths && c == '/'); }

// Paths are compared as the system compares names: '\' and '/' alike, and
// without case where the system folds it.
u8 FoldForCompare(u8 c) {
    if (c == '/') return '\\';
#ifdef _WIN32
    return UpperChar(c);
#else
    return c;
#endif
}

// The first `length` bytes of `a` name the same path as the whole of `b`.
int SamePrefix(const char* a, u32 length, const char* b) {
    u32 i = 0;
    for (; i < length; i++)
        if (b[i] == 0 || FoldForCompare((u8)a[i]) != FoldForCompare((u8)b[i])) return 0;
    return b[i] == 0;
}

// Items are looked up in two classes: what stands at a final path (staged
// items, replacements and Delete lines) and the folders scanned.
int ClassOf(u8 kind) { return kind == ScannedFolder ? 1 : 0; }

u32 HashPath(const char* path, u32 length, int cls) {
    u32 h = 2166136261u ^ (u32)cls;
    for (u32 i = 0; i < length; i++) h = (h ^ FoldForCompare((u8)path[i])) * 16777619u;
    return h;
}

const char* TextAt(u32 offset) { return T.Texts + offset; }

// Grows a block to hold `need` units of `unit` bytes; 0 when there is no memory.
int Grow(void** block, u32* capacity, u32 need, u32 unit) {
    if (need <= *capacity) return 1;
    u32 wanted = *capacity ? *capacity * 2 : 64;
    while (wanted < need) wanted *= 2;
    void* bigger = AllocBlock(wanted * unit);
    if (!bigger) return 0;
    if (*block) {
        CopyBytes(bigger, *block, *capacity * unit);
        FreeBlock(*block);
    }
    *block = bigger;
    *capacity = wanted;
    return 1;
}

u32 AddText(const char* text, u32 length) {
    void* block = T.Texts;
    if (!Grow(&block, &T.TextCapacity, T.TextUsed + length + 1, 1)) return 0xFFFFFFFFu;
    T.Texts = (char*)block;
    u32 at = T.TextUsed;
    CopyBytes(T.Texts + at, text, length);
    T.Texts[at + length] = 0;
    T.TextUsed += length + 1;
    return at;
}

void PutInSlots(u32 index) {
    const StagedItem& item = T.Items[index];
    const char* final = TextAt(item.Final);
    u32 mask = T.SlotCount - 1;
    u32 at = HashPath(final, TextLength(final), ClassOf(item.Kind)) & mask;
    while (T.Slots[at]) at = (at + 1) & mask;
    T.Slots[at] = index + 1;
}

// Keeps the slots at most half full.
int MakeRoomInSlots() {
    if ((T.Count + 1) * 2 <= T.SlotCount) return 1;
    u32 count = T.SlotCount ? T.SlotCount * 2 : 256;
    u32* slots = (u32*)AllocBlock(count * sizeof(u32));
    if (!slots) return 0;
    FillBytes(slots, 0, count * sizeof(u32));
    FreeBlock(T.Slots);
    T.Slots = slots;
    T.SlotCount = count;
    for (u32 i = 0; i < T.Count; i++) PutInSlots(i);
    return 1;
}

// The latest item of the class at the first `length` bytes of `path`,
// taken back ones passed by; null when none.
StagedItem* Find(const char* path, u32 length, int cls) {
    if (!T.SlotCount) return nullptr;
    u32 mask = T.SlotCount - 1;
    StagedItem* found = nullptr;
    for (u32 at = HashPath(path, length, cls) & mask; T.Slots[at]; at = (at + 1) & mask) {
        StagedItem* item = &T.Items[T.Slots[at] - 1];
        if (item->Gone || ClassOf(item->Kind) != cls || !SamePrefix(path, length, TextAt(item->Final))) continue;
        if (!found || item > found) found = item;
    }
    return found;
}

StagedItem* FindPlaced(const char* path) { return Find(path, TextLength(path), 0); }

StagedItem* AddItem(const char* final, const char* staged, u8 kind, u8 replaces) {
    void* block = T.Items;
    if (!MakeRoomInSlots() || !Grow(&block, &T.Capacity, T.Count + 1, sizeof(StagedItem))) return nullptr;
    T.Items = (StagedItem*)block;
    // What stood at this path before is taken back: the latest one counts.
    if (ClassOf(kind) == 0) {
        StagedItem* before = FindPlaced(final);
        if (before) before->Gone = 1;
    }
    u32 finalAt = AddText(final, TextLength(final));
    u32 stagedAt = staged == final ? finalAt : AddText(staged, TextLength(staged));
    if (finalAt == 0xFFFFFFFFu || stagedAt == 0xFFFFFFFFu) return nullptr;
    Changed();
    StagedItem* item = &T.Items[T.Count];
    item->Final = finalAt;
    item->Staged = stagedAt;
    item->Kind = kind;
    item->Replaces = replaces;
    item->Gone = 0;
    PutInSlots(T.Count);
    T.Count++;
    return item;
}

// Where the folder part of `path` ends (at its last separator), 0 for a
// name in the destination itself.
u32 FolderLength(const char* path) {
    u32 length = 0;
    for (u32 i = 0; path[i]; i++)
        if (IsSeparator(path[i])) length = i;
    return length;
}

// `path` lies below something this run made (a new folder, or a file or
// link, which the system then refuses to pass as it would refuse the final
// one): the staged form of the path into `out`.
int InsideStagedFolder(const char* path, char* out) {
    for (u32 i = 0; path[i]; i++) {
        if (!IsSeparator(path[i]) || i == 0) continue;
        StagedItem* item = Find(path, i, 0);
        if (!item || item->Kind > StagedFolder) continue;
        const char* staged = TextAt(item->Staged);
        u32 n = TextLength(staged);
        if (n + TextLength(path + i) >= MaxPath) return 0;
        CopyText(out, staged);
        CopyText(out + n, path + i);
        return 1;
    }
    return 0;
}

// Before the run puts anything into the folder of `path`, a killed run's
// leftovers there go.
void ScanFolderOf(const char* path) {
    u32 length = FolderLength(path);
    if (Find(path, length, 1)) return;
    char folder[MaxPath];
    CopyTextCut(folder, path, length + 1);
    PlatRemoveLeftovers(folder, LeftoverStem);
    AddItem(folder, folder, ScannedFolder, 0);
}

// A new staged name beside `path`, in `out`; 0 when it does not fit.
int StagedNameBeside(const char* path, char* out) {
    u32 length = FolderLength(path);
    char number[16];
    FormatTextLimited(number, sizeof number, "%u", ++T.Counter);
    u32 stem = TextLength(T.Stem), digits = TextLength(number);
    u32 start = length ? length + 1 : 0;
    if (start + stem + digits >= MaxPath) return 0;
    CopyBytes(out, path, start);
    if (length) out[length] = Separator();
    CopyText(out + start, T.Stem);
    CopyText(out + start + stem, number);
    return 1;
}


// What an existing real path is: 0 nothing, 1 a file or a link, 2 a folder.
int RealKind(const char* path) {
    if (KindKnown >= 0 && SamePrefix(path, TextLength(path), KindPath)) return KindKnown;
    u32 attributes = PlatGetAttributes(path);
    int kind = attributes == 0xFFFFFFFFu                               ? PathNone
               : (attributes & 0x10) && !(attributes & 0x400)          ? PathFolder
               : (attributes & 0x40)                                   ? PathDevice
                                                                       : PathFile;
    CopyTextCut(KindPath, path, MaxPath);
    KindKnown = kind;
    return kind;
}

// An item that stands for "nothing is there" at its final path.
int Absent(const StagedItem* item) { return item->Kind == ReplacedAway || item->Kind == DeleteFile; }

}  // namespace

// ------------------------------------------------------ the file layer's view
int StagingActive() { return T.Open && !T.AllNew; }

int StagedPath(const char* path, char* out) {
    if (!StagingActive()) return 0;
    if (InsideStagedFolder(path, out)) return 1;
    StagedItem* item = FindPlaced(path);
    if (!item || Absent(item) || item->Kind == DeleteFolder) return 0;
    CopyText(out, TextAt(item->Staged));
    return 1;
}

const char* FinalPathOf(const char* staged) {
    if (!T.Open) return staged;
    for (u32 i = T.Count; i-- > 0;) {
        const StagedItem& item = T.Items[i];
        if (item.Staged == item.Final) continue;
        const char* name = TextAt(item.Staged);
        u32 n = TextLength(name);
        u32 k = 0;
        while (k < n && FoldForCompare((u8)staged[k]) == FoldForCompare((u8)name[k])) k++;
        if (k < n || (staged[n] != 0 && !IsSeparator(staged[n]))) continue;
        const char* final = TextAt(item.Final);
        if (TextLength(final) + TextLength(staged + n) >= MaxPath) return staged;
        CopyText(T.Shown, final);
        CopyText(T.Shown + TextLength(final), staged + n);
        return T.Shown;
    }
    return staged;
}

int StagedExists(const char* path) {
    char where[MaxPath];
    if (InsideStagedFolder(path, where)) return PlatGetAttributes(where) != 0xFFFFFFFFu;
    StagedItem* item = FindPlaced(path);
    if (item && item->Kind != DeleteFolder) return !Absent(item);
    return RealKind(path) != PathNone;
}

NativeFile StagedOpen(const char* path, int create) {
    char where[MaxPath];
    if (InsideStagedFolder(path, where)) return PlatOpenFile(where, 1, create, 0);
    StagedItem* item = FindPlaced(path);
    if (item && !Absent(item) && item->Kind != DeleteFolder) {
        // Made by this run already: its staged name answers as the final
        // one would (exists; replaced by a new file; a folder refuses).
        NativeFile file = PlatOpenFile(TextAt(item->Staged), 1, create, 0);
        if (file != PlatInvalidFile && item->Kind == StagedLink) item->Kind = StagedFile;
        return file;
    }
    int replaces = 0;
    if (!item || item->Kind == DeleteFolder) {
        int kind = RealKind(path);
        // A name that exists is refused as the system would refuse it:
        // nothing of it changes.
        if (kind != PathNone && create == 2) {
            PlatSetLastError(ErrorAlreadyExists);
            return PlatInvalidFile;
        }
        // A folder, a device, a FIFO or a socket is never replaced by a file.
        if ((kind == PathFolder || kind == PathDevice) && PlatCheckReplaceable(path) != 0) return PlatInvalidFile;
        replaces = kind != PathNone;
    } else {
        replaces = 1;  // removed by this run, or by a Delete line, to be replaced
    }
    char staged[MaxPath];
    if (!StagedNameBeside(path, staged)) return PlatInvalidFile;
    ScanFolderOf(path);
    NativeFile file = PlatOpenFile(staged, 1, 2, 0);
    if (file == PlatInvalidFile) return file;
    if (!AddItem(path, staged, StagedFile, (u8)replaces)) {
        PlatCloseFile(file);
        PlatRemoveFile(staged);
        return PlatInvalidFile;
    }
    return file;
}

int StagedMakeFolder(const char* path) {
    char where[MaxPath];
    if (InsideStagedFolder(path, where)) return PlatMakeFolder(where);
    StagedItem* item = FindPlaced(path);
    if (item && !Absent(item) && item->Kind != DeleteFolder) return PlatMakeFolder(TextAt(item->Staged));
    // A folder that exists answers "exists" and stays as it is.
    if (RealKind(path) != PathNone) return PlatMakeFolder(path);
    char staged[MaxPath];
    if (!StagedNameBeside(path, staged)) return 1;
    ScanFolderOf(path);
    if (PlatMakeFolder(staged)) return 1;
    if (!AddItem(path, staged, StagedFolder, 0)) {
        PlatRemoveTree(staged);
        return 1;
    }
    return 0;
}

int StagedRemove(const char* path) {
    char where[MaxPath];
    if (InsideStagedFolder(path, where)) return PlatRemoveFile(where);
    StagedItem* item = FindPlaced(path);
    if (item && (item->Kind == StagedFile || item->Kind == StagedLink)) {
        item->Gone = 1;
        return PlatRemoveFile(TextAt(item->Staged));
    }
    if (item && item->Kind == StagedFolder) return PlatRemoveFile(TextAt(item->Staged));  // refused as a folder is
    if (item && Absent(item)) return -1;
    // An existing file goes only at the end, when something of this run
    // takes its place; a folder is refused as the system refuses it.
    int kind = RealKind(path);
    if (kind != PathFile) return kind == PathFolder ? PlatRemoveFile(path) : -1;
    return AddItem(path, path, ReplacedAway, 1) ? 0 : -1;
}

int StagedMakeLink(const char* path, const char* target) {
    char where[MaxPath];
    if (InsideStagedFolder(path, where)) return PlatMakeLink(where, target);
    StagedItem* item = FindPlaced(path);
    if (item && !Absent(item) && item->Kind != DeleteFolder) return PlatMakeLink(TextAt(item->Staged), target);
    int replaces = item && item->Kind != DeleteFolder;
    if (!replaces && RealKind(path) != PathNone) return PlatMakeLink(path, target);  // exists: refused, nothing changes
    char staged[MaxPath];
    if (!StagedNameBeside(path, staged)) return -1;
    ScanFolderOf(path);
    if (PlatMakeLink(staged, target) != 0) return -1;
    if (!AddItem(path, staged, StagedLink, (u8)replaces)) {
        PlatRemoveFile(staged);
        return -1;
    }
    return 0;
}

#ifdef _WIN32
namespace {

int SameBytes(const char* a, const char* b, u32 count) {
    for (u32 i = 0; i < count; i++)
        if (a[i] != b[i]) return 0;
    return 1;
}

// Whether a part of `path` from byte `from` on is spelt otherwise on disk,
// where it is reached as `where` (the same parts below `whereFrom`).
int SpeltOtherwise(const char* path, u32 from, const char* where, u32 whereFrom) {
    char part[MaxPath], stored[MaxPath];
    u32 shift = whereFrom - from;  // where's parts lie this far behind path's
    for (u32 i = from, start = from;; i++) {
        if (path[i] != 0 && !IsSeparator(path[i])) continue;
        if (i > start && i + shift < MaxPath) {
            CopyTextCut(part, where, i + shift + 1);
            u32 n = PlatStoredName(part, stored, sizeof stored);
            if (n && (n != i - start || !SameBytes(stored, path + start, n))) return 1;
        }
        if (path[i] == 0) return 0;
        start = i + 1;
    }
}

}  // namespace

int FoldsOntoEarlier(const char* path) {
    if (!T.Open) return 0;
    int folds = 0;
    char where[MaxPath];
    if (T.AllNew) {
        // Everything in a destination the run made is the run's own.
        folds = SpeltOtherwise(path, 0, path, 0);
    } else if (InsideStagedFolder(path, where)) {
        // Below a new folder of the run: that folder's name is in the
        // record, the parts below it on disk.
        for (u32 i = 1; path[i]; i++) {
            if (!IsSeparator(path[i])) continue;
            StagedItem* item = Find(path, i, 0);
            if (!item || item->Kind > StagedFolder) continue;
            folds = item->Kind == StagedFolder &&
                    (!SameBytes(TextAt(item->Final), path, i) ||
                     SpeltOtherwise(path, i + 1, where, TextLength(TextAt(item->Staged)) + 1));
            break;
        }
    } else {
        StagedItem* item = FindPlaced(path);
        folds = item && (item->Kind == StagedFile || item->Kind == StagedLink) &&
                !SameBytes(TextAt(item->Final), path, TextLength(path) + 1);
    }
    if (folds) PlatSetLastError(PlatReasonFoldsOntoEarlier);
    return folds;
}
#else
int FoldsOntoEarlier(const char*) { return 0; }
#endif

// ------------------------------------------------------ the transaction
namespace {

void FreeRecord() {
    FreeBlock(T.Items);
    FreeBlock(T.Texts);
    FreeBlock(T.Slots);
    FillBytes(&T, 0, sizeof T);
}

// The folder part of a full path, in `out`.
void ParentOf(const char* path, char* out) {
    CopyText(out, path);
    u32 length = FolderLength(out);
    // The root keeps its separator.
    out[length ? length : (IsSeparator(out[0]) ? 1 : 0)] = 0;
}

}  // namespace

int TransactionOpen() { return T.Open; }

const char* TransactionDestination() { return T.Destination; }

int BeginTransaction(char* destination, int fresh) {
    if (destination[0] == 0) {
        PlatSetLastError(2);  // no such file or folder, on both systems
        return 0;
    }
    if (T.Open) AbandonTransaction();
    FreeRecord();
    Changed();
    FormatTextLimited(T.Stem, sizeof T.Stem, "%s%u~", LeftoverStem, PlatProcessId());
    PlatGetCurrentFolder(T.StartFolder, MaxPath);
    CopyTextCut(T.Destination, destination, MaxPath);
    T.Open = 1;
    T.AllNew = fresh;

    // A destination that exists is staged into; one that does not is made
    // from its first missing folder on, under a staged name.
    if (PlatGetAttributes(destination) != 0xFFFFFFFFu) return PlatSetCurrentFolder(destination);
    u32 missing = TextLength(destination);
    for (u32 i = missing; i-- > 1;) {
        char c = destination[i];
        if (!IsSeparator(c) || IsSeparator(destination[i - 1])) continue;
        destination[i] = 0;
        int exists = PlatGetAttributes(destination) != 0xFFFFFFFFu;
        destination[i] = c;
        if (exists) break;
        missing = i;
    }

    // Its name as a full path, and the staged one beside it.
    char first[MaxPath];
    CopyTextCut(first, destination, missing + 1);
    if (!PlatFullPath(first, T.RootFinal, MaxPath) || !StagedNameBeside(T.RootFinal, T.Root)) {
        T.Open = 0;
        return 0;
    }
    CopyText(T.Below, destination + missing);
    char parent[MaxPath];
    ParentOf(T.RootFinal, parent);
    PlatRemoveLeftovers(parent, LeftoverStem);
    if (PlatMakeFolder(T.Root)) {
        T.Open = 0;
        return 0;
    }
    T.AllNew = 1;
    char inside[MaxPath];
    if (TextLength(T.Root) + TextLength(T.Below) >= MaxPath) {
        AbandonTransaction();
        return 0;
    }
    CopyText(inside, T.Root);
    CopyText(inside + TextLength(inside), T.Below);
    for (u32 i = TextLength(T.Root) + 1;; i++) {
        char c = inside[i];
        if (c != 0 && !IsSeparator(c)) continue;
        if (!IsSeparator(inside[i - 1])) {
            inside[i] = 0;
            PlatMakeFolder(inside);
            inside[i] = c;
        }
        if (c == 0) break;
    }
    if (PlatSetCurrentFolder(inside)) return 1;
    AbandonTransaction();
    return 0;
}

void StageDelete(const char* path, int folder) {
    if (!T.Open) return;
    AddItem(path, path, folder ? DeleteFolder : DeleteFile, 0);
}

namespace {

// Whether the run put something at `path` or, for a folder, inside it.
int PlacedAtOrIn(const char* path, int folder) {
    u32 length = TextLength(path);
    for (u32 i = 0; i < T.Count; i++) {
        const StagedItem& item = T.Items[i];
        if (item.Gone || item.Kind > StagedFolder) continue;
        const char* final = TextAt(item.Final);
        if (SamePrefix(path, length, final)) return 1;
        if (folder && SamePrefix(final, length, path) && IsSeparator(final[length])) return 1;
    }
    return 0;
}

int CommitPass(int pass, CommitReport report, void* context) {
    int failures = 0;
    for (u32 i = 0; i < T.Count; i++) {
        StagedItem& item = T.Items[i];
        if (item.Gone) continue;
        int wanted = pass == 0   ? (item.Kind == StagedFile || item.Kind == StagedLink) && item.Replaces
                     : pass == 1 ? item.Kind == StagedFile && !item.Replaces
                     : pass == 2 ? item.Kind == StagedLink && !item.Replaces
                                 : item.Kind == StagedFolder;
        if (!wanted) continue;
        PlatClearLastError();
        if (PlatRename(TextAt(item.Staged), TextAt(item.Final)) != 0) {
            report(context, CommitNotPlaced, TextAt(item.Final));
            failures++;
        }
        item.Gone = 1;  // in place, or reported: nothing to take back
    }
    return failures;
}

}  // namespace

int CommitTransaction(CommitReport report, void* context) {
    if (!T.Open) return 0;
    int failures = 0;
    // Where a file in use cannot be replaced, each replacement is tried
    // first: one that cannot be made stops the whole, before anything moves.
    for (u32 i = 0; PlatFilesInUseBlock && i < T.Count; i++) {
        const StagedItem& item = T.Items[i];
        if (item.Gone || !item.Replaces || (item.Kind != StagedFile && item.Kind != StagedLink)) continue;
        PlatClearLastError();
        if (PlatCheckReplaceable(TextAt(item.Final)) != 0) {
            report(context, CommitNotPlaced, TextAt(item.Final));
            failures++;
        }
    }
    if (failures) {
        AbandonTransaction();
        return -failures;
    }
    PlatHoldFolder(1);
    for (int pass = 0; pass < 4; pass++) failures += CommitPass(pass, report, context);
    // Then the Delete lines, except where this run put something.
    for (u32 i = 0; i < T.Count; i++) {
        Changed();
        StagedItem& item = T.Items[i];
        if (item.Gone || (item.Kind != DeleteFile && item.Kind != DeleteFolder)) continue;
        const char* path = TextAt(item.Final);
        int folder = item.Kind == DeleteFolder;
        if (PlacedAtOrIn(path, folder)) continue;
        int kind = RealKind(path);
        if (kind == 0) {
            report(context, CommitNothingToDelete, path);
            continue;
        }
        PlatClearLastError();
        if (kind == 2 && folder) {
            PlatRemoveTree(path);
            if (PlatGetAttributes(path) != 0xFFFFFFFFu) report(context, CommitNotDeleted, path);
        } else if (kind == 2 || PlatRemoveFile(path) != 0) {
            report(context, CommitNotDeleted, path);
        }
    }
    PlatHoldFolder(0);
    // A destination made by this run goes in place last, in one step, from
    // outside it (a folder in use as the current one cannot be renamed on
    // every system).
    if (T.Root[0]) {
        char parent[MaxPath];
        ParentOf(T.RootFinal, parent);
        PlatSetCurrentFolder(parent);
        PlatClearLastError();
        char final[MaxPath];
        if (PlatRename(T.Root, T.RootFinal) != 0) {
            report(context, CommitNotPlaced, T.RootFinal);
            failures++;
            CopyText(final, T.Root);
        } else {
            CopyText(final, T.RootFinal);
        }
        if (TextLength(final) + TextLength(T.Below) < MaxPath) {
            CopyText(final + TextLength(final), T.Below);
            PlatSetCurrentFolder(final);
        }
    }
    FreeRecord();
    return failures;
}

void AbandonTransaction() {
    if (!T.Open) return;
    for (u32 i = T.Count; i-- > 0;) {
        StagedItem& item = T.Items[i];
        if (item.Gone) continue;
        if (item.Kind == StagedFile || item.Kind == StagedLink) PlatRemoveFile(TextAt(item.Staged));
        if (item.Kind == StagedFolder) PlatRemoveTree(TextAt(item.Staged));
    }
    if (T.Root[0]) {
        // Left from outside: a folder in use cannot be removed everywhere.
        char parent[MaxPath];
        ParentOf(T.RootFinal, parent);
        PlatSetCurrentFolder(parent);
        PlatRemoveTree(T.Root);
    }
    if (T.StartFolder[0]) PlatSetCurrentFolder(T.StartFolder);
    FreeRecord();
}
