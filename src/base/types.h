// The fixed-width types and the longest path: all that the platform
// interface needs of the foundation.  Nothing but declarations.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int32_t s32;
typedef uint64_t u64;

// Longest path the module handles, terminator included.
enum { MaxPath = 260 };
