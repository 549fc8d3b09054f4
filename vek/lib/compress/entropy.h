// The size of an order-0 code, estimated from symbol counts.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vek {

// Bits of an order-0 code for the counts in `hist` (its total is `total`):
// the sum of c * log2(total / c).
double EntropyBits(const uint32_t* hist, size_t symbols, uint32_t total);

}  // namespace vek
