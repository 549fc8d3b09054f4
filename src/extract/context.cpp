// The extraction context: the slots one reading of the archive shares, the
// stream record, and the fresh start and clean-up every reading relies on.
#include "extract.h"

#include "../base/report.h"
#include "../crypt/crypt.h"
#include "../unpack/unpack.h"

ContextSlots Slots;
StreamStateRecord StreamState;

// The fatal stop's clean-up: the archive and the output closed, the
// unfinished output deleted, the password wiped and the buffers released.
static void CleanUpAfterFatalStop() { CloseContext(CloseFiles | ReleaseMemory); }

void ResetContext() {
    SetFatalCleanup(CleanUpAfterFatalStop);
    // The cipher's key setup reads the same table, so it exists before any
    // header is read.
    BuildCrcTable();
    Slots.ArchiveRef = 0;
    Slots.OutputFile = 0;
    Slots.ReplaceAllAnswered = 0;
    FillBytes(Slots.CurrentOutput, 0, sizeof Slots.CurrentOutput);
    FillBytes(Slots.Password, 0, sizeof Slots.Password);
}

void CloseContext(int options) {
    FillBytes(Slots.Password, 0, sizeof Slots.Password);
    // The writer thread first: it may still write to the output open here.
    StopOutputWriter();
    if (options & CloseFiles) {
        if (Slots.ArchiveRef) {
            CloseFile(Slots.ArchiveRef);
            Slots.ArchiveRef = 0;
        }
        if (Slots.OutputFile) {
            CloseFile(Slots.OutputFile);
            Slots.OutputFile = 0;
        }
        // An output whose data was being produced is never left half written.
        if (Slots.CurrentOutput[0]) RemoveFile(Slots.CurrentOutput);
    }
    if (options & ReleaseMemory) ReleaseBuffers();
    HoldDestination(0);
}

void ReleaseWindow() {
    ForgetWindow();
    FreeBlock(Slots.Window);
    Slots.Window = nullptr;
}

void ReleaseBuffers() {
    ReleaseWindow();
    FreeBlock(Slots.ScratchBuffer);
    Slots.ScratchBuffer = nullptr;
}

void BeginStream(FileRef input, u32 packedLength, s32 remaining, FileRef output, u32 mode, int noCrc,
                 u32 cipherVersion, const char* password) {
    StreamStateRecord& st = StreamState;
    st.UnpackedCrc = 0xFFFFFFFFu;
    st.PackedCrc = 0xFFFFFFFFu;
    st.CipherVersion = cipherVersion;
    if (cipherVersion) SetupKey(password);
    st.PackedLeft = packedLength;
    st.Remaining = remaining;
    st.InputRef = input;
    st.OutputRef = output;
    st.OutputMode = mode;
    st.NoCrc = noCrc;
    st.PackedUnread = 0;
    st.PackedCheckFailed = 0;
    st.LastPiece = nullptr;
    st.LastPieceLength = 0;
    st.MemoryOut = nullptr;
    st.MemorySize = 0;
    st.MemoryUsed = 0;
}
