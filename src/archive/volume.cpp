// The volume sequence: naming the volumes of a split archive, finding the
// drive they live on, and switching to the next volume in the middle of a
// file's data.
//
// Names run: name.exe (the module) or name.vek, then name.v00 .. name.v99,
// name.w00 and so on; a carry out of the first digit bumps the letter
// before it, and a 9 there becomes an A (.999 is followed by .A00).
#include "archive/archive.h"
#include "extract/extract.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace {

const char DefaultExtension[] = ".vek";

// Appends `text` when the path keeps room for it and its terminator;
// 0 when it does not fit.
int AppendIfRoom(char* path, const char* text)
{
    if (TextLength(path) + TextLength(text) >= MaxPath) return 0;
    AppendText(path, text);
    return 1;
}

// A path that exists as a file is taken as it is, dot or no dot: a
// self-extractor named "setup" must open itself, not setup.vek.
int IsExistingFile(const char* path)
{
    u32 attributes = PlatGetAttributes(path);
    return attributes != 0xFFFFFFFFu && !(attributes & 0x10);
}

}  // namespace

void PrepareArchiveName()
{
    char* path = ArchiveState.ArchivePath;
    if (!FindLastChar(NamePart(path), '.') && !IsExistingFile(path)) {
        // A path with no room for the extension is left as it is; opening it
        // then fails and is reported as any file that cannot be opened.
        AppendIfRoom(path, DefaultExtension);
    }
    ArchiveState.DriveIndex = DriveOfPath(path);
    if (ArchiveState.DriveIndex == -1) ArchiveState.DriveIndex = CurrentDrive();
}

s32 DriveOfPath(const char* path)
{
    u8 c = UpperChar((u8)path[0]);
    if (c >= 'A' && c <= 'Z' && path[1] == ':') return c - 'A';
    return -1;
}

s32 CurrentDrive()
{
    char folder[MaxPath];
    if (PlatGetCurrentFolder(folder, MaxPath) == 0) return -1;
    // A network path (\\server\share), or any folder of a system without
    // drive letters, has no drive.
    if (IsPathSeparator(folder[0])) return -1;
    return UpperChar((u8)folder[0]) - 'A';
}

int IsRemovableDrive(s32 index) { return PlatIsRemovableDrive(index); }

void NextVolumeName()
{
    char* path = ArchiveState.ArchivePath;
    char* dot = FindLastChar(path, '.');
    if (!dot) {
        if (!AppendIfRoom(path, DefaultExtension)) {
            path[0] = 0;  // no room for a next name: the open of "" fails
            return;
        }
        dot = FindLastChar(path, '.');
    }
    // Everything below writes at most up to dot[4].
    if (dot - path + 4 >= MaxPath) {
        path[0] = 0;
        return;
    }
    if (dot[1] == 0 || CompareNoCase(dot + 1, "exe") == 0) CopyText(dot + 1, "vek");

    if (IsDigit(dot[2]) && IsDigit(dot[3])) {
        char* p = dot + 3;
        for (;;) {
            ++*p;
            if (*p != '9' + 1) break;
            if (p[-1] == '.') {
                *p = 'A';
                break;
            }
            *p = '0';
            --p;
        }
    } else {
        dot[2] = '0';
        dot[3] = '0';
        dot[4] = 0;
    }
}

int SwitchToNextVolume()
{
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
        Slots.ArchiveRef = OpenWithMode(archive.ArchivePath, "rb");
        if (Slots.ArchiveRef) break;
        if (archive.DriveIndex == -1 || !IsRemovableDrive(archive.DriveIndex)) {
            LogError(LoadText(TextVolumeAbsent));
            return 0;
        }
        PromptForVolume();
    }

    if (LocateArchive() == 0) {
        LogError(LoadText(TextBadArchive));
        return 0;
    }
    LogLine(LoadText(TextExtractingFrom), NamePart(archive.ArchivePath));

    SeekFile(Slots.ArchiveRef, (s32)archive.Main.HeadLength - 13, OriginCurrent);
    archive.NextBlock = TellFile(Slots.ArchiveRef);  // no position of the last volume counts here
    // The first file header of this volume continues the current file; its
    // name and flags are taken on trust, as the format intends.  A volume
    // without one (cut, or its chain damaged) cannot continue anything.
    if (ReadNextFileHeader(0) <= 0) {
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

void PromptForVolume()
{
    char text[TextSize + MaxPath];
    FormatTextLimited(text, sizeof text, LoadText(TextInsertDisk), ArchiveState.ArchivePath);
    int answer = PlatMessageBox(UiState.DialogWindow, text, LoadText(TextNextVolume),
                                BoxOkCancel | BoxIconInformation);
    if (answer == AnswerCancel) {
        ExitCode = ExitCancelled;
        FatalStop(FatalQuiet);
    }
}
