#include "lib/compress/entropy.h"

#include <algorithm>
#include <cmath>

namespace vek {

namespace {

// c * log2(c) for the counts of the quick looks at data, looked up.
struct CountLogs {
    static const uint32_t kSize = 0x4001;
    float value[kSize];
    CountLogs() {
        value[0] = 0;
        for (uint32_t c = 1; c < kSize; ++c) value[c] = float(c * std::log2(double(c)));
    }
    double operator()(uint32_t c) const { return c < kSize ? value[c] : c * std::log2(double(c)); }
};
const CountLogs kCountLogs;

}  // namespace

// Bits of an order-0 code for the counts in `hist` (its total is `total`):
// the sum of c * log2(total / c).
double EntropyBits(const uint32_t* hist, size_t symbols, uint32_t total) {
    double sum = 0;
    for (size_t i = 0; i < symbols; ++i) sum += kCountLogs(hist[i]);
    return std::max(0.0, kCountLogs(total) - sum);
}

}  // namespace vek
