/*
 * Packs values most significant bit first into a 64-bit accumulator and moves them into bytes_
 * four at a time once 32 bits gather, or byte by byte through FlushWhole. BeginRun and EndRun lend
 * the accumulator and a raw pointer to RunPut, so that PutCodes writes a run of codes without
 * going through the vector.
 */
#include "lib/compress/bit_writer.h"

namespace vek {

void BitWriter::Put(uint32_t value, unsigned bits) {
    if (bits == 0) return;
    // A shift by 32 is undefined for uint32_t, so 32 bits take the full mask.
    const uint32_t mask = bits >= 32 ? ~0u : (1u << bits) - 1;
    // For example, with 30 bits pending and 5 to add, three bytes leave first and 6 bits stay, so
    // the shift below cannot overflow 64 bits.
    if (bits > 32 - accBits_) {
        // Room first: whole bytes leave the accumulator.
        FlushWhole();
    }
    acc_ = (acc_ << bits) | (value & mask);
    accBits_ += bits;
    if (accBits_ >= 32) {
        accBits_ -= 32;
        const uint32_t v = uint32_t(acc_ >> accBits_);
        const uint8_t four[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        bytes_.insert(bytes_.end(), four, four + 4);
        // Only the bits below the four bytes just written stay pending.
        acc_ &= (uint64_t(1) << accBits_) - 1;
    }
}

void BitWriter::FlushWhole() {
    while (accBits_ >= 8) {
        accBits_ -= 8;
        bytes_.push_back(uint8_t(acc_ >> accBits_));
    }
    acc_ &= (uint64_t(1) << accBits_) - 1;
}

uint8_t* BitWriter::BeginRun(size_t maxBytes, uint64_t* acc, unsigned* bits) {
    FlushWhole();
    const size_t start = bytes_.size();
    // The 8 extra bytes leave room for the last four-byte store of RunPut.
    bytes_.resize(start + maxBytes + 8);
    *acc = acc_;
    *bits = accBits_;
    return bytes_.data() + start;
}

void BitWriter::EndRun(uint8_t* end, uint64_t acc, unsigned bits) {
    bytes_.resize(size_t(end - bytes_.data()));
    // RunPut leaves the bits already stored in acc, so they are masked off here.
    acc_ = acc & ((uint64_t(1) << bits) - 1);
    accBits_ = bits;
    FlushWhole();
}

void BitWriter::PutCodes(const uint8_t* data, size_t n, const uint32_t* codes, const uint8_t* lengths) {
    // At most 15 bits a byte: two bytes of room for each.
    uint64_t acc;
    unsigned bits;
    uint8_t* o = BeginRun(n * 2, &acc, &bits);
    for (size_t i = 0; i < n; i++) RunPut(o, acc, bits, codes[data[i]], lengths[data[i]]);
    EndRun(o, acc, bits);
}

void BitWriter::AlignToByte() {
    FlushWhole();
    if (accBits_ != 0) Put(0, 8 - accBits_);
    FlushWhole();
}

std::vector<uint8_t> BitWriter::Take() {
    AlignToByte();
    std::vector<uint8_t> result;
    result.swap(bytes_);
    // Take restarts BitCount's tally of bytes handed out.
    taken_ = 0;
    return result;
}

std::vector<uint8_t> BitWriter::TakeWhole() {
    FlushWhole();
    std::vector<uint8_t> result;
    result.swap(bytes_);
    taken_ += result.size();
    return result;
}

void BitWriter::Append(const BitWriter& other) {
    for (uint8_t b : other.bytes_) Put(b, 8);
    Put(uint32_t(other.acc_), other.accBits_);
}

}  // namespace vek
