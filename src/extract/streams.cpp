// The data streams of an entry: packed bytes from the archive (across volumes,
// deciphered block by block), unpacked bytes to the output with their CRC,
// and the copy of stored entries.  A pending cancel stops the run after every
// read and every write.
#include "extract.h"

#include "../archive/archive.h"
#include "../crypt/crypt.h"
#include "../host/host.h"
#include "../unpack/unpack.h"

u32 ReadPackedData(Extraction* x, u8* buffer, u32 count) {
    StreamStateRecord& st = x->Stream;
    u32 total = 0;
    u8* at = buffer;
    while (count > 0) {
        u32 chunk = count < st.PackedLeft ? count : st.PackedLeft;
        // A volume switch that found the next volume missing closed the
        // archive: nothing more comes, not even what this call already read.
        if (x->Slots.ArchiveRef == 0) return 0;
        u32 got = ReadBytes(st.InputRef, at, chunk);
        if (x->Archive.File.BlockFlags & FileToNext) st.PackedCrc = UpdateCrc(st.PackedCrc, at, got);
        total += got;
        at += got;
        count -= got;
        st.PackedLeft -= got;
        if (st.PackedLeft != 0 || !st.DataContinues) break;
        SwitchToNextVolume(x);
    }
    if (st.CipherVersion != 0) {
        // Callers ask for whole blocks, so a short last block still lies
        // inside the buffer.
        for (u32 offset = 0; offset < total; offset += 16) DecipherBlock(buffer + offset);
    }
    if (UiState.RunState != 0) FatalStop(FatalQuiet);
    return total;
}

u32 WriteOrStop(Extraction* x, FileRef ref, const u8* data, u32 count) {
    u32 written = WriteUnits(data, 1, count, ref);
    if (written != count) {
        // The line names the file and, where it is known, the system's
        // reason ("No space left on device").
        LogSystemError(TextWriteError, x->Slots.CurrentOutput);
        FatalStop(FatalQuiet);
    }
    return written;
}

u32 WriteUnpackedData(Extraction* x, const u8* data, u32 count) {
    StreamStateRecord& st = x->Stream;
    st.LastPiece = data;
    st.LastPieceLength = count;
    if (st.OutputMode == ToFile) {
        WriteOutput(x, st.OutputRef, data, count);
    } else if (st.MemoryOut) {
        u32 room = st.MemoryUsed < st.MemorySize ? st.MemorySize - st.MemoryUsed : 0;
        CopyBytes(st.MemoryOut + st.MemoryUsed, data, count < room ? count : room);
        st.MemoryUsed += count;
    }
    if (!st.NoCrc) st.UnpackedCrc = UpdateCrc(st.UnpackedCrc, data, count);
    PumpMessage();
    if (UiState.RunState != 0) FatalStop(FatalQuiet);
    return count;
}

void CopyStored(Extraction* x) {
    StreamStateRecord& st = x->Stream;
    ContextSlots& slots = x->Slots;
    // One buffer serves every stored entry of the run; the context's
    // clean-up releases it.
    if (!slots.ScratchBuffer) slots.ScratchBuffer = (u8*)AllocBlock(CopyBufferSize);
    if (slots.ScratchBuffer == 0) FatalStop(FatalMemory);
    for (;;) {
        u32 n = ReadPackedData(x, slots.ScratchBuffer, CopyBufferSize);
        if (n == 0) break;
        // Drops the zeros that fill an encrypted entry up to whole blocks.
        if (n >= (u32)st.Remaining) n = (u32)st.Remaining;
        WriteUnpackedData(x, slots.ScratchBuffer, n);
        if (st.Remaining >= 0) st.Remaining -= (s32)n;
    }
}

// The decoder reads and writes through the two streams above; both stop the
// run themselves (cancel, write error), so they never ask the decoder to stop.
static s32 ReadPackedSource(void* x, u8* buffer, u32 count) {
    return (s32)ReadPackedData((Extraction*)x, buffer, count);
}

static int WriteUnpackedSink(void* x, const u8* data, u32 count) {
    WriteUnpackedData((Extraction*)x, data, count);
    return 0;
}

void DecodeStream(Extraction* x, u8* window, int solid) {
    ByteSource source = {ReadPackedSource, x};
    ByteSink sink = {WriteUnpackedSink, x};
    UnpackData(&x->Unpacker, window, solid, &x->Stream.Remaining, &source, &sink);
}
