// The MS-DOS date and time stored in file headers.
#pragma once

#include <stdint.h>

namespace vek {

// MS-DOS date and time (local) of a POSIX time; clamped to 1980..2107.
uint32_t DosTimeFromUnix(int64_t seconds);

}  // namespace vek
