// The packer: the entries of an archive compressed in order, on several
// threads, into separate streams or one solid stream.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/archive/create.h"
#include "lib/output/packed_data.h"

namespace vek {

// One entry of an archive as the packer sees it.
struct PackItem {
    bool isFolder = false;
    std::string diskPath;  // empty: the data is in memory
    const std::vector<uint8_t>* memory = nullptr;
    uint64_t size = 0;  // as found when the entries were gathered
    std::string displayName;
};

struct PackSettings {
    int level = 3;       // 0 stores
    bool solid = false;  // one stream over all files that are not empty
    Multimedia multimedia = Multimedia::Auto;
    bool encrypted = false;  // packed data will be padded to 16 bytes and enciphered
    int threads = 1;
    // Where an entry's packed data goes once it outgrows memory.  A stored
    // file larger than `spill.above` is read from its source again when it
    // is written out.
    SpillSettings spill;
    // Called on the calling thread as a file that goes in several pieces is
    // coded: the item and how many of its bytes are coded so far.
    std::function<void(size_t index, uint64_t coded)> onProgress;
    // Called on the calling thread when a file grew while it was read (it
    // is stored at the size it had when gathered).
    std::function<void(const std::string& text)> onNote;
};

// What goes into an entry's header and data (before enciphering).
struct PackedEntry {
    PackedData data;
    uint32_t crc = 0;  // of the original bytes
    uint32_t originalLength = 0;
    uint8_t method = '0';
    bool solidContinuation = false;  // continues the stream of an earlier entry
};

// Packs the items in order and hands each result to `emit`, in order and on
// the calling thread.  Reading, match finding and entropy coding run on up
// to `threads` threads; the bytes do not depend on the number of threads.
// Memory stays bounded: files are read in pieces of a few MiB, never whole,
// and an entry's packed data leaves memory past `settings.spill.above`.
// Throws std::runtime_error on a read or write error; an error thrown by
// `emit` (reading the entry's data back) ends the packing as well.
void PackItems(const std::vector<PackItem>& items, const PackSettings& settings,
               const std::function<void(size_t index, PackedEntry& entry)>& emit);

}  // namespace vek
