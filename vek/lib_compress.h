// The compressor: the match finder's items cut into blocks and handed to the
// stream encoder, multimedia blocks where they come out smaller, solid
// streams over several files, and enciphering of packed data.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "lib_archive.h"
#include "lib_format.h"

namespace vek {

// Told how many bytes of the data given to one call have been coded so far,
// for a progress display; called every megabyte or so.  May be empty.
typedef std::function<void(size_t done)> ProgressHook;

// Compresses one stream on its own (a non-solid file, or the comment).
// Returns false when the result would not be smaller than the data.
bool CompressAlone(const uint8_t* data, size_t size, int level, Multimedia multimedia,
                   Bytes* packed, const ProgressHook& progress = ProgressHook());

// One solid stream over several files: each file continues the decoder
// state of the one before it, and matches reach back into earlier files.
class SolidCompressor {
public:
    SolidCompressor(int level, Multimedia multimedia);
    ~SolidCompressor();
    // Packs the next file of the stream.  `moreFollow`: another file will
    // continue the stream; `encrypted`: the packed bytes will be enciphered
    // (padded to 16 bytes).
    void Pack(const uint8_t* data, size_t size, bool moreFollow, bool encrypted, Bytes* packed,
              const ProgressHook& progress = ProgressHook());

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Pads `data` with zeros to whole 16-byte blocks and enciphers it in place
// with a key set up from `password`.
void EncipherData(const std::string& password, Bytes* data);

}  // namespace vek
