// The length and distance slots of the method's codes.
#pragma once

#include <stdint.h>

namespace vek {

// Slots of the decoder's length and distance tables: of a length value
// 0..255, of a distance value 0..0xFFFFF (distance - 1), and of a short
// match's distance value 0..255.
unsigned LengthSlot(uint32_t v);
unsigned DistSlot(uint32_t v);
unsigned ShortSlot(uint32_t v);

}  // namespace vek
