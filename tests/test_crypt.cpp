// The block cipher: the built-in substitution, encipher/decipher symmetry,
// key mixing, and a fixed answer that keeps archives readable across builds.
#include <gtest/gtest.h>

#include <cstring>

#include "base/base.h"
#include "crypt/crypt.h"

namespace {

class Cipher : public ::testing::Test {
protected:
    void SetUp() override { BuildCrcTable(); }
};

TEST_F(Cipher, InitialSubstitutionIsAFixedPermutation) {
    u8 s[256];
    InitialSubstitution(s);
    const u8 start[8] = {24, 30, 104, 80, 77, 176, 160, 13};
    EXPECT_EQ(0, memcmp(s, start, 8));
    bool seen[256] = {};
    for (u8 v : s) seen[v] = true;
    for (bool b : seen) EXPECT_TRUE(b);
}

TEST_F(Cipher, DecipherUndoesEncipherAndBothSidesKeepEqualKeys) {
    const char* passwords[] = {"a", "secret", "exactly16chars!!", "seventeen chars!x",
                               "\xE4\xF6\xFC high bytes \xFF"};
    for (const char* pw : passwords) {
        SCOPED_TRACE(pw);
        SetupKey(pw);
        CipherStateRecord start = CipherState;
        u8 plain[3][16];
        for (int b = 0; b < 3; b++)
            for (int i = 0; i < 16; i++) plain[b][i] = (u8)(b * 31 + i * 7);
        u8 data[3][16];
        memcpy(data, plain, sizeof data);
        for (auto& block : data) EncipherBlock(block);
        CipherStateRecord afterEncipher = CipherState;
        EXPECT_NE(0, memcmp(data, plain, sizeof data));

        CipherState = start;
        for (auto& block : data) DecipherBlock(block);
        EXPECT_EQ(0, memcmp(data, plain, sizeof data));
        EXPECT_EQ(0, memcmp(CipherState.KeyWords, afterEncipher.KeyWords, sizeof CipherState.KeyWords));
    }
}

TEST_F(Cipher, BlocksWithEqualHalvesLeaveTheKeyWordsAlone) {
    SetupKey("pw");
    u32 before[4];
    memcpy(before, CipherState.KeyWords, sizeof before);
    u8 equal[16];
    memset(equal, 0x5A, 16);
    MixKeyWords(equal);
    EXPECT_EQ(0, memcmp(before, CipherState.KeyWords, sizeof before));
    const u8 halves[16] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    MixKeyWords(halves);
    EXPECT_EQ(0, memcmp(before, CipherState.KeyWords, sizeof before));
    const u8 one[16] = {1};
    MixKeyWords(one);
    EXPECT_EQ(CipherState.KeyWords[0], before[0] ^ CrcTable[1] ^ CrcTable[0] ^ CrcTable[0] ^ CrcTable[0]);
    EXPECT_EQ(CipherState.KeyWords[1], before[1]);
}

// Each byte goes through the table the password made, in its own place:
// fixed words of the table of "x" (whose entries 1 to 4 are BD 66 76 1F,
// and 0 is 74).
TEST_F(Cipher, SubstituteWordMapsEachByteInPlace) {
    SetupKey("x");
    EXPECT_EQ(SubstituteWord(0x01020304u), 0xBD66761Fu);
    EXPECT_EQ(SubstituteWord(0xFF00A53Cu), 0xDD740672u);
    EXPECT_EQ(SubstituteWord(0x00000000u), 0x74747474u);
}

// Archives written today must decipher tomorrow: a fixed key schedule and
// ciphertext.  The password of 17 characters takes two enciphered blocks
// during key setup, the second holding the last character and zeros.
TEST_F(Cipher, KeySetupAndCiphertextStayFixed) {
    struct Case {
        const char* password;
        u32 keys[4];
        u8 cipherOfZeros[16];
    } cases[] = {
        {"password",
         {0x3CBA2244, 0x06DA5C99, 0x490450EE, 0x5CF62A55},
         {0xFF, 0x30, 0x19, 0x1D, 0xF0, 0x1D, 0xB4, 0xC8, 0x97, 0x7A, 0x04, 0xB8, 0x4F, 0x35, 0x60, 0x6A}},
        {"seventeen chars!x",
         {0x0462E080, 0x4B683DC1, 0xBB6650A0, 0x3D9DD586},
         {0x0F, 0x29, 0x2E, 0xFC, 0x77, 0xFF, 0xC1, 0x1C, 0x20, 0x99, 0x07, 0xE9, 0x55, 0x50, 0xB1, 0x16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        SetupKey(c.password);
        EXPECT_EQ(0, memcmp(CipherState.KeyWords, c.keys, sizeof c.keys));
        u8 block[16] = {};
        EncipherBlock(block);
        EXPECT_EQ(0, memcmp(block, c.cipherOfZeros, 16));
    }
}

}  // namespace
