// The header walk: locating the archive, the start-up comment (stored or
// compressed), then every block to the end, with the name cleaning that the
// driver applies.  The walk must end; positions only move forward.
#include <stdio.h>
#include <stdlib.h>

#include "archive/archive.h"
#include "extract/extract.h"
#include "harness.h"
#include "memory_files.h"
#include "shell/shell.h"

namespace {

struct Run {
    std::string Path;
    Extraction X;  // the walk's record
};

void Comment(void* context) {
    Run* run = (Run*)context;
    char* text = nullptr;
    s32 length = 0;
    ReadStartupComment(run->Path.c_str(), &text, &length);
    CommentText = text;
    CommentLength = length;
    if (!text) return;
    // The script as the start dialog takes it: its UTF-8 form, or the
    // CP437 text converted; whole, ended, within its block.
    u32 shown = 0;
    char* converted = CommentAsText(text, length, CapturedUtf8At, &shown);
    if (converted && (shown > (u32)length * 3 || converted[shown] != 0)) {
        fprintf(stderr, "fuzz: the converted comment overran its block\n");
        abort();
    }
    FreeBlock(converted);
}

void Walk(void* context) {
    Run* run = (Run*)context;
    ResetContext(&run->X);
    run->X.Slots.ArchiveRef = OpenForReading(run->Path.c_str());
    if (!run->X.Slots.ArchiveRef) abort();
    if (LocateArchive(&run->X.Archive, run->X.Slots.ArchiveRef) == 0) return;
    SeekFile(run->X.Slots.ArchiveRef, (s32)run->X.Archive.Main.HeadLength - 13, OriginCurrent);
    s32 last = -1;
    for (int steps = 0;; ++steps) {
        if (steps > 1000000) {
            fprintf(stderr, "fuzz: the header walk does not end\n");
            abort();
        }
        s32 r = ReadNextFileHeader(&run->X.Archive, run->X.Slots.ArchiveRef, 1);
        if (r <= 0) break;
        if (run->X.Archive.NextBlock <= last) {
            fprintf(stderr, "fuzz: the header walk went back\n");
            abort();
        }
        last = run->X.Archive.NextBlock;
        if (run->X.Archive.LastHead.BlockType != BlockSub) {
            char name[MaxPath];
            // A sound UTF-8 name names the same path as its CP437 form: it
            // leads out of the destination exactly when that one does.
            if (run->X.Archive.Utf8NameAt) {
                char utf8[MaxPath], oem[MaxPath];
                const char* part = run->X.Archive.FileName + run->X.Archive.Utf8NameAt;
                if (run->X.Archive.NameBroken || !Utf8ToText(part, TextLength(part), utf8, MaxPath)) {
                    fprintf(stderr, "fuzz: a sound UTF-8 name could not be taken\n");
                    abort();
                }
                StripLeadingParts(utf8, utf8);
                StripLeadingParts(oem, run->X.Archive.FileName);
                if (LeadsOutside(utf8) != LeadsOutside(oem)) {
                    fprintf(stderr, "fuzz: a UTF-8 name leads elsewhere than its CP437 form\n");
                    abort();
                }
            }
            StripLeadingParts(run->X.Archive.FileName, run->X.Archive.FileName);
            CopyText(name, run->X.Archive.FileName);
            (void)LeadsOutside(name);
            if (!IsLabelEntry(&run->X.Archive)) NormaliseAttributes(&run->X.Archive);
            (void)IsDirectoryEntry(&run->X.Archive);
            (void)EntryUnixMode(&run->X.Archive);
        }
        SeekFile(run->X.Slots.ArchiveRef, run->X.Archive.NextBlock, OriginBegin);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The archive is read from memory: no file is written for an input.
    Run run;
    run.Path = "/mem/walk.vek";
    fuzz::MemoryFilesOn("/mem");
    fuzz::MemoryPutFile(run.Path, data, size);

    fuzz::ResetModuleState();
    fuzz::RunGuarded(Comment, &run);
    if (CommentLength > 0 && CommentText) FreeBlock(CommentText);
    CommentText = nullptr;
    CommentLength = 0;

    fuzz::ResetModuleState();
    fuzz::RunGuarded(Walk, &run);
    CloseContext(&run.X, ReleaseMemory | CloseFiles);
    if (fuzz::MemoryOpenFiles() != 0) {
        fprintf(stderr, "fuzz: a file stays open after the walk\n");
        abort();
    }
    return 0;
}
