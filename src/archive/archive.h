// Archive access: the block records, locating the archive in a file, walking
// its headers, and the volume sequence.
#pragma once

#include "../base/base.h"
#include "../platform/system.h"

// "Vek!" 0x1A 0x07 0x00.  The module never keeps these seven bytes together
// in its image followed by a main header type (the archive search would stop
// inside the module): ArchiveMarkerByte builds them at run time.
enum { MarkerSize = 7 };
u8 ArchiveMarkerByte(int index);

enum BlockTypes : u8 {
    BlockMain = 0x73,
    BlockFile = 0x74,
    BlockComment = 0x75,
    BlockSub = 0x77,
    // The last block of every archive (and volume) that vek writes, announced
    // by MainEndMark: a reader that knows it finds a cut at any byte, block
    // boundaries included; one that does not passes over it as a block of a
    // type it does not know, at the very end.
    BlockEnd = 0x7B,
};

enum MainFlags : u16 {
    MainVolume = 0x0001,
    MainComment = 0x0002,
    MainSolid = 0x0008,
    // The comment data is the OEM text, a NUL, and the same text in UTF-8:
    // readers that know only the OEM page stop at the NUL.
    MainUtf8Comment = 0x0100,
    // The archive ends with a block of type BlockEnd: a file that ends
    // before it was cut.
    MainEndMark = 0x0200,
};

enum FileFlags : u16 {
    FileFromPrevious = 0x0001,
    FileToNext = 0x0002,
    FileEncrypted = 0x0004,
    FileSolid = 0x0010,
    WindowBits = 0x00E0,
    // The name field is the OEM name ('_' for each character the page
    // lacks), a NUL, and the name in UTF-8; NameLength counts all three.
    FileUtf8Name = 0x0800,
    LongBlock = 0x8000,
};

#pragma pack(push, 1)
struct BlockHeader {
    u16 HeadCheck;
    u8 BlockType;
    u16 BlockFlags;
    u16 HeadLength;
    u32 DataLength;
};
struct MainHeader {
    u16 HeadCheck;
    u8 BlockType;
    u16 BlockFlags;
    u16 HeadLength;
    u16 Reserved1;
    u32 Reserved2;
};
struct FileHeader {
    u16 HeadCheck;
    u8 BlockType;
    u16 BlockFlags;
    u16 HeadLength;
    u32 PackedLength;
    u32 OriginalLength;
    u8 SourceSystem;
    u32 ContentCrc;
    u32 Modified;
    u8 NeededVersion;
    u8 Method;
    u16 NameLength;
    u32 Attributes;
};
struct CommentHeader {
    u16 HeadCheck;
    u8 BlockType;
    u16 BlockFlags;
    u16 HeadLength;
    u16 OriginalLength;
    u8 NeededVersion;
    u8 Method;
    u16 CommentCheck;
};
#pragma pack(pop)

static_assert(sizeof(BlockHeader) == 11, "block head layout");
static_assert(sizeof(MainHeader) == 13, "main header layout");
static_assert(sizeof(FileHeader) == 32, "file header layout");
static_assert(sizeof(CommentHeader) == 13, "comment header layout");
// Read straight from the file in both Windows builds (32- and 64-bit) and
// the POSIX one: packed, each field where the format has it.
static_assert(offsetof(BlockHeader, DataLength) == 7 && offsetof(FileHeader, PackedLength) == 7 &&
                  offsetof(FileHeader, SourceSystem) == 15 && offsetof(FileHeader, ContentCrc) == 16 &&
                  offsetof(FileHeader, NeededVersion) == 24 && offsetof(FileHeader, Attributes) == 28 &&
                  offsetof(CommentHeader, CommentCheck) == 11,
              "header field offsets");

enum ArchiveKind { KindNone = 0, KindAtStart = 1, KindVolume = 2, KindAfterLeading = 3 };

struct ArchiveStateRecord {
    char ArchivePath[MaxPath];
    s32 DriveIndex;
    u8 Marker[MarkerSize];
    MainHeader Main;
    FileHeader File;
    char FileName[MaxPath];
    BlockHeader LastHead;
    CommentHeader Comment;
    int IsSolid;
    int HasComment;
    int Kind;
    int MainBroken;
    s32 BlockStart;
    s32 NextBlock;
    u32 HeaderCrc;
    // The attribute value of the current file header as stored, before
    // normalisation: the POSIX layer takes Unix permission bits from it.
    u32 StoredAttributes;
    // Set when the last walk ended at a damaged block chain (a head shorter
    // than 7 bytes, a block that does not move forward, or one that runs past
    // the end of the file) rather than at the clean end of the file: a
    // damaged or cut archive must not read as a complete one.
    int ChainBroken;
    // Of those, the chain that ended because the file did: cut short, not
    // damaged within.
    int ChainCut;
    // The main header announces the end mark (MainEndMark).
    int EndMarked;
    // The current file header failed its check (it is used all the same).
    int FileBroken;
    // The current entry's stored name was longer than FileName holds: what
    // FileName has is only its start.
    int NameCut;
    // Where the archive data of the open file ends: the file's size, or,
    // in a signed Windows program, the start of its certificate table.
    s32 DataEnd;
    // Where the current name's UTF-8 form starts in FileName (after the OEM
    // name and its NUL); 0 when it has none or it has been used.
    u32 Utf8NameAt;
    // The current entry announces a UTF-8 form that is no sound name: it is
    // never written, under either name.
    int NameBroken;
    // Where the last LocateArchive found the marker: 0 at the start of the
    // file, else the position the search found.
    s32 ArchiveStart;
};

// The archive reader works on the caller's record (`archive`).
// Locating and walking, in the file `ref` that the caller has just opened,
// which becomes the file read ahead (ReadAhead) until it is closed.
int LocateArchive(ArchiveStateRecord* archive, FileRef ref);
// The same in a file whose archive a search found at `start` (ArchiveStart)
// before in this run: the marker is looked for there, and searched for only
// when it is not there.
int LocateArchiveAt(ArchiveStateRecord* archive, FileRef ref, s32 start);
u32 ReadFixedHeader(ArchiveStateRecord* archive, FileRef ref, u8 type);
s32 ReadNextFileHeader(ArchiveStateRecord* archive, FileRef ref, int stopAtSubBlock);
void NormaliseFileHeader(ArchiveStateRecord* archive);
void NormaliseAttributes(ArchiveStateRecord* archive);
int IsDirectoryEntry(const ArchiveStateRecord* archive);
int IsLabelEntry(const ArchiveStateRecord* archive);
int OpenArchiveOrStop(ArchiveStateRecord* archive, FileRef ref);
// Permission bits to apply for the current entry, or -1 (DOS-style bits).
s32 EntryUnixMode(const ArchiveStateRecord* archive);

// The volume sequence.
void PrepareArchiveName(ArchiveStateRecord* archive);
s32 DriveOfPath(const char* path);
s32 CurrentDrive();
int IsRemovableDrive(s32 index);
// The name of the volume after `path`, in place, in a buffer of `size` bytes
// (the archiver's volume writer names its volumes with it too).  0, with an
// empty name, when the next name does not fit or the sequence has run out
// (the letter after the dot ran past the last character code).
int StepVolumeName(char* path, u32 size);
// The same for a `path` of MaxPath bytes.
void NextVolumeName(char* path);
