// The stream half of the volume switch: in the middle of an entry's data,
// the volume just read is closed (its packed data checked), the next one
// opened (asking for the disk where there are drives), located, and its
// first file header, the continuing part, read into the stream.
#include "archive/archive.h"
#include "base/report.h"
#include "platform/platform.h"
#include "extract/extract.h"

namespace {

// The volume names this run has used, by the part of the name that the
// sequence changes: the character after the dot (case folded) and the two
// digits.  A set whose names would come round again ends with an error
// rather than going on for ever.
u8 UsedVolumes[256 * 100 / 8];

// The bit of `path` in UsedVolumes, or -1 for a name outside the numbered
// sequence.
s32 VolumeBit(const char* path) {
    const char* dot = FindLastChar(path, '.');
    if (!dot || dot[1] == 0 || !IsDigit(dot[2]) || !IsDigit(dot[3]) || dot[4] != 0) return -1;
    return (s32)UpperChar((u8)dot[1]) * 100 + (dot[2] - '0') * 10 + (dot[3] - '0');
}

// Records `path` as used; 1 when it was used before.
int MarkVolumeUsed(const char* path) {
    s32 bit = VolumeBit(path);
    if (bit < 0) return 0;
    u8 mask = (u8)(1u << (bit & 7));
    int seen = (UsedVolumes[bit >> 3] & mask) != 0;
    UsedVolumes[bit >> 3] |= mask;
    return seen;
}

}  // namespace

void ForgetVolumeNames() {
    for (u32 i = 0; i < sizeof UsedVolumes; ++i) UsedVolumes[i] = 0;
}

int SwitchToNextVolume() {
    ArchiveStateRecord& archive = ArchiveState;
    FileHeader& file = archive.File;

    CloseOrStop(Slots.ArchiveRef);
    Slots.ArchiveRef = 0;

    // The packed data of the part just left.  A part that the driver passed
    // over was never read, so its register holds nothing to compare.
    if (!StreamState.PackedUnread && file.NeededVersion >= 20 && file.ContentCrc != 0xFFFFFFFFu &&
        file.ContentCrc != ~StreamState.PackedCrc) {
        StreamState.PackedCheckFailed = 1;
        LogError("%s", archive.ArchivePath);
        LogError(LoadText(TextPackedCrcFailed), archive.FileName);
    }

    char left[MaxPath];
    CopyText(left, archive.ArchivePath);
    MarkVolumeUsed(left);
    NextVolumeName();
    if (archive.ArchivePath[0] == 0 || MarkVolumeUsed(archive.ArchivePath)) {
        // No next name, or one this run has read already: the set goes no
        // further.
        LogError("%s", left);
        LogError(LoadText(TextBadArchive));
        return 0;
    }

    for (;;) {
        PlatClearLastError();
        Slots.ArchiveRef = OpenWithMode(archive.ArchivePath, "rb");
        if (Slots.ArchiveRef) break;
        if (archive.DriveIndex == -1 || !IsRemovableDrive(archive.DriveIndex)) {
            LogSystemError(TextVolumeAbsent, archive.ArchivePath);
            return 0;
        }
        // Cancel ends the run as cancelled.
        if (!AskForVolume(archive.ArchivePath)) FatalStop(FatalQuiet);
    }

    if (LocateArchive(Slots.ArchiveRef) == 0) {
        LogError(LoadText(TextBadArchive));
        return 0;
    }
    LogLine(LoadText(TextExtractingFrom), NamePart(archive.ArchivePath));

    SeekFile(Slots.ArchiveRef, (s32)archive.Main.HeadLength - 13, OriginCurrent);
    archive.NextBlock = TellFile(Slots.ArchiveRef);  // no position of the last volume counts here
    // The first file header of this volume continues the current file; its
    // name and flags are taken on trust, as the format intends.  A volume
    // without one (cut, or its chain damaged) cannot continue anything.
    if (ReadNextFileHeader(Slots.ArchiveRef, 0) <= 0) {
        LogError(LoadText(TextBadArchive));
        return 0;
    }
    NormaliseAttributes();

    StreamState.DataContinues = (file.BlockFlags & FileToNext) != 0;
    // Positions are 32-bit and wrap, as the format's arithmetic does.
    SeekFile(Slots.ArchiveRef, (s32)((u32)archive.NextBlock - file.PackedLength), OriginBegin);
    StreamState.PackedLeft = file.PackedLength;
    StreamState.InputRef = Slots.ArchiveRef;
    StreamState.PackedCrc = 0xFFFFFFFFu;
    return 1;
}
