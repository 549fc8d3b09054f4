// Rules of the version 2.0 method that the decoder and the archiver's encoder
// must apply alike; each is written here once.
#pragma once

#include "../base/types.h"

// A far match is longer than its length code says: a new match gains a byte
// from distance 0x2000 on and another from 0x40000 on; a match at a recent
// distance gains one more from 0x101 on.  Written with sign bits, so that the
// decoder's fast loop stays free of branches (distances stay far below 2^31).
constexpr u32 NewMatchBonus(u32 distance) {
    return ((0x1FFFu - distance) >> 31) + ((0x3FFFFu - distance) >> 31);
}
constexpr u32 RecentMatchBonus(u32 distance) { return ((0x100u - distance) >> 31) + NewMatchBonus(distance); }
