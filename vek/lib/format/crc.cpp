#include "lib/format/crc.h"

#include "base/base.h"

namespace vek {

// The module's CRC-32, in pieces that its 32-bit count can take.
uint32_t CrcUpdate(uint32_t reg, const uint8_t* data, size_t count) {
    const size_t kPiece = size_t(1) << 30;
    while (count > kPiece) {
        reg = UpdateCrc(reg, data, u32(kPiece));
        data += kPiece;
        count -= kPiece;
    }
    return UpdateCrc(reg, data, u32(count));
}

uint32_t Crc32(const uint8_t* data, size_t count) { return ~CrcUpdate(0xFFFFFFFFu, data, count); }

uint16_t HeadCheckOf(const uint8_t* data, size_t count) { return uint16_t(Crc32(data, count)); }

}  // namespace vek
