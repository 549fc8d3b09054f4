/*
 * Builds canonical Huffman codes from code lengths and length-limited code lengths from symbol
 * frequencies. BuildCodeLengths fills a lengths array that CanonicalCodes turns into codes, and
 * ZeroCodeSymbol reads the same array. Only the low four bits of each length count, so lengths run
 * from 0 to 15.
 */
#include "lib/compress/huffman.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace vek {

// Each length's first code is the previous length's first code plus its symbol count, shifted left
// one bit. For lengths {1,2,2} that gives next[1]=0 and next[2]=(0+1)<<1=2, so the codes are 0, 10
// and 11.
void CanonicalCodes(const uint8_t* lengths, size_t count, uint32_t* codes) {
    uint32_t perLength[16] = {};
    for (size_t i = 0; i < count; i++) perLength[lengths[i] & 15]++;
    // Length 0 marks an unused symbol, which takes no code and must not push back the first code
    // of length 1.
    perLength[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (unsigned len = 1; len < 16; len++) {
        code = (code + perLength[len - 1]) << 1;
        next[len] = code;
    }
    for (size_t i = 0; i < count; i++) {
        unsigned len = lengths[i] & 15;
        codes[i] = len != 0 ? next[len]++ : 0;
    }
}

size_t BuildCodeLengths(const uint32_t* freqs, size_t count, unsigned maxBits, uint8_t* lengths) {
    std::fill(lengths, lengths + count, 0);
    std::vector<size_t> used;
    for (size_t i = 0; i < count; i++)
        if (freqs[i] != 0) used.push_back(i);
    if (used.empty()) return 0;
    if (used.size() == 1) {
        lengths[used[0]] = 1;
        return 1;
    }
    // A code of maxBits bits has at most 2^maxBits words, so halving the weights below could never
    // fit this many symbols.
    if (maxBits < 32 && (uint64_t(1) << maxBits) < used.size())
        throw std::invalid_argument("BuildCodeLengths: too many symbols for the length limit");

    const size_t m = used.size();
    std::vector<uint64_t> weights(m);
    for (size_t k = 0; k < m; k++) weights[k] = freqs[used[k]];
    std::vector<uint64_t> nodeWeight(2 * m - 1);
    std::vector<size_t> parent(2 * m - 1, 0), leaves(m);
    std::vector<unsigned> depth(2 * m - 1, 0);
    for (;;) {
        // Plain Huffman; ties are broken by node number, so the result is
        // deterministic.  Two queues in place of a heap: the leaves sorted
        // by (weight, number), and the inner nodes, which are made in
        // order of weight and number both.
        for (size_t k = 0; k < m; k++) {
            leaves[k] = k;
            nodeWeight[k] = weights[k];
        }
        std::sort(leaves.begin(), leaves.end(), [&](size_t a, size_t b) {
            return weights[a] != weights[b] ? weights[a] < weights[b] : a < b;
        });
        // Leaves are nodes 0..m-1 and inner nodes are numbered from m as they are made, so every
        // parent is numbered above its children.
        size_t leafAt = 0, innerAt = m, nextNode = m;
        auto take = [&]() -> size_t {
            if (leafAt < m &&
                (innerAt == nextNode || nodeWeight[leaves[leafAt]] < nodeWeight[innerAt] ||
                 (nodeWeight[leaves[leafAt]] == nodeWeight[innerAt] && leaves[leafAt] < innerAt)))
                return leaves[leafAt++];
            return innerAt++;
        };
        while (nextNode < 2 * m - 1) {
            const size_t a = take();
            const size_t b = take();
            parent[a] = nextNode;
            parent[b] = nextNode;
            nodeWeight[nextNode] = nodeWeight[a] + nodeWeight[b];
            nextNode++;
        }
        const size_t root = nextNode - 1;
        depth[root] = 0;
        // Going down from the root by number sets each parent's depth before its children's
        // depths.
        for (size_t node = root; node-- > 0;) depth[node] = depth[parent[node]] + 1;
        unsigned deepest = 0;
        for (size_t k = 0; k < m; k++) deepest = std::max(deepest, depth[k]);
        // If the tree is too deep, each weight becomes (w+1)/2, which keeps every used symbol at
        // weight 1 or more. Then the tree is built again.
        if (deepest <= maxBits) {
            for (size_t k = 0; k < m; k++) lengths[used[k]] = static_cast<uint8_t>(depth[k]);
            return m;
        }
        // Too deep: flatten the frequencies and try again.
        for (uint64_t& w : weights) w = (w + 1) / 2;
    }
}

// Canonical code 0 belongs to the first symbol of the shortest length. The strict < keeps the
// lowest index among equal lengths.
int ZeroCodeSymbol(const uint8_t* lengths, size_t count) {
    int best = -1;
    for (size_t i = 0; i < count; i++) {
        unsigned len = lengths[i] & 15;
        if (len != 0 && (best < 0 || len < (lengths[best] & 15u))) best = static_cast<int>(i);
    }
    return best;
}

}  // namespace vek
