// vek-crc-check: the CRC-32 of this processor's fast path (the ARMv8 CRC32
// instructions, carry-less multiplication on x86-64) against the tables
// alone and against the bytewise rule, over every length up to 300 bytes at
// every alignment, chained and unchained, and a few long runs.  Built beside
// each module from the module's own CRC source with the module's flags, so
// that a cross-built module's path is checked on (or emulated as) its own
// processor; test_module_pty runs it.  Exit code 0: equal everywhere.
#include <stdio.h>

#include "base/base.h"

#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#ifndef HWCAP_CRC32
#define HWCAP_CRC32 (1 << 7)
#endif
#endif

static u32 Bytewise(u32 reg, const u8* p, u32 count) {
    while (count--) reg = CrcTable[(reg ^ *p++) & 0xFF] ^ (reg >> 8);
    return reg;
}

int main() {
    BuildCrcTable();
    static u8 data[70000];
    u32 seed = 12345;
    for (u32 i = 0; i < sizeof data; i++) {
        seed = seed * 1103515245u + 12345u;
        data[i] = (u8)(seed >> 16);
    }
    int failures = 0;
    if (~UpdateCrc(0xFFFFFFFFu, "123456789", 9) != 0xCBF43926u) {
        printf("crc-check: the check value of \"123456789\" is wrong\n");
        failures++;
    }
    for (u32 offset = 0; offset < 16; offset++) {
        for (u32 length = 0; length <= 300; length++) {
            const u8* p = data + offset;
            u32 reg = offset & 1 ? 0xFFFFFFFFu : 0x1234567u * length;
            u32 expected = Bytewise(reg, p, length);
            CrcTablesOnly(0);
            u32 fast = UpdateCrc(reg, p, length);
            u32 split = UpdateCrc(UpdateCrc(reg, p, length / 3), p + length / 3, length - length / 3);
            CrcTablesOnly(1);
            u32 tables = UpdateCrc(reg, p, length);
            if (fast != expected || split != expected || tables != expected) {
                printf("crc-check: offset %u length %u: bytewise %08x, fast %08x (split %08x), tables %08x\n",
                       (unsigned)offset, (unsigned)length, (unsigned)expected, (unsigned)fast, (unsigned)split,
                       (unsigned)tables);
                failures++;
            }
        }
    }
    const u32 longRuns[] = {4096u, 65536u + 7u, (u32)sizeof data - 3};
    for (u32 length : longRuns) {
        u32 expected = Bytewise(0xFFFFFFFFu, data + 3, length);
        CrcTablesOnly(0);
        u32 fast = UpdateCrc(0xFFFFFFFFu, data + 3, length);
        CrcTablesOnly(1);
        u32 tables = UpdateCrc(0xFFFFFFFFu, data + 3, length);
        if (fast != expected || tables != expected) {
            printf("crc-check: length %u: bytewise %08x, fast %08x, tables %08x\n", (unsigned)length,
                   (unsigned)expected, (unsigned)fast, (unsigned)tables);
            failures++;
        }
    }
    CrcTablesOnly(0);
#if defined(__aarch64__) && defined(__linux__)
    printf("crc-check: aarch64, CRC32 instructions %s\n",
           getauxval(AT_HWCAP) & HWCAP_CRC32 ? "present" : "absent");
#endif
    printf("crc-check: %s\n", failures ? "FAILED" : "the fast path and the tables agree");
    return failures ? 1 : 0;
}
