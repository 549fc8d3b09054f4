// A whole extraction from archive bytes: the comment read of the start-up,
// then the driver over every entry into a fresh folder, with a user who
// answers every question (the answers are picked from a hash of the input).
// Aborts when anything is made outside that folder or a file stays open.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "extract/extract.h"
#include "harness.h"
#include "memory_files.h"
#include "shell/shell.h"

namespace {

struct Run {
    std::string Archive;
    Extraction X;  // the driver's record, looked at after a fatal stop too
};

void ReadComment(void* context) {
    Run* run = (Run*)context;
    char* text = nullptr;
    s32 length = 0;
    ReadStartupComment(run->Archive.c_str(), &text, &length);
    CommentText = text;
    CommentLength = length;
}

void Extract(void* context) {
    Run* run = (Run*)context;
    DriverOptions options = {DriveExtract, nullptr, nullptr, nullptr};
    RunDriver(&run->X, run->Archive.c_str(), &options);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The archive, the destination and everything made there live in
    // memory: no file or folder is made for an input.
    Run run;
    run.Archive = "/mem/in.vek";
    const std::string dest = "/mem/d";
    fuzz::MemoryFilesOn(dest);
    fuzz::MemoryPutFile(run.Archive, data, size);

    fuzz::ResetModuleState();
    fuzz::SetAnswers(fuzz::AnswersFromInput(data, size));
    fuzz::SetFence(dest);

    fuzz::RunGuarded(ReadComment, &run);
    if (CommentLength > 0 && CommentText) FreeBlock(CommentText);
    CommentText = nullptr;
    CommentLength = 0;

    int code = fuzz::RunGuarded(Extract, &run);
    if (code < 0 && (run.X.Slots.ArchiveRef != 0 || run.X.Slots.OutputFile != 0)) {
        fprintf(stderr, "fuzz: the extraction returned with a file still open\n");
        abort();
    }
    if (code >= 0 && code == 0) {
        fprintf(stderr, "fuzz: a fatal stop ended with exit code 0\n");
        abort();
    }
    CloseContext(&run.X, ReleaseMemory | CloseFiles);
    if (fuzz::MemoryOpenFiles() != 0) {
        fprintf(stderr, "fuzz: a file stays open after the extraction\n");
        abort();
    }
    fuzz::SetFence("");
    return 0;
}
