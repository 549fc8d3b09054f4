// The stream half of the volume switch: in the middle of an entry's data,
// the volume just read is closed (its packed data checked), the next one
// opened (asking for the disk where there are drives), located, and its
// first file header, the continuing part, read into the stream.
#include "archive/archive.h"
#include "base/report.h"
#include "platform/platform.h"
#include "extract/extract.h"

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

    NextVolumeName();

    for (;;) {
        PlatClearLastError();
        Slots.ArchiveRef = OpenWithMode(archive.ArchivePath, "rb");
        if (Slots.ArchiveRef) break;
        if (archive.DriveIndex == -1 || !IsRemovableDrive(archive.DriveIndex)) {
            LogSystemError(TextVolumeAbsent, archive.ArchivePath);
            return 0;
        }
        PromptForVolume();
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
