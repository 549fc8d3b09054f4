// Whether data is coded as multimedia blocks, and with how many channels.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/archive/create.h"

namespace vek {

// Picks how to code `data`: 0 for LZ blocks, else the channel count of the
// multimedia blocks, by encoding a sample from the middle of the data every
// way and keeping the smallest.
int ChooseChannels(const uint8_t* data, size_t size, int level, Multimedia multimedia);

}  // namespace vek
