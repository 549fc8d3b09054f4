// The stream half of the volume switch: in the middle of an entry's data,
// the volume just read is closed (its packed data checked), the next one
// opened (asking for the disk where there are drives), located, and its
// first file header, the continuing part, read into the stream.
#include "archive/archive.h"
#include "host/host.h"
#include "platform/platform.h"
#include "extract/extract.h"

namespace {

// The bit of `path` in UsedVolumes, or -1 for a name outside the numbered
// sequence.
s32 VolumeBit(const char* path) {
    const char* dot = FindLastChar(path, '.');
    if (!dot || dot[1] == 0 || !IsDigit(dot[2]) || !IsDigit(dot[3]) || dot[4] != 0) return -1;
    return (s32)UpperChar((u8)dot[1]) * 100 + (dot[2] - '0') * 10 + (dot[3] - '0');
}

// Records `path` as used in the run's UsedVolumes (the character after the
// dot, case folded, and the two digits): 1 when it was used before.  A set
// whose names would come round again ends with an error rather than going
// on for ever.
int MarkVolumeUsed(u8* used, const char* path) {
    s32 bit = VolumeBit(path);
    if (bit < 0) return 0;
    u8 mask = (u8)(1u << (bit & 7));
    int seen = (used[bit >> 3] & mask) != 0;
    used[bit >> 3] |= mask;
    return seen;
}

}  // namespace

int SwitchToNextVolume(Extraction* x) {
    ArchiveStateRecord& archive = x->Archive;
    StreamStateRecord& stream = x->Stream;
    FileRef& ref = x->Slots.ArchiveRef;
    FileHeader& file = archive.File;

    // A volume with the end mark has it right after the part that goes on
    // in the next volume: anything else there is damage or a cut.
    if (archive.EndMarked) {
        u8 head[7];
        if (SeekFile(ref, archive.NextBlock, OriginBegin) != 0 || ReadBytes(ref, head, sizeof head) != sizeof head ||
            head[2] != BlockEnd) {
            LogError("%s", archive.ArchivePath);
            LogError("%s", LoadText(TextUnexpectedEnd));
        }
    }
    CloseOrStop(ref);
    ref = 0;

    // The packed data of the part just left.  A part that the driver passed
    // over was never read, so its register holds nothing to compare.
    if (!stream.PackedUnread && file.NeededVersion >= 20 && file.ContentCrc != 0xFFFFFFFFu &&
        file.ContentCrc != ~stream.PackedCrc) {
        stream.PackedCheckFailed = 1;
        LogError("%s", archive.ArchivePath);
        LogError(LoadText(TextPackedCrcFailed), archive.FileName);
    }

    char left[MaxPath];
    CopyText(left, archive.ArchivePath);
    MarkVolumeUsed(x->UsedVolumes, left);
    NextVolumeName(archive.ArchivePath);
    if (archive.ArchivePath[0] == 0 || MarkVolumeUsed(x->UsedVolumes, archive.ArchivePath)) {
        // No next name, or one this run has read already: the set goes no
        // further.
        LogError("%s", left);
        LogError(LoadText(TextBadArchive));
        return 0;
    }

    for (;;) {
        PlatClearLastError();
        ref = OpenWithMode(archive.ArchivePath, "rb");
        if (ref) break;
        if (archive.DriveIndex == -1 || !IsRemovableDrive(archive.DriveIndex)) {
            LogSystemError(TextVolumeAbsent, archive.ArchivePath);
            return 0;
        }
        // Cancel ends the run as cancelled.
        if (!AskForVolume(archive.ArchivePath)) FatalStop(FatalQuiet);
    }

    if (LocateArchive(&archive, ref) == 0) {
        LogError(LoadText(TextBadArchive));
        return 0;
    }
    LogLine(LoadText(TextExtractingFrom), NamePart(archive.ArchivePath));

    SeekFile(ref, (s32)archive.Main.HeadLength - 13, OriginCurrent);
    archive.NextBlock = TellFile(ref);  // no position of the last volume counts here
    // The first file header of this volume continues the current file; its
    // name and flags are taken on trust, as the format intends.  A volume
    // without one (cut, or its chain damaged) cannot continue anything.
    if (ReadNextFileHeader(&archive, ref, 0) <= 0) {
        LogError(LoadText(TextBadArchive));
        return 0;
    }
    NormaliseAttributes(&archive);

    stream.DataContinues = (file.BlockFlags & FileToNext) != 0;
    // Positions are 32-bit and wrap, as the format's arithmetic does.
    SeekFile(ref, (s32)((u32)archive.NextBlock - file.PackedLength), OriginBegin);
    stream.PackedLeft = file.PackedLength;
    stream.InputRef = ref;
    stream.PackedCrc = 0xFFFFFFFFu;
    return 1;
}
