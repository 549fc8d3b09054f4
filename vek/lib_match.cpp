#include "lib_match.h"

#include <string.h>

#include <algorithm>

namespace vek {

namespace {

inline uint32_t Hash3(const uint8_t* p, uint32_t bits) {
    uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    return (v * 2654435761u) >> (32 - bits);
}

inline uint32_t Pair(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// How many bytes from the start of `a` and `b` agree, up to `most`; eight at
// a time.
inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t most) {
    uint32_t len = 0;
    while (len + 8 <= most) {
        uint64_t x, y;
        memcpy(&x, a + len, 8);
        memcpy(&y, b + len, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (x != y) return len + uint32_t(__builtin_ctzll(x ^ y) >> 3);
#else
        if (x != y) return len + uint32_t(__builtin_clzll(x ^ y) >> 3);
#endif
        len += 8;
    }
    while (len < most && a[len] == b[len]) ++len;
    return len;
}

// How many length bonuses the method adds to a new match at `distance`.
inline uint32_t NewMatchBonus(uint32_t distance) {
    return (distance >= 0x2000 ? 1 : 0) + (distance >= 0x40000 ? 1 : 0);
}

// Extra bits of the distance code for `distance`: its slots cover ranges
// that double every second slot, up to 16 bits.
inline int DistanceBits(uint32_t distance) {
    int log2 = distance ? 31 - __builtin_clz(distance) : 0;
    return std::max(0, std::min(16, log2 - 1));
}

}  // namespace

// A match is worth what it saves over coding its bytes as literals, in
// estimated bits: about 6 per literal, against a length code and a
// distance code with its extra bits.  Far matches must be longer to pay
// for their distance; a short match (2 bytes) has a cheaper code of its own.
int MatchGain(uint32_t length, uint32_t distance) {
    int cost = length == 2 ? 6 + std::min(6, DistanceBits(distance)) : 9 + DistanceBits(distance);
    return 6 * int(length) - cost;
}

// A match at one of the last four distances has a code of its own, with no
// distance bits at all.
static int RecentGain(uint32_t length) { return 6 * int(length) - 8; }

uint32_t MinMatchLength(uint32_t distance) { return distance <= 256 ? 2 : 3 + NewMatchBonus(distance); }

uint32_t MaxMatchLength(uint32_t distance) { return 258 + NewMatchBonus(distance); }

MatchParams ParamsForLevel(int level) {
    switch (level) {
    case 1: return {4, 32, false};
    case 2: return {12, 64, true};
    case 3: return {32, 128, true};
    case 4: return {64, 192, true};
    default: return {128, kMaxMatch, true};
    }
}

MatchFinder::MatchFinder(int level, size_t sizeHint) : params_(ParamsForLevel(level)) {
    // A buffer no longer than the chain table never reuses a slot.
    size_t slots = 1024;
    while (slots < kWindowSize && (sizeHint == 0 || slots < sizeHint)) slots <<= 1;
    prevMask_ = uint32_t(slots - 1);
    // About one chain per window position: short chains on data with few
    // repeats, where every step would be a cache miss.
    hashBits_ = 12;
    while (hashBits_ < 20 && (size_t(1) << hashBits_) < slots) ++hashBits_;
    Reset();
}

void MatchFinder::Reset() {
    head_.assign(size_t(1) << hashBits_, 0);
    prev_.assign(size_t(prevMask_) + 1, 0);
    head2_.assign(65536, 0);
    for (uint32_t& r : recent_) r = 0;
    recentIndex_ = 0;
}

bool MatchFinder::IsRecent(uint32_t distance) const {
    for (uint32_t r : recent_)
        if (r == distance) return true;
    return false;
}

int MatchFinder::Gain(const Found& match) const {
    return IsRecent(match.distance) ? RecentGain(match.length) : MatchGain(match.length, match.distance);
}

void MatchFinder::Rebase(size_t shift) {
    auto move = [shift](std::vector<uint32_t>& v) {
        for (uint32_t& e : v) e = e > shift ? uint32_t(e - shift) : 0;
    };
    move(head_);
    move(prev_);
    move(head2_);
}

void MatchFinder::InsertAt(const uint8_t* data, size_t pos, size_t end) {
    if (pos + 2 > end) return;
    head2_[Pair(data + pos)] = uint32_t(pos + 1);
    if (pos + 3 > end) return;
    uint32_t h = Hash3(data + pos, hashBits_);
    prev_[pos & prevMask_] = head_[h];
    head_[h] = uint32_t(pos + 1);
}

void MatchFinder::Insert(const uint8_t* data, size_t begin, size_t end) {
    for (size_t pos = begin; pos < end; ++pos) InsertAt(data, pos, end);
}

MatchFinder::Found MatchFinder::Longest(const uint8_t* data, size_t pos, size_t end) {
    Found best;
    int bestGain = 0;
    size_t avail = end - pos;
    if (avail < kMinMatch) return best;
    const uint32_t limit = uint32_t(std::min<size_t>(avail, kMaxMatch));
    const uint8_t* here = data + pos;
    for (uint32_t distance : recent_) {
        if (distance == 0 || distance > pos) continue;
        const uint8_t* there = here - distance;
        uint32_t most = std::min(limit, MaxMatchLength(distance));
        uint32_t len = MatchLength(there, here, most);
        if (len >= MinMatchLength(distance) && RecentGain(len) > bestGain) {
            best.length = len;
            best.distance = distance;
            bestGain = RecentGain(len);
        }
    }
    if (best.length >= params_.nice) return best;
    if (avail >= 3) {
        uint32_t cand = head_[Hash3(here, hashBits_)];
        int chain = params_.chain;
        bool shortened = false;
        while (cand && chain-- > 0) {
            size_t cpos = cand - 1;
            uint32_t distance = uint32_t(pos - cpos);
            if (distance > kMaxDistance) break;
            const uint8_t* there = data + cpos;
            uint32_t most = std::min(limit, MaxMatchLength(distance));
            if (best.length < most && there[best.length] == here[best.length]) {
                uint32_t len = MatchLength(there, here, most);
                int gain = IsRecent(distance) ? RecentGain(len) : MatchGain(len, distance);
                if (len > best.length && len >= MinMatchLength(distance) && gain > bestGain) {
                    best.length = len;
                    best.distance = distance;
                    bestGain = gain;
                    if (len >= params_.nice || len == limit) break;
                    // A good match in hand: look at fewer older ones.
                    if (len >= params_.nice / 4 && !shortened) {
                        chain /= 4;
                        shortened = true;
                    }
                }
            }
            uint32_t next = prev_[cpos & prevMask_];
            if (next >= cand) break;  // the slot was reused: the chain ends here
            cand = next;
        }
    }
    if (best.length < 3) {
        uint32_t cand = head2_[Pair(here)];
        if (cand && pos - (cand - 1) <= 256 && MatchGain(2, uint32_t(pos - (cand - 1))) > bestGain &&
            !IsRecent(uint32_t(pos - (cand - 1)))) {
            best.length = 2;
            best.distance = uint32_t(pos - (cand - 1));
        }
    }
    return best;
}

void MatchFinder::Parse(const uint8_t* data, size_t begin, size_t end, std::vector<Token>* out) {
    size_t pos = begin;
    while (pos < end) {
        Found cur = Longest(data, pos, end);
        InsertAt(data, pos, end);
        if (cur.length < kMinMatch) {
            out->push_back({0, 0, data[pos]});
            ++pos;
            continue;
        }
        if (params_.lazy) {
            // A longer match one byte on is worth a literal now.
            while (pos + 1 < end && cur.length < params_.nice) {
                Found next = Longest(data, pos + 1, end);
                if (next.length == 0 || Gain(next) <= Gain(cur)) break;
                out->push_back({0, 0, data[pos]});
                ++pos;
                InsertAt(data, pos, end);
                cur = next;
            }
        }
        out->push_back({cur.length, cur.distance, 0});
        // The decoder pushes the distance of every match, repeated or not.
        recent_[recentIndex_ & 3] = cur.distance;
        ++recentIndex_;
        for (size_t k = 1; k < cur.length; ++k) InsertAt(data, pos + k, end);
        pos += cur.length;
    }
}

}  // namespace vek
