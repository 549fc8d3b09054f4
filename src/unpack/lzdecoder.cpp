// The LZ decoder: literals and matches over a 1 MiB circular window, table
// headers that switch between LZ and multimedia blocks, and the solid
// continuation of all of it from one stream to the next.
#include "unpack.h"

// Each table's symbol list lives in static storage of its alphabet's size;
// positions a build does not write keep their earlier contents.
static u32 MainSymbolStore[MainSymbols];
static u32 DistSymbolStore[DistSymbols];
static u32 RepLenSymbolStore[RepLenSymbols];
static u32 AudioSymbolStore[4][AudioSymbols];
static u32 LengthCodeSymbolStore[LengthCodeSymbols];
static u16 QuickStore[8][1 << QuickBits];

// Zero at program start (so the record costs no space in the image); the
// tables get their storage when a stream starts.
DecoderStateRecord DecoderState;

static void BindSymbolStorage()
{
    DecoderStateRecord& d = DecoderState;
    d.MainTable.Symbols = MainSymbolStore;
    d.DistTable.Symbols = DistSymbolStore;
    d.RepLenTable.Symbols = RepLenSymbolStore;
    for (u32 c = 0; c < 4; c++)
        d.AudioTables[c].Symbols = AudioSymbolStore[c];
    d.LengthCodeTable.Symbols = LengthCodeSymbolStore;
    d.MainTable.Quick = QuickStore[0];
    d.DistTable.Quick = QuickStore[1];
    d.RepLenTable.Quick = QuickStore[2];
    for (u32 c = 0; c < 4; c++)
        d.AudioTables[c].Quick = QuickStore[3 + c];
    d.LengthCodeTable.Quick = QuickStore[7];
}

const u8 LengthBase[28] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,  12,  14,  16,  20,
                           24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const u8 LengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                            2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const u32 DistBase[48] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
const u8 DistExtra[48] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                          7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
                          15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
const u8 ShortDistBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const u8 ShortDistExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};

enum { WindowMask = WindowSize - 1, NewTablesLz = 269, NewTablesAudio = 256 };

static u8* CurrentWindow;
// The stream being decoded: its count of bytes still to produce (copied back
// to the caller's counter before every call out), and where they go.
static s32 Remaining;
static s32* RemainingOut;
static const ByteSink* Sink;
// Window bytes written since the last clear run from position 0 upwards, so
// a reset clears only those; a window never cleared is cleared whole.
static u8* ClearedWindow;
static u32 DirtyBytes;

void ForgetWindow()
{
    ClearedWindow = 0;
    DirtyBytes = WindowSize;
}

void ResetDecoder(int solid)
{
    DecoderStateRecord& d = DecoderState;
    BindSymbolStorage();
    InputBuffer.BitPos = 0;
    InputBuffer.BytePos = 0;
    if (solid)
        return;
    d.CurrentChannel = 0;
    d.CrossDelta = 0;
    u8* channels = (u8*)d.Channels;
    for (u32 i = 0; i < sizeof(d.Channels); i++)
        channels[i] = 0;
    for (u32 i = 0; i < 4; i++)
        d.RecentDistances[i] = 0;
    d.RecentIndex = 0;
    d.PrevLength = 0;
    d.PrevDistance = 0;
    u32 dirty = CurrentWindow == ClearedWindow ? DirtyBytes : (u32)WindowSize;
    for (u32 i = 0; i < dirty; i++)
        CurrentWindow[i] = 0;
    ClearedWindow = CurrentWindow;
    DirtyBytes = 0;
    for (u32 i = 0; i < SavedLengthCount; i++)
        d.SavedLengths[i] = 0;
    d.FlushedPos = 0;
    d.WritePos = 0;
}

void ReadCodeTables()
{
    DecoderStateRecord& d = DecoderState;
    u8 lengthCodes[LengthCodeSymbols];
    u8 work[SavedLengthCount];

    if (InputBuffer.BytePos > 8167)
        FillInput(0);
    u32 header = PeekBits();
    d.AudioMode = (header & 0x8000) != 0;
    if (!(header & 0x4000)) {
        for (u32 i = 0; i < SavedLengthCount; i++)
            d.SavedLengths[i] = 0;
    }
    SkipBits(2);

    u32 count = LzTableLengths;
    if (d.AudioMode) {
        d.ChannelCount = ((header >> 12) & 3) + 1;
        if (d.CurrentChannel >= d.ChannelCount)
            d.CurrentChannel = 0;
        SkipBits(2);
        count = AudioSymbols * d.ChannelCount;
    }

    for (u32 i = 0; i < LengthCodeSymbols; i++)
        lengthCodes[i] = (u8)ReadBits(4);
    BuildDecodeTable(lengthCodes, &d.LengthCodeTable, LengthCodeSymbols);

    // Entries past the count are not in the stream: they become zero.
    for (u32 i = 0; i < SavedLengthCount; i++)
        work[i] = 0;
    u32 i = 0;
    while (i < count) {
        if (InputBuffer.BytePos > 8187)
            FillInput(0);
        u32 c = DecodeSymbol(&d.LengthCodeTable);
        if (c < 16) {
            work[i] = (u8)((d.SavedLengths[i] + c) & 15);
            i++;
        } else if (c == 16) {
            // A repeat at position 0 has no entry before it: it repeats 0.
            u32 n = ReadBits(2) + 3;
            u8 previous = i > 0 ? work[i - 1] : 0;
            for (; n > 0 && i < count; n--)
                work[i++] = previous;
        } else {
            u32 n = c == 17 ? ReadBits(3) + 3 : ReadBits(7) + 11;
            for (; n > 0 && i < count; n--)
                work[i++] = 0;
        }
    }

    if (d.AudioMode) {
        for (u32 c = 0; c < d.ChannelCount; c++)
            BuildDecodeTable(work + AudioSymbols * c, &d.AudioTables[c], AudioSymbols);
    } else {
        BuildDecodeTable(work, &d.MainTable, MainSymbols);
        BuildDecodeTable(work + MainSymbols, &d.DistTable, DistSymbols);
        BuildDecodeTable(work + MainSymbols + DistSymbols, &d.RepLenTable, RepLenSymbols);
    }
    for (u32 k = 0; k < SavedLengthCount; k++)
        d.SavedLengths[k] = work[k];
}

void CopyMatch(u32 length, u32 distance)
{
    DecoderStateRecord& d = DecoderState;
    d.RecentDistances[d.RecentIndex & 3] = distance;
    d.RecentIndex++;
    d.PrevDistance = distance;
    d.PrevLength = length;
    Remaining -= (s32)length;
    u32 pos = d.WritePos;
    u32 from = (pos - distance) & WindowMask;
    if (pos + length <= WindowSize && from + length <= WindowSize && (from > pos || pos - from >= 8)) {
        // Neither side wraps, and each 8-byte piece is read before any of
        // it is written: the same bytes as the copy byte by byte.
        u8* dst = CurrentWindow + pos;
        const u8* src = CurrentWindow + from;
        u32 n = 0;
        for (; n + 8 <= length; n += 8) {
            uint64_t piece;
            __builtin_memcpy(&piece, src + n, 8);
            __builtin_memcpy(dst + n, &piece, 8);
        }
        for (; n < length; n++)
            dst[n] = src[n];
        d.WritePos = (pos + length) & WindowMask;
        return;
    }
    for (u32 n = length; n > 0; n--) {
        CurrentWindow[pos] = CurrentWindow[(pos - distance) & WindowMask];
        pos = (pos + 1) & WindowMask;
    }
    d.WritePos = pos;
}

static int Hand(const u8* data, u32 count)
{
    *RemainingOut = Remaining;
    return Sink->Write(Sink->Context, data, count);
}

int FlushWindow()
{
    DecoderStateRecord& d = DecoderState;
    // Every byte written is flushed before the position wraps round.
    if (d.FlushedPos > d.WritePos || d.WritePos >= WindowSize)
        DirtyBytes = WindowSize;
    else if (d.WritePos > DirtyBytes)
        DirtyBytes = d.WritePos;
    int stop;
    if (d.FlushedPos > d.WritePos) {
        stop = Hand(CurrentWindow + d.FlushedPos, (0 - d.FlushedPos) & WindowMask);
        if (!stop)
            stop = Hand(CurrentWindow, d.WritePos);
    } else {
        stop = Hand(CurrentWindow + d.FlushedPos, d.WritePos - d.FlushedPos);
    }
    d.FlushedPos = d.WritePos;
    return stop;
}

void ReadTrailingTables()
{
    DecoderStateRecord& d = DecoderState;
    if ((s32)InputBuffer.BytePos + 5 > InputBuffer.ValidBytes)
        return;
    if (d.AudioMode) {
        if (DecodeSymbol(&d.AudioTables[d.CurrentChannel]) == NewTablesAudio)
            ReadCodeTables();
    } else {
        if (DecodeSymbol(&d.MainTable) == NewTablesLz)
            ReadCodeTables();
    }
}

// One LZ symbol of the main table, with its extra bits and the match copy.
static void DecodeLzSymbol()
{
    DecoderStateRecord& d = DecoderState;
    u32 s = DecodeSymbol(&d.MainTable);
    if (s < 256) {
        CurrentWindow[d.WritePos++] = (u8)s;
        Remaining--;
        return;
    }
    u32 length;
    u32 distance;
    if (s == 256) {
        length = d.PrevLength;
        distance = d.PrevDistance;
    } else if (s < 261) {
        distance = d.RecentDistances[(d.RecentIndex - (s - 256)) & 3];
        u32 r = DecodeSymbol(&d.RepLenTable);
        length = LengthBase[r] + 2;
        if (LengthExtra[r] > 0)
            length += ReadBits(LengthExtra[r]);
        if (distance >= 0x101)
            length++;
        if (distance >= 0x2000)
            length++;
        if (distance >= 0x40000)
            length++;
    } else if (s < 269) {
        u32 j = s - 261;
        distance = ShortDistBase[j] + 1 + ReadBits(ShortDistExtra[j]);
        length = 2;
    } else if (s == NewTablesLz) {
        ReadCodeTables();
        return;
    } else {
        u32 j = s - 270;
        length = LengthBase[j] + 3;
        if (LengthExtra[j] > 0)
            length += ReadBits(LengthExtra[j]);
        u32 slot = DecodeSymbol(&d.DistTable);
        distance = DistBase[slot] + 1;
        if (DistExtra[slot] > 0)
            distance += ReadBits(DistExtra[slot]);
        if (distance >= 0x2000)
            length++;
        if (distance >= 0x40000)
            length++;
    }
    CopyMatch(length, distance);
}

int UnpackData(u8* window, int solid, s32* remaining, const ByteSource* source, const ByteSink* sink)
{
    DecoderStateRecord& d = DecoderState;
    CurrentWindow = window;
    Remaining = *remaining;
    RemainingOut = remaining;
    Sink = sink;
    InputSource = source;
    InputStopped = 0;
    ResetDecoder(solid);
    FillInput(1);
    if (!solid && !InputStopped)
        ReadCodeTables();

    // A size of 2 GiB or more arrives negative: nothing is decoded (the CRC
    // check fails), and the count must not wrap round to a huge positive one.
    if (Remaining >= 0)
        Remaining--;
    int damaged = 0;
    while (Remaining >= 0) {
        // A source that asked to stop ends the stream before anything more
        // is written.
        if (InputStopped) {
            *remaining = Remaining;
            return DecodeStopped;
        }
        d.WritePos &= WindowMask;
        if (InputBuffer.BytePos > 8162)
            FillInput(0);
        if (((d.FlushedPos - d.WritePos) & WindowMask) < 270 && d.FlushedPos != d.WritePos && !InputStopped &&
            FlushWindow()) {
            *remaining = Remaining;
            return DecodeStopped;
        }
        if (d.AudioMode) {
            u32 s = DecodeSymbol(&d.AudioTables[d.CurrentChannel]);
            if (s == NewTablesAudio) {
                ReadCodeTables();
            } else {
                CurrentWindow[d.WritePos++] = PredictSample(s);
                if (++d.CurrentChannel == d.ChannelCount)
                    d.CurrentChannel = 0;
                Remaining--;
            }
        } else {
            DecodeLzSymbol();
        }
        // A step past the end of the packed data can only come from damaged
        // data: a valid stream never reads beyond its own bytes.  Left alone
        // it could cycle forever over stale input (table headers, empty
        // repeats) or spin a damaged size of up to 2 GiB out of nothing, so
        // the stream ends here and the caller's CRC check reports it.
        if (InputOverrun()) {
            damaged = 1;
            break;
        }
    }
    if (!damaged && !InputStopped)
        ReadTrailingTables();
    int stop = InputStopped || FlushWindow();
    *remaining = Remaining;
    return stop ? DecodeStopped : DecodeFinished;
}
