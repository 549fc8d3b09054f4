// The decoder of the version 2.0 method, driven by hand-made streams: bit
// input and refill, canonical tables and their fallbacks, every match symbol
// with its bonuses, table headers, the predictor, and damaged input that
// must neither leave a buffer nor run forever.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "extract/extract.h"
#include "lib/compress/bit_writer.h"
#include "lib/compress/huffman.h"
#include "unpack/unpack.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes& Window() {
    static Bytes window(WindowSize);
    return window;
}

// The decoder the tests drive, kept from one stream to the next.
Decoder& Dec() {
    static Decoder decoder;
    return decoder;
}

// What the decoder handed to its sink, piece by piece.
struct Output {
    Bytes bytes;
    const u8* lastPiece = nullptr;
    u32 lastLength = 99;
    int pieces = 0;
};

int Collect(void* context, const u8* data, u32 count) {
    Output* out = static_cast<Output*>(context);
    out->bytes.insert(out->bytes.end(), data, data + count);
    out->lastPiece = data;
    out->lastLength = count;
    out->pieces++;
    return 0;
}

// The count the last Decode left, and where its last piece was.
s32 LastRemaining;
Output LastOutput;

// Decodes a stream of `size` bytes from memory.
Bytes Decode(const Bytes& packed, s32 size, bool solid = false) {
    MemoryInput in = {packed.data(), static_cast<u32>(packed.size())};
    ByteSource source = {ReadFromMemory, &in};
    LastOutput = Output();
    ByteSink sink = {Collect, &LastOutput};
    LastRemaining = size;
    EXPECT_EQ(UnpackData(&Dec(), Window().data(), solid ? 1 : 0, &LastRemaining, &source, &sink),
              DecodeFinished);
    return LastOutput.bytes;
}

// A stream written by hand.  Its LZ header gives every main symbol 9 bits,
// every distance slot 6 and every repeat-length slot 5, so a symbol's code is
// its own number; the code-length code gives lengths 0..15 four bits each.
struct HandStream {
    vek::BitWriter w;

    void LzHeader() {
        w.Put(0, 2);
        for (int i = 0; i < 19; i++) w.Put(i < 16 ? 4 : 0, 4);
        for (unsigned i = 0; i < LzTableLengths; i++)
            w.Put(i < MainSymbols ? 9 : i < MainSymbols + DistSymbols ? 6 : 5, 4);
    }
    void Main(unsigned s) { w.Put(s, 9); }
    void Literal(uint8_t b) { Main(b); }
    // A new match of length slot j (no extra bits below 8) at `distance`.
    void NewMatch(unsigned j, uint32_t distance) {
        Main(270 + j);
        w.Put(0, LengthExtra[j]);
        unsigned slot = 47;
        while (DistBase[slot] > distance - 1) slot--;
        w.Put(slot, 6);
        w.Put(distance - 1 - DistBase[slot], DistExtra[slot]);
    }
    void Recent(unsigned k, unsigned r) {
        Main(256 + k);
        w.Put(r, 5);
        w.Put(0, LengthExtra[r]);
    }
    void Short(unsigned j, uint32_t extra) {
        Main(261 + j);
        w.Put(extra, ShortDistExtra[j]);
    }
    Bytes Take() { return w.Take(); }
};

// ------------------------------------------------------------ tables
TEST(DecodeTables, TheFourSymbolExample) {
    static u32 store[4];
    DecodeTable t{0, {}, {}, store, nullptr};
    const u8 lengths[4] = {1, 2, 3, 3};
    BuildDecodeTable(lengths, &t, 4);
    EXPECT_EQ(t.Limits[1], 0x8000u);
    EXPECT_EQ(t.Limits[2], 0xC000u);
    for (int l = 3; l < 16; l++) EXPECT_EQ(t.Limits[l], 0xFFFFu) << l;
    EXPECT_EQ(t.Starts[1], 0u);
    EXPECT_EQ(t.Starts[2], 1u);
    EXPECT_EQ(t.Starts[3], 2u);

    struct {
        u8 first, second;
        u32 symbol, bits;
    } cases[] = {{0x00, 0, 0, 1}, {0x80, 0, 1, 2}, {0xC0, 0, 2, 3}, {0xE0, 0, 3, 3}, {0xFF, 0xFF, 3, 3}};
    for (const auto& c : cases) {
        Dec().Input[0] = c.first;
        Dec().Input[1] = c.second;
        Dec().Input[2] = 0xFF;
        Dec().BytePos = 0;
        Dec().BitPos = 0;
        EXPECT_EQ(DecodeSymbol(&Dec(), &t), c.symbol) << int(c.first);
        EXPECT_EQ(Dec().BytePos * 8 + Dec().BitPos, c.bits) << int(c.first);
    }
}

TEST(DecodeTables, OrderAbsentSymbolsAndTheFallbacks) {
    static u32 store[5];
    DecodeTable t{0, {}, {}, store, nullptr};
    const u8 equal[5] = {2, 2, 0, 2, 2};
    BuildDecodeTable(equal, &t, 5);
    EXPECT_EQ(std::vector<u32>(store, store + 4), (std::vector<u32>{0, 1, 3, 4}));

    // One symbol of length 2: a peek above every limit takes 15 bits, and
    // the position it computes lies outside the alphabet, so Symbols[0].
    store[0] = 77;
    const u8 single[3] = {0, 0, 2};
    BuildDecodeTable(single, &t, 3);
    EXPECT_EQ(store[0], 2u);
    Dec().Input[0] = Dec().Input[1] = Dec().Input[2] = 0xFF;
    Dec().BytePos = 0;
    Dec().BitPos = 0;
    EXPECT_EQ(DecodeSymbol(&Dec(), &t), 2u);
    EXPECT_EQ(Dec().BytePos * 8 + Dec().BitPos, 15u);
}

// The lookup of the first QuickBits bits must give exactly what the limits
// give, for complete, under-full, over-full and empty codes alike, stale
// symbol positions included.
TEST(DecodeTables, QuickLookupMatchesTheLimitReading) {
    std::mt19937 rng(11);
    for (int round = 0; round < 24; round++) {
        SCOPED_TRACE(round);
        const u32 count = round % 3 == 0 ? 19 : round % 3 == 1 ? 48 : 298;
        std::vector<u8> lengths(count);
        if (round % 4 == 0) {
            for (auto& l : lengths) l = static_cast<u8>(rng() % 16);  // anything, over-full too
        } else {
            std::vector<uint32_t> freqs(count);
            for (auto& f : freqs) f = rng() % 4 == 0 ? 0 : 1 + rng() % (round % 2 ? 5 : 100000);
            vek::BuildCodeLengths(freqs.data(), count, 15, lengths.data());
        }
        std::vector<u32> storeA(count), storeB(count);
        for (u32 i = 0; i < count; i++) storeA[i] = storeB[i] = rng() % count;  // stale contents
        std::vector<u16> quick(1 << QuickBits);
        DecodeTable a{0, {}, {}, storeA.data(), quick.data()};
        DecodeTable b{0, {}, {}, storeB.data(), nullptr};
        BuildDecodeTable(lengths.data(), &a, count);
        BuildDecodeTable(lengths.data(), &b, count);
        for (u32 v = 0; v < 0x10000; v++) {
            u32 got[2][2];
            for (int k = 0; k < 2; k++) {
                Dec().Input[0] = static_cast<u8>(v >> 8);
                Dec().Input[1] = static_cast<u8>(v);
                Dec().Input[2] = static_cast<u8>(v * 7);
                Dec().BytePos = 0;
                Dec().BitPos = 0;
                got[k][0] = DecodeSymbol(&Dec(), k == 0 ? &a : &b);
                got[k][1] = Dec().BytePos * 8 + Dec().BitPos;
            }
            ASSERT_EQ(got[0][0], got[1][0]) << v;
            ASSERT_EQ(got[0][1], got[1][1]) << v;
        }
    }
}

// ------------------------------------------------------------ bit input
TEST(BitInput, PeekReadsMostSignificantBitFirstAcrossThreeBytes) {
    Dec().Input[0] = 0x01;
    Dec().Input[1] = 0x23;
    Dec().Input[2] = 0x45;
    Dec().Input[3] = 0x67;
    Dec().BytePos = 0;
    Dec().BitPos = 7;
    EXPECT_EQ(PeekBits(&Dec()), 0x91A2u);  // 1 bit of the first byte, 8 of the second, 7 of the third
    EXPECT_EQ(ReadBits(&Dec(), 3), 0x4u);
    EXPECT_EQ(Dec().BytePos, 1u);
    EXPECT_EQ(Dec().BitPos, 2u);
    EXPECT_EQ(ReadBits(&Dec(), 16), 0x8D15u);
    EXPECT_EQ(Dec().BytePos, 3u);
    EXPECT_EQ(Dec().BitPos, 2u);
}

TEST(BitInput, FillKeepsStaleBytesAndRefillCarriesTheLast32) {
    memset(Dec().Input, 0xEE, InputSize);
    Bytes packed(100);
    for (size_t i = 0; i < packed.size(); i++) packed[i] = static_cast<uint8_t>(i);
    MemoryInput in = {packed.data(), static_cast<u32>(packed.size())};
    ByteSource source = {ReadFromMemory, &in};
    Dec().Source = &source;
    Dec().BitPos = 3;
    FillInput(&Dec(), 1);
    EXPECT_EQ(Dec().ValidBytes, 100);
    EXPECT_EQ(Dec().BytePos, 0u);
    EXPECT_EQ(Dec().BitPos, 3u);
    EXPECT_EQ(Dec().Input[99], 99);
    EXPECT_EQ(Dec().Input[100], 0xEE);

    for (u32 i = 0; i < 32; i++) Dec().Input[InputSize - 32 + i] = static_cast<u8>(0xA0 + i);
    Dec().BytePos = 8170;
    FillInput(&Dec(), 0);  // the packed data is used up: the read returns 0
    EXPECT_EQ(Dec().BytePos, 10u);
    EXPECT_EQ(Dec().ValidBytes, 10);
    EXPECT_EQ(Dec().Input[0], 0xA0);
    EXPECT_EQ(Dec().Input[31], 0xBF);
    EXPECT_EQ(Dec().Input[32], 32);  // stale, kept
    Dec().Source = nullptr;
}

// Codes n literals of varied bytes into the stream and returns them.
static Bytes LiteralRun(HandStream& s, int n) {
    Bytes out;
    for (int i = 0; i < n; i++) {
        out.push_back(static_cast<uint8_t>(i * 7 % 251));
        s.Literal(out.back());
    }
    return out;
}

// Appends to `out` the bytes a match of `length` at `distance` gives, by the
// byte-by-byte rule on a fresh stream (positions before its start, and the
// position being written at distance 0, hold the cleared window's 0).
static void CopyBack(Bytes& out, uint32_t distance, uint32_t length) {
    for (; length > 0; length--) {
        const size_t at = out.size();
        out.push_back(distance == 0 || distance > at ? 0 : out[at - distance]);
    }
}

// A hand-built case: `body` writes its symbols into the stream and appends
// what they give to `out`.
using CaseBody = std::function<void(HandStream&, Bytes&)>;
struct CaseStream {
    Bytes packed;
    Bytes expected;
};

// Every case runs twice.  On its own, the careful step decodes each of its
// symbols (the fast loop starts only with 51 bits of stream ahead).  After
// 300 literals and with 8 more behind it, the fast loop decodes them.
// `tail` says whether those 8 are decoded too (not after a match that ends
// the stream).
CaseStream BuildCase(bool fast, const CaseBody& body, bool tail = true) {
    HandStream s;
    s.LzHeader();
    CaseStream c;
    if (fast) c.expected = LiteralRun(s, 300);
    body(s, c.expected);
    if (fast) {
        Bytes after = LiteralRun(s, 8);
        if (tail) c.expected.insert(c.expected.end(), after.begin(), after.end());
    }
    c.packed = s.Take();
    return c;
}

// Decodes the case both ways and compares with what it must give.
void ExpectCase(const CaseBody& body) {
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "in the fast loop" : "in the careful step");
        CaseStream c = BuildCase(fast, body);
        EXPECT_EQ(Decode(c.packed, static_cast<s32>(c.expected.size())), c.expected);
        EXPECT_EQ(LastRemaining, -1);
    }
}

// ------------------------------------------------------------ LZ symbols
TEST(LzDecoder, MatchLengthsAndBonusesByDistance) {
    struct Case {
        const char* what;
        uint32_t distance;
        uint32_t newLength;     // the new match of length slot 0
        uint32_t recentLength;  // a recent-distance match (symbol 257, slot 0) after it; 0: none
    } cases[] = {
        {"new at 8191", 8191, 3, 0},      {"new at 8192", 8192, 4, 0},    {"new at 0x3FFFF", 262143, 4, 0},
        {"new at 0x40000", 262144, 5, 0}, {"recent at 256", 256, 3, 2},   {"recent at 257", 257, 3, 3},
        {"recent at 8191", 8191, 3, 3},   {"recent at 8192", 8192, 4, 4}, {"recent at 0x40000", 262144, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectCase([&](HandStream& s, Bytes& out) {
            s.Literal('A');
            out.push_back('A');
            s.NewMatch(0, c.distance);
            CopyBack(out, c.distance, c.newLength);
            if (c.recentLength) {
                s.Recent(1, 0);
                CopyBack(out, c.distance, c.recentLength);
            }
            s.Literal('Z');
            out.push_back('Z');
        });
    }
}

TEST(LzDecoder, ShortMatchDistances) {
    struct Case {
        unsigned slot;
        uint32_t extra, distance;
    } cases[] = {{0, 0, 1}, {0, 3, 4}, {7, 0, 193}, {7, 63, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        ExpectCase([&](HandStream& s, Bytes& out) {
            for (int i = 0; i < 3; i++) {
                s.Literal('a' + i);
                out.push_back('a' + i);
            }
            s.Short(c.slot, c.extra);
            CopyBack(out, c.distance, 2);
        });
    }
}

// Every length of the new-match slots without extra bits set (3 to 31) at
// distances around the sizes of the copy's pieces, each copy compared with
// the byte-by-byte rule; the stream is long enough for the fast loop to run.
TEST(LzDecoder, MatchCopiesOfEveryLengthAtShortDistances) {
    for (uint32_t distance : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 300u}) {
        SCOPED_TRACE(distance);
        HandStream s;
        s.LzHeader();
        Bytes expected = LiteralRun(s, 300);
        for (unsigned j = 0; j < 16; j++) {
            s.NewMatch(j, distance);
            for (unsigned n = LengthBase[j] + 3; n > 0; n--)
                expected.push_back(expected[expected.size() - distance]);
            s.Literal(static_cast<uint8_t>(200 + j));
            expected.push_back(static_cast<uint8_t>(200 + j));
        }
        EXPECT_EQ(Decode(s.Take(), static_cast<s32>(expected.size())), expected);
    }
}

// Right after a full reset the previous match is empty and the recent
// distances are 0 (literals change neither): a repeat copies nothing, a
// recent match copies the cleared window onto itself.  A match longer than
// what remains is written whole and ends the stream.
TEST(LzDecoder, MatchesRightAfterResetAndOvershootingMatches) {
    ExpectCase([](HandStream& s, Bytes& out) {
        s.Main(256);
        s.Recent(2, 1);  // 3 bytes at distance 0
        CopyBack(out, 0, 3);
        s.Literal('Z');
        out.push_back('Z');
    });
    EXPECT_EQ(Dec().RecentIndex, 2u);
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "in the fast loop" : "in the careful step");
        CaseStream c = BuildCase(
            fast,
            [](HandStream& s, Bytes& out) {
                s.Literal('A');
                s.NewMatch(2, 1);  // 5 bytes
                s.Literal('Q');    // never read
                out.insert(out.end(), 6, 'A');
            },
            false);
        EXPECT_EQ(Decode(c.packed, static_cast<s32>(c.expected.size()) - 3), c.expected);
        EXPECT_EQ(LastRemaining, -4);
    }
}

// A fresh stream sees a zeroed window even where the stream before it wrote:
// a match reaching round the window's end reads positions the first stream
// had filled (1..5 on its own, 301..305 after the literals).
TEST(LzDecoder, NonSolidStreamStartsOnAClearedWindow) {
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "in the fast loop" : "in the careful step");
        HandStream a;
        a.LzHeader();
        for (int i = 0; i < 400; i++) a.Literal('X');
        ASSERT_EQ(Decode(a.Take(), 400), Bytes(400, 'X'));
        CaseStream b = BuildCase(fast, [](HandStream& s, Bytes& out) {
            s.NewMatch(0, WindowSize - 1);  // 3 bytes, 2 more for the distance
            CopyBack(out, WindowSize - 1, 5);
        });
        EXPECT_EQ(Decode(b.packed, static_cast<s32>(b.expected.size())), b.expected);
    }
}

// The new-tables symbol in the middle of a stream: the header after it is
// read and the symbols after that use the new tables.
TEST(LzDecoder, TableHeaderInTheMiddleOfAStream) {
    ExpectCase([](HandStream& s, Bytes& out) {
        s.Literal('A');
        out.push_back('A');
        s.Main(NewTablesLz);
        // Lengths delta-coded against the saved ones: all unchanged.
        s.w.Put(1, 2);
        for (int i = 0; i < 19; i++) s.w.Put(i == 0 ? 1 : 0, 4);
        for (unsigned i = 0; i < LzTableLengths; i++) s.w.Put(0, 1);
        s.NewMatch(0, 1);
        CopyBack(out, 1, 3);
    });
}

TEST(LzDecoder, EmptyStreamReadsItsTablesAndFlushesAnEmptyPiece) {
    HandStream s;
    s.LzHeader();
    Bytes packed = s.Take();
    EXPECT_TRUE(Decode(packed, 0).empty());
    EXPECT_EQ(LastOutput.lastLength, 0u);
    EXPECT_EQ(LastOutput.lastPiece, Window().data());
    EXPECT_EQ(Dec().SavedLengths[0], 9);
    EXPECT_EQ(Dec().SavedLengths[373], 5);
    EXPECT_EQ(Dec().BytePos, (2 + 76 + 4 * 374) / 8u);
}

// A repeat code at position 0 repeats 0; a zero run past the table's end is
// cut there; entries past the count become 0.
TEST(LzDecoder, HeaderRunsAtTheEdgesOfTheTable) {
    vek::BitWriter w;
    w.Put(0x4000 >> 14, 2);                    // LZ block, lengths delta-coded against zeros
    for (int i = 0; i < 19; i++) w.Put(5, 4);  // code-length symbol c has the 5-bit code c
    memset(Dec().SavedLengths, 0, sizeof Dec().SavedLengths);
    Dec().SavedLengths[1000] = 7;
    w.Put(16, 5);
    w.Put(3, 2);  // six entries repeating "the entry before position 0"
    for (unsigned i = 6; i < MainSymbols; i++) w.Put(9, 5);
    w.Put(18, 5);
    w.Put(127, 7);  // 138 zeros from 298: cut at 374
    w.Put('Z' - 6, 9);
    // The header above is delta coded: Decode resets SavedLengths first, as
    // a stream that is not solid does.
    EXPECT_EQ(Decode(w.Take(), 1), Bytes{'Z'});
    for (unsigned i = 0; i < 6; i++) EXPECT_EQ(Dec().SavedLengths[i], 0) << i;
    EXPECT_EQ(Dec().SavedLengths[6], 9);
    EXPECT_EQ(Dec().SavedLengths[297], 9);
    for (unsigned i = 298; i < SavedLengthCount; i++) EXPECT_EQ(Dec().SavedLengths[i], 0) << i;
}

// A source or a sink that asks to stop ends the decoding at once: nothing
// more reaches the sink.
TEST(LzDecoder, SourceOrSinkAskingToStopEndsTheStream) {
    HandStream s;
    s.LzHeader();
    s.Literal('A');
    for (int i = 0; i < 6000; i++) s.NewMatch(27, 1);  // 227 bytes each
    const Bytes packed = s.Take();
    ASSERT_GT(packed.size(), u32(InputSize));
    // The output exceeds the window, so the decoder flushes midway; the
    // packed data exceeds the input buffer, so it refills midway.
    const s32 size = 6000 * 227 + 1;
    {
        struct StopAtOnce {
            static int Write(void* context, const u8*, u32) { return ++*static_cast<int*>(context) >= 1; }
        };
        int calls = 0;
        MemoryInput in = {packed.data(), static_cast<u32>(packed.size())};
        ByteSource source = {ReadFromMemory, &in};
        ByteSink sink = {StopAtOnce::Write, &calls};
        s32 remaining = size;
        EXPECT_EQ(UnpackData(&Dec(), Window().data(), 0, &remaining, &source, &sink), DecodeStopped);
        EXPECT_EQ(calls, 1);
        EXPECT_GT(remaining, 0);
    }
    {
        struct StopOnRefill {
            MemoryInput in;
            int calls;
            static s32 Read(void* context, u8* buffer, u32 count) {
                StopOnRefill* self = static_cast<StopOnRefill*>(context);
                return ++self->calls > 1 ? -1 : ReadFromMemory(&self->in, buffer, count);
            }
        };
        StopOnRefill stopper = {{packed.data(), static_cast<u32>(packed.size())}, 0};
        ByteSource source = {StopOnRefill::Read, &stopper};
        Output out;
        ByteSink sink = {Collect, &out};
        s32 remaining = size;
        EXPECT_EQ(UnpackData(&Dec(), Window().data(), 0, &remaining, &source, &sink), DecodeStopped);
        EXPECT_EQ(stopper.calls, 2);
        EXPECT_EQ(out.pieces, 0);
    }
}

// ------------------------------------------------------------ decoder records
// A stream and its solid continuation, both hand-built, and what they give.
// The continuation's matches reach into the first part's bytes and repeat
// its distances, so it comes out right only on the decoder and the window
// the first part left.  `seed` makes two chains differ everywhere.
struct Chain {
    Bytes first, second;
    Bytes firstOut, secondOut;
};

Chain MakeChain(unsigned seed) {
    Chain c;
    Bytes all;
    HandStream a;
    a.LzHeader();
    for (unsigned i = 0; i < 3000; i++) {
        all.push_back(static_cast<uint8_t>(i * seed + i / 7));
        a.Literal(all.back());
    }
    for (unsigned j = 0; j < 40; j++) {
        const uint32_t distance = 300 + (seed * 37 + j * 13) % 1500;
        a.NewMatch(j % 8, distance);
        CopyBack(all, distance, LengthBase[j % 8] + 3);
    }
    c.first = a.Take();
    c.firstOut = all;
    HandStream b;  // no header: the continuation keeps the tables
    for (unsigned j = 0; j < 40; j++) {
        b.Recent(1, 3);  // the last distance again: 3 + 2 bytes, one more from 0x101 on
        const uint32_t last = 300 + (seed * 37 + (39 + j) * 13) % 1500;
        CopyBack(all, last, 6);
        b.Literal(static_cast<uint8_t>(seed + j));
        all.push_back(static_cast<uint8_t>(seed + j));
        const uint32_t distance = 300 + (seed * 37 + (40 + j) * 13) % 1500;
        b.NewMatch(j % 8, distance);
        CopyBack(all, distance, LengthBase[j % 8] + 3);
    }
    b.Main(256);  // the previous match once more
    CopyBack(all, 300 + (seed * 37 + 79 * 13) % 1500, LengthBase[7] + 3);
    c.second = b.Take();
    c.secondOut.assign(all.begin() + c.firstOut.size(), all.end());
    return c;
}

// One decoder with its own window.
struct Unit {
    Decoder decoder{};
    Bytes window = Bytes(WindowSize);
    Bytes Run(const Bytes& packed, size_t size, bool solid) {
        MemoryInput in = {packed.data(), static_cast<u32>(packed.size())};
        ByteSource source = {ReadFromMemory, &in};
        Output out;
        ByteSink sink = {Collect, &out};
        s32 remaining = static_cast<s32>(size);
        EXPECT_EQ(UnpackData(&decoder, window.data(), solid, &remaining, &source, &sink), DecodeFinished);
        return out.bytes;
    }
};

TEST(DecoderRecords, TwoDecodersOneAfterTheOtherAndSideBySide) {
    const Chain x = MakeChain(3), y = MakeChain(11);
    ASSERT_NE(x.secondOut, y.secondOut);
    std::unique_ptr<Unit> p(new Unit()), q(new Unit());

    // Interleaved stream by stream: each continuation follows the other
    // decoder's stream.
    EXPECT_EQ(p->Run(x.first, x.firstOut.size(), false), x.firstOut);
    EXPECT_EQ(q->Run(y.first, y.firstOut.size(), false), y.firstOut);
    EXPECT_EQ(p->Run(x.second, x.secondOut.size(), true), x.secondOut);
    EXPECT_EQ(q->Run(y.second, y.secondOut.size(), true), y.secondOut);

    // Nested: the second decoder runs its whole chain inside the first
    // decoder's sink, in the middle of the first's stream.
    struct Nesting {
        Output out;
        Unit* other;
        const Chain* chain;
        Bytes otherOut;
        static int Write(void* context, const u8* data, u32 count) {
            Nesting* n = static_cast<Nesting*>(context);
            if (n->out.pieces++ == 0) {
                n->otherOut = n->other->Run(n->chain->first, n->chain->firstOut.size(), false);
                Bytes more = n->other->Run(n->chain->second, n->chain->secondOut.size(), true);
                n->otherOut.insert(n->otherOut.end(), more.begin(), more.end());
            }
            n->out.bytes.insert(n->out.bytes.end(), data, data + count);
            return 0;
        }
    };
    Nesting nesting{Output(), q.get(), &y, Bytes()};
    HandStream s;
    s.LzHeader();
    s.Literal('A');
    for (int i = 0; i < 6000; i++) s.NewMatch(27, 1);
    const Bytes packed = s.Take();
    const s32 size = 6000 * 227 + 1;
    MemoryInput in = {packed.data(), static_cast<u32>(packed.size())};
    ByteSource source = {ReadFromMemory, &in};
    ByteSink sink = {Nesting::Write, &nesting};
    s32 remaining = size;
    EXPECT_EQ(UnpackData(&p->decoder, p->window.data(), 0, &remaining, &source, &sink), DecodeFinished);
    EXPECT_GT(nesting.out.pieces, 1);
    EXPECT_EQ(nesting.out.bytes, Bytes(size, 'A'));
    Bytes yAll = y.firstOut;
    yAll.insert(yAll.end(), y.secondOut.begin(), y.secondOut.end());
    EXPECT_EQ(nesting.otherOut, yAll);

    // Side by side on two threads, each chain many times over.
    auto work = [](Unit* unit, const Chain* chain, int* wrong) {
        for (int round = 0; round < 30; round++) {
            *wrong += unit->Run(chain->first, chain->firstOut.size(), false) != chain->firstOut;
            *wrong += unit->Run(chain->second, chain->secondOut.size(), true) != chain->secondOut;
        }
    };
    int wrongX = 0, wrongY = 0;
    std::thread tx(work, p.get(), &x, &wrongX), ty(work, q.get(), &y, &wrongY);
    tx.join();
    ty.join();
    EXPECT_EQ(wrongX, 0);
    EXPECT_EQ(wrongY, 0);
}

// ------------------------------------------------------------ predictor
class Predictor : public ::testing::Test {
protected:
    void SetUp() override {
        memset(Dec().Channels, 0, sizeof Dec().Channels);
        Dec().CrossDelta = 0;
        Dec().CurrentChannel = 0;
    }
    AudioChannel& Ch(int c) { return Dec().Channels[c]; }
};

TEST_F(Predictor, ExamplesFromAFullReset) {
    EXPECT_EQ(PredictSample(&Dec(), 5), 251);
    EXPECT_EQ(Ch(0).LastSample, -5);
    EXPECT_EQ(Ch(0).LatestDelta, -5);
    EXPECT_EQ(PredictSample(&Dec(), 0), 251);

    SetUp();
    EXPECT_EQ(PredictSample(&Dec(), 200), 56);
    EXPECT_EQ(Ch(0).ErrorSums[0], 448u);  // delta 200 counts as -56, times 8

    SetUp();
    for (int i = 0; i < 100; i++) ASSERT_EQ(PredictSample(&Dec(), 0), 0);
    for (int w : Ch(0).Weights) EXPECT_EQ(w, 0);
}

TEST_F(Predictor, SecondChannelUsesTheCrossDeltaOfTheFirst) {
    PredictSample(&Dec(), 5);  // channel 0: CrossDelta becomes -5
    EXPECT_EQ(Dec().CrossDelta, -5);
    Dec().CurrentChannel = 1;
    Ch(1).Weights[4] = 8;  // prediction = CrossDelta
    EXPECT_EQ(PredictSample(&Dec(), 0), 251);
}

// Adaptation happens at each channel's own 32nd byte and moves one weight;
// the bounds are -17 and 16.
TEST_F(Predictor, WeightMovesAndTheirBounds) {
    struct Case {
        unsigned index;
        int32_t before, after;
    } cases[] = {{1, 0, -1},  {1, -16, -17}, {1, -17, -17}, {2, 15, 16},
                 {2, 16, 16}, {9, -16, -17}, {10, 16, 16},  {4, 3, 4}};
    for (const Case& c : cases) {
        SetUp();
        SCOPED_TRACE(c.index);
        const unsigned weight = (c.index - 1) / 2;
        Ch(0).Weights[weight] = c.before;
        for (int i = 0; i < 11; i++) Ch(0).ErrorSums[i] = i == int(c.index) ? 0 : 1000000;
        Ch(0).SampleCount = 31;
        PredictSample(&Dec(), 0);
        EXPECT_EQ(Ch(0).Weights[weight], c.after);
        for (u32 e : Ch(0).ErrorSums) EXPECT_EQ(e, 0u);
    }
    // Counted per channel: 31 bytes on channel 1 do not adapt channel 0.
    SetUp();
    Ch(0).SampleCount = 30;
    Dec().CurrentChannel = 1;
    for (int i = 0; i < 31; i++) PredictSample(&Dec(), 3);
    EXPECT_NE(Ch(1).ErrorSums[0], 0u);
    Dec().CurrentChannel = 0;
    PredictSample(&Dec(), 3);
    EXPECT_NE(Ch(0).ErrorSums[0], 0u);
}

// A multimedia block of 1 to 4 channels whose deltas have 9-bit codes equal
// to their numbers: the decoder's bytes, from its fast loop (two- and
// four-channel rounds, single steps) and its careful step at the end, must
// be those of the predictor run byte by byte on the channels in turn.
TEST(AudioDecoder, StepsMatchThePredictorByteByByte) {
    std::mt19937 rng(7);
    for (u32 channels = 1; channels <= 4; channels++) {
        SCOPED_TRACE(channels);
        vek::BitWriter w;
        w.Put(2 + 0, 2);  // multimedia, lengths not kept
        w.Put(channels - 1, 2);
        for (int i = 0; i < 19; i++) w.Put(i < 16 ? 4 : 0, 4);
        for (u32 i = 0; i < AudioSymbols * channels; i++) w.Put(9, 4);
        AudioChannel model[4] = {};
        s32 cross = 0;
        Bytes expected;
        for (int i = 0; i < 1000; i++) {
            // Small deltas mostly, as sound gives, and now and then any byte.
            const u32 delta = rng() % 8 == 0 ? rng() % 256 : (rng() % 9 + 252) % 256;
            w.Put(delta, 9);
            expected.push_back(AdvanceChannel(&model[i % channels], &cross, delta));
        }
        EXPECT_EQ(Decode(w.Take(), static_cast<s32>(expected.size())), expected);
    }
}

// ------------------------------------------------------------ damaged input
// A short LZ header (it fits in the 32 bytes a refill carries over, so that
// nothing of it is left in the stale part of the buffer): code-length symbol
// 18 has the code 0, lengths a < b the codes 10 and 11; `used` lists
// (symbol, length) in symbol order, separated by at least 11 unused ones.
Bytes CompactHeader(const std::vector<std::pair<unsigned, unsigned>>& used, unsigned a, unsigned b) {
    vek::BitWriter w;
    w.Put(0, 2);
    for (unsigned i = 0; i < 19; i++) w.Put(i == 18 ? 1 : i == a || i == b ? 2 : 0, 4);
    auto zeros = [&](unsigned n) {
        while (n > 0) {
            unsigned run = n > 138 ? 138 : n;
            EXPECT_GE(run, 11u);
            w.Put(0, 1);
            w.Put(run - 11, 7);
            n -= run;
        }
    };
    unsigned next = 0;
    for (const auto& u : used) {
        zeros(u.first - next);
        w.Put(u.second == a ? 2 : 3, 2);
        next = u.first + 1;
    }
    zeros(LzTableLengths - next);
    Bytes bytes = w.Take();
    EXPECT_LE(bytes.size(), 32u);
    return bytes;
}

// Zero bits after the packed data decode to an empty repeat, over and over.
TEST(DamagedStreams, EmptyRepeatsPastTheDataEnd) {
    memset(Dec().Input, 0, InputSize);
    Bytes out = Decode(CompactHeader({{256, 1}, {297, 1}}, 1, 2), 10);
    EXPECT_TRUE(out.empty());
}

// Zero bits decode to the new-tables symbol, and a header read from zeros
// leaves the same table in force.
TEST(DamagedStreams, TableHeadersReadFromStaleInput) {
    memset(Dec().Input, 0, InputSize);
    Bytes out = Decode(CompactHeader({{'Y', 2}, {'Z', 2}, {269, 1}}, 1, 2), 10);
    EXPECT_TRUE(out.empty());
}

// Random bytes, alone or after a valid header, in both kinds of stream: the
// decoder stays inside its buffers (the sanitizers watch) and always ends.
TEST(DamagedStreams, RandomInputAlwaysEnds) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 150; round++) {
        SCOPED_TRACE(round);
        Bytes packed;
        if (round % 3 == 0) {
            HandStream s;
            s.LzHeader();
            packed = s.Take();
        }
        const size_t n = rng() % (round % 10 == 0 ? 30000 : 600);
        for (size_t i = 0; i < n; i++) packed.push_back(static_cast<uint8_t>(rng()));
        const s32 size = static_cast<s32>(rng() % 70000);
        Bytes out = Decode(packed, size, round % 4 == 3);
        EXPECT_LE(out.size(), static_cast<size_t>(size) + 260);
    }
}

}  // namespace
