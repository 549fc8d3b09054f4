#include "lib/compress/match_finder.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#include "lib/compress/slots.h"
#include "unpack/method_rules.h"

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
    // Levels 1 to 3: one probe of a hash of five bytes, or a short chain
    // with a lazy step (ParseFast).
    case 1: return {1, 258, false, false};
    case 2: return {4, 64, true, false};
    case 3: return {8, 64, true, false};
    case 4: return {64, 192, true, false};
    // Level 5: `chain` is the depth of the walk down a binary tree.
    default: return {128, 258, true, true};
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
    // The fast levels keep their tables small enough to stay in the cache:
    // the hash heads, and chains over the last 128 Ki positions only (the
    // heads still reach back over the whole window).  On programs and
    // libraries, where many positions share their first bytes and chains
    // run full, each step into chains as long as the window was a cache
    // miss: level 3 took three times as long there.
    fast_ = level <= 3;
    if (fast_) {
        hashBits_ = std::min<uint32_t>(hashBits_, level == 1 ? 16 : 17);
        prevMask_ = std::min<uint32_t>(prevMask_, (1u << 17) - 1);
    }
    Reset();
}

MatchFinder::~MatchFinder() = default;

void MatchFinder::Reset() {
    if (params_.optimal) {
        treeHead_.assign(size_t(1) << hashBits_, 0);
        // Twice the window when the buffer may be longer than it: a match
        // may reach the whole window back, and its slot must still hold
        // the old position.
        treeMask_ = prevMask_ + 1 >= kWindowSize ? 2 * kWindowSize - 1 : prevMask_;
        tree_.assign(2 * (size_t(treeMask_) + 1), 0);
        head3_.assign(size_t(1) << 16, 0);
    } else {
        head_.assign(size_t(1) << hashBits_, 0);
        if (!fast_ || params_.chain > 1) prev_.assign(size_t(prevMask_) + 1, 0);
    }
    if (!fast_) head2_.assign(65536, 0);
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

void MatchFinder::InsertAt(const uint8_t* data, size_t pos, size_t end) {
    if (fast_) {
        if (pos + 8 <= end) InsertFast(data, pos);
        return;
    }
    if (params_.optimal) {
        TreeStep(data, pos, end, end, false);
        return;
    }
    if (pos + 2 > end) return;
    head2_[Pair(data + pos)] = uint32_t(pos + 1);
    if (pos + 3 > end) return;
    uint32_t h = Hash3(data + pos, hashBits_);
    prev_[pos & prevMask_] = head_[h];
    head_[h] = uint32_t(pos + 1);
}

void MatchFinder::Insert(const uint8_t* data, size_t begin, size_t end) {
    if (fast_) {
        for (size_t pos = begin; pos + 8 <= end; ++pos) InsertFast(data, pos);
        return;
    }
    for (size_t pos = begin; pos < end; ++pos) InsertAt(data, pos, end);
}

// ------------------------------------------------------------ levels 1 and 2

namespace {

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Misses in a row before the search steps over more than one position:
// the step grows by one every this many misses, so that data with no
// matches goes at close to the speed of a copy.
const unsigned kSkipShift = 5;

}  // namespace

// A hash of the five bytes at `p` (eight must be readable).
inline uint32_t MatchFinder::FastHash(const uint8_t* p) const {
    uint64_t v;
    memcpy(&v, p, 8);
    return uint32_t(((v << 24) * 0xCF1BBCDCB7A56463ull) >> (64 - hashBits_));
}

inline void MatchFinder::InsertFast(const uint8_t* data, size_t pos) {
    const uint32_t h = FastHash(data + pos);
    if (params_.chain > 1) prev_[pos & prevMask_] = head_[h];
    head_[h] = uint32_t(pos + 1);
}

// The longest match at `pos` among the latest distance and the hash's
// candidates; enters `pos`.  Needs 8 bytes from `pos` on.
MatchFinder::Found MatchFinder::FastLongest(const uint8_t* data, size_t pos, size_t end) {
    Found best;
    const uint8_t* here = data + pos;
    const uint32_t limit = uint32_t(std::min<size_t>(end - pos, kMaxMatch));
    const uint32_t first = Load32(here);
    const uint32_t latest = recent_[(recentIndex_ - 1) & 3];
    if (latest != 0 && latest <= pos && Load32(here - latest) == first) {
        const uint32_t len = MatchLength(here - latest, here, std::min(limit, MaxMatchLength(latest)));
        if (len >= MinMatchLength(latest)) best = {len, latest};
    }
    const uint32_t h = FastHash(here);
    uint32_t cand = head_[h];
    const bool chained = params_.chain > 1;
    if (cand <= pos) {
        if (chained) prev_[pos & prevMask_] = cand;
        head_[h] = uint32_t(pos + 1);
    } else {
        // The search has been here (or further) before: a match that it
        // found further on began behind this position and, cut at its
        // longest length, ended before it (ParseFast).  The table holds
        // this position itself, at distance 0: only the older positions
        // of its chain are candidates.
        cand = chained && cand == pos + 1 ? prev_[pos & prevMask_] : 0;
    }
    if (best.length >= params_.nice) return best;
    for (int chain = params_.chain; cand != 0 && chain > 0; --chain) {
        const size_t cpos = cand - 1;
        const uint32_t distance = uint32_t(pos - cpos);
        if (distance > kMaxDistance) break;
        const uint8_t* there = data + cpos;
        if (Load32(there) == first && best.length < limit && there[best.length] == here[best.length]) {
            const uint32_t len = MatchLength(there, here, std::min(limit, MaxMatchLength(distance)));
            if (len > best.length && MatchGain(len, distance) > 0) {
                best = {len, distance};
                if (len >= params_.nice) break;
            }
        }
        if (!chained) break;
        const uint32_t next = prev_[cpos & prevMask_];
        if (next >= cand) break;  // the slot was reused: the chain ends here
        cand = next;
    }
    return best;
}

void MatchFinder::ParseFast(const uint8_t* data, size_t begin, size_t end, std::vector<Token>* out) {
    size_t pos = begin, literalFrom = begin;
    size_t misses = 0;
    auto literalsUpTo = [&](size_t to) {
        for (; literalFrom < to; ++literalFrom) out->push_back({0, 0, data[literalFrom]});
    };
    while (pos + 8 <= end) {
        Found cur = FastLongest(data, pos, end);
        if (cur.length == 0) {
            ++misses;
            pos += 1 + (misses >> kSkipShift);
            continue;
        }
        size_t entered = pos + 1;  // the first position of the match not yet entered
        if (params_.lazy) {
            // A longer match one byte on is worth a literal now.
            while (pos + 9 <= end && cur.length < params_.nice) {
                Found next = FastLongest(data, pos + 1, end);
                entered = pos + 2;
                if (next.length <= cur.length) break;
                ++pos;
                cur = next;
            }
        }
        // The match may begin before the position that found it (steps
        // over several positions pass its start): it starts there, as long
        // as it may be; what it no longer reaches, the latest distance
        // finds next.
        const uint32_t most = MaxMatchLength(cur.distance);
        while (pos > literalFrom && pos > cur.distance && data[pos - 1] == data[pos - 1 - cur.distance]) {
            --pos;
            if (cur.length < most) ++cur.length;
        }
        literalsUpTo(pos);
        out->push_back({cur.length, cur.distance, 0});
        recent_[recentIndex_ & 3] = cur.distance;
        ++recentIndex_;
        const size_t stop = pos + cur.length;
        // Every position inside the match is entered: later data often
        // repeats from its middle.
        for (size_t k = entered; k < stop && k + 8 <= end; ++k) InsertFast(data, k);
        pos = literalFrom = stop;
        misses = 0;
    }
    literalsUpTo(end);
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

void MatchFinder::Parse(const uint8_t* data, size_t begin, size_t end, std::vector<Token>* out,
                        size_t available) {
    if (params_.optimal) {
        ParseOptimal(data, begin, end, std::max(end, available), out);
        return;
    }
    if (fast_) {
        ParseFast(data, begin, end, out);
        return;
    }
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

// ------------------------------------------------------------ near-optimal parsing

namespace {

// Bytes parsed as one path; matches do not cross the end of a chunk.
const size_t kOptimalChunk = 0x20000;
// Costs are in sixteenths of a bit.
const uint32_t kBit = 16;
const uint32_t kInfinite = 0xFFFFFFFFu;
// The code kinds a path step can take.
enum : uint8_t { kLiteral, kRecent1, kRecent2, kRecent3, kRecent4, kShort, kNew };

}  // namespace

struct MatchFinder::Costs {
    uint32_t main[kMainSymbols];
    uint32_t dist[kDistSymbols];
    uint32_t rep[kRepLenSymbols];
    // Counts of the last path, from which the costs are made.
    uint32_t mainCount[kMainSymbols];
    uint32_t distCount[kDistSymbols];
    uint32_t repCount[kRepLenSymbols];
    bool counted = false;  // the counts are of a path

    // A first guess, before any statistics.
    void Flat() {
        for (unsigned i = 0; i < kMainSymbols; ++i) main[i] = (i < 256 ? 8 : 7) * kBit;
        for (uint32_t& c : dist) c = 5 * kBit;
        for (uint32_t& c : rep) c = 3 * kBit;
    }
    static void FromCounts(const uint32_t* counts, uint32_t* costs, unsigned symbols) {
        uint64_t total = 0;
        for (unsigned i = 0; i < symbols; ++i) total += counts[i];
        if (total == 0) total = 1;
        for (unsigned i = 0; i < symbols; ++i) {
            // An unused symbol gets the cost of one that occurs half a time;
            // no code is longer than 15 bits.
            double p = (counts[i] ? double(counts[i]) : 0.5) / double(total);
            double bits = std::min(15.0, std::max(1.0, -std::log2(p)));
            costs[i] = uint32_t(bits * kBit + 0.5);
        }
    }
    void Update() {
        FromCounts(mainCount, main, kMainSymbols);
        FromCounts(distCount, dist, kDistSymbols);
        FromCounts(repCount, rep, kRepLenSymbols);
    }
};

struct MatchFinder::Node {
    uint32_t cost;
    uint32_t distance;  // of the step that ends here
    uint16_t length;    // of that step (0: literal)
    uint8_t kind;
};

// The distances of the last matches on the cheapest path to a position,
// latest first: set when the position is reached, from the step into it.
struct MatchFinder::Recent {
    uint32_t d[4];
};

uint32_t MatchFinder::TreeStep(const uint8_t* data, size_t pos, size_t end, size_t limitEnd, bool record) {
    const uint8_t* here = data + pos;
    const size_t avail = end - pos;
    const uint32_t cut = uint32_t(std::min<size_t>(limitEnd - pos, kMaxMatch));
    uint32_t best = 0;
    if (avail < 2) return 0;
    // The latest positions of the same two and three bytes: the short
    // matches, which the trees (over four bytes) do not hold.
    const uint32_t pair = Pair(here);
    if (record && cut >= 2) {
        const uint32_t cand = head2_[pair];
        if (cand && pos - (cand - 1) <= 256) {
            candidates_.push_back({2, uint32_t(pos - (cand - 1))});
            best = 2;
        }
    }
    head2_[pair] = uint32_t(pos + 1);
    if (avail < 3) return best;
    const uint32_t h3 = Hash3(here, 16);
    if (record && cut >= 3) {
        const uint32_t cand = head3_[h3];
        if (cand) {
            const uint32_t d = uint32_t(pos - (cand - 1));
            if (d <= std::min<uint32_t>(treeMask_, kMaxDistance)) {
                const uint32_t most = std::min(cut, MaxMatchLength(d));
                const uint32_t len = MatchLength(data + cand - 1, here, most);
                if (len > best && len >= 3) {
                    candidates_.push_back({len, d});
                    best = len;
                }
            }
        }
    }
    head3_[h3] = uint32_t(pos + 1);
    if (avail < 4) return best;

    // The tree of the positions with the same four-byte hash, ordered by
    // the bytes that follow them, compared up to `nice` bytes.  The new
    // position becomes its root; the walk down splits the old tree into
    // its two subtrees, and meets the longest matches on the way.
    uint32_t v;
    memcpy(&v, here, 4);
    const uint32_t h4 = (v * 2654435761u) >> (32 - hashBits_);
    // A position with fewer than `nice` bytes after it (the end of what
    // is parsed or entered now) is only looked up: entered, it would be
    // ordered by fewer bytes than the rest, and the tree would be out of
    // order once the bytes after it arrive (the next file of a solid
    // stream), so that later walks took the bytes they skip as equal.
    const bool enter = avail >= params_.nice;
    uint32_t cand = treeHead_[h4];
    if (enter) treeHead_[h4] = uint32_t(pos + 1);
    const uint32_t slot = uint32_t(pos) & treeMask_;
    uint32_t* left = &tree_[2 * size_t(slot)];       // where the next smaller position goes
    uint32_t* right = &tree_[2 * size_t(slot) + 1];  // where the next larger one goes
    const uint32_t treeLimit = uint32_t(std::min<size_t>(avail, params_.nice));
    uint32_t lenLeft = 0, lenRight = 0;
    int depth = params_.chain;
    for (;;) {
        const uint32_t d = cand ? uint32_t(pos - (cand - 1)) : 0;
        if (!cand || d > treeMask_ || d > kMaxDistance || depth-- <= 0) {
            if (enter) *left = *right = 0;
            break;
        }
        const size_t cpos = cand - 1;
        uint32_t* node = &tree_[2 * (cpos & treeMask_)];
        const uint8_t* there = data + cpos;
        uint32_t len = std::min(lenLeft, lenRight);
        if (there[len] == here[len]) {
            len = len + MatchLength(there + len, here + len, treeLimit - len);
            if (record) {
                uint32_t most = std::min(cut, MaxMatchLength(d));
                uint32_t usable = std::min(len, most);
                // At the tree's limit, the match may go on.
                if (len == treeLimit && usable == treeLimit && most > treeLimit)
                    usable = treeLimit + MatchLength(there + treeLimit, here + treeLimit, most - treeLimit);
                // The trees hold positions by a hash of four bytes: a
                // position that shares only the first byte is no match.
                if (usable > best && usable >= 2) {
                    candidates_.push_back({usable, d});
                    best = usable;
                }
            }
            if (len == treeLimit) {
                // Equal as far as the tree looks: the new position takes
                // this one's place.
                if (enter) {
                    *left = node[0];
                    *right = node[1];
                }
                break;
            }
        }
        if (there[len] < here[len]) {
            if (enter) {
                *left = cand;
                left = &node[1];
            }
            cand = node[1];
            lenLeft = len;
        } else {
            if (enter) {
                *right = cand;
                right = &node[0];
            }
            cand = node[0];
            lenRight = len;
        }
    }
    return best;
}

void MatchFinder::CheapestPath(const uint8_t* data, size_t begin, size_t end, const Costs& costs) {
    const size_t n = end - begin;
    Node* const nodes = nodes_.data();
    Recent* const recentAt = recentAt_.data();
    for (size_t i = 1; i <= n; ++i) nodes[i].cost = kInfinite;
    nodes[0].cost = 0;
    nodes[0].length = 0;
    for (int k = 0; k < 4; ++k) recentAt[0].d[k] = recent_[(recentIndex_ - 1 - k) & 3];

    // The costs of this pass by length value and slot, looked up once.
    uint32_t newLength[256], repLength[256], distCost[kDistSymbols], shortCost[8];
    for (uint32_t v = 0; v < 256; ++v) {
        const unsigned j = LengthSlot(v);
        newLength[v] = costs.main[270 + j] + LengthExtra[j] * kBit;
        repLength[v] = costs.rep[j] + LengthExtra[j] * kBit;
    }
    for (unsigned j = 0; j < kDistSymbols; ++j) distCost[j] = costs.dist[j] + DistExtra[j] * kBit;
    for (unsigned j = 0; j < 8; ++j) shortCost[j] = costs.main[261 + j] + ShortDistExtra[j] * kBit;

    auto relax = [nodes](size_t to, uint32_t cost, uint32_t length, uint32_t distance, uint8_t kind) {
        Node& node = nodes[to];
        if (cost >= node.cost) return;
        node.cost = cost;
        node.length = uint16_t(length);
        node.distance = distance;
        node.kind = kind;
    };

    // A match at least `nice` long is taken whole, with no choice inside
    // it: on data that repeats at length, this keeps the work linear.
    size_t skipUntil = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i < skipUntil) continue;
        const Node& at = nodes[i];
        Recent& rec = recentAt[i];
        if (i > 0) {
            if (at.length == 0) {
                rec = recentAt[i - 1];
            } else {
                const Recent& from = recentAt[i - at.length];
                rec.d[0] = at.distance;
                rec.d[1] = from.d[0];
                rec.d[2] = from.d[1];
                rec.d[3] = from.d[2];
            }
        }
        const uint32_t base = at.cost;
        const size_t pos = begin + i;
        const uint8_t* here = data + pos;
        relax(i + 1, base + costs.main[here[0]], 0, 0, kLiteral);
        const uint32_t room = uint32_t(std::min<size_t>(n - i, kMaxMatch));
        if (room < 2) continue;
        // Matches at the recent distances of this path.
        uint32_t recentLength[4] = {0, 0, 0, 0};
        int longest = -1;
        const uint32_t pair = Pair(here);
        for (int k = 0; k < 4; ++k) {
            const uint32_t d = rec.d[k];
            if (d == 0 || d > pos || Pair(here - d) != pair) continue;
            bool seen = false;
            for (int j = 0; j < k; ++j) seen |= rec.d[j] == d;
            if (seen) continue;
            const uint32_t bonus = RecentMatchBonus(d);
            const uint32_t most = std::min(room, 257 + bonus);
            if (most < 2 + bonus) continue;
            const uint32_t len = MatchLength(here - d, here, most);
            if (len < 2 + bonus) continue;
            recentLength[k] = len;
            if (longest < 0 || len > recentLength[longest]) longest = k;
        }
        auto relaxRecent = [&](int k, uint32_t from, uint32_t to) {
            const uint32_t d = rec.d[k];
            const uint32_t shortest = 2 + RecentMatchBonus(d);
            const uint32_t symbol = base + costs.main[257 + k];
            const uint8_t kind = uint8_t(kRecent1 + k);
            for (uint32_t l = std::max(from, shortest); l <= to; ++l)
                relax(i + l, symbol + repLength[l - shortest], l, d, kind);
        };
        if (longest >= 0 && recentLength[longest] >= params_.nice) {
            relaxRecent(longest, recentLength[longest], recentLength[longest]);
            skipUntil = i + recentLength[longest];
            continue;
        }
        for (int k = 0; k < 4; ++k)
            if (recentLength[k]) relaxRecent(k, 0, recentLength[k]);
        // The matches the trees found here.
        const uint32_t firstCandidate = candidateStart_[i], endCandidate = candidateStart_[i + 1];
        auto relaxNew = [&](const Candidate& cand, uint32_t from) {
            const uint32_t d = cand.distance;
            const uint32_t bonus = NewMatchBonus(d);
            const uint32_t most = std::min(cand.length, 258 + bonus);
            uint32_t l = std::max(from, MinMatchLength(d));
            if (l == 2) {
                relax(i + 2, base + shortCost[ShortSlot(d - 1)], 2, d, kShort);
                l = 3;
            }
            if (l > most) return;
            const uint32_t c = base + distCost[DistSlot(d - 1)];
            // l >= 3 + bonus here: the length code counts from there.
            for (; l <= most; ++l) relax(i + l, c + newLength[l - 3 - bonus], l, d, kNew);
        };
        if (endCandidate > firstCandidate) {
            const Candidate& last = candidates_[endCandidate - 1];
            const uint32_t most = std::min(last.length, 258 + NewMatchBonus(last.distance));
            if (most >= params_.nice) {
                relaxNew(last, most);
                skipUntil = i + most;
                continue;
            }
        }
        // A new match must be longer than the latest distance's to pay for
        // its distance code; shorter ones are left out.
        uint32_t covered = std::max<uint32_t>(1, recentLength[0]);
        for (uint32_t c = firstCandidate; c < endCandidate; ++c) {
            relaxNew(candidates_[c], covered + 1);
            covered = std::max(covered, candidates_[c].length);
        }
    }
}

void MatchFinder::CountPath(const uint8_t* data, size_t count, Costs* costs) const {
    std::fill(costs->mainCount, costs->mainCount + kMainSymbols, 0u);
    std::fill(costs->distCount, costs->distCount + kDistSymbols, 0u);
    std::fill(costs->repCount, costs->repCount + kRepLenSymbols, 0u);
    for (size_t i = count; i > 0;) {
        const Node& node = nodes_[i];
        const uint32_t d = node.distance, l = node.length;
        switch (node.kind) {
        case kLiteral: costs->mainCount[data[i - 1]]++; break;
        case kShort: costs->mainCount[261 + ShortSlot(d - 1)]++; break;
        case kNew:
            costs->mainCount[270 + LengthSlot(l - 3 - NewMatchBonus(d))]++;
            costs->distCount[DistSlot(d - 1)]++;
            break;
        default:
            costs->mainCount[257 + (node.kind - kRecent1)]++;
            costs->repCount[LengthSlot(l - 2 - RecentMatchBonus(d))]++;
            break;
        }
        i -= l == 0 ? 1 : l;
    }
}

void MatchFinder::ParseOptimal(const uint8_t* data, size_t begin, size_t end, size_t available,
                               std::vector<Token>* out) {
    if (!costs_) {
        costs_.reset(new Costs);
        costs_->Flat();
    }
    for (size_t chunk = begin; chunk < end; chunk += kOptimalChunk) {
        const size_t stop = std::min(end, chunk + kOptimalChunk);
        const size_t n = stop - chunk;
        candidates_.clear();
        candidateStart_.assign(n + 1, 0);
        // Matches at every position; inside a match as long as `nice`,
        // the positions are only entered into the chains.
        for (size_t i = 0; i < n;) {
            candidateStart_[i] = uint32_t(candidates_.size());
            uint32_t longest = TreeStep(data, chunk + i, available, stop, true);
            ++i;
            if (longest >= params_.nice) {
                for (size_t k = 1; k < longest && i < n; ++k, ++i) {
                    candidateStart_[i] = uint32_t(candidates_.size());
                    InsertAt(data, chunk + i, available);
                }
            }
        }
        candidateStart_[n] = uint32_t(candidates_.size());
        if (nodes_.size() < n + 1) {
            nodes_.resize(n + 1);
            recentAt_.resize(n + 1);
        }

        // The first path ever goes by the flat guess; each later one by the
        // statistics of the path before it.
        const int passes = costs_->counted ? 2 : 3;
        for (int pass = 0; pass < passes; ++pass) {
            CheapestPath(data, chunk, stop, *costs_);
            CountPath(data + chunk, n, costs_.get());
            costs_->counted = true;
            costs_->Update();
        }

        // The path, from its end back.
        const size_t first = out->size();
        for (size_t i = n; i > 0;) {
            const Node& node = nodes_[i];
            if (node.length == 0) {
                out->push_back({0, 0, data[chunk + i - 1]});
                i -= 1;
            } else {
                out->push_back({node.length, node.distance, 0});
                i -= node.length;
            }
        }
        std::reverse(out->begin() + ptrdiff_t(first), out->end());
        for (size_t t = first; t < out->size(); ++t) {
            if ((*out)[t].length == 0) continue;
            recent_[recentIndex_ & 3] = (*out)[t].distance;
            ++recentIndex_;
        }
    }
}

}  // namespace vek
