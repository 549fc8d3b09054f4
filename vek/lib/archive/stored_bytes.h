// An entry's data read back for writing, enciphered on the way.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <stdexcept>

#include "lib/compress/cipher.h"
#include "lib/format/bytes.h"
#include "lib/output/packed_data.h"

namespace vek {

// An entry's data as it is stored: read back in pieces and, for an
// encrypted entry, padded to whole blocks and enciphered on the way.
class StoredBytes {
public:
    StoredBytes(PackedData& data, StreamCipher* cipher)
        : data_(data), cipher_(cipher), plainLeft_(data.Size()) {
        data_.Rewind();
        size_ = cipher ? (plainLeft_ + 15) / 16 * 16 : plainLeft_;
    }
    uint64_t Size() const { return size_; }
    // Hands the next `count` bytes to `sink`, in pieces.
    template <class Sink>
    void Take(uint64_t count, Sink sink) {
        while (count > 0) {
            if (at_ == buffer_.size()) Refill();
            const size_t n = size_t(std::min<uint64_t>(count, buffer_.size() - at_));
            sink(buffer_.data() + at_, n);
            at_ += n;
            count -= n;
        }
    }

private:
    // A multiple of the cipher's block.
    static constexpr size_t kPiece = size_t(1) << 20;
    void Refill() {
        const size_t n = size_t(std::min<uint64_t>(kPiece, plainLeft_));
        buffer_.resize(n);
        data_.Read(buffer_.data(), n);
        plainLeft_ -= n;
        if (cipher_) {
            buffer_.resize((n + 15) / 16 * 16, 0);  // the last piece padded with zeros
            cipher_->Encipher(buffer_.data(), buffer_.size());
        }
        if (buffer_.empty()) throw std::logic_error("StoredBytes: taking past the end");
        at_ = 0;
    }

    PackedData& data_;
    StreamCipher* cipher_;
    uint64_t plainLeft_;
    uint64_t size_;
    Bytes buffer_;
    size_t at_ = 0;
};

}  // namespace vek
