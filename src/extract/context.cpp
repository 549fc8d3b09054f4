// The extraction record's fresh start and clean-up, which every reading
// relies on, and the start of a stream.
#include "extract.h"

#include "../host/host.h"
#include "../crypt/crypt.h"
#include "../unpack/unpack.h"

void ResetContext(Extraction* x) {
    Extraction* outer = RunningExtraction();
    if (outer == x) outer = x->Outer;  // a record started again
    FillBytes(x, 0, sizeof *x);
    x->Outer = outer;
    SetRunningExtraction(x);
    // The cipher's key setup reads the same table, so it exists before any
    // header is read.
    BuildCrcTable();
}

// Also the fatal stop's clean-up (CloseFiles | ReleaseMemory): the archive
// and the output closed, the unfinished output deleted, the password wiped
// and the buffers released.
void CloseContext(Extraction* x, int options) {
    ContextSlots& slots = x->Slots;
    FillBytes(slots.Password, 0, sizeof slots.Password);
    // The writer thread first: it may still write to the output open here.
    StopOutputWriter(x);
    if (options & CloseFiles) {
        if (slots.ArchiveRef) {
            CloseFile(slots.ArchiveRef);
            slots.ArchiveRef = 0;
        }
        if (slots.OutputFile) {
            CloseFile(slots.OutputFile);
            slots.OutputFile = 0;
        }
        // An output whose data was being produced is never left half written.
        if (slots.CurrentOutput[0]) RemoveFile(slots.CurrentOutput);
    }
    if (options & ReleaseMemory) ReleaseBuffers(x);
    HoldDestination(0);
    if (RunningExtraction() == x) SetRunningExtraction(x->Outer);
}

void ReleaseWindow(Extraction* x) {
    ForgetWindow(&x->Unpacker);
    FreeBlock(x->Slots.Window);
    x->Slots.Window = nullptr;
}

void ReleaseBuffers(Extraction* x) {
    ReleaseWindow(x);
    FreeBlock(x->Slots.ScratchBuffer);
    x->Slots.ScratchBuffer = nullptr;
}

void BeginStream(Extraction* x, FileRef input, u32 packedLength, s32 remaining, FileRef output, u32 mode,
                 int noCrc, u32 cipherVersion, const char* password) {
    StreamStateRecord& st = x->Stream;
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
