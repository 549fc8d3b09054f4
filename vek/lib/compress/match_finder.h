// The match finder of the compressor over a 1 MiB window: a small hash
// table probed once (level 1) or short chains with a lazy step (levels 2
// and 3), stepping faster through data without matches; longer hash chains
// with lazy parsing at level 4; binary trees and near-optimal parsing at
// the highest level.  It turns
// bytes into literals and (length, distance) matches that the version 2.0
// method can code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "lib/compress/method.h"

namespace vek {

enum : uint32_t {
    kMinMatch = 2,
    kMaxMatch = 260,
};

// Length limits of a match at `distance`: the method gives long distances a
// length bonus, so their shortest (and longest) codable match grows.  Length
// 2 is codable only at distances up to 256.
uint32_t MinMatchLength(uint32_t distance);
uint32_t MaxMatchLength(uint32_t distance);
// Estimated bits a match saves over literals; matches worth 0 or less are
// not taken.
int MatchGain(uint32_t length, uint32_t distance);

struct MatchParams {
    int chain;      // candidates tried per position
    uint32_t nice;  // stop searching at a match this long
    bool lazy;      // look one position ahead before taking a match
    bool optimal;   // choose the cheapest path by estimated bits (near-optimal parsing)
};
MatchParams ParamsForLevel(int level);

class MatchFinder {
public:
    // `sizeHint`: the most bytes the buffer will hold (0: no bound); a small
    // hint keeps the chain table small for small files.
    explicit MatchFinder(int level, size_t sizeHint = 0);
    ~MatchFinder();
    // Parses data[begin, end).  data[0, begin) is history that matches may
    // refer to (the earlier files of a solid stream); it must already have
    // been given to Insert or parsed by an earlier call on the same buffer.
    // data[end, available) (when `available` is beyond `end`) are the bytes
    // that follow in the stream, parsed by later calls: the binary trees
    // compare positions by them, so that the last positions before `end`
    // are entered too; no match reaches past `end`.
    void Parse(const uint8_t* data, size_t begin, size_t end, std::vector<Token>* out, size_t available = 0);
    // Enters data[begin, end) into the hash chains without parsing.
    void Insert(const uint8_t* data, size_t begin, size_t end);
    void Reset();

private:
    struct Found {
        uint32_t length = 0;
        uint32_t distance = 0;
    };
    Found Longest(const uint8_t* data, size_t pos, size_t end);
    bool IsRecent(uint32_t distance) const;
    int Gain(const Found& match) const;
    void InsertAt(const uint8_t* data, size_t pos, size_t end);

    // Levels 1 to 3: greedy (or a lazy step) over a small hash table,
    // stepping faster through data without matches.
    bool fast_ = false;
    uint32_t FastHash(const uint8_t* p) const;
    void InsertFast(const uint8_t* data, size_t pos);
    Found FastLongest(const uint8_t* data, size_t pos, size_t end);
    void ParseFast(const uint8_t* data, size_t begin, size_t end, std::vector<Token>* out);

    // Near-optimal parsing: every match the chains offer at each position,
    // then the cheapest path through them by the bit costs of the codes,
    // taken from the statistics of the previous path and iterated.
    struct Candidate {
        uint32_t length;
        uint32_t distance;
    };
    struct Node;
    struct Recent;
    struct Costs;
    void ParseOptimal(const uint8_t* data, size_t begin, size_t end, size_t available,
                      std::vector<Token>* out);
    // Enters position `pos` into the binary trees; with `record`, also
    // appends the matches found there to candidates_ (each longer than the
    // one before, lengths cut at `limitEnd`) and returns the longest.
    uint32_t TreeStep(const uint8_t* data, size_t pos, size_t end, size_t limitEnd, bool record);
    std::vector<uint32_t> treeHead_;   // per 4-byte hash: latest position + 1
    std::vector<uint32_t> tree_;       // per window slot: the two subtrees (position + 1)
    std::vector<uint32_t> head3_;      // per 3-byte hash: latest position + 1
    uint32_t treeMask_ = 0;            // tree_ has treeMask_ + 1 slots
    void CheapestPath(const uint8_t* data, size_t begin, size_t end, const Costs& costs);
    void CountPath(const uint8_t* data, size_t count, Costs* costs) const;
    std::vector<Candidate> candidates_;
    std::vector<uint32_t> candidateStart_;  // per position of the chunk
    std::vector<Node> nodes_;
    std::vector<Recent> recentAt_;
    std::unique_ptr<Costs> costs_;  // statistics of the last path (none yet: null)

    MatchParams params_;
    std::vector<uint32_t> head_;  // per 3-byte hash: latest position + 1
    std::vector<uint32_t> prev_;  // per window slot: earlier position + 1
    uint32_t prevMask_;
    uint32_t hashBits_;
    std::vector<uint32_t> head2_;  // per 2-byte pair: latest position + 1
    // The distances of the last matches, which the method codes cheaply.
    uint32_t recent_[4] = {0, 0, 0, 0};
    uint32_t recentIndex_ = 0;
};

}  // namespace vek
