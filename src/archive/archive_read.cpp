// Finding the archive in an open file, checking its main header, and walking
// its blocks one file header at a time.  The records are filled straight
// from the file's bytes (the format is little-endian, as is the machine).
#include "archive.h"

#include "../host/host.h"

enum { SearchReadSize = 0x1FFF0 };

// The marker is kept scrambled and unscrambled through a value the compiler
// cannot know, so that the module's image never holds the marker itself
// (the search would stop inside the module).
static const u8 ScrambledMarker[MarkerSize] = {'V' ^ 0xA5,  'e' ^ 0xA5,  'k' ^ 0xA5, '!' ^ 0xA5,
                                               0x1A ^ 0xA5, 0x07 ^ 0xA5, 0x00 ^ 0xA5};
static volatile u8 MarkerKey = 0xA5;

u8 ArchiveMarkerByte(int index) { return (u8)(ScrambledMarker[index] ^ MarkerKey); }

u32 ReadFixedHeader(ArchiveStateRecord* archive, FileRef ref, u8 type) {
    u8* record;
    u32 size;
    switch (type) {
    case BlockMain:
        record = (u8*)&archive->Main;
        size = sizeof archive->Main;
        break;
    case BlockFile:
        record = (u8*)&archive->File;
        size = sizeof archive->File;
        break;
    case BlockComment:
        record = (u8*)&archive->Comment;
        size = sizeof archive->Comment;
        break;
    default: return 0;
    }
    u32 got = ReadBytes(ref, record, size);
    archive->HeaderCrc = UpdateCrc(0xFFFFFFFFu, record + 2, size - 2);
    return got;
}

static int HeaderCheckFails(const ArchiveStateRecord* archive, u16 stored) {
    return (u16)(~archive->HeaderCrc & 0xFFFF) != stored;
}

// Searches the first 128 KiB after the marker-sized read for a marker with a
// main header type right behind it; the lowest offset wins.  Returns 1 and
// leaves the position after the main header's fixed part when one is found.
// The bytes are looked at in place, in the archive's read-ahead buffer, so
// the reading that follows starts from memory.
static int SearchForArchive(ArchiveStateRecord* archive, FileRef ref) {
    u8 marker[MarkerSize];
    for (int i = 0; i < MarkerSize; i++) marker[i] = ArchiveMarkerByte(i);

    s32 base = TellFile(ref);
    u32 got;
    const u8* buffer = PeekAhead(ref, SearchReadSize, &got);
    if (!buffer) return 0;

    u32 p = 0;
    while (p < got) {
        const u8* hit = FindByteInRange(buffer + p, marker[0], got - p);
        if (!hit) break;
        p = (u32)(hit - buffer);
        // Every byte tested must lie within the bytes read.
        int match = p + 9 < got && buffer[p + 9] == BlockMain;
        for (int i = 1; match && i < MarkerSize; i++) match = buffer[p + i] == marker[i];
        if (match) {
            archive->ArchiveStart = (s32)((u32)base + p);
            SeekFile(ref, archive->ArchiveStart, OriginBegin);
            ReadBytes(ref, archive->Marker, MarkerSize);
            ReadFixedHeader(archive, ref, BlockMain);
            return 1;
        }
        p++;
    }
    return 0;
}

static u32 Le32(const u8* p) { return p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

// A signature is appended to a Windows program after everything else, here
// after the archive: the program's security directory gives the file offset
// where its certificate table starts, and the archive data ends there.  A
// file that is not such a program, or whose directory is not sound, ends at
// its size.  The position is left where it was.
static s32 FindDataEnd(FileRef ref, s32 archiveStart) {
    s32 size = FileSize(ref);
    s32 here = TellFile(ref);
    u8 head[64];
    u8 pe[24 + 112 + 5 * 8];  // signature, file header, optional header up to the security entry
    s32 end = size;
    if (SeekFile(ref, 0, OriginBegin) == 0 && ReadBytes(ref, head, sizeof head) == sizeof head && head[0] == 'M' &&
        head[1] == 'Z') {
        u32 at = Le32(head + 0x3C);
        if (at < (u32)archiveStart && SeekFile(ref, (s32)at, OriginBegin) == 0) {
            u32 got = ReadBytes(ref, pe, sizeof pe);
            u32 magic = got >= 26 ? (u32)(pe[24] | pe[25] << 8) : 0;
            // The optional header's directory count and the security entry
            // (the fifth) of the 32-bit and the 64-bit layouts.
            u32 countAt = magic == 0x10B ? 24 + 92 : magic == 0x20B ? 24 + 108 : 0;
            if (countAt && Le32(pe) == 0x4550 && got >= countAt + 4 + 40 && Le32(pe + countAt) > 4) {
                u32 table = Le32(pe + countAt + 4 + 32);
                u32 length = Le32(pe + countAt + 4 + 36);
                if (length != 0 && table > (u32)archiveStart && table <= (u32)size) end = (s32)table;
            }
        }
    }
    SeekFile(ref, here, OriginBegin);
    return end;
}

// The marker and the main header at `start`, where a search of this file
// found them before; 1 when they are there still.
static int ReadFoundArchive(ArchiveStateRecord* archive, FileRef ref, s32 start) {
    if (SeekFile(ref, start, OriginBegin) != 0) return 0;
    if (ReadBytes(ref, archive->Marker, MarkerSize) < MarkerSize) return 0;
    for (int i = 0; i < MarkerSize; i++)
        if (archive->Marker[i] != ArchiveMarkerByte(i)) return 0;
    return ReadFixedHeader(archive, ref, BlockMain) == sizeof(MainHeader) &&
           archive->Main.BlockType == BlockMain;
}

int LocateArchiveAt(ArchiveStateRecord* archive, FileRef ref, s32 start) {
    ReadAhead(ref);
    archive->IsSolid = 0;
    archive->HasComment = 0;
    archive->Kind = KindNone;
    archive->MainBroken = 0;

    int volume;
    if (start > 0 && ReadFoundArchive(archive, ref, start)) {
        archive->ArchiveStart = start;
        volume = archive->Main.BlockFlags & MainVolume;
        archive->Kind = volume ? KindVolume : KindAfterLeading;
    } else {
        if (TellFile(ref) != 0) SeekFile(ref, 0, OriginBegin);
        archive->ArchiveStart = 0;
        if (ReadBytes(ref, archive->Marker, MarkerSize) < MarkerSize) return KindNone;
        int atStart = 1;
        for (int i = 0; i < MarkerSize; i++)
            if (archive->Marker[i] != ArchiveMarkerByte(i)) atStart = 0;

        if (atStart) {
            if (ReadFixedHeader(archive, ref, BlockMain) != sizeof(MainHeader)) return KindNone;
            volume = archive->Main.BlockFlags & MainVolume;
            archive->Kind = volume ? KindVolume : KindAtStart;
        } else {
            if (!SearchForArchive(archive, ref)) return KindNone;
            volume = archive->Main.BlockFlags & MainVolume;
            archive->Kind = volume ? KindVolume : KindAfterLeading;
        }
    }
    archive->DataEnd = archive->ArchiveStart == 0 ? FileSize(ref) : FindDataEnd(ref, archive->ArchiveStart);

    // A broken main header is reported and the archive used all the same.
    if (HeaderCheckFails(archive, archive->Main.HeadCheck)) {
        LogError("%s", LoadText(TextArchiveHeaderBroken));
        if (!UiState.Muted) UiState.HeaderErrors++;
        archive->MainBroken = 1;
    }
    archive->IsSolid = (archive->Main.BlockFlags & MainSolid) != 0;
    archive->EndMarked = (archive->Main.BlockFlags & MainEndMark) != 0;
    archive->HasComment = (archive->Main.BlockFlags & MainComment) != 0;
    return archive->Kind;
}

int LocateArchive(ArchiveStateRecord* archive, FileRef ref) { return LocateArchiveAt(archive, ref, 0); }

// A block of another type whose check verifies only when its type byte is
// read as a file header's is a file header with a damaged type byte: passing
// over it would lose the entry without a word.  The name is read to complete
// the check; on a match the position is left just after the fixed part and
// HeaderCrc holds the register of the fixed part read as a file header.
static int IsDamagedFileHeader(ArchiveStateRecord* archive, FileRef ref, u32 got) {
    ArchiveStateRecord& state = *archive;
    const FileHeader& file = state.File;
    if (got != sizeof(FileHeader) || 32u + file.NameLength > file.HeadLength) return 0;
    // Main and comment headers carry a check of their own: one that verifies
    // as itself is what it says.
    const u8* bytes = (const u8*)&file;
    if ((file.BlockType == BlockMain || file.BlockType == BlockComment) &&
        (u16)(~UpdateCrc(0xFFFFFFFFu, bytes + 2, sizeof(MainHeader) - 2) & 0xFFFF) == file.HeadCheck)
        return 0;
    u32 count = file.NameLength < MaxPath - 1 ? file.NameLength : MaxPath - 1;
    static const u8 fileType = BlockFile;
    u32 fixed = UpdateCrc(UpdateCrc(0xFFFFFFFFu, &fileType, 1), bytes + 3, sizeof(FileHeader) - 3);
    char name[MaxPath];
    if (ReadBytes(ref, name, count) != count) return 0;
    if ((u16)(~UpdateCrc(fixed, name, count) & 0xFFFF) != file.HeadCheck) return 0;
    SeekFile(ref, state.BlockStart + (s32)sizeof(FileHeader), OriginBegin);
    state.HeaderCrc = fixed;
    return 1;
}

// Bytes after the last block that are not a block (data appended to a
// self-extractor, the padding before a signature) end the walk as the end
// of the file would.  They are: the zeros that align a signature's
// certificate table, too few for a block head, or a head of a type no archive
// block has (neither a file header, nor one damaged in its type byte) that
// could not be a block here: shorter than a head, not moving forward or
// ending past the data.  A file header, a comment or a sub-block is never
// taken for trailing data: one cut short is damage, as before, and so is a
// remnant too short for a head anywhere else.
static int IsTrailingData(ArchiveStateRecord* archive, FileRef ref, u32 n) {
    ArchiveStateRecord& state = *archive;
    const FileHeader& head = state.File;
    const u8* bytes = (const u8*)&head;
    if (n < 7) {
        if (state.DataEnd >= FileSize(ref)) return 0;
        for (u32 i = 0; i < n; i++)
            if (bytes[i] != 0) return 0;
        return 1;
    }
    if (head.BlockType == BlockFile || head.BlockType == BlockComment || head.BlockType == BlockSub) return 0;
    u32 next = (u32)state.BlockStart + head.HeadLength;
    if (head.BlockFlags & LongBlock) next += head.PackedLength;
    int fits = head.HeadLength >= 7 && (s32)next > state.BlockStart && (s32)next <= state.DataEnd;
    if (fits) return 0;
    int damagedFile = IsDamagedFileHeader(archive, ref, n);
    SeekFile(ref, state.BlockStart + (s32)sizeof(FileHeader), OriginBegin);
    return !damagedFile;
}

// A name's UTF-8 form is sound when every character is whole and in its
// shortest form, none is a control character (C0, DEL, C1), and the OEM
// name holds one byte per character with the same ASCII characters in the
// same places.  So separators, dots and drive colons are where the OEM name
// has them: the UTF-8 form names the same path, never another one.
static int SoundUtf8Name(const char* utf8, u32 count, const char* oem) {
    if (count == 0) return 0;
    for (u32 at = 0; at < count; ++oem) {
        u32 c;
        u32 n = DecodeUtf8(utf8 + at, count - at, &c);
        u8 fallback = (u8)*oem;
        if (!n || c < 0x20 || (c >= 0x7F && c <= 0x9F) || !fallback) return 0;
        if (c < 0x80 ? fallback != c : fallback < 0x80 && fallback != '_') return 0;
        at += n;
    }
    return *oem == 0;
}

s32 ReadNextFileHeader(ArchiveStateRecord* archive, FileRef ref, int stopAtSubBlock) {
    ArchiveStateRecord& state = *archive;
    const FileHeader entry = state.File;
    u32 n;
    int typeDamaged = 0;
    state.ChainBroken = 0;
    state.ChainCut = 0;
    for (;;) {
        state.BlockStart = TellFile(ref);
        n = ReadFixedHeader(archive, ref, BlockFile);
        // Nothing at or past the end of the archive data counts.
        s32 left = state.DataEnd - state.BlockStart;
        if (left <= 0) n = 0;
        else if (n > (u32)left) n = (u32)left;
        if (state.EndMarked) {
            // Every byte up to the end mark is a block, and the end mark is
            // the end: a file that ends before it was cut.
            if (n == 0) {
                state.ChainBroken = state.ChainCut = 1;
                return 0;
            }
            if (n >= 7 && state.File.BlockType == BlockEnd) {
                n = 0;
                break;
            }
        } else if (n && IsTrailingData(archive, ref, n)) {
            n = 0;
            break;
        }
        // A remnant too short for a block head: the archive was cut.
        if (n && n < 7) {
            state.ChainBroken = state.ChainCut = 1;
            return 0;
        }
        if (n) {
            if (state.File.HeadLength < 7) {
                state.ChainBroken = 1;
                return 0;
            }
            u32 next = (u32)state.BlockStart + state.File.HeadLength;
            if (state.File.BlockFlags & LongBlock) next += state.File.PackedLength;
            state.NextBlock = (s32)next;
            // A chain that does not move forward ends the walk.
            if (state.NextBlock <= state.BlockStart) {
                state.ChainBroken = 1;
                return 0;
            }
        } else {
            // The last block ran past the end of the data: the archive is cut.
            if (state.DataEnd < state.NextBlock) {
                state.ChainBroken = state.ChainCut = 1;
                return 0;
            }
            break;
        }
        if (state.File.BlockType == BlockFile) break;
        if (IsDamagedFileHeader(archive, ref, n)) {
            state.File.BlockType = BlockFile;
            typeDamaged = 1;
            break;
        }
        if (state.File.BlockType == BlockSub && stopAtSubBlock) break;
        SeekFile(ref, state.NextBlock, OriginBegin);
    }

    CopyBytes(&state.LastHead, &state.File, sizeof state.LastHead);

    if (state.File.BlockType == BlockFile) {
        if (!n) return 0;
        u32 count = state.File.NameLength < MaxPath - 1 ? state.File.NameLength : MaxPath - 1;
        state.NameCut = count < state.File.NameLength;
        state.File.NameLength = (u16)count;
        ReadBytes(ref, state.FileName, count);
        state.FileName[count] = 0;
        state.HeaderCrc = UpdateCrc(state.HeaderCrc, state.FileName, count);
        // A name that runs past the end of its header is damage the 16-bit
        // check can miss (it then covers bytes of the data that follows).
        state.FileBroken = typeDamaged || HeaderCheckFails(archive, state.File.HeadCheck) ||
                           32 + count > state.File.HeadLength;
        // A name beyond the OEM page: its UTF-8 form follows the OEM name's NUL.
        u32 oem = TextLength(state.FileName);
        state.Utf8NameAt = 0;
        state.NameBroken = 0;
        if (state.File.BlockFlags & FileUtf8Name) {
            if (oem < count && SoundUtf8Name(state.FileName + oem + 1, count - oem - 1, state.FileName))
                state.Utf8NameAt = oem + 1;
            else
                state.NameBroken = 1;
        }
        // Named as it will be extracted: by its UTF-8 form where it has one.
        if (state.FileBroken) {
            LogError(LoadText(TextFileHeaderBroken), state.FileName + state.Utf8NameAt);
            if (!UiState.Muted) UiState.HeaderErrors++;
        }
        // The stored value, before normalisation, carries the Unix mode.
        state.StoredAttributes = state.File.Attributes;
        NormaliseFileHeader(archive);
        return (s32)(n + count);
    }

    // A sub-block, or the end of the data after passing other blocks: the
    // file header returned last stays current.
    state.File = entry;
    SeekFile(ref, state.BlockStart, OriginBegin);
    return (s32)n;
}

void NormaliseFileHeader(ArchiveStateRecord* archive) {
    FileHeader& file = archive->File;
    if (file.NeededVersion < 20 && (file.Attributes & 0x10)) file.BlockFlags |= WindowBits;
    if (file.SourceSystem > 4) file.Attributes = IsDirectoryEntry(archive) ? 0x10 : 0x20;
    for (char* p = archive->FileName; *p; p++)
        if (*p == '/') *p = '\\';
    if (archive->Utf8NameAt)
        for (char* p = archive->FileName + archive->Utf8NameAt; *p; p++)
            if (*p == '/') *p = '\\';
}

void NormaliseAttributes(ArchiveStateRecord* archive) {
    if (archive->File.SourceSystem >= 3) archive->File.Attributes = IsDirectoryEntry(archive) ? 0x10 : 0x20;
}

int IsDirectoryEntry(const ArchiveStateRecord* archive) {
    return (archive->File.BlockFlags & WindowBits) == WindowBits;
}

int IsLabelEntry(const ArchiveStateRecord* archive) {
    return archive->File.SourceSystem <= 2 && (archive->File.Attributes & 0x08) != 0;
}

int OpenArchiveOrStop(ArchiveStateRecord* archive, FileRef ref) {
    int kind = LocateArchive(archive, ref);
    if (kind == KindNone) {
        LogError("%s", LoadText(TextBadArchive));
        FatalStop(FatalQuiet);
    }
    if (archive->MainBroken) FatalStop(FatalQuiet);
    return kind;
}

s32 EntryUnixMode(const ArchiveStateRecord* archive) {
    if (archive->File.SourceSystem >= 3) return (s32)(archive->StoredAttributes & 0777);
    return -1;
}
