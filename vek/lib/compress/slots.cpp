#include "lib/compress/slots.h"

#include "unpack/unpack.h"

namespace vek {

namespace {

// Fast slot lookups over the decoder's own tables (LengthBase, DistBase,
// ShortDistBase): a distance value's slot from its top bits.
struct SlotTables {
    uint8_t length[256];
    uint8_t shortDist[256];
    uint8_t distLow[1024];   // values below 1024, directly
    uint8_t distHigh[2048];  // values from 1024 up, by value >> 9
    SlotTables() {
        for (unsigned v = 0; v < 256; v++) {
            unsigned j = 27;
            while (LengthBase[j] > v) j--;
            length[v] = uint8_t(j);
            j = 7;
            while (ShortDistBase[j] > v) j--;
            shortDist[v] = uint8_t(j);
        }
        for (unsigned v = 0; v < 1024; v++) distLow[v] = SlowDistSlot(v);
        for (unsigned v = 0; v < 2048; v++) distHigh[v] = SlowDistSlot(v << 9);
    }
    static uint8_t SlowDistSlot(uint32_t v) {
        unsigned j = 47;
        while (DistBase[j] > v) j--;
        return uint8_t(j);
    }
};
const SlotTables kSlots;

}  // namespace

unsigned LengthSlot(uint32_t v) { return kSlots.length[v]; }

// From 1024 up every distance slot starts at a multiple of 512.
unsigned DistSlot(uint32_t v) { return v < 1024 ? kSlots.distLow[v] : kSlots.distHigh[v >> 9]; }

unsigned ShortSlot(uint32_t v) { return kSlots.shortDist[v]; }

}  // namespace vek
