// The file access layer and the system's text over the platform interface.
// FileRef is the platform's handle plus one, so that 0 always means no file.
// Every operation reports by its return value and logs nothing.
//
// One file, the archive being read, is read ahead in large pieces: its small
// header reads and the seeks between them are served from memory, and the
// system is asked again only when the position leaves what was read.  The
// archive's reader names that file (ReadAhead); other files opened meanwhile
// (a link's target, a script's file) are read directly and leave it alone.
#include "system.h"

#include "platform.h"
#include "staging.h"

static inline FileRef ToRef(NativeFile file) { return file == PlatInvalidFile ? 0 : (FileRef)file + 1; }

static inline NativeFile ToNative(FileRef ref) { return (NativeFile)(ref - 1); }

namespace {

// Large enough for the archive search, which looks at the first 128 KiB of
// the file in place (PeekAhead).
enum { ReadAheadSize = 0x20000 };

// Bytes [Start, Start + Filled) of the file Ref are in AheadData; the file's
// position as its users see it is Start + At, the system's is Start + Filled.
// Ended: a read found the end of the file at Start + Filled (or before it,
// when nothing was read there), so reading on from there gives nothing.
struct ReadAheadState {
    FileRef Ref;
    u32 Start;
    u32 Filled;
    u32 At;
    int Ended;
};
ReadAheadState Ahead;
u8 AheadData[ReadAheadSize];

void Forget(FileRef ref) {
    if (!ref || ref != Ahead.Ref) return;
    // The system's position goes back to where the file's users left it.
    if (Ahead.At != Ahead.Filled) PlatSeekFile(ToNative(ref), (s32)(Ahead.Start + Ahead.At), OriginBegin);
    Ahead.Ref = 0;
}

FileRef Follow(FileRef ref) {
    if (!ref) return 0;
    Forget(Ahead.Ref);
    // Read ahead from wherever the file's position is now.
    u32 at = PlatSeekFile(ToNative(ref), 0, OriginCurrent);
    if (at == 0xFFFFFFFFu) return 0;
    Ahead.Ref = ref;
    Ahead.Start = at;
    Ahead.Filled = 0;
    Ahead.At = 0;
    Ahead.Ended = 0;
    return ref;
}

// Reads into the buffer behind its `Filled` bytes, up to `want` bytes in all;
// notes the end of the file when the system gives fewer.
s32 FillAhead(u32 want) {
    u32 ask = want - Ahead.Filled;
    s32 got = PlatReadFile(ToNative(Ahead.Ref), AheadData + Ahead.Filled, ask);
    if (got < 0) return got;
    Ahead.Filled += (u32)got;
    if ((u32)got < ask) Ahead.Ended = 1;
    return got;
}

s32 ReadAheadInto(u8* out, u32 count) {
    NativeFile file = ToNative(Ahead.Ref);
    u32 done = 0;
    while (done < count) {
        if (Ahead.At < Ahead.Filled) {
            u32 n = Ahead.Filled - Ahead.At;
            if (n > count - done) n = count - done;
            CopyBytes(out + done, AheadData + Ahead.At, n);
            Ahead.At += n;
            done += n;
            continue;
        }
        if (Ahead.Ended) break;  // nothing more to read
        Ahead.Start += Ahead.Filled;
        Ahead.Filled = 0;
        Ahead.At = 0;
        u32 want = count - done;
        if (want >= ReadAheadSize) {
            // Large reads go straight to the caller.
            s32 got = PlatReadFile(file, out + done, want);
            if (got <= 0) return done ? (s32)done : got;
            Ahead.Start += (u32)got;
            done += (u32)got;
            if ((u32)got < want) break;
            continue;
        }
        s32 got = FillAhead(ReadAheadSize);
        if (got <= 0) return done ? (s32)done : got;
    }
    return (s32)done;
}

}  // namespace

FileRef OpenForReading(const char* path) { return ToRef(PlatOpenFile(path, 0, 0, 1)); }

void ReadAhead(FileRef ref) {
    if (ref != Ahead.Ref) Follow(ref);
}

const u8* PeekAhead(FileRef ref, u32 count, u32* got) {
    *got = 0;
    if (!ref || ref != Ahead.Ref) return nullptr;
    if (count > ReadAheadSize) count = ReadAheadSize;
    if (Ahead.Filled - Ahead.At < count && !Ahead.Ended) {
        // The bytes not yet used go to the front, the rest is read behind them.
        if (Ahead.At + count > ReadAheadSize) {
            CopyBytes(AheadData, AheadData + Ahead.At, Ahead.Filled - Ahead.At);
            Ahead.Start += Ahead.At;
            Ahead.Filled -= Ahead.At;
            Ahead.At = 0;
        }
        if (FillAhead(Ahead.At + count) < 0) return nullptr;
    }
    u32 have = Ahead.Filled - Ahead.At;
    *got = have < count ? have : count;
    return AheadData + Ahead.At;
}

FileRef OpenWithMode(const char* path, const char* mode) {
    // 'w' creates or truncates, anything else opens an existing file; the
    // access is read-only for "r" without '+', write-only otherwise.  An
    // 'x' anywhere makes 'w' create a new file only.
    int create = mode[0] == 'w';
    for (const char* m = mode; create && *m; m++)
        if (*m == 'x') create = 2;
    int readOnly = mode[0] == 'r' && mode[1] != '+';
    // Within a transaction, files are made under their staged names.
    if (create && StagingActive()) return ToRef(StagedOpen(path, create));
    return ToRef(PlatOpenFile(path, readOnly ? 0 : 1, create, readOnly));
}

s32 CloseFile(FileRef ref) {
    if (ref == Ahead.Ref) Ahead.Ref = 0;
    return PlatCloseFile(ToNative(ref)) == 0 ? 0 : -1;
}

u32 ReadUnits(void* buffer, u32 size, u32 count, FileRef ref) {
    if (size == 0) return 0;
    s32 done = ref && ref == Ahead.Ref ? ReadAheadInto((u8*)buffer, size * count)
                                       : PlatReadFile(ToNative(ref), buffer, size * count);
    return done < 0 ? 0 : (u32)done / size;
}

u32 WriteUnits(const void* buffer, u32 size, u32 count, FileRef ref) {
    if (size == 0) return 0;
    s32 done = PlatWriteFile(ToNative(ref), buffer, size * count);
    return done < 0 ? 0 : (u32)done / size;
}

u32 ReadBytes(FileRef ref, void* buffer, u32 count) { return ReadUnits(buffer, 1, count, ref); }

s32 SeekFile(FileRef ref, s32 offset, int origin) {
    NativeFile file = ToNative(ref);
    if (!ref || ref != Ahead.Ref) return PlatSeekFile(file, offset, origin) == 0xFFFFFFFFu ? 1 : 0;
    if (origin != OriginEnd) {
        long long target = (long long)offset;
        if (origin == OriginCurrent) target += (long long)Ahead.Start + Ahead.At;
        if (target < 0) return 1;  // before the start: the position stays
        if (target >= Ahead.Start && target <= (long long)Ahead.Start + Ahead.Filled) {
            Ahead.At = (u32)(target - Ahead.Start);
            return 0;
        }
        // Outside what was read: relative to where the system's position is.
        long long move = target - ((long long)Ahead.Start + Ahead.Filled);
        if (move != (s32)move) return 1;
        offset = (s32)move;
        origin = OriginCurrent;
    }
    u32 at = PlatSeekFile(file, offset, origin);
    if (at == 0xFFFFFFFFu) return 1;
    Ahead.Start = at;
    Ahead.Filled = 0;
    Ahead.At = 0;
    Ahead.Ended = 0;
    return 0;
}

s32 TellFile(FileRef ref) {
    if (ref && ref == Ahead.Ref) return (s32)(Ahead.Start + Ahead.At);
    return (s32)PlatSeekFile(ToNative(ref), 0, OriginCurrent);
}

s32 FileSize(FileRef ref) {
    if (ref && ref == Ahead.Ref) {
        // Bytes were read up to the end: it lies right behind them.
        if (Ahead.Ended && Ahead.Filled > 0) return (s32)(Ahead.Start + Ahead.Filled);
        // The end, then back to the system's position behind what was read.
        NativeFile file = ToNative(ref);
        s32 size = (s32)PlatSeekFile(file, 0, OriginEnd);
        PlatSeekFile(file, (s32)(Ahead.Start + Ahead.Filled), OriginBegin);
        return size;
    }
    s32 here = TellFile(ref);
    SeekFile(ref, 0, OriginEnd);
    s32 size = TellFile(ref);
    SeekFile(ref, here, OriginBegin);
    return size;
}

s32 FlushFile(FileRef ref) { return PlatFlushFile(ToNative(ref)) == 0 ? 0 : -1; }

int IsCharDevice(FileRef ref) { return PlatIsCharDevice(ToNative(ref)) ? 1 : 0; }

int FileExists(const char* path) {
    if (StagingActive()) return StagedExists(path);
    return PlatGetAttributes(path) != 0xFFFFFFFFu;
}

int MakeFolder(const char* path) {
    if (StagingActive()) return StagedMakeFolder(path) ? 1 : 0;
    return PlatMakeFolder(path) ? 1 : 0;
}

u32 LastSystemError() { return PlatLastError(); }

s32 RemoveFile(const char* path) {
    if (StagingActive()) return StagedRemove(path) == 0 ? 0 : -1;
    return PlatRemoveFile(path) == 0 ? 0 : -1;
}

int MakeLink(const char* path, const char* target) {
    if (StagingActive()) return StagedMakeLink(path, target) == 0 ? 0 : -1;
    return PlatMakeLink(path, target) == 0 ? 0 : -1;
}

// The name under which `path` is made in an open transaction.
static const char* Staged(const char* path, char* buffer) { return StagedPath(path, buffer) ? buffer : path; }

void StampFileTime(FileRef ref, u32 dosDateTime) {
    // Flushed first so that no buffered write changes the time afterwards.
    FlushFile(ref);
    PlatStampFileTime(ToNative(ref), dosDateTime);
}

void ApplyAttributes(const char* path, u32 attributes, s32 unixMode) {
    char staged[MaxPath];
    PlatApplyAttributes(Staged(path, staged), attributes, unixMode);
}

int ApplyAttributesThrough(FileRef ref, u32 attributes, s32 unixMode) {
    return PlatApplyFileAttributes(ToNative(ref), attributes, unixMode);
}

// The writer removes a file that it could not finish by its name: the name
// it was made under.
int HandOverWrite(FileRef ref, const char* path, const u8* data, u32 count) {
    char staged[MaxPath];
    return PlatWriterWrite(ToNative(ref), Staged(path, staged), data, count);
}

int HandOverClose(FileRef ref, const char* path, u32 dosDateTime, u32 attributes, s32 unixMode) {
    char staged[MaxPath];
    return PlatWriterClose(ToNative(ref), Staged(path, staged), dosDateTime, attributes, unixMode);
}

const char* WriterFailure() {
    const char* path = PlatWriterFailure();
    return path ? FinalPathOf(path) : path;
}

void HoldDestination(int hold) { PlatHoldFolder(hold); }

void* AllocBlock(u32 size) { return PlatAlloc(size); }

void FreeBlock(void* block) {
    if (block) PlatFree(block);
}

// ------------------------------------------------------ the system's text

u8 UpperChar(u8 c) { return PlatUpperChar(c); }

char* UpperInPlace(char* text) {
    for (char* p = text; *p; p++) *p = (char)UpperChar((u8)*p);
    return text;
}

int CompareNoCase(const char* a, const char* b) {
    char left[512], right[512];
    CopyTextLimited(left, a, sizeof left);
    CopyTextLimited(right, b, sizeof right);
    // A text of 512 bytes or more is compared by its first 511.
    left[sizeof left - 1] = 0;
    right[sizeof right - 1] = 0;
    UpperInPlace(left);
    UpperInPlace(right);
    for (u32 i = 0;; i++) {
        u8 x = (u8)left[i], y = (u8)right[i];
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

u32 OemToAnsi(const char* src, u32 count, char* dst, u32 dstSize) {
    return PlatOemToAnsi(src, count, dst, dstSize);
}
