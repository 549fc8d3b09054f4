/*
 * Packs a POSIX time, read as local time, into the 32-bit MS-DOS date and time, clamped at both
 * ends.
 */
#include "lib/format/dos_time.h"

#include <time.h>

namespace vek {

uint32_t DosTimeFromUnix(int64_t seconds) {
    time_t t = time_t(seconds);
    struct tm parts;
    if (!localtime_r(&t, &parts) || parts.tm_year < 80) return (0u << 25) | (1u << 21) | (1u << 16);
    // Dates past 2107 become 2107-12-31 23:59:58, the largest value the fields hold.
    if (parts.tm_year > 207) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    return uint32_t(parts.tm_year - 80) << 25 | uint32_t(parts.tm_mon + 1) << 21 |
           uint32_t(parts.tm_mday) << 16 | uint32_t(parts.tm_hour) << 11 | uint32_t(parts.tm_min) << 5 |
           uint32_t(parts.tm_sec / 2);
}

}  // namespace vek
