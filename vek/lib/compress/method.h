// The numbers of the version 2.0 method that the encoder and the match
// finder share with the module's decoder, and the LZ token they pass.
#pragma once

#include <stdint.h>

#include "unpack/unpack.h"

namespace vek {

// The decoder's own: alphabet sizes, the window, the new-tables symbols.
constexpr unsigned kMainSymbols = MainSymbols;
constexpr unsigned kDistSymbols = DistSymbols;
constexpr unsigned kRepLenSymbols = RepLenSymbols;
constexpr unsigned kAudioSymbols = AudioSymbols;
constexpr unsigned kLengthCodeSymbols = LengthCodeSymbols;
constexpr unsigned kLzTableLengths = LzTableLengths;      // 374
constexpr unsigned kSavedLengthCount = SavedLengthCount;  // 1028
constexpr unsigned kMaxCodeLength = 15;
constexpr uint32_t kWindowSize = WindowSize;
constexpr uint32_t kWindowMask = kWindowSize - 1;
// A match may reach the whole window back: at 0x100000 it reads the byte
// that its own position held before, which the window still has.
constexpr uint32_t kMaxDistance = kWindowSize;
constexpr unsigned kNewTablesLz = NewTablesLz;
constexpr unsigned kNewTablesAudio = NewTablesAudio;

// One LZ token: a literal (length 0, the byte in `literal`) or a match of
// `length` >= 2 bytes at `distance` 1..kMaxDistance back in the output.
// Matches may reach before the first byte of the stream (the decoder's
// window is zero there) and may overlap the bytes they produce.
struct Token {
    uint32_t length;
    uint32_t distance;
    uint8_t literal;
};

}  // namespace vek
