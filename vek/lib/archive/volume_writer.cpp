#include "lib/archive/volume_writer.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "lib/archive/failure.h"
#include "lib/archive/source.h"
#include "lib/archive/stored_bytes.h"
#include "lib/format/crc.h"
#include "lib/format/volume_names.h"

namespace vek {

VolumeWriter::VolumeWriter(const std::string& first, const Bytes& prefix, uint16_t mainFlags,
                           const CommentFields* comment, uint64_t volumeSize)
    : prefix_(prefix),
      flags_(mainFlags),
      comment_(comment),
      // Every volume ends with the end mark: its room is kept back.
      capacity_((volumeSize ? volumeSize : kTwoGiB - 1) - std::min<uint64_t>(volumeSize ? volumeSize : kTwoGiB - 1, kEndBlockSize)),
      split_(volumeSize != 0) {
    try {
        Open(first);
    } catch (...) {
        Abort();
        throw;
    }
}

void VolumeWriter::Add(const FileHeaderFields& whole, PackedData& packed, StreamCipher* cipher) {
    StoredBytes stored(packed, cipher);
    const uint64_t headerSize = kFileHeaderFixed + whole.name.size();
    const uint64_t total = stored.Size();
    uint64_t offset = 0;
    bool continued = false;
    for (;;) {
        const uint64_t left = total - offset;
        const uint64_t need = headerSize + (left ? 1 : 0);
        // The reader goes on to the next volume only inside an entry
        // that continues there: a volume may never end between entries
        // while more follow, or the entries after it are never reached.
        bool emptyPart = false;
        if (capacity_ - used_ < need) {
            if (!split_)
                throw Failure("the archive would reach 2 GiB; split it into volumes (--volume-size)");
            if (entriesHere_ == 0 || capacity_ - used_ < headerSize)
                throw Failure("the volume size is too small to hold the header of " + whole.name);
            emptyPart = true;  // the header here, all of its data in the next volume
        }
        uint64_t part = emptyPart ? 0 : std::min(left, capacity_ - used_ - headerSize);
        bool last = !emptyPart && part == left;
        // Keep room for the next entry's header behind a finished entry;
        // when there is too little, hold a byte back so that this entry
        // continues into the next volume instead.
        if (last && split_ && capacity_ - used_ - headerSize - part < kFileHeaderFixed + 260 && part >= 2) {
            --part;
            last = false;
        }
        FileHeaderFields h = whole;
        h.packedLength = uint32_t(part);
        if (continued) h.flags |= kFileFromPrevious;
        if (last) {
            Write(FileHeaderBytes(h));
            stored.Take(part, [this](const uint8_t* data, size_t size) { Write(data, size); });
        } else {
            // A part that continues carries the CRC of its own packed
            // bytes as stored; the last part the CRC of the whole file.
            // The bytes are known only as they are written: the header
            // goes first and is written again once they are.
            h.flags |= kFileToNext;
            const off_t at = ftello(file_);
            if (at < 0) throw Failure("cannot write " + paths_.back() + ": " + strerror(errno));
            Write(FileHeaderBytes(h));
            uint32_t crc = 0xFFFFFFFFu;
            stored.Take(part, [this, &crc](const uint8_t* data, size_t size) {
                crc = CrcUpdate(crc, data, size);
                Write(data, size);
            });
            h.contentCrc = ~crc;
            Rewrite(at, FileHeaderBytes(h));
        }
        ++entriesHere_;
        offset += part;
        if (last) break;
        continued = true;
        Write(EndBlockBytes());
        Open(NextVolumeName(paths_.back()));
    }
}

void VolumeWriter::Finish(bool executable) {
    Write(EndBlockBytes());
    std::string error;
    outputs_.SetExecutable(executable);
    file_ = nullptr;
    if (!outputs_.Commit(&error)) throw Failure(error);
}

void VolumeWriter::Abort() {
    file_ = nullptr;
    outputs_.Discard();
}

void VolumeWriter::Open(const std::string& path) {
    std::string error;
    file_ = outputs_.Begin(path, &error);
    if (!file_) throw Failure(error);
    paths_.push_back(path);
    used_ = 0;
    entriesHere_ = 0;
    const bool first = paths_.size() == 1;
    if (first && !prefix_.empty()) Write(prefix_.data(), prefix_.size());
    Write(kMarker, sizeof kMarker);
    uint16_t flags = flags_ | kMainEndMark | (split_ ? kMainVolume : 0);
    Write(MainHeaderBytes(flags, first ? comment_ : nullptr));
    if (used_ >= capacity_)
        throw Failure(first ? "the volume size is too small for the module and the main header"
                            : "the volume size is too small");
}

void VolumeWriter::Rewrite(off_t at, const Bytes& bytes) {
    if (fseeko(file_, at, SEEK_SET) != 0 || fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
        fseeko(file_, 0, SEEK_END) != 0)
        throw Failure("cannot write " + paths_.back() + ": " + strerror(errno));
}

void VolumeWriter::Write(const uint8_t* data, size_t size) {
    if (size && fwrite(data, 1, size, file_) != size)
        throw Failure("cannot write " + paths_.back() + ": " + strerror(errno));
    used_ += size;
}

}  // namespace vek
