// The archive comment: read once at start-up from the module's own file,
// checked, unpacked when it is compressed, and handed to the shell as a
// NUL-terminated copy (the script of the setup commands).
#include "archive/archive.h"
#include "host/host.h"
#include "extract/extract.h"
#include "unpack/unpack.h"

char* CapturedText;
s32 CapturedLength;
s32 CapturedUtf8At;

namespace {

u16 CheckOf(u32 crcRegister) { return (u16)(~crcRegister & 0xFFFF); }

void ReadStoredComment(const Extraction* x, FileRef archive, u16 count) {
    const CommentHeader& comment = x->Archive.Comment;
    if (count == 0) return;  // an empty comment: nothing to deliver
    // Nothing between this allocation and its release can stop the run.
    u8* bytes = (u8*)AllocBlock(count);
    if (!bytes) {
        LogError(LoadText(TextNoMemory));
        return;
    }
    u32 got = ReadBytes(archive, bytes, count);
    if (got == count && CheckOf(UpdateCrc(0xFFFFFFFFu, bytes, count)) == comment.CommentCheck)
        KeepComment(bytes, count);
    else
        LogError(LoadText(TextCommentBroken));
    FreeBlock(bytes);
}

void ReadPackedComment(Extraction* x, FileRef archive, u16 count) {
    const CommentHeader& comment = x->Archive.Comment;
    const StreamStateRecord& stream = x->Stream;
    if (comment.NeededVersion < 15 || comment.NeededVersion > 20 || comment.Method > '5') return;
    ReleaseWindow(x);
    x->Slots.Window = (u8*)AllocBlock(WindowSize);
    if (!x->Slots.Window) {
        LogError(LoadText(TextNoMemory));
        return;
    }
    x->Stream.DataContinues = 0;
    BeginStream(x, archive, count, (s32)comment.OriginalLength, 0, ToMemory, 0, 0, nullptr);

    // The comment is far smaller than the window, so the decoder hands it
    // over as one piece at its final flush.
    DecodeStream(x, x->Slots.Window, 0);

    if (CheckOf(stream.UnpackedCrc) == comment.CommentCheck && stream.LastPiece)
        KeepComment(stream.LastPiece, (s32)stream.LastPieceLength);
    else
        LogError(LoadText(TextCommentBroken));
    ReleaseWindow(x);
}

}  // namespace

// The module's own file, kept open from the comment read at start-up to the
// extraction, with where its archive was found: it is opened and searched
// once per run.
struct KeptArchive {
    FileRef Ref;
    s32 Start;
    char Path[MaxPath];
};
static KeptArchive Kept;

static int SameText(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}

void ReadStartupComment(const char* path, char** text, s32* length, int keepOpen) {
    Extraction run;
    Extraction* x = &run;
    ResetContext(x);
    TakeStartupArchive(nullptr, nullptr);  // one from an earlier reading is let go
    x->Slots.ArchiveRef = OpenOrStop(path);
    OpenArchiveOrStop(&x->Archive, x->Slots.ArchiveRef);
    CapturedText = nullptr;
    CapturedLength = 0;
    CapturedUtf8At = 0;
    ReadArchiveComment(x);
    if (keepOpen && TextLength(path) < MaxPath) {
        Kept.Ref = x->Slots.ArchiveRef;
        Kept.Start = x->Archive.ArchiveStart;
        CopyText(Kept.Path, path);
    } else {
        CloseOrStop(x->Slots.ArchiveRef);
    }
    x->Slots.ArchiveRef = 0;
    int utf8 = (x->Archive.Main.BlockFlags & MainUtf8Comment) != 0;
    // Nothing of the record is used past here (the window went with the
    // comment's decoding): the host forgets it.
    SetRunningExtraction(x->Outer);
    if (CapturedLength > 0 && utf8) {
        // The OEM text, a NUL, and the text in UTF-8: whole characters in
        // their shortest form and no NUL, or the comment counts as broken.
        u32 oem = TextLength(CapturedText);
        u32 at = oem + 1, c = 1;
        while (at < (u32)CapturedLength && c != 0) {
            u32 n = DecodeUtf8(CapturedText + at, (u32)CapturedLength - at, &c);
            if (!n) break;
            at += n;
        }
        if (oem + 1 < (u32)CapturedLength && at == (u32)CapturedLength && c != 0) {
            CapturedUtf8At = (s32)oem + 1;
        } else {
            LogError(LoadText(TextCommentBroken));
            FreeBlock(CapturedText);
            CapturedText = nullptr;
            CapturedLength = 0;
        }
    }
    if (CapturedLength > 0) {
        *text = CapturedText;
        *length = CapturedLength;
    }
}

FileRef TakeStartupArchive(const char* path, s32* start) {
    FileRef ref = Kept.Ref;
    Kept.Ref = 0;
    if (!ref) return 0;
    if (path && SameText(path, Kept.Path)) {
        *start = Kept.Start;
        return ref;
    }
    CloseFile(ref);
    return 0;
}

void KeepStartupArchive(FileRef ref, const char* path, s32 start) {
    // Taken before, so nothing else is kept now.
    Kept.Ref = ref;
    Kept.Start = start;
    CopyText(Kept.Path, path);
}

void ReadArchiveComment(Extraction* x) {
    if (!x->Archive.HasComment) return;
    FileRef archive = x->Slots.ArchiveRef;
    s32 start = TellFile(archive);

    const CommentHeader& comment = x->Archive.Comment;
    u32 got = ReadFixedHeader(&x->Archive, archive, BlockComment);
    if (got < 7 || comment.HeadLength < 7) return;
    if (comment.BlockType != BlockComment) {
        // A comment block whose check verifies with the comment type is one
        // whose type byte was damaged: the script is lost, and that is said.
        static const u8 commentType = BlockComment;
        const u8* bytes = (const u8*)&comment;
        u32 reg = UpdateCrc(UpdateCrc(0xFFFFFFFFu, &commentType, 1), bytes + 3, sizeof comment - 3);
        if (got == sizeof comment && CheckOf(reg) == comment.HeadCheck) {
            LogError(LoadText(TextCommentHeaderBroken));
            SeekFile(archive, start, OriginBegin);
        }
        return;
    }
    if (CheckOf(x->Archive.HeaderCrc) != comment.HeadCheck) {
        LogError(LoadText(TextCommentHeaderBroken));
        SeekFile(archive, start, OriginBegin);
        return;
    }
    // Computed in 16 bits: a damaged HeadLength of 7..12 wraps to a large
    // count, which the data check then rejects.
    u16 count = (u16)(comment.HeadLength - 13);
    if (comment.Method == '0')
        ReadStoredComment(x, archive, count);
    else
        ReadPackedComment(x, archive, count);
    SeekFile(archive, start, OriginBegin);
}

void KeepComment(const u8* data, s32 count) {
    if (count <= 0) return;
    char* copy = (char*)AllocBlock((u32)count + 1);
    if (!copy) return;
    CopyBytes(copy, data, (u32)count);
    copy[count] = 0;
    CapturedLength = count;
    CapturedText = copy;
}

char* CommentAsText(const char* text, s32 length, s32 utf8At, u32* converted) {
    u32 size = (u32)length * 3 + 1;
    char* out = (char*)AllocBlock(size);
    if (!out) return nullptr;
    u32 n = 0;
    if (utf8At > 0) n = Utf8ToText(text + utf8At, (u32)(length - utf8At), out, size);
    if (n == 0) n = OemToAnsi(text, (u32)(utf8At > 0 ? utf8At - 1 : length), out, size);
    *converted = n;
    return out;
}
