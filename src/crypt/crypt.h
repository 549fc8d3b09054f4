// The block cipher of encrypted entries: 16-byte blocks, 32 rounds over four
// 32-bit words, a password-dependent byte substitution and key words that
// change after every block.
#pragma once

#include "../base/base.h"

struct CipherStateRecord {
    u32 KeyWords[4];
    u8 Substitution[256];
};
extern CipherStateRecord CipherState;

extern const u32 InitialKeyWords[4];
// Fills `s` with the built-in substitution (needs the CRC table).
void InitialSubstitution(u8* s);

void SetupKey(const char* password);
void EncipherBlock(u8* block);
void DecipherBlock(u8* block);
void MixKeyWords(const u8* block);
u32 SubstituteWord(u32 x);
