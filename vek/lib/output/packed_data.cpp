/*
 * Keeps one entry's packed bytes as in-memory pieces, as an unnamed scratch file once the total
 * would pass the spill threshold, or as a reader over an outside source whose CRC is checked at
 * the end. Append fills memory or the file; Spill moves the pieces across once. Reading takes
 * Rewind, then Read calls in order up to Size, with readAt_ as the position in every form.
 */
#include "lib/output/packed_data.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "lib/format/crc.h"
#include "lib/output/pending_output.h"

namespace vek {

// Every field is exchanged, the read state included; move assignment swaps the old contents into a
// temporary whose destructor clears them.
void PackedData::Swap(PackedData& other) noexcept {
    std::swap(spill_, other.spill_);
    memory_.swap(other.memory_);
    std::swap(fd_, other.fd_);
    std::swap(size_, other.size_);
    source_.swap(other.source_);
    std::swap(sourceCrc_, other.sourceCrc_);
    sourceName_.swap(other.sourceName_);
    std::swap(readAt_, other.readAt_);
    std::swap(readPiece_, other.readPiece_);
    std::swap(readOffset_, other.readOffset_);
    std::swap(readCrc_, other.readCrc_);
}

void PackedData::Clear() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // Swapping with an empty vector frees the pieces' storage, which clear() would keep.
    std::vector<Bytes>().swap(memory_);
    size_ = 0;
    source_ = nullptr;
    sourceName_.clear();
    readAt_ = 0;
    readPiece_ = readOffset_ = 0;
}

// Moves what memory holds into a new scratch file; from now on every byte
// goes there.
void PackedData::Spill() {
    std::string error;
    fd_ = OpenScratchFile(spill_->folder, &error);
    if (fd_ < 0) throw std::runtime_error(error);
    std::vector<Bytes> held;
    // size_ is zeroed because, with fd_ now set, each re-appended piece is written to the file and
    // counted again.
    held.swap(memory_);
    size_ = 0;
    for (const Bytes& piece : held) Append(piece.data(), piece.size());
}

void PackedData::Append(const uint8_t* data, size_t count) {
    if (source_) throw std::logic_error("PackedData: appending to a source");
    if (count == 0) return;
    // With above at 16 MiB and 16 MiB held, one more byte spills; a total of exactly 16 MiB stays
    // in memory.
    if (fd_ < 0 && spill_ && size_ + count > spill_->above) Spill();
    if (fd_ < 0) {
        memory_.emplace_back(data, data + count);
        size_ += count;
        return;
    }
    while (count > 0) {
        ssize_t n = write(fd_, data, count);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write makes no progress, so it is reported as ENOSPC instead of being
        // retried.
        if (n <= 0)
            throw std::runtime_error(std::string("cannot write a scratch file in ") + spill_->folder + ": " +
                                     strerror(n < 0 ? errno : ENOSPC));
        data += n;
        count -= size_t(n);
        size_ += uint64_t(n);
    }
}

void PackedData::Append(Bytes&& bytes) {
    // Only where the pointer overload would keep the piece in memory; otherwise that overload
    // spills, writes, or throws for a source.
    if (fd_ < 0 && !source_ && !(spill_ && size_ + bytes.size() > spill_->above)) {
        if (bytes.empty()) return;
        // Room the piece grew into but does not use would be held too.
        if (bytes.capacity() - bytes.size() > 4096) bytes.shrink_to_fit();
        size_ += bytes.size();
        memory_.push_back(std::move(bytes));
        return;
    }
    Append(bytes.data(), bytes.size());
}

void PackedData::UseSource(uint64_t size, SourceReader read, uint32_t crc, const std::string& name) {
    Clear();
    size_ = size;
    source_ = std::move(read);
    sourceCrc_ = crc;
    sourceName_ = name;
}

void PackedData::Rewind() {
    readAt_ = 0;
    readPiece_ = readOffset_ = 0;
    readCrc_ = 0xFFFFFFFFu;
}

void PackedData::Read(uint8_t* out, size_t count) {
    // Comparing with what is left keeps readAt_ + count from overflowing.
    if (count > size_ - readAt_) throw std::logic_error("PackedData: reading past the end");
    if (source_) {
        source_(readAt_, out, count);
        readCrc_ = CrcUpdate(readCrc_, out, count);
        readAt_ += count;
        // The file was read once already to pack it; what is stored now
        // must be what was packed and checked.
        if (readAt_ == size_ && ~readCrc_ != sourceCrc_)
            throw std::runtime_error(sourceName_ + " changed while being read");
        return;
    }
    if (fd_ < 0) {
        while (count > 0) {
            // No stored piece is empty, since both Append overloads drop empty input, so each pass
            // copies a byte or more.
            const Bytes& piece = memory_[readPiece_];
            const size_t n = std::min(count, piece.size() - readOffset_);
            memcpy(out, piece.data() + readOffset_, n);
            out += n;
            count -= n;
            readAt_ += n;
            readOffset_ += n;
            if (readOffset_ == piece.size()) {
                ++readPiece_;
                readOffset_ = 0;
            }
        }
        return;
    }
    while (count > 0) {
        // pread uses readAt_, not the file position, which writing left at the end.
        ssize_t n = pread(fd_, out, count, off_t(readAt_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw std::runtime_error(std::string("cannot read a scratch file: ") +
                                     (n < 0 ? strerror(errno) : "it is shorter than written"));
        out += n;
        count -= size_t(n);
        readAt_ += uint64_t(n);
    }
}

}  // namespace vek
