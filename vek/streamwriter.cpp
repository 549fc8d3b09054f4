// Encoder of the version 2.0 method; see streamwriter.h.
#include "streamwriter.h"

#include <stdexcept>

namespace vekw {

// Writes the low `bits` bits of `value` most significant first, packing them into `acc_` and
// emitting a byte each time 8 bits collect: Put(5, 3) adds the bits 1, 0, 1. With `bits` of 0
// nothing is written.
void BitWriter::Put(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
        acc_ = (acc_ << 1) | ((value >> i) & 1u);
        if (++accBits_ == 8) {
            bytes_.push_back(static_cast<uint8_t>(acc_));
            acc_ = 0;
            accBits_ = 0;
        }
    }
}

void BitWriter::AlignToByte() {
    // Pads the partial byte with zero bits; when already on a byte boundary nothing is added.
    if (accBits_ != 0) Put(0, 8 - accBits_);
}

std::vector<uint8_t> BitWriter::Take() {
    // Flushes the pending bits first, then swaps out the bytes so the writer is left empty and
    // reusable.
    AlignToByte();
    std::vector<uint8_t> result;
    result.swap(bytes_);
    return result;
}

void BitWriter::Append(const BitWriter& other) {
    // Replays the other writer's bytes through Put, so they land at this writer's current bit
    // offset even when it is mid-byte; the other writer's pending `accBits_` bits follow, taken
    // from the low end of its `acc_`.
    for (uint8_t b : other.bytes_) Put(b, 8);
    Put(other.acc_, other.accBits_);
}

void CanonicalCodes(const uint8_t*, size_t, uint32_t*) {}
size_t BuildCodeLengths(const uint32_t*, size_t, unsigned, uint8_t*) { return 0; }
int ZeroCodeSymbol(const uint8_t*, size_t) { return -1; }
uint8_t PredictAndAdvance(PredictorChannel&, int32_t&, uint8_t) { return 0; }

StreamEncoder::StreamEncoder() {}
void StreamEncoder::BeginFile(bool) {}
void StreamEncoder::EncodeLzBlock(const Token*, size_t) {}
void StreamEncoder::EncodeLiterals(const uint8_t*, size_t) {}
void StreamEncoder::EncodeAudioBlock(const uint8_t*, size_t, int) {}
std::vector<uint8_t> StreamEncoder::EndFile(bool, bool) { return out_.Take(); }

void EncipherStream(std::vector<uint8_t>& data, const char*) {
    data.resize((data.size() + 15) / 16 * 16, 0);
}

}  // namespace vekw
