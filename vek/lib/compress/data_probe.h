// Quick looks at data before it is compressed: whether it is spread like
// noise, whether it looks like a sampled signal.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/archive/create.h"

namespace vek {

// Stretches of this many bytes are looked at before the match search: one
// whose bytes are spread about as evenly as noise (LooksLikeNoise) is coded
// as literals, with no search at all.
constexpr size_t kStretch = 0x10000;

// True when the counts of the bytes at `data` say that they are about as
// spread as noise: no literal code makes them smaller, and matches are
// not likely.  Long data is judged by every fourth byte.
bool LooksLikeNoise(const uint8_t* data, size_t size);

// A quick look before any multimedia trial: sound (and other sampled
// signals) changes little from one sample to the next of its channel, so
// the differences at some stride of 1 to 4 bytes take clearly fewer bits
// than the bytes themselves.  Text and programs fail this at once.
bool LooksSampled(const uint8_t* data, size_t size);

// True when samples of `data` say that it will not shrink: their bytes
// are spread like noise, and (unless multimedia blocks are off) their
// differences are too.  Such a file is stored, and takes no part in a
// solid stream.
bool WillNotShrink(const uint8_t* data, size_t size, Multimedia multimedia);

}  // namespace vek
