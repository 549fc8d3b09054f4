// The block cipher of encrypted entries: 16-byte blocks as four little-endian
// words, 32 rounds with a password-dependent byte substitution, and key words
// that take the CRC-32 table entries of every ciphertext block.
#include "crypt.h"

CipherStateRecord CipherState;

const u32 InitialKeyWords[4] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A};

// The built-in substitution: the identity shuffled by the CRC-32 table (for
// i = 255 down to 1, exchange S[i] with S[CrcTable[i] mod (i + 1)]).  Built
// when needed, so that the table is never stored in the program.
void InitialSubstitution(u8* s) {
    for (u32 i = 0; i < 256; i++) s[i] = (u8)i;
    for (u32 i = 255; i >= 1; i--) {
        u32 j = CrcTable[i] % (i + 1);
        u8 t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
}

static u32 RotateLeft(u32 x, u32 n) { return (x << n) | (x >> (32 - n)); }

static u32 LoadWord(const u8* p) {
    return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

static void StoreWord(u8* p, u32 v) {
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
    p[2] = (u8)(v >> 16);
    p[3] = (u8)(v >> 24);
}

u32 SubstituteWord(u32 x) {
    const u8* s = CipherState.Substitution;
    return (u32)s[x & 0xFF] | ((u32)s[(x >> 8) & 0xFF] << 8) | ((u32)s[(x >> 16) & 0xFF] << 16) |
           ((u32)s[x >> 24] << 24);
}

void MixKeyWords(const u8* block) {
    u32* k = CipherState.KeyWords;
    for (u32 i = 0; i < 16; i += 4) {
        k[0] ^= CrcTable[block[i]];
        k[1] ^= CrcTable[block[i + 1]];
        k[2] ^= CrcTable[block[i + 2]];
        k[3] ^= CrcTable[block[i + 3]];
    }
}

// One round on the words a, b, c, d with key word k.
static void Round(u32& a, u32& b, u32& c, u32& d, u32 k) {
    u32 t1 = (c + RotateLeft(d, 11)) ^ k;
    u32 t2 = (d ^ RotateLeft(c, 17)) + k;
    u32 newC = a ^ SubstituteWord(t1);
    u32 newD = b ^ SubstituteWord(t2);
    a = c;
    b = d;
    c = newC;
    d = newD;
}

// Whitening, the rounds in the given order, the halves exchanged on output.
static void Transform(u8* block, int decipher) {
    const u32* k = CipherState.KeyWords;
    u32 a = LoadWord(block) ^ k[0];
    u32 b = LoadWord(block + 4) ^ k[1];
    u32 c = LoadWord(block + 8) ^ k[2];
    u32 d = LoadWord(block + 12) ^ k[3];
    for (u32 i = 0; i < 32; i++) {
        u32 r = decipher ? 31 - i : i;
        Round(a, b, c, d, k[r & 3]);
    }
    StoreWord(block, c ^ k[0]);
    StoreWord(block + 4, d ^ k[1]);
    StoreWord(block + 8, a ^ k[2]);
    StoreWord(block + 12, b ^ k[3]);
}

void EncipherBlock(u8* block) {
    Transform(block, 0);
    MixKeyWords(block);
}

void DecipherBlock(u8* block) {
    u8 cipherText[16];
    for (u32 i = 0; i < 16; i++) cipherText[i] = block[i];
    Transform(block, 1);
    MixKeyWords(cipherText);
}

void SetupKey(const char* password) {
    u8 buffer[256];
    for (u32 i = 0; i < 4; i++) CipherState.KeyWords[i] = InitialKeyWords[i];
    for (u32 i = 0; i < 256; i++) buffer[i] = 0;
    u32 length = 0;
    // The buffer keeps a terminating zero after the longest password.
    while (length < 255 && password[length] != 0) {
        buffer[length] = (u8)password[length];
        length++;
    }
    u8* s = CipherState.Substitution;
    InitialSubstitution(s);

    for (u32 j = 0; j < 256; j++) {
        for (u32 i = 0; i < length; i += 2) {
            u32 n2 = CrcTable[(buffer[i + 1] + j) & 0xFF] & 0xFF;
            u32 n1 = CrcTable[(buffer[i] - j) & 0xFF] & 0xFF;
            for (u32 k = 1; n1 != n2; n1 = (n1 + 1) & 0xFF, k++) {
                u32 other = (n1 + i + k) & 0xFF;
                u8 t = s[n1];
                s[n1] = s[other];
                s[other] = t;
            }
        }
    }
    for (u32 i = 0; i < length; i += 16) EncipherBlock(buffer + i);
    for (u32 i = 0; i < 256; i++) buffer[i] = 0;
}
