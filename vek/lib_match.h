// The match finder of the compressor: hash chains over a 1 MiB window,
// greedy parsing for the fastest level and lazy parsing above it.  It turns
// bytes into literals and (length, distance) matches that the version 2.0
// method can code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "streamwriter.h"

namespace vek {

using vekw::kMaxDistance;
using vekw::kWindowSize;
enum : uint32_t {
    kMinMatch = 2,
    kMaxMatch = 260,
};

// One parsed item: a literal when length is 0, else a match.
using vekw::Token;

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
};
MatchParams ParamsForLevel(int level);

class MatchFinder {
public:
    // `sizeHint`: the most bytes the buffer will hold (0: no bound); a small
    // hint keeps the chain table small for small files.
    explicit MatchFinder(int level, size_t sizeHint = 0);
    // Parses data[begin, end).  data[0, begin) is history that matches may
    // refer to (the earlier files of a solid stream); it must already have
    // been given to Insert or parsed by an earlier call on the same buffer.
    void Parse(const uint8_t* data, size_t begin, size_t end, std::vector<Token>* out);
    // Enters data[begin, end) into the hash chains without parsing.
    void Insert(const uint8_t* data, size_t begin, size_t end);
    void Reset();
    // The caller dropped the first `shift` bytes of its buffer (a multiple of
    // the window size): positions move down with it.
    void Rebase(size_t shift);

private:
    struct Found {
        uint32_t length = 0;
        uint32_t distance = 0;
    };
    Found Longest(const uint8_t* data, size_t pos, size_t end);
    bool IsRecent(uint32_t distance) const;
    int Gain(const Found& match) const;
    void InsertAt(const uint8_t* data, size_t pos, size_t end);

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
