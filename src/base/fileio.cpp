// The file access layer: FileRef is the platform's handle plus one, so that
// 0 always means no file.  Every operation reports by its return value and
// logs nothing.
#include "base.h"

#include "../platform/platform.h"

static inline FileRef ToRef(NativeFile file)
{
    return file == PlatInvalidFile ? 0 : (FileRef)file + 1;
}

static inline NativeFile ToNative(FileRef ref) { return (NativeFile)(ref - 1); }

FileRef OpenForReading(const char* path) { return ToRef(PlatOpenFile(path, 0, 0, 1)); }

FileRef OpenWithMode(const char* path, const char* mode)
{
    // 'w' creates or truncates, anything else opens an existing file; the
    // access is read-only for "r" without '+', write-only otherwise.
    int create = mode[0] == 'w';
    int readOnly = mode[0] == 'r' && mode[1] != '+';
    return ToRef(PlatOpenFile(path, readOnly ? 0 : 1, create, readOnly));
}

s32 CloseFile(FileRef ref) { return PlatCloseFile(ToNative(ref)) == 0 ? 0 : -1; }

u32 ReadUnits(void* buffer, u32 size, u32 count, FileRef ref)
{
    if (size == 0) return 0;
    s32 done = PlatReadFile(ToNative(ref), buffer, size * count);
    return done < 0 ? 0 : (u32)done / size;
}

u32 WriteUnits(const void* buffer, u32 size, u32 count, FileRef ref)
{
    if (size == 0) return 0;
    s32 done = PlatWriteFile(ToNative(ref), buffer, size * count);
    return done < 0 ? 0 : (u32)done / size;
}

u32 ReadBytes(FileRef ref, void* buffer, u32 count) { return ReadUnits(buffer, 1, count, ref); }

s32 SeekFile(FileRef ref, s32 offset, int origin)
{
    return PlatSeekFile(ToNative(ref), offset, origin) == 0xFFFFFFFFu ? 1 : 0;
}

s32 TellFile(FileRef ref) { return (s32)PlatSeekFile(ToNative(ref), 0, OriginCurrent); }

s32 FileSize(FileRef ref)
{
    s32 here = TellFile(ref);
    SeekFile(ref, 0, OriginEnd);
    s32 size = TellFile(ref);
    SeekFile(ref, here, OriginBegin);
    return size;
}

s32 FlushFile(FileRef ref) { return PlatFlushFile(ToNative(ref)) == 0 ? 0 : -1; }

int IsCharDevice(FileRef ref) { return PlatIsCharDevice(ToNative(ref)) ? 1 : 0; }

int FileExists(const char* path) { return PlatGetAttributes(path) != 0xFFFFFFFFu; }

int MakeFolder(const char* path) { return PlatMakeFolder(path) ? 1 : 0; }

u32 LastSystemError() { return PlatLastError(); }

s32 RemoveFile(const char* path) { return PlatRemoveFile(path) == 0 ? 0 : -1; }

void StampFileTime(FileRef ref, u32 dosDateTime)
{
    // Flushed first so that no buffered write changes the time afterwards.
    FlushFile(ref);
    PlatStampFileTime(ToNative(ref), dosDateTime);
}

void ApplyAttributes(const char* path, u32 attributes, s32 unixMode)
{
    PlatApplyAttributes(path, attributes, unixMode);
}

void* AllocBlock(u32 size) { return PlatAlloc(size); }

void FreeBlock(void* block)
{
    if (block) PlatFree(block);
}
