// The CRC-32 of every check in the archive: reflected, polynomial
// 0xEDB88320.  CrcTable is the plain bytewise table, shared with the cipher's
// key setup.  UpdateCrc runs eight bytes per step through seven further
// tables derived from it (entry k of table t is the register after the byte
// k and then t zero bytes), which gives the same register as the bytewise
// rule, only faster.
#include "base.h"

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

static inline u32 LoadLittle32(const u8* p) {
    return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

u32 UpdateCrc(u32 reg, const void* data, u32 count) {
    if (!TablesBuilt) BuildCrcTable();
    const u8* p = (const u8*)data;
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
