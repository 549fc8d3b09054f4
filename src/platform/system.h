// The module's layer over the platform interface (platform.h): the file
// access every part of the extraction uses, memory, and the system's text
// (case folding and the OEM code page, which differ by system).  Portable
// code, built into the core; below it only base/ and the platform.
#pragma once

#include "../base/base.h"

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
// The platform's output writer (PlatWriterWrite, PlatWriterClose) for an
// output open here, made at `path`.
int HandOverWrite(FileRef ref, const char* path, const u8* data, u32 count);
int HandOverClose(FileRef ref, const char* path, u32 dosDateTime, u32 attributes, s32 unixMode);
// The path of the file the writer failed on, by its final name; null when
// it has not failed.
const char* WriterFailure();
// An extraction holds its destination (the current folder) from its start
// (1) to its end (0), so that the layer can keep folders open between calls.
void HoldDestination(int hold);

// ------------------------------------------------------- the transaction
// An extraction into a destination as one transaction (staging.cpp): from
// BeginTransaction on, nothing that exists there changes; new files, links
// and folders are made under staged names beside their final places, and
// the calls above see them under their final names.  CommitTransaction puts
// everything in place and carries out the Delete lines; AbandonTransaction
// removes everything the run made.  `destination` is made when missing and
// becomes the current folder; with `fresh`, a folder the run has just made
// itself (nothing in it needs staging).  0 when it cannot be made or entered.
int BeginTransaction(char* destination, int fresh);
int TransactionOpen();
const char* TransactionDestination();
// A Delete line: `path` (a file, or a folder with what it holds) goes at
// the commit, unless the run put something there.
void StageDelete(const char* path, int folder);
enum CommitEvents { CommitNotPlaced, CommitNothingToDelete, CommitNotDeleted };
typedef void (*CommitReport)(void* context, int event, const char* path);
// The number of items that could not be put in place (each reported, with
// the system's reason as the last error); negative when files in use kept
// the whole from being put in place and it was abandoned instead.
int CommitTransaction(CommitReport report, void* context);
void AbandonTransaction();
// Whether `path`, which exists, is something this run made under another
// spelling of its name (Windows, which folds case: app.cfg and APP.CFG are
// one file): making it again would turn two entries into one.  1 with the
// reason as the last error; 0 on systems that keep such names apart.
int FoldsOntoEarlier(const char* path);
// Makes a symbolic link at `path` to `target` where the platform makes links.
int MakeLink(const char* path, const char* target);  // 0, or -1

void* AllocBlock(u32 size);   // null on failure
void FreeBlock(void* block);  // null is fine

// ------------------------------------------------------ the system's text
// Case folding as the system does it (POSIX: ASCII and the CP437 letter
// pairs); CompareNoCase compares texts of up to 511 bytes that way.
u8 UpperChar(u8 c);
char* UpperInPlace(char* text);
int CompareNoCase(const char* a, const char* b);  // -1, 0 or 1
// Converts `count` bytes of OEM text into the ANSI (POSIX: UTF-8) form at
// `dst`, which holds `dstSize` bytes; the result is NUL-terminated, cut to
// fit, and its length is returned.  `dst` must not overlap `src`.
u32 OemToAnsi(const char* src, u32 count, char* dst, u32 dstSize);
