#include "lib/compress/data_probe.h"

#include <string.h>

#include <algorithm>

#include "lib/compress/entropy.h"

namespace vek {

namespace {

// At least this many bits a byte by their counts make bytes look like noise.
const double kNoiseBits = 7.9;
// Shorter data is not judged by its counts: too few bytes to tell.
const size_t kNoiseMinimum = 0x1000;
// The quick look at a segment before its multimedia trial: this many bytes,
// and the share of the bits that differences must save.
const size_t kSampledProbe = 0x1000;
const double kSampledGain = 0.9;

}  // namespace

// True when the counts of the bytes at `data` say that they are about as
// spread as noise: no literal code makes them smaller, and matches are
// not likely.  Long data is judged by every fourth byte.
bool LooksLikeNoise(const uint8_t* data, size_t size) {
    if (size < kNoiseMinimum) return false;
    const size_t step = 4;
    uint32_t hist[256] = {};
    uint32_t count = 0;
    for (size_t i = 0; i < size; i += step, ++count) hist[data[i]]++;
    // Counts of few bytes read less than the spread they come from, by
    // about 255 / (2 ln 2) bits in all.
    return EntropyBits(hist, 256, count) >= kNoiseBits * count - 184;
}

// A quick look before any multimedia trial: sound (and other sampled
// signals) changes little from one sample to the next of its channel, so
// the differences at some stride of 1 to 4 bytes take clearly fewer bits
// than the bytes themselves.  Text and programs fail this at once.
bool LooksSampled(const uint8_t* data, size_t size) {
    const size_t n = std::min<size_t>(size, kSampledProbe);
    if (n < 64) return false;
    // Text first, at the cost of one look at each byte: a signal's bytes
    // are seldom nearly all printable characters.
    size_t printable = 0;
    for (size_t i = 0; i < n; ++i)
        printable += (data[i] >= 0x20 && data[i] < 0x7F) || data[i] == '\n' || data[i] == '\t';
    if (printable >= n - n / 32) return false;
    // One pass: the bytes, and the differences at each stride by channel
    // (hist[stride * (stride - 1) / 2 + channel]).
    uint32_t plain[256] = {};
    static thread_local uint32_t hist[10][256];
    memset(hist, 0, sizeof hist);
    for (size_t i = 0; i < 4; ++i) plain[data[i]]++;
    for (size_t stride = 1; stride < 4; ++stride)
        for (size_t i = stride; i < 4; ++i)
            hist[stride * (stride - 1) / 2 + i % stride][uint8_t(data[i] - data[i - stride])]++;
    for (size_t i = 4, third = 4 % 3; i < n; ++i, third = third == 2 ? 0 : third + 1) {
        const uint8_t b = data[i];
        plain[b]++;
        hist[0][uint8_t(b - data[i - 1])]++;
        hist[1 + (i & 1)][uint8_t(b - data[i - 2])]++;
        hist[3 + third][uint8_t(b - data[i - 3])]++;
        hist[6 + (i & 3)][uint8_t(b - data[i - 4])]++;
    }
    const double plainBits = EntropyBits(plain, 256, uint32_t(n));
    for (size_t stride = 1; stride <= 4; ++stride) {
        double bits = 0;
        for (size_t channel = 0; channel < stride; ++channel) {
            // The differences of this channel start at its first index at
            // or above the stride.
            const uint32_t count = uint32_t((n - stride - channel + stride - 1) / stride);
            bits += EntropyBits(hist[stride * (stride - 1) / 2 + (stride + channel) % stride], 256, count);
        }
        if (bits < plainBits * kSampledGain) return true;
    }
    return false;
}

// True when samples of `data` say that it will not shrink: their bytes
// are spread like noise, and (unless multimedia blocks are off) their
// differences are too.  Such a file is stored, and takes no part in a
// solid stream.
bool WillNotShrink(const uint8_t* data, size_t size, Multimedia multimedia) {
    if (size < kNoiseMinimum) return false;
    if (size <= 4 * kStretch) {
        if (!LooksLikeNoise(data, size)) return false;
    } else {
        for (size_t k = 0; k < 4; ++k)
            if (!LooksLikeNoise(data + (size - kStretch) / 3 * k, kStretch)) return false;
    }
    return multimedia == Multimedia::Off || !LooksSampled(data, size);
}

}  // namespace vek
