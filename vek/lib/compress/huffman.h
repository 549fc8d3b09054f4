// Huffman codes: canonical codes from code lengths, and length-limited
// code lengths from symbol frequencies.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vek {

// Canonical codes in the decoder's order: by code length, and within one
// length by symbol number, the first code of length 1 being 0.  codes[i] is
// the code of symbol i right-aligned in lengths[i] bits; 0 for unused ones.
void CanonicalCodes(const uint8_t* lengths, size_t count, uint32_t* codes);

// Code lengths 1..maxBits for the symbols whose frequency is nonzero, 0 for
// the others.  The code is never over-full.  A single used symbol gets length
// 1 (its code is the single bit 0), which the decoder reads correctly; with
// no used symbol every length is 0.  Returns the number of used symbols.
size_t BuildCodeLengths(const uint32_t* freqs, size_t count, unsigned maxBits, uint8_t* lengths);

// The symbol that an all-zero bit string decodes to through a table built
// from `lengths`, or -1 when no symbol is in use.
int ZeroCodeSymbol(const uint8_t* lengths, size_t count);

}  // namespace vek
