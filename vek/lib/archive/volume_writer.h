// The archive's file, or its volumes: the blocks laid down, entries split
// across volumes where a size is set.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "lib/compress/cipher.h"
#include "lib/format/bytes.h"
#include "lib/format/headers.h"
#include "lib/output/packed_data.h"
#include "lib/output/pending_output.h"

namespace vek {

// Writes the blocks, splitting entries across volumes when a size is set.
// Every volume is a complete archive: marker, main header, file headers.
class VolumeWriter {
public:
    VolumeWriter(const std::string& first, const Bytes& prefix, uint16_t mainFlags,
                 const CommentFields* comment, uint64_t volumeSize);

    // Writes an entry whose data is `packed`, enciphered with `cipher` when
    // one is given.
    void Add(const FileHeaderFields& whole, PackedData& packed, StreamCipher* cipher);

    // Puts every volume in its place, the first one a program when
    // `executable`.  Until then nothing at the output paths has changed.
    void Finish(bool executable);

    // Removes everything written so far.
    void Abort();

    const std::vector<std::string>& Paths() const { return paths_; }

private:
    void Open(const std::string& path);

    void Write(const Bytes& bytes) { Write(bytes.data(), bytes.size()); }
    // Writes `bytes` again at `at`, over what is there, and goes back to the
    // end.
    void Rewrite(off_t at, const Bytes& bytes);
    void Write(const uint8_t* data, size_t size);

    Bytes prefix_;
    uint16_t flags_;
    const CommentFields* comment_;
    uint64_t capacity_;
    bool split_;
    PendingOutputs outputs_;
    FILE* file_ = nullptr;
    std::vector<std::string> paths_;
    uint64_t used_ = 0;
    int entriesHere_ = 0;
};

}  // namespace vek
