// Decoder throughput: decodes every compressed entry of an archive (or of a
// self-extractor) with the module's own decoder, in test mode (no output
// file, the CRC still runs), several times, and prints the median time and
// the output rate.  The archive is read into memory first, so the figures are
// those of the decoder and the CRC alone.
//
//   vek-decode-bench [--runs N] ARCHIVE
//
// Output, one line, for the benchmark script:
//   bytes=<unpacked bytes> entries=<n> median_s=<s> min_s=<s> cpu_s=<s> mbps=<MB/s>
//   mbps_cpu=<MB/s> crc=ok|FAILED
// (wall time, and the processor time of the process, which other programs on
// a busy machine do not inflate; rates are of the medians, 1 MB = 10^6 bytes)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "extract/extract.h"
#include "shell/shell.h"
#include "unpack/unpack.h"

namespace {

double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Entry {
    uint32_t dataOffset;
    FileHeader header;
};

uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

bool ReadWhole(const char* path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

// Finds the archive (marker followed by a main header) and lists its file
// headers in order, by the block-skipping rule of the format.
bool ListEntries(const std::vector<uint8_t>& b, std::vector<Entry>* entries, std::string* why) {
    static const uint8_t marker[7] = {'V', 'e', 'k', '!', 0x1A, 0x07, 0x00};
    size_t start = b.size();
    for (size_t i = 0; i + 7 + 13 <= b.size(); ++i) {
        if (std::memcmp(&b[i], marker, 7) == 0 && b[i + 9] == BlockMain) {
            start = i;
            break;
        }
    }
    if (start == b.size()) {
        *why = "no archive found";
        return false;
    }
    size_t pos = start + 7;
    if (Get16(b, pos + 3) & MainVolume) {
        *why = "volumes are not supported here";
        return false;
    }
    pos += Get16(b, pos + 5);
    while (pos + 7 <= b.size()) {
        uint8_t type = b[pos + 2];
        uint16_t flags = Get16(b, pos + 3);
        uint16_t headLength = Get16(b, pos + 5);
        if (headLength < 7) break;
        uint32_t dataLength = 0;
        if (flags & LongBlock) {
            if (pos + 11 > b.size()) break;
            dataLength = Get32(b, pos + 7);
        }
        if (type == BlockFile && pos + sizeof(FileHeader) <= b.size()) {
            Entry e;
            std::memcpy(&e.header, &b[pos], sizeof(FileHeader));
            e.dataOffset = uint32_t(pos + headLength);
            entries->push_back(e);
        }
        pos += size_t(headLength) + dataLength;
    }
    return true;
}

int CrcSink(void* context, const u8* data, u32 count) {
    u32* crc = static_cast<u32*>(context);
    *crc = UpdateCrc(*crc, data, count);
    return 0;
}

// The decoder, kept from one entry to its solid continuation.
Decoder TheDecoder;

// Decodes the compressed entries once; returns the unpacked byte count and
// whether every CRC matched.
bool DecodeAll(const std::vector<uint8_t>& archive, const std::vector<Entry>& entries, u8* window,
               uint64_t* bytes) {
    bool ok = true;
    *bytes = 0;
    for (const Entry& e : entries) {
        const FileHeader& h = e.header;
        if ((h.BlockFlags & WindowBits) == WindowBits || h.Method == '0' || h.NeededVersion <= 15 ||
            (h.BlockFlags & (FileEncrypted | FileFromPrevious | FileToNext)))
            continue;
        if (e.dataOffset + uint64_t(h.PackedLength) > archive.size()) {
            ok = false;
            continue;
        }
        MemoryInput in = {archive.data() + e.dataOffset, h.PackedLength};
        ByteSource source = {ReadFromMemory, &in};
        u32 crc = 0xFFFFFFFFu;
        ByteSink sink = {CrcSink, &crc};
        s32 remaining = s32(h.OriginalLength);
        UnpackData(&TheDecoder, window, (h.BlockFlags & FileSolid) != 0, &remaining, &source, &sink);
        if (~crc != h.ContentCrc) ok = false;
        *bytes += h.OriginalLength;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: vek-decode-bench [--runs N] ARCHIVE\n");
            return 2;
        } else {
            path = argv[i];
        }
    }
    if (!path) {
        std::fprintf(stderr, "usage: vek-decode-bench [--runs N] ARCHIVE\n");
        return 2;
    }

    std::vector<uint8_t> bytes;
    std::vector<Entry> entries;
    std::string why;
    if (!ReadWhole(path, &bytes)) {
        std::fprintf(stderr, "vek-decode-bench: cannot read %s\n", path);
        return 1;
    }
    if (!ListEntries(bytes, &entries, &why)) {
        std::fprintf(stderr, "vek-decode-bench: %s: %s\n", path, why.c_str());
        return 1;
    }

    BuildCrcTable();
    u8* window = static_cast<u8*>(AllocBlock(WindowSize));
    if (!window) {
        std::fprintf(stderr, "vek-decode-bench: no memory for the window\n");
        return 1;
    }

    std::vector<double> times, cpu;
    uint64_t total = 0;
    bool ok = true;
    for (int r = 0; r < runs; ++r) {
        double c0 = CpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        ok = DecodeAll(bytes, entries, window, &total) && ok;
        auto t1 = std::chrono::steady_clock::now();
        cpu.push_back(CpuSeconds() - c0);
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    double median = Median(times), medianCpu = Median(cpu);
    std::printf("bytes=%llu entries=%zu median_s=%.6f min_s=%.6f cpu_s=%.6f mbps=%.1f mbps_cpu=%.1f crc=%s\n",
                static_cast<unsigned long long>(total), entries.size(), median,
                *std::min_element(times.begin(), times.end()), medianCpu,
                median > 0 ? total / median / 1e6 : 0.0, medianCpu > 0 ? total / medianCpu / 1e6 : 0.0,
                ok ? "ok" : "FAILED");
    FreeBlock(window);
    return ok ? 0 : 1;
}
