#include "lib_match.h"

#include <algorithm>

namespace vek {

namespace {

enum : uint32_t { kHashBits = 17 };

inline uint32_t Hash3(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    return (v * 2654435761u) >> (32 - kHashBits);
}

inline uint32_t Pair(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// How many length bonuses the method adds to a new match at `distance`.
inline uint32_t NewMatchBonus(uint32_t distance) {
    return (distance >= 0x2000 ? 1 : 0) + (distance >= 0x40000 ? 1 : 0);
}

}  // namespace

uint32_t MinMatchLength(uint32_t distance) {
    return distance <= 256 ? 2 : 3 + NewMatchBonus(distance);
}

uint32_t MaxMatchLength(uint32_t distance) { return 258 + NewMatchBonus(distance); }

MatchParams ParamsForLevel(int level) {
    switch (level) {
    case 1: return {4, 32, false};
    case 2: return {16, 64, true};
    case 3: return {48, 128, true};
    case 4: return {192, 258, true};
    default: return {1024, kMaxMatch, true};
    }
}

MatchFinder::MatchFinder(int level, size_t sizeHint) : params_(ParamsForLevel(level)) {
    // A buffer no longer than the chain table never reuses a slot.
    size_t slots = 1024;
    while (slots < kWindowSize && (sizeHint == 0 || slots < sizeHint)) slots <<= 1;
    prevMask_ = uint32_t(slots - 1);
    Reset();
}

void MatchFinder::Reset() {
    head_.assign(size_t(1) << kHashBits, 0);
    prev_.assign(size_t(prevMask_) + 1, 0);
    head2_.assign(65536, 0);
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
    uint32_t h = Hash3(data + pos);
    prev_[pos & prevMask_] = head_[h];
    head_[h] = uint32_t(pos + 1);
}

void MatchFinder::Insert(const uint8_t* data, size_t begin, size_t end) {
    for (size_t pos = begin; pos < end; ++pos) InsertAt(data, pos, end);
}

MatchFinder::Found MatchFinder::Longest(const uint8_t* data, size_t pos, size_t end) {
    Found best;
    size_t avail = end - pos;
    if (avail < kMinMatch) return best;
    const uint32_t limit = uint32_t(std::min<size_t>(avail, kMaxMatch));
    const uint8_t* here = data + pos;
    if (avail >= 3) {
        uint32_t cand = head_[Hash3(here)];
        int chain = params_.chain;
        while (cand && chain-- > 0) {
            size_t cpos = cand - 1;
            uint32_t distance = uint32_t(pos - cpos);
            if (distance > kMaxDistance) break;
            const uint8_t* there = data + cpos;
            uint32_t most = std::min(limit, MaxMatchLength(distance));
            if (best.length < most && there[best.length] == here[best.length]) {
                uint32_t len = 0;
                while (len < most && there[len] == here[len]) ++len;
                if (len > best.length && len >= MinMatchLength(distance)) {
                    best.length = len;
                    best.distance = distance;
                    if (len >= params_.nice || len == limit) break;
                }
            }
            uint32_t next = prev_[cpos & prevMask_];
            if (next >= cand) break;  // the slot was reused: the chain ends here
            cand = next;
        }
    }
    if (best.length < 3) {
        uint32_t cand = head2_[Pair(here)];
        if (cand && pos - (cand - 1) <= 256) {
            best.length = 2;
            best.distance = uint32_t(pos - (cand - 1));
        }
    }
    return best;
}

void MatchFinder::Parse(const uint8_t* data, size_t begin, size_t end, std::vector<LzItem>* out) {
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
                if (next.length <= cur.length) break;
                out->push_back({0, 0, data[pos]});
                ++pos;
                InsertAt(data, pos, end);
                cur = next;
            }
        }
        out->push_back({cur.length, cur.distance, 0});
        for (size_t k = 1; k < cur.length; ++k) InsertAt(data, pos + k, end);
        pos += cur.length;
    }
}

}  // namespace vek
