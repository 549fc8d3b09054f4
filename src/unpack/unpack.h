// The version 2.0 method: bit input and canonical Huffman tables, the LZ
// decoder over a 1 MiB circular window, and the multimedia predictor.
#pragma once

#include "../base/base.h"

// The decoder's circular window: 1 MiB, positions taken modulo its size.
enum { WindowSize = 0x100000 };

// ------------------------------------------------------ byte source and sink
// The decoder reads its packed bytes from a source and hands what it decodes
// to a sink; it knows nothing of files, volumes or ciphers.  Both are called
// once per few KiB (a refill, a flush), never per symbol.

// Read places up to `count` bytes at `buffer` and returns how many (0 when
// nothing is left), or a negative value to stop the decoding at once.
struct ByteSource {
    s32 (*Read)(void* context, u8* buffer, u32 count);
    void* Context;
};
// Write takes `count` decoded bytes; it returns 0 to go on, anything else to
// stop the decoding at once.
struct ByteSink {
    int (*Write)(void* context, const u8* data, u32 count);
    void* Context;
};
// A source over bytes in memory (Context: a MemoryInput, advanced as read).
struct MemoryInput {
    const u8* Data;
    u32 Left;
};
s32 ReadFromMemory(void* context, u8* buffer, u32 count);

// Checks of the decoder's bounds that cost time on every symbol: on in the
// test configuration (VEK_CHECKS), compiled out of the module.
#if VEK_CHECKS
#include <stdio.h>
#include <stdlib.h>
#define VEK_CHECK(c) \
    ((c) ? (void)0 : (fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #c), abort()))
#else
#define VEK_CHECK(c) ((void)0)
#endif

// ------------------------------------------------------ bit input
// Reads are not bounds checked bit by bit: the decoder refills the input at
// fixed read positions, and the longest read that can follow each of them
// stays inside the buffer (lzdecoder.cpp checks this at compile time).
enum {
    InputSize = 8192,
    RefillAbove = 8162,            // a read position above this before a step, and the input is refilled
    TableRefillAbove = 8167,       // the same before a table header
    LengthCodeRefillAbove = 8187,  // the same before a code-length symbol
};

struct DecodeTable {
    u32 SymbolCount;
    u32 Limits[16];
    u32 Starts[16];
    u32* Symbols;  // storage of the table's alphabet size
    // Optional (null: none): 1 << QuickBits entries that BuildDecodeTable
    // fills with the result for each value of the next QuickBits bits, as
    // (code length << 12) | symbol, or 0 where the code is longer.  Decoding
    // gives the same symbols and lengths with or without it.
    u16* Quick;
    // How many symbols the last build put in Symbols.  Positions from there
    // on hold whatever an earlier build left: decoding never reads them.
    u32 UsedCount = 0;
};
enum { QuickBits = 10 };
void BuildDecodeTable(const u8* lengths, DecodeTable* table, u32 count);
// The symbol of the left-justified 16-bit value v (its lowest bit is
// ignored) and its code length, read from the limits alone.
u32 SymbolOfValue(const DecodeTable* table, u32 v, u32* length);

// The bit input is inlined into the decoder's loop: as calls, at -Os, it
// was a third of the decoding time.
#define VEK_INLINE inline

// The decoder's fast loop reads the stream through a 64-bit word: the bits
// from bit position `bitPos` of `bytes` on, the first one at the top; at
// least 57 of them are the stream's.  Reads the 8 bytes from bitPos / 8.
__attribute__((always_inline)) inline uint64_t LoadBits(const u8* bytes, u32 bitPos) {
    uint64_t v;
    __builtin_memcpy(&v, bytes + (bitPos >> 3), 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v << (bitPos & 7);
}
// DecodeSymbol on such a word: the symbol, and its code length in *length.
__attribute__((always_inline)) inline u32 SymbolOfBits(const DecodeTable* table, uint64_t bits, u32* length) {
    u32 entry = table->Quick[bits >> (64 - QuickBits)];
    if (entry != 0) {
        *length = entry >> 12;
        return entry & 0xFFF;
    }
    return SymbolOfValue(table, (u32)(bits >> 48), length);
}

// ------------------------------------------------------ predictor
struct AudioChannel {
    s32 Weights[5];
    s32 History[4];
    s32 LatestDelta;
    u32 ErrorSums[11];
    u32 SampleCount;
    s32 LastSample;
};

// Every 32nd byte of a channel: the weight whose correction erred least
// moves one step, and the error sums start again.
void AdaptWeights(AudioChannel* ch);

// The predictor of one channel: the output byte for `delta`, with the
// channel's history and the cross-channel delta *cross brought up to date.
VEK_INLINE u8 PredictOn(AudioChannel* ch, s32* cross, u32 delta) {
    s32* w = ch->Weights;
    s32* h = ch->History;
    s32 latest = ch->LatestDelta;
    s32 last = ch->LastSample;
    s32 c = *cross;

    ch->SampleCount++;
    s32 h0 = latest, h1 = latest - h[0], h2 = h[1], h3 = h[2];
    h[0] = h0;
    h[1] = h1;
    h[2] = h2;
    h[3] = h3;

    s32 p = 8 * last + w[0] * h0 + w[1] * h1 + w[2] * h2 + w[3] * h3 + w[4] * c;
    s32 sample = ((p >> 3) & 0xFF) - (s32)delta;

    // The delta as a signed byte, times 8; then the error of each candidate
    // correction.  |x| as (x ^ m) - m with m the sign of x.
    s32 dd = (s32)(int8_t)(u8)delta * 8;
    u32* e = ch->ErrorSums;
#define VEK_ABS(x) ((u32)(((x) ^ ((x) >> 31)) - ((x) >> 31)))
    s32 t;
    e[0] += VEK_ABS(dd);
    t = dd - h0, e[1] += VEK_ABS(t);
    t = dd + h0, e[2] += VEK_ABS(t);
    t = dd - h1, e[3] += VEK_ABS(t);
    t = dd + h1, e[4] += VEK_ABS(t);
    t = dd - h2, e[5] += VEK_ABS(t);
    t = dd + h2, e[6] += VEK_ABS(t);
    t = dd - h3, e[7] += VEK_ABS(t);
    t = dd + h3, e[8] += VEK_ABS(t);
    t = dd - c, e[9] += VEK_ABS(t);
    t = dd + c, e[10] += VEK_ABS(t);
#undef VEK_ABS

    s32 newDelta = (s32)(int8_t)(u8)(sample - last);
    ch->LatestDelta = newDelta;
    *cross = newDelta;
    ch->LastSample = sample;

    if ((ch->SampleCount & 31) == 0) AdaptWeights(ch);
    return (u8)sample;
}

// ------------------------------------------------------ LZ decoder
enum {
    MainSymbols = 298,
    DistSymbols = 48,
    RepLenSymbols = 28,
    AudioSymbols = 257,
    LengthCodeSymbols = 19,
    LzTableLengths = MainSymbols + DistSymbols + RepLenSymbols,  // 374
    SavedLengthCount = 4 * AudioSymbols,                         // 1028
    NewTablesLz = 269,                                           // main-table symbol that opens a new block
    NewTablesAudio = 256,  // multimedia-table symbol that opens a new block
};

// One decoder: everything the decoding of a stream reads and changes, kept
// from one stream to its solid continuation.  A record that starts zeroed
// (static, or value-initialised) is ready for a first stream; separate
// records decode independently, one after the other or side by side.  The
// small fields come first, within short reach of the record's address.
struct Decoder {
    // The bit input: the read position in Input, where the data read ends
    // (ValidBytes: its own rule, after a refill that reads nothing it is set
    // to BytePos; DataEnd: where the stream's packed data really ends, so
    // that the decoder can tell a stream that has run past it, negative once
    // the data ended before the bytes now at the start), the source, and 1
    // once the source has asked to stop.
    u32 BytePos;
    u32 BitPos;
    s32 ValidBytes;
    s32 DataEnd;
    const ByteSource* Source;
    int Stopped;

    // The stream being decoded: the caller's window, the count of bytes still
    // to produce (copied back to the caller's counter before every call out),
    // and where they go.  Window bytes written since the last clear run from
    // position 0 upwards, so a reset clears only those; a window never
    // cleared is cleared whole.
    u8* Window;
    s32 Remaining;
    s32* RemainingOut;
    const ByteSink* Sink;
    u8* ClearedWindow;
    u32 DirtyBytes;

    // The LZ and multimedia state.
    u32 WritePos;
    u32 FlushedPos;
    u32 RecentDistances[4];
    u32 RecentIndex;
    u32 PrevLength;
    u32 PrevDistance;
    int AudioMode;
    u32 ChannelCount;
    u32 CurrentChannel;
    s32 CrossDelta;
    DecodeTable MainTable;
    DecodeTable DistTable;
    DecodeTable RepLenTable;
    DecodeTable AudioTables[4];
    DecodeTable LengthCodeTable;
    AudioChannel Channels[4];
    u8 SavedLengths[SavedLengthCount];

    // Storage: the packed input (a peek loads 32 bits and the fast loop 64;
    // the spare bytes only fill unused bits), and each table's symbol list
    // and quick lookup.  Positions a table build does not write keep their
    // earlier contents.
    u8 Input[InputSize + 4];
    u32 MainSymbolStore[MainSymbols];
    u32 DistSymbolStore[DistSymbols];
    u32 RepLenSymbolStore[RepLenSymbols];
    u32 AudioSymbolStore[4][AudioSymbols];
    u32 LengthCodeSymbolStore[LengthCodeSymbols];
    u16 QuickStore[8][1 << QuickBits];
};

// ------------------------------------------------------ bit input of a decoder
// Fills the input from the decoder's source: the first fill of a stream, or
// a refill that keeps the last 32 bytes.
void FillInput(Decoder* d, int first);
VEK_INLINE u32 PeekBits(const Decoder* d) {
    VEK_CHECK(d->BytePos + 4 <= sizeof d->Input);
    const u8* p = d->Input + d->BytePos;
    u32 v = ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
    return (v >> (16 - d->BitPos)) & 0xFFFF;
}
VEK_INLINE void SkipBits(Decoder* d, u32 n) {
    u32 bits = d->BitPos + n;
    d->BytePos += bits >> 3;
    d->BitPos = bits & 7;
}
VEK_INLINE u32 ReadBits(Decoder* d, u32 n) {
    u32 value = PeekBits(d) >> (16 - n);
    SkipBits(d, n);
    return value;
}
u32 DecodeLongSymbol(Decoder* d, const DecodeTable* table, u32 v);
VEK_INLINE u32 DecodeSymbol(Decoder* d, const DecodeTable* table) {
    u32 v = PeekBits(d);
    if (table->Quick) {
        u32 entry = table->Quick[v >> (16 - QuickBits)];
        if (entry != 0) {
            SkipBits(d, entry >> 12);
            return entry & 0xFFF;
        }
    }
    return DecodeLongSymbol(d, table, v);
}
// 1 when the read position has passed the end of the stream's packed data
// (only damaged data gets there): the decoder then ends a stream that has
// stopped producing output instead of cycling over stale input.
VEK_INLINE int InputOverrun(const Decoder* d) {
    s32 pos = (s32)d->BytePos;
    return pos > d->DataEnd || (pos == d->DataEnd && d->BitPos > 0);
}

// ------------------------------------------------------ decoding
extern const u8 LengthBase[28];
extern const u8 LengthExtra[28];
extern const u32 DistBase[48];
extern const u8 DistExtra[48];
extern const u8 ShortDistBase[8];
extern const u8 ShortDistExtra[8];

enum DecodeResult { DecodeFinished = 0, DecodeStopped = 1 };
// Decodes one stream from `source` into `window` (the caller's 1 MiB buffer,
// the same one for every solid continuation, which continues the decoder
// `d` left by the stream before), handing the bytes to `sink`.
// *remaining is the count of bytes to produce; it is counted down, kept
// current whenever the source or the sink is called, and left as the
// decoding ends (below 0 when the last match went past the count).
// DecodeStopped when the source or the sink asked to stop; nothing more was
// written after that.
int UnpackData(Decoder* d, u8* window, int solid, s32* remaining, const ByteSource* source,
               const ByteSink* sink);
// Called whenever the window memory is freed: the next stream clears a new
// window whole, even one that happens to lie at the same address.
void ForgetWindow(Decoder* d);
// One step of the predictor on the decoder's current channel.
u8 PredictSample(Decoder* d, u32 delta);
// One step of a channel's predictor: the byte that `delta` gives, with the
// channel and the cross-channel delta advanced.  PredictSample runs it on the
// current channel; the archiver runs it to keep the decoder's state.
u8 AdvanceChannel(AudioChannel* ch, s32* crossDelta, u32 delta);
// The byte that the next step of `ch` gives for delta 0 (its prediction),
// without advancing anything.
u8 NextPrediction(const AudioChannel* ch, s32 crossDelta);
