// Candidate fast paths for the decoder's two hottest helpers, checked against
// the module's own code and timed beside it:
//
//  - symbol decoding through a lookup table on the first 10 bits of the
//    peek, falling back to the limit search for longer codes;
//  - a CRC-32 that consumes eight bytes per step (slicing by eight).
//
// Both must give exactly the module's results, damaged code tables included;
// the module's own decode is checked with and without its first-bits table.
// The check is exhaustive over every 16-bit peek value for several hundred
// code tables (complete, incomplete, over-full, empty, lengths of every
// size), and over random buffers, lengths and split points for the CRC.  Any
// difference is printed and the program exits 1.
//
//   vek-fastpath-bench

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "base/base.h"
#include "unpack/unpack.h"

namespace {

// Processor time of this thread: the machine is shared, and wall time would
// count other programs' turns.
double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// ------------------------------------------------------------ table decode
enum { FastBits = 10 };

// Entry: code length in the top 4 bits and the symbol in the low 12 bits;
// 0 means "longer than FastBits: search the limits".
struct FastTable {
    u16 Entries[1 << FastBits];
};

// Length and symbol by the plain rule: the smallest L of 1..14 with
// V < Limits[L], else 15; position outside the alphabet falls back to 0.
void PlainDecode(const DecodeTable& t, u32 v, u32* length, u32* symbol) {
    v &= 0xFFFE;
    u32 l = 1;
    while (l < 15 && v >= t.Limits[l]) ++l;
    u32 p = t.Starts[l] + ((v - t.Limits[l - 1]) >> (16 - l));
    if (p >= t.SymbolCount) p = 0;
    *length = l;
    *symbol = t.Symbols[p];
}

// Built right after each BuildDecodeTable (the table's symbols change only
// there, so the entries stay exact until the next build of the same table).
void BuildFastTable(const DecodeTable& t, FastTable* f) {
    for (u32 b = 0; b < (1u << FastBits); ++b) {
        u32 lo = b << (16 - FastBits);
        u32 hi = lo | ((1u << (16 - FastBits)) - 2);  // largest even value of the bucket
        u32 l1, s1, l2, s2;
        PlainDecode(t, lo, &l1, &s1);
        PlainDecode(t, hi, &l2, &s2);
        // Every value of the bucket decodes alike when its first and last do
        // and the code is no longer than the bucket's bits.
        f->Entries[b] = (l1 <= FastBits && l1 == l2 && s1 == s2 && s1 < 4096) ? u16(l1 << 12 | s1) : 0;
    }
}

inline void FastDecode(const DecodeTable& t, const FastTable& f, u32 v, u32* length, u32* symbol) {
    u32 e = f.Entries[v >> (16 - FastBits)];
    if (e) {
        *length = e >> 12;
        *symbol = e & 0xFFF;
        return;
    }
    PlainDecode(t, v, length, symbol);
}

// The decoder whose input the module's own symbol decode reads.
Decoder Reader;

// The module's own decode of peek value v: put the value in the input buffer
// and read back what was consumed.
void ModuleDecode(const DecodeTable& t, u32 v, u32* length, u32* symbol) {
    Reader.Input[0] = u8(v >> 8);
    Reader.Input[1] = u8(v);
    Reader.Input[2] = 0;
    Reader.BytePos = 0;
    Reader.BitPos = 0;
    *symbol = DecodeSymbol(&Reader, &t);
    *length = Reader.BytePos * 8 + Reader.BitPos;
}

// Code lengths of a Huffman code for the frequencies (0: unused); lengths
// past 15 are cut to 15, which leaves the code over-full: still a case to check.
std::vector<u8> HuffmanLengths(const std::vector<u32>& freq) {
    struct Node {
        unsigned long long weight;
        int left, right;
    };
    std::vector<Node> nodes;
    std::vector<int> leaf(freq.size(), -1);
    typedef std::pair<unsigned long long, int> Item;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (size_t i = 0; i < freq.size(); ++i) {
        if (!freq[i]) continue;
        leaf[i] = int(nodes.size());
        nodes.push_back({freq[i], -1, -1});
        queue.push({freq[i], leaf[i]});
    }
    std::vector<u8> lengths(freq.size(), 0);
    if (queue.size() == 1) {
        for (size_t i = 0; i < freq.size(); ++i)
            if (leaf[i] >= 0) lengths[i] = 1;
        return lengths;
    }
    while (queue.size() > 1) {
        Item a = queue.top();
        queue.pop();
        Item b = queue.top();
        queue.pop();
        nodes.push_back({a.first + b.first, a.second, b.second});
        queue.push({a.first + b.first, int(nodes.size()) - 1});
    }
    std::vector<int> depth(nodes.size(), 0);
    for (int n = int(nodes.size()) - 1; n >= 0; --n) {
        if (nodes[n].left >= 0) {
            depth[nodes[n].left] = depth[n] + 1;
            depth[nodes[n].right] = depth[n] + 1;
        }
    }
    for (size_t i = 0; i < freq.size(); ++i)
        if (leaf[i] >= 0) lengths[i] = u8(depth[leaf[i]] > 15 ? 15 : depth[leaf[i]]);
    return lengths;
}

std::vector<u8> RandomLengths(std::mt19937& rng, u32 count, int kind) {
    std::vector<u8> lengths(count, 0);
    switch (kind) {
    case 0: {  // a complete code (Huffman lengths of random frequencies)
        std::vector<u32> freq(count);
        for (auto& f : freq) f = rng() % 4 ? rng() % 1000 + 1 : 0;
        lengths = HuffmanLengths(freq);
        break;
    }
    case 1:  // any lengths 0..15: incomplete and over-full codes
        for (auto& l : lengths) l = u8(rng() % 16);
        break;
    case 2:  // mostly unused, a few long codes
        for (auto& l : lengths) l = rng() % 8 ? 0 : u8(10 + rng() % 6);
        break;
    case 3:  // one symbol in use
        lengths[rng() % count] = u8(1 + rng() % 15);
        break;
    case 4:  // nothing in use
        break;
    default:  // short codes only, heavily over-full
        for (auto& l : lengths) l = u8(1 + rng() % 4);
        break;
    }
    return lengths;
}

int CheckTables(std::mt19937& rng) {
    static u32 storage[SavedLengthCount];
    static const u32 sizes[] = {MainSymbols, DistSymbols, RepLenSymbols, AudioSymbols, LengthCodeSymbols};
    int failures = 0;
    FastTable fast;
    for (int round = 0; round < 120; ++round) {
        for (u32 count : sizes) {
            std::vector<u8> lengths = RandomLengths(rng, count, round % 6);
            static u16 quick[1 << QuickBits];
            DecodeTable t{};
            t.Symbols = storage;                    // shared on purpose: stale positions must be read alike
            t.Quick = round % 2 ? quick : nullptr;  // the module's decode with and without its own table
            BuildDecodeTable(lengths.data(), &t, count);
            BuildFastTable(t, &fast);
            for (u32 v = 0; v < 0x10000; ++v) {
                u32 l1, s1, l2, s2, l3, s3;
                ModuleDecode(t, v, &l1, &s1);
                FastDecode(t, fast, v, &l2, &s2);
                PlainDecode(t, v, &l3, &s3);
                if (l1 != l2 || s1 != s2 || l1 != l3 || s1 != s3) {
                    if (failures++ < 10)
                        std::printf(
                            "decode differs: round %d count %u v %04x: module %u/%u fast %u/%u plain %u/%u\n",
                            round, count, v, l1, s1, l2, s2, l3, s3);
                }
            }
        }
    }
    return failures;
}

// Times symbol decoding over random bits (which a Huffman decoder turns into
// symbols at the code's own rates): the module's DecodeSymbol against the
// table with a peek from a 64-bit load.
void TimeDecode(std::mt19937& rng) {
    // A complete code with falling rates, like the main table of text.
    std::vector<u32> freq(MainSymbols);
    for (u32 i = 0; i < MainSymbols; ++i) freq[i] = 1000000 / (i + 1) + rng() % 100;
    std::vector<u8> lengths = HuffmanLengths(freq);
    static u32 storage[MainSymbols];
    static u16 quick[1 << QuickBits];
    DecodeTable t{};
    t.Symbols = storage;
    t.Quick = quick;  // the module's own first-bits table
    BuildDecodeTable(lengths.data(), &t, MainSymbols);
    FastTable fast;
    BuildFastTable(t, &fast);

    for (u32 i = 0; i < InputSize; ++i) Reader.Input[i] = u8(rng());
    const u32 symbols = 20000000;
    unsigned long long sum1 = 0, sum2 = 0;

    double t0 = CpuSeconds();
    Reader.BytePos = 0;
    Reader.BitPos = 0;
    for (u32 i = 0; i < symbols; ++i) {
        if (Reader.BytePos > RefillAbove) Reader.BytePos = 0;
        sum1 += DecodeSymbol(&Reader, &t);
    }
    double t1 = CpuSeconds();
    u32 bytePos = 0, bitPos = 0;
    const u8* bytes = Reader.Input;
    for (u32 i = 0; i < symbols; ++i) {
        if (bytePos > RefillAbove) bytePos = 0;
        u32 v = (u32(bytes[bytePos]) << 24 | u32(bytes[bytePos + 1]) << 16 | u32(bytes[bytePos + 2]) << 8) >>
                (16 - bitPos);
        v &= 0xFFFF;
        u32 l, s;
        FastDecode(t, fast, v, &l, &s);
        bitPos += l;
        bytePos += bitPos >> 3;
        bitPos &= 7;
        sum2 += s;
    }
    double t2 = CpuSeconds();
    double a = t1 - t0, b = t2 - t1;
    std::printf("symbol decode: module %.1f ns/symbol, table %.1f ns/symbol (%.2fx)%s\n", a * 1e9 / symbols,
                b * 1e9 / symbols, a / b, sum1 == sum2 ? "" : "  SYMBOLS DIFFER");
}

// ------------------------------------------------------------------ CRC-32
u32 Slices[8][256];

void BuildSlices() {
    for (u32 i = 0; i < 256; ++i) Slices[0][i] = CrcTable[i];
    for (u32 i = 0; i < 256; ++i)
        for (u32 k = 1; k < 8; ++k)
            Slices[k][i] = (Slices[k - 1][i] >> 8) ^ Slices[0][Slices[k - 1][i] & 0xFF];
}

u32 SlicedCrc(u32 reg, const void* data, u32 count) {
    const u8* p = static_cast<const u8*>(data);
    while (count >= 8) {
        u32 a = reg ^ (u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24);
        u32 b = u32(p[4]) | u32(p[5]) << 8 | u32(p[6]) << 16 | u32(p[7]) << 24;
        reg = Slices[7][a & 0xFF] ^ Slices[6][(a >> 8) & 0xFF] ^ Slices[5][(a >> 16) & 0xFF] ^
              Slices[4][a >> 24] ^ Slices[3][b & 0xFF] ^ Slices[2][(b >> 8) & 0xFF] ^
              Slices[1][(b >> 16) & 0xFF] ^ Slices[0][b >> 24];
        p += 8;
        count -= 8;
    }
    while (count--) reg = CrcTable[(reg ^ *p++) & 0xFF] ^ (reg >> 8);
    return reg;
}

int CheckCrc(std::mt19937& rng) {
    int failures = 0;
    std::vector<u8> data(70000);
    for (auto& b : data) b = u8(rng());
    if (~SlicedCrc(0xFFFFFFFF, "123456789", 9) != 0xCBF43926u) {
        std::printf("sliced CRC misses the check value\n");
        ++failures;
    }
    for (int i = 0; i < 3000; ++i) {
        u32 start = rng() % 1000, length = rng() % (i < 2000 ? 64 : 69000),
            split = length ? rng() % length : 0;
        u32 seed = rng();
        u32 a = UpdateCrc(seed, &data[start], length);
        u32 b = SlicedCrc(SlicedCrc(seed, &data[start], split), &data[start + split], length - split);
        if (a != b && failures++ < 10)
            std::printf("CRC differs: start %u length %u split %u\n", start, length, split);
    }
    return failures;
}

void TimeCrc() {
    std::vector<u8> data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = u8(i * 2654435761u >> 13);
    const int rounds = 200;
    u32 r1 = 0xFFFFFFFF, r2 = 0xFFFFFFFF;
    double t0 = CpuSeconds();
    for (int i = 0; i < rounds; ++i) r1 = UpdateCrc(r1, data.data(), u32(data.size()));
    double t1 = CpuSeconds();
    for (int i = 0; i < rounds; ++i) r2 = SlicedCrc(r2, data.data(), u32(data.size()));
    double t2 = CpuSeconds();
    double mb = double(data.size()) * rounds / 1e6;
    double a = t1 - t0, b = t2 - t1;
    std::printf("CRC-32: module %.0f MB/s, sliced %.0f MB/s (%.2fx)%s\n", mb / a, mb / b, a / b,
                r1 == r2 ? "" : "  RESULTS DIFFER");
}

}  // namespace

int main() {
    std::mt19937 rng(20261212);
    BuildCrcTable();
    BuildSlices();
    int failures = CheckTables(rng) + CheckCrc(rng);
    std::printf("equivalence: %s\n", failures ? "FAILED" : "identical on every case");
    TimeDecode(rng);
    TimeCrc();
    return failures ? 1 : 0;
}
