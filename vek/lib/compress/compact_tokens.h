// Tokens held compactly between match finding and coding.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <vector>

#include "lib/compress/method.h"

namespace vek {

// Tokens held compactly while they wait to be coded: a bit per token
// (literal or match), the literals' bytes and the matches.  A literal takes
// a little over one byte instead of a Token's twelve, which keeps the units
// in flight small on data that does not compress.
class CompactTokens {
public:
    // Where reading has come to.
    struct Cursor {
        size_t token = 0, literal = 0, match = 0;
    };
    void Add(const std::vector<Token>& tokens) {
        size_t matches = 0;
        for (const Token& t : tokens) matches += t.length != 0;
        kinds_.resize((count_ + tokens.size() + 7) / 8, 0);
        literals_.reserve(literals_.size() + tokens.size() - matches);
        lengths_.reserve(lengths_.size() + matches);
        distances_.reserve(distances_.size() + matches);
        for (const Token& t : tokens) {
            if (t.length == 0) {
                literals_.push_back(t.literal);
            } else {
                if (t.length > 0xFFFF) throw std::logic_error("CompactTokens: a match too long");
                kinds_[count_ / 8] |= uint8_t(1u << (count_ % 8));
                lengths_.push_back(uint16_t(t.length));
                distances_.push_back(t.distance);
            }
            ++count_;
        }
    }
    size_t Size() const { return count_; }
    // Appends the `n` tokens from `at` to `out` and moves `at` past them.
    void Read(Cursor& at, size_t n, std::vector<Token>* out) const {
        for (size_t end = at.token + n; at.token < end; ++at.token) {
            if (kinds_[at.token / 8] >> (at.token % 8) & 1) {
                out->push_back(Token{lengths_[at.match], distances_[at.match], 0});
                ++at.match;
            } else {
                out->push_back(Token{0, 0, literals_[at.literal++]});
            }
        }
    }

private:
    size_t count_ = 0;
    std::vector<uint8_t> kinds_;
    std::vector<uint8_t> literals_;
    std::vector<uint16_t> lengths_;
    std::vector<uint32_t> distances_;
};

}  // namespace vek
