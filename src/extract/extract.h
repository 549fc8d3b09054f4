// Extraction: the context shared by one reading of the archive, the data
// streams between archive, decoder and output, output files with the
// overwrite policy, and the driver over the archive's entries.
#pragma once

#include "../base/base.h"
#include "../unpack/unpack.h"  // WindowSize

enum { PasswordSize = 128, CopyBufferSize = 0x8000 };

// ------------------------------------------------------ context slots
struct ContextSlots {
    char Password[PasswordSize];
    FileRef ArchiveRef;
    FileRef OutputFile;
    char CurrentOutput[MaxPath];
    u8* Window;
    u8* ScratchBuffer;
    int ReplaceAllAnswered;
};
extern ContextSlots Slots;

enum OutputModes { ToFile = 0, TestOnly = 1, ToMemory = 2 };

struct StreamStateRecord {
    u32 PackedLeft;
    s32 Remaining;
    u32 UnpackedCrc;
    u32 PackedCrc;
    FileRef InputRef;
    FileRef OutputRef;
    u32 OutputMode;
    int NoCrc;
    u32 CipherVersion;
    int DataContinues;
    const u8* LastPiece;
    u32 LastPieceLength;
    // Set while the driver passes over the rest of an entry whose data it did
    // not read: the packed-data check of that part has nothing to check.
    int PackedUnread;
};
extern StreamStateRecord StreamState;

enum CloseOptions { ReleaseMemory = 1, CloseFiles = 2 };

void ResetContext();
void CloseContext(int options);
void ReleaseBuffers();
// Frees the decoder's window and clears the slot; the decoder then clears the
// next window it is given whole, even one at the same address.
void ReleaseWindow();

// ------------------------------------------------------ data streams
u32 ReadPackedData(u8* buffer, u32 count);
u32 WriteUnpackedData(const u8* data, u32 count);
u32 WriteOrStop(FileRef ref, const u8* data, u32 count);
void CopyStored();
// Decodes the data of the stream prepared in StreamState with the version 2.0
// method into `window`, continuing the previous stream when `solid` is set.
// The caller has checked that the entry needs that method.
void DecodeStream(u8* window, int solid);

// ------------------------------------------------------ output files
enum OutcomeCode { OutcomeNotCreated = 0, OutcomeSkipped = 1, OutcomeCancelled = 2 };

FileRef CreateOutput(char* path, int* outcome, u32 newSize, u32 newTime);
void CreateParentFolders(char* path);
int MakeFolderWithAttributes(const char* path, u32 attributes, s32 unixMode);
void StripLeadingParts(char* dst, const char* name);
// 1 when `path` (already stripped) still leads out of the destination: an
// absolute path or a ".." component anywhere.
int LeadsOutside(const char* path);

// ------------------------------------------------------ the driver
void ExtractArchive(const char* path);
