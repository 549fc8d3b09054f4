// Foundation of the module: fixed-width types, the CRC-32, the file access
// layer over the platform, and the text and path helpers.  Everything here is
// plain functions over plain data; nothing throws and nothing allocates
// behind the caller's back.
#pragma once

#include <stdarg.h>

#include "types.h"

// ---------------------------------------------------------------- CRC-32
// Reflected polynomial 0xEDB88320.  The table is shared with the cipher's key
// setup, which reads whole entries and their low bytes.
extern u32 CrcTable[256];
void BuildCrcTable();
// No initial value and no final complement: both belong to the caller.
u32 UpdateCrc(u32 reg, const void* data, u32 count);
// Nonzero: UpdateCrc uses the tables even where the processor has a faster
// way (the same register either way; for tests and comparisons).  Zero: the
// processor is asked again.
void CrcTablesOnly(int only);

// ------------------------------------------------------- file access layer
// A FileRef is the system's handle plus one; 0 means no file.
typedef u32 FileRef;

enum SeekOrigin { OriginBegin = 0, OriginCurrent = 1, OriginEnd = 2 };

FileRef OpenForReading(const char* path);
// "rb": open an existing file for reading; "w+b": create or truncate for
// writing (write access only); "wxb": create a new file for writing, failing
// when the name exists.
FileRef OpenWithMode(const char* path, const char* mode);
// Makes `ref` the one file read ahead in large pieces, until it is closed or
// another takes its place (the archive's reader names it).
void ReadAhead(FileRef ref);
// The next `count` bytes of the read-ahead file (at most 128 KiB) in place,
// without moving the position: `*got` of them, fewer at the end of the file.
// Null when `ref` is not the read-ahead file.
const u8* PeekAhead(FileRef ref, u32 count, u32* got);
s32 CloseFile(FileRef ref);  // 0, or -1 on failure
u32 ReadUnits(void* buffer, u32 size, u32 count, FileRef ref);
u32 WriteUnits(const void* buffer, u32 size, u32 count, FileRef ref);
u32 ReadBytes(FileRef ref, void* buffer, u32 count);
s32 SeekFile(FileRef ref, s32 offset, int origin);  // 0, or 1 on failure
s32 TellFile(FileRef ref);
s32 FileSize(FileRef ref);
s32 FlushFile(FileRef ref);  // 0, or -1 on failure
int IsCharDevice(FileRef ref);

int FileExists(const char* path);  // files and folders
int MakeFolder(const char* path);  // 0 ok, 1 failure
u32 LastSystemError();             // 183: already exists
enum { ErrorAlreadyExists = 183 };
s32 RemoveFile(const char* path);  // 0, or -1
void StampFileTime(FileRef ref, u32 dosDateTime);
// `attributes` are the normalised archive attributes.  `unixMode` is the
// permission part of the stored value for entries made on a Unix-like system
// (SourceSystem 3 and above), or -1 when the entry carries DOS-style bits.
void ApplyAttributes(const char* path, u32 attributes, s32 unixMode);
// The same through the open file, where the system allows it: 1 when done,
// 0 when ApplyAttributes must follow once the file is closed.
int ApplyAttributesThrough(FileRef ref, u32 attributes, s32 unixMode);
// An extraction holds its destination (the current folder) from its start
// (1) to its end (0), so that the layer can keep folders open between calls.
void HoldDestination(int hold);

void* AllocBlock(u32 size);   // null on failure
void FreeBlock(void* block);  // null is fine

// ------------------------------------------------------ text and paths
void FillBytes(void* dst, u8 value, u32 count);
void CopyBytes(void* dst, const void* src, u32 count);
const u8* FindByteInRange(const u8* data, u8 value, u32 count);
u32 TextLength(const char* text);
char* FindLastChar(const char* text, char c);
char* CopyText(char* dst, const char* src);  // returns the terminator
char* CopyTextLimited(char* dst, const char* src, u32 n);
// Copies at most `size` - 1 characters of `src` and always ends the copy: a
// text cut to fit its buffer (a size of 0 writes nothing).
void CopyTextCut(char* dst, const char* src, u32 size);
char* AppendText(char* dst, const char* src);
int ComparePrefix(const char* a, const char* b, u32 n);  // 0 or -1
// The system's formatter: %s, %d, %u, %c, %x and %% (with optional width,
// '-' and '0').  `FormatText` assumes room for the result, as its callers
// guarantee; the limited forms cut the output at `size` - 1 characters.
u32 FormatText(char* dst, const char* format, ...);
u32 FormatTextLimited(char* dst, u32 size, const char* format, ...);
u32 FormatTextV(char* dst, u32 size, const char* format, va_list args);

int IsPathSeparator(char c);
int IsDriveColon(char c);
int IsDigit(char c);
char* NamePart(char* path);
const char* NamePart(const char* path);
void SetExtension(char* path, const char* ext);
u8 UpperChar(u8 c);
char* UpperInPlace(char* text);
int CompareNoCase(const char* a, const char* b);  // -1, 0 or 1

// Converts `count` bytes of OEM text into the ANSI (POSIX: UTF-8) form at
// `dst`, which holds `dstSize` bytes; the result is NUL-terminated, cut to
// fit, and its length is returned.  `dst` must not overlap `src`.
u32 OemToAnsi(const char* src, u32 count, char* dst, u32 dstSize);
// Converts `count` bytes of UTF-8 (names and the comment beyond the OEM
// page) into the system's text at `dst` (`dstSize` bytes, NUL-terminated);
// the length, or 0 when it does not fit.
u32 Utf8ToText(const char* src, u32 count, char* dst, u32 dstSize);
// Reads one UTF-8 character from `text`, of which `left` bytes may be read:
// its length, with its code point in *codePoint, or 0 when the bytes are not
// one whole character in its shortest form (surrogates and values past
// U+10FFFF are not characters).
u32 DecodeUtf8(const char* text, u32 left, u32* codePoint);
