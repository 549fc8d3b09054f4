// The compressor of one stream: each segment of the data planned (LZ
// tokens from the match finder, literals for noise, multimedia blocks where
// they come out smaller) and coded.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "lib/archive/create.h"
#include "lib/compress/compact_tokens.h"
#include "lib/compress/match_finder.h"
#include "lib/compress/stream_encoder.h"
#include "lib/format/bytes.h"

namespace vek {

// Compresses one stream on its own (a non-solid file, or the comment).
// Returns false when the result would not be smaller than the data.
bool CompressAlone(const uint8_t* data, size_t size, int level, Multimedia multimedia, Bytes* packed);

// How to code one segment: multimedia blocks over buffer[begin, end), or
// LZ tokens (as they come, or compact).
struct Action {
    int channels = 0;      // 0: tokens
    bool literal = false;  // bytes that look like noise: literals, no tokens
    size_t begin = 0, end = 0;
    std::vector<Token> tokens;
    CompactTokens compact;
};

// Plans buffer[begin, end) for an encoder; buffer[0, begin) has gone
// through `finder` already.  Each segment of the data is coded the way its
// trial says (the automatic mode can thus take the predictor for the sound
// inside a larger file).  buffer[end, available) are the bytes that follow
// in the same stream (MatchFinder::Parse).  With `compact`, the tokens go
// into Action::compact.
void PlanRange(MatchFinder& finder, const uint8_t* buffer, size_t begin, size_t end, int level,
               Multimedia multimedia, std::vector<Action>* actions, bool compact = false,
               size_t available = 0);

// Compresses data on its own with `encoder`; false when the result is not
// smaller than the data.
bool CompressWith(StreamEncoder& encoder, const uint8_t* data, size_t size, int level, Multimedia multimedia,
                  Bytes* packed);

// Codes data as multimedia blocks of `channels` channels.
void EncodeAudio(StreamEncoder& encoder, const uint8_t* data, size_t size, int channels);
// Codes data as literal blocks.
void EncodeLiteralStretch(StreamEncoder& encoder, const uint8_t* data, size_t size);

}  // namespace vek
