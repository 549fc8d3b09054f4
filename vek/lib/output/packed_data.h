// The packed data of one archive entry, from the packer to the volume
// writer.  Small data stays in memory; past a threshold it goes to a
// scratch file beside the archive, so that an entry of any size takes a
// bounded amount of memory.  The data of a large stored file is not copied
// at all: it is read from the file itself as it is written into the
// archive, and its CRC is checked on the way.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/format/bytes.h"

namespace vek {

// Where packed data goes once it outgrows memory, and from what size.
struct SpillSettings {
    static constexpr size_t kDefaultAbove = size_t(16) << 20;
    std::string folder = ".";
    size_t above = kDefaultAbove;
};

class PackedData {
public:
    // Reads `count` bytes of a source from `offset`; the offsets of the
    // calls follow each other from 0.  Throws std::runtime_error.
    using SourceReader = std::function<void(uint64_t offset, uint8_t* out, size_t count)>;

    PackedData() = default;  // in memory, whatever its size
    explicit PackedData(const SpillSettings* spill) : spill_(spill) {}
    PackedData(PackedData&& other) noexcept { Swap(other); }
    PackedData& operator=(PackedData&& other) noexcept {
        PackedData gone(std::move(other));
        Swap(gone);
        return *this;
    }
    PackedData(const PackedData&) = delete;
    PackedData& operator=(const PackedData&) = delete;
    ~PackedData() { Clear(); }

    // Adds bytes at the end.  Throws std::runtime_error when the scratch
    // file cannot be made or written.
    void Append(const uint8_t* data, size_t count);
    void Append(const Bytes& bytes) { Append(bytes.data(), bytes.size()); }
    void Append(Bytes&& bytes);  // without a copy while in memory
    // The data becomes the `size` bytes that `read` gives, which must come
    // out with the CRC-32 `crc` (else `name` changed while being read).
    void UseSource(uint64_t size, SourceReader read, uint32_t crc, const std::string& name);
    // Empties the data (the scratch file goes).
    void Clear();
    uint64_t Size() const { return size_; }
    // True once the data has left memory for a scratch file.
    bool Spilled() const { return fd_ >= 0; }

    // Reads the data back in order: Rewind, then Read for consecutive
    // pieces up to Size().  Throws std::runtime_error when the scratch file
    // or the source cannot be read, or the source changed.
    void Rewind();
    void Read(uint8_t* out, size_t count);

private:
    void Swap(PackedData& other) noexcept;
    void Spill();

    const SpillSettings* spill_ = nullptr;
    // In memory the data is a list of the pieces appended: they never have
    // to move to grow.
    std::vector<Bytes> memory_;
    size_t readPiece_ = 0, readOffset_ = 0;  // where reading has come to in memory_
    int fd_ = -1;
    uint64_t size_ = 0;
    SourceReader source_;
    uint32_t sourceCrc_ = 0;
    std::string sourceName_;
    uint64_t readAt_ = 0;
    uint32_t readCrc_ = 0xFFFFFFFFu;
};

}  // namespace vek
