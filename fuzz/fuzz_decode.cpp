// The version 2.0 decoder alone on raw streams, straight from memory.  The
// first bytes of the input set up the run: byte 0 bit 0 asks for a second,
// solid stream after the first; bytes 1..3 are the unpacked size (at most
// 256 KiB and 64 times the input, to keep runs fast); bytes 4..5 say where
// the first stream ends.  The rest is the packed data.
#include <stdlib.h>

#include "extract/extract.h"
#include "unpack/unpack.h"

namespace {

int CrcSink(void* context, const u8* data, u32 count) {
    u32* crc = (u32*)context;
    *crc = UpdateCrc(*crc, data, count);
    return 0;
}

// The decoder is kept from one input to the next, as its window is.
Decoder decoder;

void Decode(u8* window, const u8* data, u32 length, s32 size, int solid) {
    MemoryInput in = {data, length};
    ByteSource source = {ReadFromMemory, &in};
    u32 crc = 0xFFFFFFFF;
    ByteSink sink = {CrcSink, &crc};
    s32 remaining = size;
    UnpackData(&decoder, window, solid, &remaining, &source, &sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
    uint8_t head[6] = {0, 0, 0, 0, 0, 0};
    const uint8_t* data = input;
    size_t size = inputSize;
    if (size < 6) {
        for (size_t i = 0; i < size; ++i) head[i] = input[i];
        data = head;
        size = 6;
    }
    static u8* window;
    if (!window) {
        BuildCrcTable();
        window = (u8*)AllocBlock(WindowSize);
        if (!window) abort();
    }
    // The window is kept from one input to the next, as the extraction
    // keeps it from one file to the next: a fresh stream clears only the
    // part the stream before it wrote (a 1 MiB clear per input was most of
    // the time of a short input).

    bool solid = data[0] & 1;
    s32 remaining = (s32)((data[1] | data[2] << 8 | data[3] << 16) & 0x3FFFF);
    u32 body = (u32)size - 6;
    u32 split = (u32)(data[4] | data[5] << 8);
    // Output beyond a generous ratio to the input only costs time.
    if ((u32)remaining > 64 * body + 4096) remaining = (s32)(64 * body + 4096);
    u32 first = solid && split < body ? split : body;
    Decode(window, data + 6, first, remaining, 0);
    if (solid) Decode(window, data + 6 + first, body - first, remaining, 1);
    return 0;
}
