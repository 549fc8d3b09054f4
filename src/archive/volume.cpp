// The volume sequence: naming the volumes of a split archive and finding the
// drive they live on (the host asks for the next disk: AskForVolume).  The switch itself, in
// the middle of an entry's data, belongs to the data streams (extract/).
//
// Names run: name.exe (the module) or name.vek, then name.v00 .. name.v99,
// name.w00 and so on; a carry out of the first digit bumps the letter
// before it, and a 9 there becomes an A (.999 is followed by .A00).
#include "archive/archive.h"
#include "platform/platform.h"

namespace {

const char DefaultExtension[] = ".vek";

// Appends `text` when the path keeps room for it and its terminator;
// 0 when it does not fit.
int AppendIfRoom(char* path, const char* text, u32 size) {
    if (TextLength(path) + TextLength(text) >= size) return 0;
    AppendText(path, text);
    return 1;
}

// A path that exists as a file is taken as it is, dot or no dot: a
// self-extractor named "setup" must open itself, not setup.vek.
int IsExistingFile(const char* path) {
    u32 attributes = PlatGetAttributes(path);
    return attributes != 0xFFFFFFFFu && !(attributes & 0x10);
}

}  // namespace

void PrepareArchiveName(ArchiveStateRecord* archive) {
    char* path = archive->ArchivePath;
    if (!FindLastChar(NamePart(path), '.') && !IsExistingFile(path)) {
        // A path with no room for the extension is left as it is; opening it
        // then fails and is reported as any file that cannot be opened.
        AppendIfRoom(path, DefaultExtension, MaxPath);
    }
    archive->DriveIndex = DriveOfPath(path);
    if (archive->DriveIndex == -1) archive->DriveIndex = CurrentDrive();
}

s32 DriveOfPath(const char* path) {
    u8 c = UpperChar((u8)path[0]);
    if (c >= 'A' && c <= 'Z' && path[1] == ':') return c - 'A';
    return -1;
}

s32 CurrentDrive() {
    char folder[MaxPath];
    if (PlatGetCurrentFolder(folder, MaxPath) == 0) return -1;
    // A network path (\\server\share), or any folder of a system without
    // drive letters, has no drive.
    if (IsPathSeparator(folder[0])) return -1;
    return UpperChar((u8)folder[0]) - 'A';
}

int IsRemovableDrive(s32 index) { return PlatIsRemovableDrive(index); }

int StepVolumeName(char* path, u32 size) {
    char* dot = FindLastChar(path, '.');
    if (!dot) {
        if (!AppendIfRoom(path, DefaultExtension, size)) {
            path[0] = 0;  // no room for a next name: the open of "" fails
            return 0;
        }
        dot = FindLastChar(path, '.');
    }
    // Everything below writes at most up to dot[4].
    if ((u32)(dot - path) + 4 >= size) {
        path[0] = 0;
        return 0;
    }
    if (dot[1] == 0 || CompareNoCase(dot + 1, "exe") == 0) CopyText(dot + 1, "vek");

    if (IsDigit(dot[2]) && IsDigit(dot[3])) {
        char* p = dot + 3;
        for (;;) {
            ++*p;
            // The letter ran past the last character code: the names would
            // begin again ("name." and "name.vek" were used already).
            if (*p == 0) {
                path[0] = 0;
                return 0;
            }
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
    return 1;
}

void NextVolumeName(char* path) { StepVolumeName(path, MaxPath); }
