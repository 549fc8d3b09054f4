// Fingerprints of the decoder's results over many streams, for comparing two
// builds of the decoder (the plain one and a faster one) without linking
// both into one program: run this program from each build with the same
// arguments and compare the outputs; any difference in output bytes, window
// or decoder state on any stream shows as a differing line.
//
//   vek-decode-fingerprint [--cases N] [--seed S] [ARCHIVE...]
//
// Streams: random bytes of random lengths with random announced sizes;
// chains of a fresh stream followed by solid continuations (window, tables
// and predictor carried over); and the packed data of the given archives'
// compressed entries, intact and damaged (bytes flipped, cut short, runs of
// zeros or ones).  The window is kept from one stream to the next, as the
// extraction keeps it.  Each line: case number, kind, and a 64-bit hash over
// the output CRC, the count left, the whole decoder state, the input
// position and the 1 MiB window.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "extract/extract.h"
#include "unpack/unpack.h"

namespace {

struct Hash {
    uint64_t value = 1469598103934665603ull;
    void Add(const void* data, size_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) value = (value ^ p[i]) * 1099511628211ull;
    }
    template <typename T>
    void Field(const T& v) {
        Add(&v, sizeof v);
    }
};

void AddTable(Hash* h, const DecodeTable& t, uint32_t alphabet) {
    h->Field(t.SymbolCount);
    h->Add(t.Limits, sizeof t.Limits);
    h->Add(t.Starts, sizeof t.Starts);
    if (t.Symbols) h->Add(t.Symbols, alphabet * sizeof(u32));
}

// The result of the last stream: the CRC register over its output and the
// count it left.
u32 OutputCrc;
s32 Remaining;

// The decoder, kept from one stream to the next as the extraction keeps it.
Decoder TheDecoder;

uint64_t Fingerprint(const u8* window) {
    const Decoder& d = TheDecoder;
    Hash h;
    h.Field(OutputCrc);
    h.Field(Remaining);
    h.Field(d.WritePos);
    h.Field(d.FlushedPos);
    h.Add(d.RecentDistances, sizeof d.RecentDistances);
    h.Field(d.RecentIndex);
    h.Field(d.PrevLength);
    h.Field(d.PrevDistance);
    h.Field(d.AudioMode);
    h.Field(d.ChannelCount);
    h.Field(d.CurrentChannel);
    h.Add(d.SavedLengths, sizeof d.SavedLengths);
    AddTable(&h, d.MainTable, MainSymbols);
    AddTable(&h, d.DistTable, DistSymbols);
    AddTable(&h, d.RepLenTable, RepLenSymbols);
    for (const DecodeTable& t : d.AudioTables) AddTable(&h, t, AudioSymbols);
    AddTable(&h, d.LengthCodeTable, LengthCodeSymbols);
    for (const AudioChannel& c : d.Channels) {
        h.Add(c.Weights, sizeof c.Weights);
        h.Add(c.History, sizeof c.History);
        h.Field(c.LatestDelta);
        h.Add(c.ErrorSums, sizeof c.ErrorSums);
        h.Field(c.SampleCount);
        h.Field(c.LastSample);
    }
    h.Field(d.CrossDelta);
    h.Field(d.BytePos);
    h.Field(d.BitPos);
    h.Field(d.ValidBytes);
    h.Add(window, WindowSize);
    return h.value;
}

struct Packed {
    std::vector<uint8_t> bytes;
    uint32_t size;  // announced unpacked size
};

std::vector<Packed> EntriesOf(const char* path) {
    std::vector<Packed> out;
    FILE* f = std::fopen(path, "rb");
    if (!f) return out;
    std::vector<uint8_t> b;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    static const uint8_t marker[7] = {'V', 'e', 'k', '!', 0x1A, 0x07, 0x00};
    size_t pos = b.size();
    for (size_t i = 0; i + 20 <= b.size(); ++i)
        if (std::memcmp(&b[i], marker, 7) == 0 && b[i + 9] == BlockMain) {
            pos = i + 7;
            break;
        }
    if (pos == b.size()) return out;
    pos += b[pos + 5] | b[pos + 6] << 8;
    while (pos + sizeof(FileHeader) <= b.size()) {
        FileHeader h;
        std::memcpy(&h, &b[pos], sizeof h);
        if (h.HeadLength < 7) break;
        uint32_t data = (h.BlockFlags & LongBlock) ? h.PackedLength : 0;
        size_t start = pos + h.HeadLength;
        if (h.BlockType == BlockFile && h.Method != '0' && (h.BlockFlags & WindowBits) != WindowBits &&
            !(h.BlockFlags & (FileEncrypted | FileSolid)) && start + data <= b.size() && data < (8u << 20))
            out.push_back(
                {std::vector<uint8_t>(b.begin() + start, b.begin() + start + data), h.OriginalLength});
        pos = start + data;
    }
    return out;
}

int CrcSink(void* context, const u8* data, u32 count) {
    u32* crc = static_cast<u32*>(context);
    *crc = UpdateCrc(*crc, data, count);
    return 0;
}

// Decodes one stream from `bytes` with the announced size.
void Decode(const std::vector<uint8_t>& bytes, uint32_t size, int solid, u8* window) {
    MemoryInput in = {bytes.data(), uint32_t(bytes.size())};
    ByteSource source = {ReadFromMemory, &in};
    OutputCrc = 0xFFFFFFFFu;
    ByteSink sink = {CrcSink, &OutputCrc};
    Remaining = s32(size);
    UnpackData(&TheDecoder, window, solid, &Remaining, &source, &sink);
}

}  // namespace

int main(int argc, char** argv) {
    int cases = 2000;
    unsigned seed = 1;
    std::vector<const char*> archives;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--cases") && i + 1 < argc)
            cases = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc)
            seed = unsigned(std::atoi(argv[++i]));
        else
            archives.push_back(argv[i]);
    }
    std::vector<Packed> real;
    for (const char* a : archives) {
        std::vector<Packed> e = EntriesOf(a);
        real.insert(real.end(), e.begin(), e.end());
    }
    BuildCrcTable();
    u8* window = static_cast<u8*>(AllocBlock(WindowSize));
    std::memset(window, 0, WindowSize);
    std::mt19937 rng(seed);
    Hash all;
    for (int c = 0; c < cases; ++c) {
        int kind = real.empty() ? int(rng() % 2) : int(rng() % 4);
        const char* name = "";
        if (kind == 0) {  // random bytes, random size
            name = "random";
            std::vector<uint8_t> bytes(rng() % 20000);
            for (auto& b : bytes) b = uint8_t(rng());
            Decode(bytes, rng() % 200000, 0, window);
        } else if (kind == 1) {  // a fresh stream and solid continuations
            name = "chain";
            int links = 2 + int(rng() % 3);
            for (int k = 0; k < links; ++k) {
                std::vector<uint8_t> bytes(rng() % 9000);
                for (auto& b : bytes) b = uint8_t(rng());
                Decode(bytes, rng() % 50000, k > 0, window);
            }
        } else {  // real packed data, intact or damaged
            const Packed& p = real[rng() % real.size()];
            std::vector<uint8_t> bytes = p.bytes;
            uint32_t size = p.size;
            name = "real";
            if (kind == 3 && !bytes.empty()) {
                switch (rng() % 4) {
                case 0:
                    name = "flipped";
                    for (int k = 1 + int(rng() % 4); k > 0; --k)
                        bytes[rng() % bytes.size()] ^= uint8_t(1u << (rng() % 8));
                    break;
                case 1:
                    name = "cut";
                    bytes.resize(rng() % bytes.size());
                    break;
                case 2: {
                    name = "zeros";
                    size_t at = rng() % bytes.size(), n = std::min<size_t>(bytes.size() - at, 1 + rng() % 64);
                    std::memset(&bytes[at], 0, n);
                    break;
                }
                default: {
                    name = "ones";
                    size_t at = rng() % bytes.size(), n = std::min<size_t>(bytes.size() - at, 1 + rng() % 64);
                    std::memset(&bytes[at], 0xFF, n);
                    break;
                }
                }
                if (rng() % 4 == 0) size += rng() % 5000;  // more announced than packed
            }
            Decode(bytes, size, 0, window);
        }
        uint64_t f = Fingerprint(window);
        all.Field(f);
        std::printf("%d %s %016llx\n", c, name, static_cast<unsigned long long>(f));
    }
    std::printf("all %016llx\n", static_cast<unsigned long long>(all.value));
    FreeBlock(window);
    return 0;
}
