// The LZ decoder: literals and matches over a 1 MiB circular window, table
// headers that switch between LZ and multimedia blocks, and the solid
// continuation of all of it from one stream to the next.
#include "method_rules.h"
#include "unpack.h"

// The tables get their storage in the record when a stream starts.
static void BindSymbolStorage(Decoder* d) {
    d->MainTable.Symbols = d->MainSymbolStore;
    d->DistTable.Symbols = d->DistSymbolStore;
    d->RepLenTable.Symbols = d->RepLenSymbolStore;
    for (u32 c = 0; c < 4; c++) d->AudioTables[c].Symbols = d->AudioSymbolStore[c];
    d->LengthCodeTable.Symbols = d->LengthCodeSymbolStore;
    d->MainTable.Quick = d->QuickStore[0];
    d->DistTable.Quick = d->QuickStore[1];
    d->RepLenTable.Quick = d->QuickStore[2];
    for (u32 c = 0; c < 4; c++) d->AudioTables[c].Quick = d->QuickStore[3 + c];
    d->LengthCodeTable.Quick = d->QuickStore[7];
}

constexpr u8 LengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                               24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr u8 LengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr u32 DistBase[48] = {0,      1,      2,      3,      4,      6,      8,      12,     16,     24,
                              32,     48,     64,     96,     128,    192,    256,    384,    512,    768,
                              1024,   1536,   2048,   3072,   4096,   6144,   8192,   12288,  16384,  24576,
                              32768,  49152,  65536,  98304,  131072, 196608, 262144, 327680, 393216, 458752,
                              524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
constexpr u8 DistExtra[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                              7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                              15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
constexpr u8 ShortDistBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr u8 ShortDistExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};

enum { WindowMask = WindowSize - 1 };

// The limits the decoder's steps keep to, each tied here to what it bounds.
constexpr u32 LargestOf(const u8* values, u32 count) {
    u32 largest = 0;
    for (u32 i = 0; i < count; i++) largest = values[i] > largest ? values[i] : largest;
    return largest;
}
enum {
    LongestCodeBits = 15,
    // A new match: its symbol, length bits, distance symbol, distance bits.
    LongestStepBits = 51,
    // The longest copy: a new match of the last length slot at the farthest
    // distance (a recent match gives no more: one byte less, one bonus more).
    LongestMatch = 260,
    // Less free room in the window than this, and the window is flushed.
    FlushRoom = 270,
    // A table header: the 4 bits of its kind and 19 lengths of 4 bits; a
    // code-length symbol and the 7 bits of the longest zero run.
    TableHeaderBits = 4 + 19 * 4,
    LengthCodeStepBits = LongestCodeBits + 7,
    FirstNewMatch = NewTablesLz + 1,
};
static_assert(LongestStepBits ==
                  LongestCodeBits + LargestOf(LengthExtra, 28) + LongestCodeBits + LargestOf(DistExtra, 48),
              "the longest step");
static_assert(LongestMatch == LengthBase[27] + 3 + (1 << LengthExtra[27]) - 1 + NewMatchBonus(WindowSize) &&
                  LongestMatch ==
                      LengthBase[27] + 2 + (1 << LengthExtra[27]) - 1 + RecentMatchBonus(WindowSize),
              "the longest match");
static_assert(FlushRoom > LongestMatch, "a step after the flush test never reaches bytes not yet handed on");
// The refill keeps the last 32 bytes and the read position modulo 32: every
// position it meets lies among them.
static_assert(InputSize % 32 == 0 && RefillAbove + 1 >= InputSize - 32 && RefillAbove < TableRefillAbove &&
                  TableRefillAbove < LengthCodeRefillAbove,
              "the refill carries the read position");
// From each refill position the longest read that can follow ends before the
// buffer does (the fast loop's 8-byte loads included), and where the step
// ends the next refill test still finds its position in the buffer.
static_assert((RefillAbove * 8 + 7 + LongestStepBits) / 8 + 8 <= InputSize + 4,
              "a step's loads stay in the buffer");
static_assert((RefillAbove * 8 + 7 + LongestStepBits) / 8 < InputSize, "a step ends inside the buffer");
static_assert((TableRefillAbove * 8 + 7 + TableHeaderBits) / 8 < InputSize, "a table header's fixed part");
static_assert((LengthCodeRefillAbove * 8 + 7 + LengthCodeStepBits) / 8 < InputSize, "a code-length symbol");

// What runs once per stream, block or flush, and the careful step (which
// runs only where the fast loop cannot): built for size, out of the way of
// the fast loop.
#define VEK_RARE __attribute__((cold, noinline))

void ForgetWindow(Decoder* d) {
    d->ClearedWindow = 0;
    d->DirtyBytes = WindowSize;
}

VEK_RARE static void ResetDecoder(Decoder* d, int solid) {
    BindSymbolStorage(d);
    d->BitPos = 0;
    d->BytePos = 0;
    if (solid) return;
    d->CurrentChannel = 0;
    d->CrossDelta = 0;
    __builtin_memset(d->Channels, 0, sizeof d->Channels);
    for (u32 i = 0; i < 4; i++) d->RecentDistances[i] = 0;
    d->RecentIndex = 0;
    d->PrevLength = 0;
    d->PrevDistance = 0;
    // The clears are single string stores (a byte loop, as a size-built
    // function wrote them before, cost more than a small file's decode).
    u32 dirty = d->Window == d->ClearedWindow ? d->DirtyBytes : (u32)WindowSize;
    __builtin_memset(d->Window, 0, dirty);
    d->ClearedWindow = d->Window;
    d->DirtyBytes = 0;
    __builtin_memset(d->SavedLengths, 0, sizeof d->SavedLengths);
    d->FlushedPos = 0;
    d->WritePos = 0;
}

// A damaged stream reads past the end of its packed data: what it finds
// there is zero, as at program start, not what an earlier stream left.  The
// first fill of a new stream has just put its bytes at the start of the
// input; only the rest is cleared.
VEK_RARE static void ClearStaleInput(Decoder* d) {
    u32 valid = d->ValidBytes > 0 ? (u32)d->ValidBytes : 0;
    __builtin_memset(d->Input + valid, 0, sizeof(d->Input) - valid);
}

VEK_RARE static void ReadCodeTables(Decoder* d) {
    u8 lengthCodes[LengthCodeSymbols];
    u8 work[SavedLengthCount];

    if (d->BytePos > TableRefillAbove) FillInput(d, 0);
    u32 header = PeekBits(d);
    d->AudioMode = (header & 0x8000) != 0;
    if (!(header & 0x4000)) {
        for (u32 i = 0; i < SavedLengthCount; i++) d->SavedLengths[i] = 0;
    }
    SkipBits(d, 2);

    u32 count = LzTableLengths;
    if (d->AudioMode) {
        d->ChannelCount = ((header >> 12) & 3) + 1;
        if (d->CurrentChannel >= d->ChannelCount) d->CurrentChannel = 0;
        SkipBits(d, 2);
        count = AudioSymbols * d->ChannelCount;
    }

    for (u32 i = 0; i < LengthCodeSymbols; i++) lengthCodes[i] = (u8)ReadBits(d, 4);
    BuildDecodeTable(lengthCodes, &d->LengthCodeTable, LengthCodeSymbols);

    // Entries past the count are not in the stream: they become zero.
    for (u32 i = 0; i < SavedLengthCount; i++) work[i] = 0;
    u32 i = 0;
    while (i < count) {
        if (d->BytePos > LengthCodeRefillAbove) FillInput(d, 0);
        u32 c = DecodeSymbol(d, &d->LengthCodeTable);
        if (c < 16) {
            work[i] = (u8)((d->SavedLengths[i] + c) & 15);
            i++;
        } else if (c == 16) {
            // A repeat at position 0 has no entry before it: it repeats 0.
            u32 n = ReadBits(d, 2) + 3;
            u8 previous = i > 0 ? work[i - 1] : 0;
            for (; n > 0 && i < count; n--) work[i++] = previous;
        } else {
            u32 n = c == 17 ? ReadBits(d, 3) + 3 : ReadBits(d, 7) + 11;
            for (; n > 0 && i < count; n--) work[i++] = 0;
        }
    }

    if (d->AudioMode) {
        for (u32 c = 0; c < d->ChannelCount; c++)
            BuildDecodeTable(work + AudioSymbols * c, &d->AudioTables[c], AudioSymbols);
    } else {
        BuildDecodeTable(work, &d->MainTable, MainSymbols);
        BuildDecodeTable(work + MainSymbols, &d->DistTable, DistSymbols);
        BuildDecodeTable(work + MainSymbols + DistSymbols, &d->RepLenTable, RepLenSymbols);
    }
    for (u32 k = 0; k < SavedLengthCount; k++) d->SavedLengths[k] = work[k];
}

VEK_RARE static void CopyMatch(Decoder* d, u32 length, u32 distance) {
    d->RecentDistances[d->RecentIndex & 3] = distance;
    d->RecentIndex++;
    d->PrevDistance = distance;
    d->PrevLength = length;
    d->Remaining -= (s32)length;
    u32 pos = d->WritePos;
    VEK_CHECK(pos < WindowSize && length <= LongestMatch);
    u32 from = (pos - distance) & WindowMask;
    if (pos + length <= WindowSize && from + length <= WindowSize && (from > pos || pos - from >= 8)) {
        // Neither side wraps, and each 8-byte piece is read before any of
        // it is written: the same bytes as the copy byte by byte.
        u8* dst = d->Window + pos;
        const u8* src = d->Window + from;
        u32 n = 0;
        for (; n + 8 <= length; n += 8) {
            uint64_t piece;
            __builtin_memcpy(&piece, src + n, 8);
            __builtin_memcpy(dst + n, &piece, 8);
        }
        for (; n < length; n++) dst[n] = src[n];
        d->WritePos = (pos + length) & WindowMask;
        return;
    }
    for (u32 n = length; n > 0; n--) {
        d->Window[pos] = d->Window[(pos - distance) & WindowMask];
        pos = (pos + 1) & WindowMask;
    }
    d->WritePos = pos;
}

static int Hand(Decoder* d, const u8* data, u32 count) {
    *d->RemainingOut = d->Remaining;
    return d->Sink->Write(d->Sink->Context, data, count);
}

// 0, or nonzero when the sink asked to stop.
VEK_RARE static int FlushWindow(Decoder* d) {
    // Every byte written is flushed before the position wraps round.
    if (d->FlushedPos > d->WritePos || d->WritePos >= WindowSize)
        d->DirtyBytes = WindowSize;
    else if (d->WritePos > d->DirtyBytes)
        d->DirtyBytes = d->WritePos;
    int stop;
    if (d->FlushedPos > d->WritePos) {
        stop = Hand(d, d->Window + d->FlushedPos, (0 - d->FlushedPos) & WindowMask);
        if (!stop) stop = Hand(d, d->Window, d->WritePos);
    } else {
        stop = Hand(d, d->Window + d->FlushedPos, d->WritePos - d->FlushedPos);
    }
    d->FlushedPos = d->WritePos;
    return stop;
}

VEK_RARE static void ReadTrailingTables(Decoder* d) {
    if ((s32)d->BytePos + 5 > d->ValidBytes) return;
    if (d->AudioMode) {
        if (DecodeSymbol(d, &d->AudioTables[d->CurrentChannel]) == NewTablesAudio) ReadCodeTables(d);
    } else {
        if (DecodeSymbol(d, &d->MainTable) == NewTablesLz) ReadCodeTables(d);
    }
}

// One LZ symbol of the main table, with its extra bits and the match copy.
VEK_RARE static void DecodeLzSymbol(Decoder* d) {
    u32 s = DecodeSymbol(d, &d->MainTable);
    if (s < 256) {
        VEK_CHECK(d->WritePos < WindowSize);
        d->Window[d->WritePos++] = (u8)s;
        d->Remaining--;
        return;
    }
    u32 length;
    u32 distance;
    if (s == 256) {
        length = d->PrevLength;
        distance = d->PrevDistance;
    } else if (s < 261) {
        distance = d->RecentDistances[(d->RecentIndex - (s - 256)) & 3];
        u32 r = DecodeSymbol(d, &d->RepLenTable);
        length = LengthBase[r] + 2;
        if (LengthExtra[r] > 0) length += ReadBits(d, LengthExtra[r]);
        length += RecentMatchBonus(distance);
    } else if (s < 269) {
        u32 j = s - 261;
        distance = ShortDistBase[j] + 1 + ReadBits(d, ShortDistExtra[j]);
        length = 2;
    } else if (s == NewTablesLz) {
        ReadCodeTables(d);
        return;
    } else {
        u32 j = s - FirstNewMatch;
        length = LengthBase[j] + 3;
        if (LengthExtra[j] > 0) length += ReadBits(d, LengthExtra[j]);
        u32 slot = DecodeSymbol(d, &d->DistTable);
        distance = DistBase[slot] + 1;
        if (DistExtra[slot] > 0) distance += ReadBits(d, DistExtra[slot]);
        length += NewMatchBonus(distance);
    }
    CopyMatch(d, length, distance);
}

// ------------------------------------------------------ the fast loop
// The steps of UnpackData's loop, for as long as none of them can need its
// checks: the input has room for the longest step (no refill, and no read
// past the end of the packed data, so no overrun), and the window has room
// for the longest match (no flush, and no position that wraps round).  The
// bit position, the write position and the count live in locals here, where
// the compiler keeps them in registers, and are written back when the loop
// leaves.  Each step does exactly what the careful step does.

static inline uint64_t Load8(const u8* p) {
    uint64_t v;
    __builtin_memcpy(&v, p, 8);
    return v;
}
static inline void Store8(u8* p, uint64_t v) { __builtin_memcpy(p, &v, 8); }
static inline u32 Load4(const u8* p) {
    u32 v;
    __builtin_memcpy(&v, p, 4);
    return v;
}
static inline void Store4(u8* p, u32 v) { __builtin_memcpy(p, &v, 4); }
static inline u16 Load2(const u8* p) {
    u16 v;
    __builtin_memcpy(&v, p, 2);
    return v;
}
static inline void Store2(u8* p, u16 v) { __builtin_memcpy(p, &v, 2); }

// The first n bits of the word (0 to 16 of them; none gives 0), without a
// test for n = 0: a shift by 64 would not be defined.
static inline u32 TopBits(uint64_t bits, u32 n) { return (u32)((bits >> (63 - n)) >> 1); }

// A match of `length` bytes copied from `distance` back, with the result of
// the copy byte by byte; the destination does not wrap.
static inline void CopyInWindow(u8* window, u32 pos, u32 distance, u32 length) {
    VEK_CHECK(pos + length <= WindowSize && length <= LongestMatch);
    if (distance <= pos && distance >= 16 && length - 4 <= 12) {
        // The common match: 4 to 16 bytes from at least 16 back, without a
        // wrap.  Four 4-byte pieces at 0, min(4, length - 4), max(0, length
        // - 8) and length - 4 cover it exactly, whatever the length, and
        // none of them reads a byte the copy writes.
        const u8* src = window + pos - distance;
        u8* dst = window + pos;
        u32 m1 = length - 4 < 4 ? length - 4 : 4;
        u32 m2 = length >= 8 ? length - 8 : 0;
        u32 a = Load4(src), b = Load4(src + m1), c = Load4(src + m2), e = Load4(src + length - 4);
        Store4(dst, a);
        Store4(dst + m1, b);
        Store4(dst + m2, c);
        Store4(dst + length - 4, e);
        return;
    }
    u32 from = (pos - distance) & WindowMask;
    u8* dst = window + pos;
    const u8* src = window + from;
    if (from + length <= WindowSize && length >= 2 &&
        ((from < pos && pos - from >= 8) || from >= pos + length)) {
        // The source lies at least 8 bytes behind, or wholly ahead: every
        // piece read below is final before it is read (a piece behind was
        // written by an earlier piece), so overlapping pieces give the
        // bytewise result.
        if (length >= 8) {
            u32 n = 0;
            do {
                Store8(dst + n, Load8(src + n));
                n += 8;
            } while (n + 8 <= length);
            if (n < length) Store8(dst + length - 8, Load8(src + length - 8));
        } else if (length >= 4) {
            u32 head = Load4(src), tail = Load4(src + length - 4);
            Store4(dst, head);
            Store4(dst + length - 4, tail);
        } else {
            u16 head = Load2(src), tail = Load2(src + length - 2);
            Store2(dst, head);
            Store2(dst + length - 2, tail);
        }
        return;
    }
    if (from + length <= WindowSize && from > pos) {
        // Ahead and overlapping: forward pieces read only bytes not yet
        // written.
        u32 n = 0;
        for (; n + 8 <= length; n += 8) Store8(dst + n, Load8(src + n));
        for (; n < length; n++) dst[n] = src[n];
        return;
    }
    if (distance == 1) {
        // One byte repeated (also when it is the window's last byte).
        u8 b = window[from];
        for (u32 n = 0; n < length; n++) dst[n] = b;
        return;
    }
    for (u32 n = 0; n < length; n++) dst[n] = window[(from + n) & WindowMask];
}

#if defined(__SSE2__) || defined(__ARM_NEON)
#define VEK_BATCHED_ERRORS 1
// The predictor's error sums, batched (where the processor has 128-bit
// vector registers; elsewhere the fast loop sums byte by byte).  In the fast loop each byte records
// what its eleven error terms are made of (the delta times 8, H1..H4 and
// CrossDelta, each well within 16 bits: |delta| <= 1024, |H| <= 255), and the
// terms of up to 32 bytes are summed in one pass, 8 at a time, when the
// channel adapts and when the fast loop leaves.  Slots not written hold 0 and
// add 0, so the sums are exactly those of the byte-by-byte rule.
typedef int16_t Lanes16 __attribute__((vector_size(16)));

struct PendingErrors {
    int16_t Terms[6][32];  // the delta times 8, H1, H2, H3, H4, CrossDelta
};

static inline Lanes16 Abs16(Lanes16 x) {
    Lanes16 negated = -x;
    return x > negated ? x : negated;  // no lane holds -32768
}

typedef u32 Lanes32 __attribute__((vector_size(16)));

// The sum of the eight lanes, each read as unsigned.
static inline u32 LaneSum(Lanes16 v) {
    Lanes32 w = (Lanes32)v;
    w = (w & 0xFFFF) + (w >> 16);
    return w[0] + w[1] + w[2] + w[3];
}

// Adds the recorded terms to the channel's error sums and clears them.
static void AddPendingErrors(AudioChannel* ch, PendingErrors* p) {
    const Lanes16 zero = {0, 0, 0, 0, 0, 0, 0, 0};
    Lanes16 a0 = zero, a1 = zero, a2 = zero, a3 = zero, a4 = zero, a5 = zero, a6 = zero, a7 = zero, a8 = zero,
            a9 = zero, a10 = zero;
    for (int i = 0; i < 32; i += 8) {
        Lanes16 d, h0, h1, h2, h3, c;
        __builtin_memcpy(&d, &p->Terms[0][i], 16);
        __builtin_memcpy(&h0, &p->Terms[1][i], 16);
        __builtin_memcpy(&h1, &p->Terms[2][i], 16);
        __builtin_memcpy(&h2, &p->Terms[3][i], 16);
        __builtin_memcpy(&h3, &p->Terms[4][i], 16);
        __builtin_memcpy(&c, &p->Terms[5][i], 16);
        a0 += Abs16(d);
        a1 += Abs16(d - h0);
        a2 += Abs16(d + h0);
        a3 += Abs16(d - h1);
        a4 += Abs16(d + h1);
        a5 += Abs16(d - h2);
        a6 += Abs16(d + h2);
        a7 += Abs16(d - h3);
        a8 += Abs16(d + h3);
        a9 += Abs16(d - c);
        a10 += Abs16(d + c);
        for (int k = 0; k < 6; k++) __builtin_memcpy(&p->Terms[k][i], &zero, 16);
    }
    // Each lane holds at most 4 terms of at most 1279: no lane overflows
    // 16 bits unsigned.
    u32* e = ch->ErrorSums;
    e[0] += LaneSum(a0);
    e[1] += LaneSum(a1);
    e[2] += LaneSum(a2);
    e[3] += LaneSum(a3);
    e[4] += LaneSum(a4);
    e[5] += LaneSum(a5);
    e[6] += LaneSum(a6);
    e[7] += LaneSum(a7);
    e[8] += LaneSum(a8);
    e[9] += LaneSum(a9);
    e[10] += LaneSum(a10);
}

// PredictOn with the error terms recorded instead of summed.
__attribute__((always_inline)) static inline u8 PredictBatched(AudioChannel* ch, s32* cross, u32 delta, PendingErrors* p) {
    s32* w = ch->Weights;
    s32* h = ch->History;
    s32 latest = ch->LatestDelta;
    s32 last = ch->LastSample;
    s32 c = *cross;

    u32 count = ++ch->SampleCount;
    s32 h0 = latest, h1 = latest - h[0], h2 = h[1], h3 = h[2];
    h[0] = h0;
    h[1] = h1;
    h[2] = h2;
    h[3] = h3;

    s32 pr = 8 * last + w[0] * h0 + w[1] * h1 + w[2] * h2 + w[3] * h3 + w[4] * c;
    s32 sample = ((pr >> 3) & 0xFF) - (s32)delta;

    u32 slot = (count - 1) & 31;
    p->Terms[0][slot] = (int16_t)((s32)(int8_t)(u8)delta * 8);
    p->Terms[1][slot] = (int16_t)h0;
    p->Terms[2][slot] = (int16_t)h1;
    p->Terms[3][slot] = (int16_t)h2;
    p->Terms[4][slot] = (int16_t)h3;
    p->Terms[5][slot] = (int16_t)c;

    s32 newDelta = (s32)(int8_t)(u8)(sample - last);
    ch->LatestDelta = newDelta;
    *cross = newDelta;
    ch->LastSample = sample;

    if ((count & 31) == 0) {
        AddPendingErrors(ch, p);
        AdaptWeights(ch);
    }
    return (u8)sample;
}

#else
struct PendingErrors {};
#endif

// One step of a channel's predictor in the fast loop (`pending`: the
// channel's recorded error terms).
__attribute__((always_inline)) static inline u8 AudioStep(AudioChannel* ch, s32* cross, u32 delta,
                                                          PendingErrors* pending) {
#if VEK_BATCHED_ERRORS
    return PredictBatched(ch, cross, delta, pending);
#else
    (void)pending;
    return PredictOn(ch, cross, delta);
#endif
}

// The fast loops keep the bit position, the write position and the count
// in locals: written back to the record when a loop leaves.
static inline void LeaveFastLoop(Decoder* d, u32 bitPos, u32 wp, u32 wpStart) {
    d->BytePos = bitPos >> 3;
    d->BitPos = bitPos & 7;
    d->WritePos = wp;
    d->Remaining -= (s32)(wp - wpStart);
}

// The fast steps of a multimedia block, from write position wp and bit
// position bitPos, within the limits DecodeFast set; kept apart from the LZ
// steps, so that each loop has the registers to itself.
__attribute__((noinline)) static int DecodeFastAudio(Decoder* d, u32 wp, u32 wpLimit, u32 bitPos,
                                                     s32 bitLimit) {
    const u32 wpStart = wp;
    u8* const window = d->Window;
    const u8* const bytes = d->Input;
    u32 channel = d->CurrentChannel;
    const u32 channelCount = d->ChannelCount;
    s32 cross = d->CrossDelta;
    // `bits` holds the stream from bitPos on, `avail` of them valid: a
    // word read once serves several symbols.
    uint64_t bits = 0;
    u32 avail = 0;
    // The write position as a pointer, and the channels, their recorded
    // error terms and the tables' quick lookups in locals: addressed from
    // the stack, they take no register in the loop (through the record
    // they would).  The terms are all summed, so zero, whenever the fast
    // loop is not running.
    u8* at = window + wp;
    u8* const atLimit = window + wpLimit;
    AudioChannel channels[4];
    __builtin_memcpy(channels, d->Channels, sizeof channels);
    PendingErrors pending[4];
    __builtin_memset(pending, 0, sizeof pending);
    const u16* quick[4];
    for (u32 c = 0; c < 4; c++) quick[c] = d->AudioTables[c].Quick;
#define VEK_REFILL(need)                \
    if (avail < (need)) {               \
        bits = LoadBits(bytes, bitPos); \
        avail = 64 - (bitPos & 7);      \
    }
    // One step on channel C: a symbol of at most 15 bits, then the end
    // of the block or the predicted byte.  In the rounds below C is a
    // constant, so the channel's records sit at fixed places.
#define VEK_AUDIO_STEP(C)                                                               \
    {                                                                                   \
        u32 len;                                                                        \
        u32 entry = quick[C][bits >> (64 - QuickBits)];                                 \
        u32 s = entry & 0xFFF;                                                          \
        len = entry >> 12;                                                              \
        if (entry == 0) s = SymbolOfValue(&d->AudioTables[C], (u32)(bits >> 48), &len); \
        bitPos += len;                                                                  \
        bits <<= len;                                                                   \
        avail -= len;                                                                   \
        if (s == NewTablesAudio) {                                                      \
            channel = (C);                                                              \
            goto newTables;                                                             \
        }                                                                               \
        VEK_CHECK(at < window + WindowSize && (bitPos >> 3) + 8 <= sizeof d->Input);    \
        *at++ = AudioStep(&channels[C], &cross, s, &pending[C]);                        \
    }
    // Room for n more steps: each of them starts within both limits.
#define VEK_AUDIO_ROOM(n) (at + ((n)-1) <= atLimit && (s32)bitPos + 15 * ((n)-1) <= bitLimit)
    // Single steps up to the first channel, then whole rounds over two
    // or four channels (the usual layouts), then single steps again as
    // far as the limits allow.
    int rounds = 1;
    int tables = 0;
    for (;;) {
        while ((channel != 0 || !rounds) && VEK_AUDIO_ROOM(1)) {
            VEK_REFILL(15)
            VEK_AUDIO_STEP(channel)
            if (++channel == channelCount) channel = 0;
        }
        if (!rounds || channel != 0) break;
        rounds = 0;
        if (channelCount == 2) {
            while (VEK_AUDIO_ROOM(2)) {
                VEK_REFILL(30)
                VEK_AUDIO_STEP(0)
                VEK_AUDIO_STEP(1)
            }
        } else if (channelCount == 4) {
            while (VEK_AUDIO_ROOM(4)) {
                VEK_REFILL(30)
                VEK_AUDIO_STEP(0)
                VEK_AUDIO_STEP(1)
                VEK_REFILL(30)
                VEK_AUDIO_STEP(2)
                VEK_AUDIO_STEP(3)
            }
        }
    }
    if (0) {
    newTables:
        tables = 1;
    }
#undef VEK_AUDIO_ROOM
#undef VEK_AUDIO_STEP
#undef VEK_REFILL
    wp = (u32)(at - window);
#if VEK_BATCHED_ERRORS
    for (u32 c = 0; c < 4; c++) AddPendingErrors(&channels[c], &pending[c]);
#endif
    __builtin_memcpy(d->Channels, channels, sizeof channels);
    d->CurrentChannel = channel;
    d->CrossDelta = cross;
    if (tables) {
        LeaveFastLoop(d, bitPos, wp, wpStart);
        ReadCodeTables(d);
        return InputOverrun(d);
    }
    LeaveFastLoop(d, bitPos, wp, wpStart);
    return 0;
}

// Runs fast steps while they can run; 1 when a table header read in one of
// them ran past the packed data (the stream is damaged and ends).
static int DecodeFast(Decoder* d) {
    u32 wp = d->WritePos;
    // Free room, as the flush test counts it; the last position a step may
    // start at without a flush or a wrap.
    u32 room = (d->FlushedPos - wp) & WindowMask;
    if (d->FlushedPos == wp) room = WindowSize;
    if (room < FlushRoom || wp >= WindowSize) return 0;
    u32 wpLimit = wp + room - FlushRoom;
    if (wpLimit > WindowSize - LongestMatch - 1) wpLimit = WindowSize - LongestMatch - 1;
    if (d->DataEnd < 8 || wp > wpLimit) return 0;
    s32 bitLimit = d->DataEnd * 8 - LongestStepBits;
    if (bitLimit > RefillAbove * 8 + 7) bitLimit = RefillAbove * 8 + 7;

    // Every step adds to the write position exactly what it takes from the
    // count, so one limit on the position also keeps the count at 0 or more.
    if (d->Remaining < 0) return 0;
    const u32 wpStart = wp;
    if ((u32)d->Remaining < wpLimit - wp) wpLimit = wp + (u32)d->Remaining;

    u8* const window = d->Window;
    const u8* const bytes = d->Input;
    u32 bitPos = d->BytePos * 8 + d->BitPos;

    if (d->AudioMode) return DecodeFastAudio(d, wp, wpLimit, bitPos, bitLimit);
    const DecodeTable* mainTable = &d->MainTable;
    // The match history in locals for the loop, as the multimedia steps
    // keep theirs; written back wherever the loop leaves.
    u32 recent[4];
    __builtin_memcpy(recent, d->RecentDistances, sizeof recent);
    u32 recentIndex = d->RecentIndex, prevLength = d->PrevLength, prevDistance = d->PrevDistance;
#define VEK_KEEP_HISTORY()                                       \
    __builtin_memcpy(d->RecentDistances, recent, sizeof recent); \
    d->RecentIndex = recentIndex;                                \
    d->PrevLength = prevLength;                                  \
    d->PrevDistance = prevDistance;
    uint64_t bits = 0;
    u32 avail = 0;
    while (wp <= wpLimit && (s32)bitPos <= bitLimit) {
        if (avail < 15) {
            bits = LoadBits(bytes, bitPos);
            avail = 64 - (bitPos & 7);
        }
        u32 len;
        u32 s = SymbolOfBits(mainTable, bits, &len);
        bitPos += len;
        bits <<= len;
        avail -= len;
        if (s < 256) {
            VEK_CHECK(wp < WindowSize);
            window[wp++] = (u8)s;
            continue;
        }
        // The rest of a match takes at most 36 bits.
        if (avail < 36) {
            bits = LoadBits(bytes, bitPos);
            avail = 64 - (bitPos & 7);
        }
        u32 length;
        u32 distance;
        if (s >= FirstNewMatch) {
            u32 j = s - FirstNewMatch;
            u32 n = LengthExtra[j];
            length = LengthBase[j] + 3 + TopBits(bits, n);
            bitPos += n;
            bits <<= n;
            avail -= n;
            u32 slot = SymbolOfBits(&d->DistTable, bits, &len);
            bitPos += len;
            bits <<= len;
            avail -= len;
            n = DistExtra[slot];
            distance = DistBase[slot] + 1 + TopBits(bits, n);
            bitPos += n;
            bits <<= n;
            avail -= n;
            length += NewMatchBonus(distance);
        } else if (s >= 261) {
            if (s == NewTablesLz) {
                VEK_KEEP_HISTORY()
                LeaveFastLoop(d, bitPos, wp, wpStart);
                ReadCodeTables(d);
                return InputOverrun(d);
            }
            u32 j = s - 261;
            u32 n = ShortDistExtra[j];  // 2 to 6
            distance = ShortDistBase[j] + 1 + (u32)(bits >> (64 - n));
            bitPos += n;
            bits <<= n;
            avail -= n;
            length = 2;
        } else if (s == 256) {
            length = prevLength;
            distance = prevDistance;
        } else {
            distance = recent[(recentIndex - (s - 256)) & 3];
            u32 r = SymbolOfBits(&d->RepLenTable, bits, &len);
            bitPos += len;
            bits <<= len;
            avail -= len;
            u32 n = LengthExtra[r];
            length = LengthBase[r] + 2 + TopBits(bits, n);
            bitPos += n;
            bits <<= n;
            avail -= n;
            length += RecentMatchBonus(distance);
        }
        recent[recentIndex & 3] = distance;
        recentIndex++;
        prevDistance = distance;
        prevLength = length;
        VEK_CHECK((bitPos >> 3) + 8 <= sizeof d->Input);
        CopyInWindow(window, wp, distance, length);
        wp += length;
    }
    VEK_KEEP_HISTORY()
#undef VEK_KEEP_HISTORY
    LeaveFastLoop(d, bitPos, wp, wpStart);
    return 0;
}

int UnpackData(Decoder* d, u8* window, int solid, s32* remaining, const ByteSource* source,
               const ByteSink* sink) {
    d->Window = window;
    d->Remaining = *remaining;
    d->RemainingOut = remaining;
    d->Sink = sink;
    d->Source = source;
    d->Stopped = 0;
    ResetDecoder(d, solid);
    FillInput(d, 1);
    if (!solid) ClearStaleInput(d);
    if (!solid && !d->Stopped) ReadCodeTables(d);

    // A size of 2 GiB or more arrives negative: nothing is decoded (the CRC
    // check fails), and the count must not wrap round to a huge positive one.
    if (d->Remaining >= 0) d->Remaining--;
    int damaged = 0;
    while (d->Remaining >= 0) {
        // A source that asked to stop ends the stream before anything more
        // is written.
        if (d->Stopped) {
            *remaining = d->Remaining;
            return DecodeStopped;
        }
        d->WritePos &= WindowMask;
        if (d->BytePos > RefillAbove) FillInput(d, 0);
        if (((d->FlushedPos - d->WritePos) & WindowMask) < FlushRoom && d->FlushedPos != d->WritePos &&
            !d->Stopped && FlushWindow(d)) {
            *remaining = d->Remaining;
            return DecodeStopped;
        }
        if (d->AudioMode) {
            u32 s = DecodeSymbol(d, &d->AudioTables[d->CurrentChannel]);
            if (s == NewTablesAudio) {
                ReadCodeTables(d);
            } else {
                d->Window[d->WritePos++] = PredictSample(d, s);
                if (++d->CurrentChannel == d->ChannelCount) d->CurrentChannel = 0;
                d->Remaining--;
            }
        } else {
            DecodeLzSymbol(d);
        }
        // A step past the end of the packed data can only come from damaged
        // data: a valid stream never reads beyond its own bytes.  Left alone
        // it could cycle forever over stale input (table headers, empty
        // repeats) or spin a damaged size of up to 2 GiB out of nothing, so
        // the stream ends here and the caller's CRC check reports it.
        if (InputOverrun(d) || DecodeFast(d)) {
            damaged = 1;
            break;
        }
    }
    if (!damaged && !d->Stopped) ReadTrailingTables(d);
    int stop = d->Stopped || FlushWindow(d);
    *remaining = d->Remaining;
    return stop ? DecodeStopped : DecodeFinished;
}
