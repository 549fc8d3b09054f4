// The version 2.0 decoder alone on raw streams.  The first bytes of the input
// set up the run: byte 0 bit 0 asks for a second, solid stream after the
// first; bytes 1..3 are the unpacked size (at most 256 KiB and 64 times the
// input, to keep runs fast); bytes 4..5 say
// where the first stream ends.  The rest is the packed data.
#include <string.h>

#include "extract/extract.h"
#include "harness.h"
#include "shell/shell.h"
#include "unpack/unpack.h"

namespace {

struct Run {
    FileRef Input;
    u32 FirstLength, SecondLength;
    s32 Remaining;
    bool Solid;
};

void Prepare(const Run& run, u32 packed) {
    StreamState.UnpackedCrc = StreamState.PackedCrc = 0xFFFFFFFF;
    StreamState.CipherVersion = 0;
    StreamState.PackedLeft = packed;
    StreamState.Remaining = run.Remaining;
    StreamState.InputRef = run.Input;
    StreamState.OutputRef = 0;
    StreamState.OutputMode = TestOnly;
    StreamState.NoCrc = 0;
    StreamState.DataContinues = 0;
}

void Decode(void* context) {
    Run* run = (Run*)context;
    Prepare(*run, run->FirstLength);
    RunDecoder(Slots.Window, 0, 1);
    if (run->Solid) {
        SeekFile(run->Input, 6 + (s32)run->FirstLength, OriginBegin);
        Prepare(*run, run->SecondLength);
        RunDecoder(Slots.Window, 1, 1);
    }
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
    const std::string& root = fuzz::ScratchRoot();
    std::string path = root + "/stream";
    fuzz::WriteFile(path, data, size);

    fuzz::ResetModuleState();
    ResetContext();
    Run run;
    run.Solid = data[0] & 1;
    run.Remaining = (s32)((data[1] | data[2] << 8 | data[3] << 16) & 0x3FFFF);
    u32 body = (u32)size - 6;
    u32 split = (u32)(data[4] | data[5] << 8);
    // Output beyond a generous ratio to the input only costs time.
    if ((u32)run.Remaining > 64 * body + 4096) run.Remaining = (s32)(64 * body + 4096);
    run.FirstLength = run.Solid && split < body ? split : body;
    run.SecondLength = body - run.FirstLength;
    run.Input = OpenForReading(path.c_str());
    if (!run.Input) abort();
    SeekFile(run.Input, 6, OriginBegin);
    // One window serves every input; a fatal stop releases it.
    static u8* window;
    if (!window) window = (u8*)AllocBlock(WindowSize);
    if (!window) abort();
    Slots.Window = window;

    fuzz::RunGuarded(Decode, &run);

    if (!Slots.Window) window = nullptr;
    Slots.Window = nullptr;
    CloseFile(run.Input);
    CloseContext(ReleaseMemory);
    return 0;
}
