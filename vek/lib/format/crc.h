// The CRC-32 of entries and the check value of block headers.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vek {

// The standard CRC-32 (reflected polynomial 0xEDB88320) as a running
// register: start at 0xFFFFFFFF, complement at the end.
uint32_t CrcUpdate(uint32_t reg, const uint8_t* data, size_t count);
uint32_t Crc32(const uint8_t* data, size_t count);  // complemented, whole
uint16_t HeadCheckOf(const uint8_t* data, size_t count);

}  // namespace vek
