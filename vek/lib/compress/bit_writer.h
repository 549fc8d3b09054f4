// The bit writer of the packed stream.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace vek {

// Writes values most significant bit first, bytes in order.
class BitWriter {
public:
    // Appends the low `bits` bits of `value` (bits 0..32).
    void Put(uint32_t value, unsigned bits);
    // Bits written so far (TakeWhole's included).
    uint64_t BitCount() const { return (taken_ + bytes_.size()) * 8 + accBits_; }
    // Appends the code of each of the `n` bytes at `data`: codes[b] in
    // lengths[b] bits (at most 15).
    void PutCodes(const uint8_t* data, size_t n, const uint32_t* codes, const uint8_t* lengths);
    // Many codes in a row, written straight into the buffer: BeginRun
    // makes room for `maxBytes` more bytes and hands out the pending bits;
    // EndRun takes back where the writing ended and the bits still
    // pending.  Nothing else may write in between.
    uint8_t* BeginRun(size_t maxBytes, uint64_t* acc, unsigned* bits);
    void EndRun(uint8_t* end, uint64_t acc, unsigned bits);
    // Pads with zero bits up to the next byte boundary.
    void AlignToByte();
    // Aligns, returns everything written and empties the writer.
    std::vector<uint8_t> Take();
    // Returns the whole bytes written so far; the bits of an unfinished
    // byte stay.  The bytes count on in BitCount until Take.
    std::vector<uint8_t> TakeWhole();
    // Appends another writer's bits.
    void Append(const BitWriter& other);

private:
    // Moves the whole bytes of the accumulator to bytes_.
    void FlushWhole();

    std::vector<uint8_t> bytes_;
    uint64_t taken_ = 0;    // bytes handed out by TakeWhole since the last Take
    uint64_t acc_ = 0;      // pending bits, right-aligned
    unsigned accBits_ = 0;  // 0..31
};

// One code in a run of BitWriter::BeginRun: at most 16 bits.
inline void RunPut(uint8_t*& o, uint64_t& acc, unsigned& bits, uint32_t value, unsigned len) {
    acc = (acc << len) | value;
    bits += len;
    if (bits >= 32) {
        bits -= 32;
        const uint32_t v = uint32_t(acc >> bits);
        o[0] = uint8_t(v >> 24);
        o[1] = uint8_t(v >> 16);
        o[2] = uint8_t(v >> 8);
        o[3] = uint8_t(v);
        o += 4;
    }
}

}  // namespace vek
