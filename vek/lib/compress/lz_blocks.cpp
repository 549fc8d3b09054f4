#include "lib/compress/lz_blocks.h"

#include <algorithm>
#include <memory>

#include "lib/compress/entropy.h"
#include "lib/compress/match_finder.h"
#include "lib/compress/slots.h"

namespace vek {

namespace {

// The shortest LZ block that a cut makes (kLongestBlock is the longest).
const size_t kShortestBlock = 0x800;
// Tokens per LZ block at the fast levels, which do not look for cuts.
const size_t kQuickBlock = 0x8000;
// What a cut is taken to cost: the new-tables symbol and a header coded
// against the tables before it (measured on source trees).
const double kHeaderBits = 400;

// The symbol counts of tokens[begin, end) as one block: its main-table
// symbols (literals and match length slots) and its distance slots.
struct BlockCounts {
    uint32_t main[kMainSymbols] = {};
    uint32_t dist[kDistSymbols] = {};
    uint32_t tokens = 0, matches = 0;

    BlockCounts() = default;
    BlockCounts(const Token* tokens_, size_t begin, size_t end) {
        for (size_t t = begin; t < end; ++t) {
            const Token& tok = tokens_[t];
            if (tok.length == 0) {
                main[tok.literal]++;
            } else if (tok.length == 2 && tok.distance <= 256) {
                main[261 + ShortSlot(tok.distance - 1)]++;
            } else {
                const uint32_t v = std::min<uint32_t>(
                    255, tok.length - std::min<uint32_t>(tok.length, MinMatchLength(tok.distance)));
                main[270 + LengthSlot(v)]++;
                dist[DistSlot(tok.distance - 1)]++;
                ++matches;
            }
        }
        tokens = uint32_t(end - begin);
    }
    BlockCounts(const BlockCounts& a, const BlockCounts& b) {
        for (unsigned i = 0; i < kMainSymbols; ++i) main[i] = a.main[i] + b.main[i];
        for (unsigned i = 0; i < kDistSymbols; ++i) dist[i] = a.dist[i] + b.dist[i];
        tokens = a.tokens + b.tokens;
        matches = a.matches + b.matches;
    }
    // Estimated bits of the block with tables of its own: the order-0
    // entropy of its symbols.  Extra bits and the header are left out: the
    // first do not depend on where blocks are cut, the second is added by
    // the caller.
    double Bits() const {
        return EntropyBits(main, kMainSymbols, tokens) + EntropyBits(dist, kDistSymbols, matches);
    }
};

// How many of the `count` tokens at `tokens` go into the next LZ block:
// the block is halved while two blocks, each with tables fitted to its own
// part, come out smaller than one, headers counted.  It reads no more than

}  // namespace

size_t BlockLength(const Token* tokens, size_t count, bool quick) {
    if (count < 2 * kShortestBlock) return count;
    if (quick) {
        // The fast levels cut blocks of a fixed size, a short rest taken in.
        const size_t length = std::min(count, kQuickBlock);
        return count - length < kShortestBlock ? count : length;
    }
    size_t length = std::min(count, kLongestBlock);
    // The counts of the block as it stands; its halves' counts make it up.
    std::unique_ptr<BlockCounts> whole;
    while (length >= 2 * kShortestBlock) {
        const size_t half = length / 2;
        std::unique_ptr<BlockCounts> first(new BlockCounts(tokens, 0, half));
        const BlockCounts second(tokens, half, length);
        if (!whole) whole.reset(new BlockCounts(*first, second));
        const double split = first->Bits() + second.Bits() + kHeaderBits;
        if (split >= whole->Bits()) break;
        length = half;
        whole = std::move(first);
    }
    // A short rest would be a block of its own: take it in.
    if (count - length < kShortestBlock) length = count;
    return length;
}

void EncodeTokens(StreamEncoder& encoder, const std::vector<Token>& items, bool quick) {
    for (size_t at = 0; at < items.size();) {
        const size_t length = BlockLength(items.data() + at, items.size() - at, quick);
        encoder.EncodeLzBlock(items.data() + at, length);
        at += length;
    }
}

}  // namespace vek
