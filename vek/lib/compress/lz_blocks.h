// LZ blocks: where a run of tokens is cut into blocks, each with tables of
// its own, and the tokens coded block by block.
#pragma once

#include <stddef.h>

#include <vector>

#include "lib/compress/method.h"
#include "lib/compress/stream_encoder.h"

namespace vek {

// Tokens per LZ block: each block brings its own tables, fitted to the
// statistics of its part of the data; where blocks are cut is chosen by
// estimated size, up to this many tokens.
constexpr size_t kLongestBlock = 0x10000;

// Levels 1 to 3 code quickly: blocks of a fixed size, and the forms of
// their matches chosen once (StreamEncoder::SetQuick).
inline bool QuickCoding(int level) { return level <= 3; }

// How many of the `count` tokens at `tokens` go into the next LZ block:
// the block is halved while two blocks, each with tables fitted to its own
// part, come out smaller than one, headers counted.  It reads no more than
// kLongestBlock tokens (SpanningBlocks lays out no more before it asks).
size_t BlockLength(const Token* tokens, size_t count, bool quick);

// Codes `items` into `encoder` as LZ blocks cut by BlockLength.
void EncodeTokens(StreamEncoder& encoder, const std::vector<Token>& items, bool quick);

}  // namespace vek
