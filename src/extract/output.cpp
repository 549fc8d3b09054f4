// Output files and the overwrite policy: entry names made relative, existing
// files replaced, skipped or renamed by the user's answer, and the folders on
// the way created.
#include "extract/extract.h"
#include "platform/platform.h"
#include "host/host.h"

namespace {

// The replace question works on its own copy of the path, with room for the
// rename dialog's answer.
enum { AnswerBufferSize = 272 };

// A question that gets no answer at all (its dialog could not be shown) is
// asked this often before the file counts as not created.
enum { UnansweredLimit = 3 };

}  // namespace

int ConfirmReplace(Extraction* x, char* path, int* outcome, u32 newSize, u32 newTime) {
    int unanswered = 0;
    while (FileExists(path)) {
        if (x->Slots.ReplaceAllAnswered) return 1;
        char buffer[AnswerBufferSize];
        CopyTextCut(buffer, path, MaxPath);
        char answer = 0;
        AskReplace(&answer, buffer, newSize, newTime);
        if (answer == AnswerReplace) return 1;
        if (answer == AnswerAll) {
            x->Slots.ReplaceAllAnswered = 1;
            return 1;
        }
        if (answer == AnswerSkip) {
            if (outcome) *outcome = OutcomeSkipped;
            return 0;
        }
        if (answer == AnswerStop) {
            if (outcome) *outcome = OutcomeCancelled;
            return 0;
        }
        if (answer == AnswerRenamed) {
            // The new name is tested again from the top: it may exist too.
            CopyTextCut(path, buffer, MaxPath);
            unanswered = 0;
            continue;
        }
        if (++unanswered >= UnansweredLimit) return 0;  // reported as not created
    }
    return 1;
}

FileRef CreateOutput(Extraction* x, char* path, int* outcome, u32 newSize, u32 newTime) {
    if (outcome) *outcome = OutcomeNotCreated;
    // Most outputs are new: made in one step, asking nothing.  A name that
    // exists, whatever it names, goes through the questions.
    FileRef file = OpenWithMode(path, "wxb");
    if (file) return file;
    // A name that the system takes for one this run made already (another
    // case of it) is refused, not replaced: two entries never become one.
    if (FoldsOntoEarlier(path)) return 0;
    if (!ConfirmReplace(x, path, outcome, newSize, newTime)) return 0;

    file = OpenWithMode(path, "w+b");
    if (file) return file;
    CreateParentFolders(path);
    return OpenWithMode(path, "w+b");
}

// ------------------------------------------------------ writing outputs
// Where the platform has the writer, outputs go through it; its thread
// starts at the second output of a run, or at a first one large enough to
// gain by it (a run of one small file is not worth a thread).  Only the
// writing moves: every file is still created here, in order, with its
// questions.
namespace {
enum { LargeOutput = 0x40000 };

// The writer's failure, reported at the file it names, stops the run as
// a failure here would.
void CheckWriter(int failed) {
    if (!failed) return;
    // A close that fails has not written the data either.
    LogSystemError(TextWriteError, WriterFailure());
    FatalStop(FatalQuiet);
}
}  // namespace

void WriteOutput(Extraction* x, FileRef ref, const u8* data, u32 count) {
    if (!PlatWriterSlots) {
        WriteOrStop(x, ref, data, count);
        return;
    }
    if (!x->WriterStarted && (x->OutputsFinished > 0 || x->Stream.Remaining >= LargeOutput)) {
        PlatWriterStart();
        x->WriterStarted = 1;
    }
    CheckWriter(HandOverWrite(ref, x->Slots.CurrentOutput, data, count));
}

void FinishOutput(Extraction* x, const char* path, int failed, u32 time, u32 attributes, s32 unixMode) {
    FileRef ref = x->Slots.OutputFile;
    ++x->OutputsFinished;
    if (PlatWriterSlots && !failed) {
        int failure = HandOverClose(ref, path, time, attributes, unixMode);
        if (!failure) x->Slots.OutputFile = 0;  // the writer's from here
        CheckWriter(failure || WriterFailure());
        return;
    }
    if (PlatWriterSlots) {
        // Removed once the writer is done with it.
        SettleOutputs();
    } else {
        StampFileTime(ref, time);
    }
    // A failed output is only deleted: read-only attributes applied first
    // could keep it from being deleted.
    int applied = !failed && ApplyAttributesThrough(ref, attributes, unixMode);
    CloseOrStop(ref);
    x->Slots.OutputFile = 0;
    if (failed)
        RemoveFile(path);
    else if (!applied)
        ApplyAttributes(path, attributes, unixMode);
}

void SettleOutputs() {
    if (PlatWriterSlots) CheckWriter(PlatWriterWait());
}

void StopOutputWriter(Extraction* x) {
    PlatWriterStop();
    x->WriterStarted = 0;
    x->OutputsFinished = 0;
}

void CreateParentFolders(char* path) {
    for (char* p = path; *p; ++p) {
        if (!IsPathSeparator(*p)) continue;
        char separator = *p;
        *p = 0;
        MakeFolderWithAttributes(path, 0, -1);
        *p = separator;
    }
}

int MakeFolderWithAttributes(const char* path, u32 attributes, s32 unixMode) {
    if (MakeFolder(path) != 0) return -1;
    // On POSIX a folder the run creates keeps at least owner rwx, so that the
    // files meant to go into it can still be written: a read-only DOS bit or
    // a stored mode without owner write would lock the extraction out.
    if (PlatSlashInPaths) {
        if (unixMode >= 0)
            unixMode |= 0700;
        else
            attributes &= ~0x01u;
    }
    ApplyAttributes(path, attributes, unixMode);
    return 0;
}

void StripLeadingParts(char* dst, const char* name) {
    const char* p = name;
    if (p[0] != 0 && IsDriveColon(p[1])) p += 2;
    if (p[0] == '.' && IsPathSeparator(p[1])) p += 1;
    if (p[0] == '.' && p[1] == '.' && IsPathSeparator(p[2])) p += 2;
    if (IsPathSeparator(p[0])) p += 1;
    char clean[MaxPath];
    CopyTextCut(clean, p, MaxPath);
    CopyText(dst, clean);
}

int LeadsOutside(const char* path) {
    if (IsPathSeparator(path[0])) return 1;
    if (path[0] != 0 && IsDriveColon(path[1])) return 1;
    const char* part = path;
    for (const char* p = path;; ++p) {
        if (*p == 0 || IsPathSeparator(*p)) {
            if (p - part == 2 && part[0] == '.' && part[1] == '.') return 1;
            if (*p == 0) return 0;
            part = p + 1;
        }
    }
}
