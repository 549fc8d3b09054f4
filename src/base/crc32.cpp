// The CRC-32 of every check in the archive: reflected, polynomial
// 0xEDB88320.  CrcTable is the plain bytewise table, shared with the cipher's
// key setup.  UpdateCrc runs eight bytes per step through seven further
// tables derived from it (entry k of table t is the register after the byte
// k and then t zero bytes), which gives the same register as the bytewise
// rule, only faster.  Where the processor offers more, checked once at run
// time, the same register comes faster still: on x86-64 with carry-less
// multiplication, runs of 64 bytes or more are folded 16 bytes at a time
// (folding is the same polynomial arithmetic done in wider steps); on
// 64-bit ARM with the CRC32 instructions (the same reflected polynomial,
// with the register kept as it is here), eight bytes go through one
// instruction.
#include "base.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define VEK_CRC_FOLD 1
#elif defined(__aarch64__) && defined(__GNUC__) && defined(__linux__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_acle.h>
#include <sys/auxv.h>
#ifndef HWCAP_CRC32
#define HWCAP_CRC32 (1 << 7)
#endif
#define VEK_CRC_ARM 1
#endif

u32 CrcTable[256];
static u32 SliceTables[7][256];
static int TablesBuilt;

void BuildCrcTable() {
    for (u32 i = 0; i < 256; i++) {
        u32 v = i;
        for (int round = 0; round < 8; round++) v = (v & 1) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
        CrcTable[i] = v;
    }
    for (u32 i = 0; i < 256; i++) {
        u32 v = CrcTable[i];
        for (int t = 0; t < 7; t++) {
            v = CrcTable[v & 0xFF] ^ (v >> 8);
            SliceTables[t][i] = v;
        }
    }
    TablesBuilt = 1;
}

// 1 when the processor's own CRC path is used, -1 when the tables are
// (the processor has none, or CrcTablesOnly asked for them), 0 before the
// first look.
static int FastState;

void CrcTablesOnly(int only) { FastState = only ? -1 : 0; }

#if VEK_CRC_FOLD
// Carry-less multiplication and SSE4.1.
static int HasFastCrc() {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (c & bit_SSE4_1);
}

// The register after `count` bytes (a multiple of 16, at least 64).  The
// constants are powers of x modulo the polynomial, bit-reflected: x^(512+32)
// and x^(512-32) for folding 64 bytes ahead, x^(128+32) and x^(128-32) for 16
// bytes, x^64 for the last 64-bit step, and the polynomial with its Barrett
// quotient for the final reduction.
__attribute__((target("pclmul,sse4.1"))) static u32 FoldCrc(u32 reg, const u8* p, u32 count) {
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
    const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124LL);
    const __m128i poly = _mm_set_epi64x(0x1f7011641LL, 0x1db710641LL);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

    __m128i x1 = _mm_loadu_si128((const __m128i*)p);
    __m128i x2 = _mm_loadu_si128((const __m128i*)(p + 16));
    __m128i x3 = _mm_loadu_si128((const __m128i*)(p + 32));
    __m128i x4 = _mm_loadu_si128((const __m128i*)(p + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128((int)reg));
    p += 64;
    count -= 64;
#define VEK_FOLD(x, k, next)                                                                      \
    x = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), \
                      next)
    while (count >= 64) {
        VEK_FOLD(x1, k1k2, _mm_loadu_si128((const __m128i*)p));
        VEK_FOLD(x2, k1k2, _mm_loadu_si128((const __m128i*)(p + 16)));
        VEK_FOLD(x3, k1k2, _mm_loadu_si128((const __m128i*)(p + 32)));
        VEK_FOLD(x4, k1k2, _mm_loadu_si128((const __m128i*)(p + 48)));
        p += 64;
        count -= 64;
    }
    VEK_FOLD(x1, k3k4, x2);
    VEK_FOLD(x1, k3k4, x3);
    VEK_FOLD(x1, k3k4, x4);
    while (count >= 16) {
        VEK_FOLD(x1, k3k4, _mm_loadu_si128((const __m128i*)p));
        p += 16;
        count -= 16;
    }
#undef VEK_FOLD
    // 128 bits to 64, then to 32 (with 32 zero bits appended), then the
    // Barrett reduction to the 32-bit register.
    __m128i t = _mm_clmulepi64_si128(x1, k3k4, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), t);
    t = x1;
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return (u32)_mm_extract_epi32(x1, 1);
}
#endif

#if VEK_CRC_ARM
static int HasFastCrc() { return (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0; }

// The register after `count` bytes, eight at a time once `p` is aligned.
__attribute__((target("+crc"))) static u32 ArmCrc(u32 reg, const u8* p, u32 count) {
    while (count && ((uintptr_t)p & 7)) {
        reg = __crc32b(reg, *p++);
        count--;
    }
    for (; count >= 8; p += 8, count -= 8) {
        uint64_t v;
        __builtin_memcpy(&v, p, 8);
        reg = __crc32d(reg, v);
    }
    while (count--) reg = __crc32b(reg, *p++);
    return reg;
}
#endif

#if VEK_CRC_FOLD || VEK_CRC_ARM
static inline int UseFastCrc() {
    if (FastState == 0) FastState = HasFastCrc() ? 1 : -1;
    return FastState > 0;
}
#endif

static inline u32 LoadLittle32(const u8* p) {
    return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

u32 UpdateCrc(u32 reg, const void* data, u32 count) {
    if (!TablesBuilt) BuildCrcTable();
    const u8* p = (const u8*)data;
#if VEK_CRC_ARM
    if (UseFastCrc()) return ArmCrc(reg, p, count);
#endif
#if VEK_CRC_FOLD
    if (count >= 64 && UseFastCrc()) {
        u32 n = count & ~15u;
        reg = FoldCrc(reg, p, n);
        p += n;
        count -= n;
    }
#endif
    while (count >= 8) {
        u32 low = reg ^ LoadLittle32(p);
        u32 high = LoadLittle32(p + 4);
        reg = SliceTables[6][low & 0xFF] ^ SliceTables[5][(low >> 8) & 0xFF] ^
              SliceTables[4][(low >> 16) & 0xFF] ^ SliceTables[3][low >> 24] ^ SliceTables[2][high & 0xFF] ^
              SliceTables[1][(high >> 8) & 0xFF] ^ SliceTables[0][(high >> 16) & 0xFF] ^ CrcTable[high >> 24];
        p += 8;
        count -= 8;
    }
    while (count--) reg = CrcTable[(reg ^ *p++) & 0xFF] ^ (reg >> 8);
    return reg;
}
