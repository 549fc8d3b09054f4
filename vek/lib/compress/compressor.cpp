#include "lib/compress/compressor.h"

#include <math.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/base.h"
#include "lib/compress/match_finder.h"
#include "lib/format/crc.h"
#include "lib/compress/slots.h"
#include "lib/compress/stream_encoder.h"

namespace vek {

namespace {

// Levels 1 to 3 code quickly: blocks of a fixed size, and the forms of
// their matches chosen once (StreamEncoder::SetQuick).
bool QuickCoding(int level) { return level <= 3; }

// Tokens per LZ block: each block brings its own tables, fitted to the
// statistics of its part of the data; where blocks are cut is chosen by
// estimated size, between these bounds.
const size_t kLongestBlock = 0x10000;
const size_t kShortestBlock = 0x800;
// Tokens per LZ block at the fast levels, which do not look for cuts.
const size_t kQuickBlock = 0x8000;
// Literal blocks: bytes per block where no match is searched.
const size_t kLiteralBlock = 0x40000;
// Stretches of this many bytes are looked at before the match search: one
// whose bytes are spread about as evenly as noise (at least kNoiseBits bits
// a byte by their counts) is coded as literals, with no search at all.
const size_t kStretch = 0x10000;
const double kNoiseBits = 7.9;
// Shorter data is not judged by its counts: too few bytes to tell.
const size_t kNoiseMinimum = 0x1000;
// What a cut is taken to cost: the new-tables symbol and a header coded
// against the tables before it (measured on source trees).
const double kHeaderBits = 400;
// Bytes per multimedia block.
const size_t kAudioBlock = 0x40000;
// The part of a file that the multimedia trial encodes every way.
const size_t kTrialSample = 0x10000;
// Files shorter than this are not tried as multimedia in the automatic mode.
const size_t kAutoTrialMinimum = 0x1000;
// The quick look at a segment before its multimedia trial: this many bytes,
// and the share of the bits that differences must save.
const size_t kSampledProbe = 0x1000;
const double kSampledGain = 0.9;
// The automatic mode decides afresh for every segment of this size.
const size_t kAutoSegment = 0x100000;

// c * log2(c) for the counts of the quick looks at data, looked up.
struct CountLogs {
    static const uint32_t kSize = 0x4001;
    float value[kSize];
    CountLogs() {
        value[0] = 0;
        for (uint32_t c = 1; c < kSize; ++c) value[c] = float(c * std::log2(double(c)));
    }
    double operator()(uint32_t c) const { return c < kSize ? value[c] : c * std::log2(double(c)); }
};
const CountLogs kCountLogs;

// Bits of an order-0 code for the counts in `hist` (its total is `total`):
// the sum of c * log2(total / c).
double EntropyBits(const uint32_t* hist, size_t symbols, uint32_t total) {
    double sum = 0;
    for (size_t i = 0; i < symbols; ++i) sum += kCountLogs(hist[i]);
    return std::max(0.0, kCountLogs(total) - sum);
}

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
// kLongestBlock tokens (SpanningBlocks lays out no more before it asks).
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

void EncodeAudio(StreamEncoder& encoder, const uint8_t* data, size_t size, int channels) {
    for (size_t at = 0; at < size; at += kAudioBlock)
        encoder.EncodeAudioBlock(data + at, std::min(kAudioBlock, size - at), channels);
}

void EncodeLiteralStretch(StreamEncoder& encoder, const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size; at += kLiteralBlock)
        encoder.EncodeLiterals(data + at, std::min(kLiteralBlock, size - at));
}

// True when the counts of the bytes at `data` say that they are about as
// spread as noise: no literal code makes them smaller, and matches are
// not likely.  Long data is judged by every fourth byte.
bool LooksLikeNoise(const uint8_t* data, size_t size) {
    if (size < kNoiseMinimum) return false;
    const size_t step = 4;
    uint32_t hist[256] = {};
    uint32_t count = 0;
    for (size_t i = 0; i < size; i += step, ++count) hist[data[i]]++;
    // Counts of few bytes read less than the spread they come from, by
    // about 255 / (2 ln 2) bits in all.
    return EntropyBits(hist, 256, count) >= kNoiseBits * count - 184;
}


// A quick look before any multimedia trial: sound (and other sampled
// signals) changes little from one sample to the next of its channel, so
// the differences at some stride of 1 to 4 bytes take clearly fewer bits
// than the bytes themselves.  Text and programs fail this at once.
bool LooksSampled(const uint8_t* data, size_t size) {
    const size_t n = std::min<size_t>(size, kSampledProbe);
    if (n < 64) return false;
    // Text first, at the cost of one look at each byte: a signal's bytes
    // are seldom nearly all printable characters.
    size_t printable = 0;
    for (size_t i = 0; i < n; ++i) printable += (data[i] >= 0x20 && data[i] < 0x7F) || data[i] == '\n' || data[i] == '\t';
    if (printable >= n - n / 32) return false;
    // One pass: the bytes, and the differences at each stride by channel
    // (hist[stride * (stride - 1) / 2 + channel]).
    uint32_t plain[256] = {};
    static thread_local uint32_t hist[10][256];
    memset(hist, 0, sizeof hist);
    for (size_t i = 0; i < 4; ++i) plain[data[i]]++;
    for (size_t stride = 1; stride < 4; ++stride)
        for (size_t i = stride; i < 4; ++i) hist[stride * (stride - 1) / 2 + i % stride][uint8_t(data[i] - data[i - stride])]++;
    for (size_t i = 4, third = 4 % 3; i < n; ++i, third = third == 2 ? 0 : third + 1) {
        const uint8_t b = data[i];
        plain[b]++;
        hist[0][uint8_t(b - data[i - 1])]++;
        hist[1 + (i & 1)][uint8_t(b - data[i - 2])]++;
        hist[3 + third][uint8_t(b - data[i - 3])]++;
        hist[6 + (i & 3)][uint8_t(b - data[i - 4])]++;
    }
    const double plainBits = EntropyBits(plain, 256, uint32_t(n));
    for (size_t stride = 1; stride <= 4; ++stride) {
        double bits = 0;
        for (size_t channel = 0; channel < stride; ++channel) {
            // The differences of this channel start at its first index at
            // or above the stride.
            const uint32_t count = uint32_t((n - stride - channel + stride - 1) / stride);
            bits += EntropyBits(hist[stride * (stride - 1) / 2 + (stride + channel) % stride], 256, count);
        }
        if (bits < plainBits * kSampledGain) return true;
    }
    return false;
}

// Picks how to code `data`: 0 for LZ blocks, else the channel count of the
// multimedia blocks, by encoding a sample from the middle of the data every
// way and keeping the smallest.
int ChooseChannels(const uint8_t* data, size_t size, int level, Multimedia multimedia) {
    if (multimedia == Multimedia::Off) return 0;
    if (multimedia == Multimedia::Auto && size < kAutoTrialMinimum) return 0;
    size_t sample = std::min(size, kTrialSample);
    // An even start keeps 16-bit samples aligned as they are in the file.
    size_t start = ((size - sample) / 2) & ~size_t(3);
    const uint8_t* from = data + start;
    if (multimedia == Multimedia::Auto && !LooksSampled(from, sample)) return 0;

    size_t best = SIZE_MAX;
    int choice = 0;
    if (multimedia == Multimedia::Auto) {
        MatchFinder finder(level, sample);
        std::vector<Token> items;
        finder.Parse(from, 0, sample, &items);
        StreamEncoder trial;
        trial.SetQuick(QuickCoding(level));
        trial.BeginFile(false);
        EncodeTokens(trial, items, QuickCoding(level));
        best = trial.EndFile(false).size();
    }
    // The predictor has to win clearly: on data where both come out alike
    // (noise), LZ blocks keep the matches into earlier data of the stream.
    if (multimedia == Multimedia::Auto) best -= best / 32;
    for (int channels = 1; channels <= 4; ++channels) {
        StreamEncoder trial;
        trial.BeginFile(false);
        trial.EncodeAudioBlock(from, sample, channels);
        size_t packed = trial.EndFile(false).size();
        if (packed < best) {
            best = packed;
            choice = channels;
        }
    }
    return choice;
}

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

// How to code one segment: multimedia blocks over buffer[begin, end), or
// LZ tokens (as they come, or compact).
struct Action {
    int channels = 0;  // 0: tokens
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
void PlanTokens(MatchFinder& finder, const uint8_t* buffer, size_t begin, size_t end,
                std::vector<Action>* actions, bool compact, size_t available);

void PlanRange(MatchFinder& finder, const uint8_t* buffer, size_t begin, size_t end, int level,
               Multimedia multimedia, std::vector<Action>* actions, bool compact = false,
               size_t available = 0) {
    const size_t segment = multimedia == Multimedia::Auto ? kAutoSegment : end - begin;
    for (size_t at = begin; at < end; at += segment) {
        size_t stop = std::min(end, at + segment);
        const int channels = ChooseChannels(buffer + at, stop - at, level, multimedia);
        if (!channels) {
            PlanTokens(finder, buffer, at, stop, actions, compact, available);
            continue;
        }
        Action action;
        action.channels = channels;
        action.begin = at;
        action.end = stop;
        finder.Insert(buffer, at, stop);
        actions->push_back(std::move(action));
    }
}

// Plans buffer[begin, end) as LZ tokens, the stretches that look like
// noise as literals.
void PlanTokens(MatchFinder& finder, const uint8_t* buffer, size_t begin, size_t end,
                std::vector<Action>* actions, bool compact, size_t available) {
    for (size_t at = begin; at < end;) {
        // The next run of stretches of one kind.
        const bool noise = LooksLikeNoise(buffer + at, std::min(kStretch, end - at));
        size_t stop = std::min(end, at + kStretch);
        while (stop < end && LooksLikeNoise(buffer + stop, std::min(kStretch, end - stop)) == noise)
            stop = std::min(end, stop + kStretch);
        Action action;
        action.begin = at;
        action.end = stop;
        action.literal = noise;
        if (action.literal)
            ;  // no match search, and nothing later matches here
        else if (!compact)
            finder.Parse(buffer, at, stop, &action.tokens, available);
        else {
            // The thread's tokens of one segment at a time, in room that is
            // kept: at most one Token per byte.
            static thread_local std::vector<Token> scratch;
            scratch.clear();
            scratch.reserve(stop - at);
            finder.Parse(buffer, at, stop, &scratch, available);
            action.compact.Add(scratch);
        }
        actions->push_back(std::move(action));
        at = stop;
    }
}

void ApplyActions(StreamEncoder& encoder, const uint8_t* buffer, const std::vector<Action>& actions,
                  bool quick) {
    for (const Action& action : actions) {
        if (action.channels)
            EncodeAudio(encoder, buffer + action.begin, action.end - action.begin, action.channels);
        else if (action.literal)
            EncodeLiteralStretch(encoder, buffer + action.begin, action.end - action.begin);
        else
            EncodeTokens(encoder, action.tokens, quick);
    }
}

// Codes buffer[begin, end) into `encoder`, which continues whatever it
// coded before.
void EncodeRange(StreamEncoder& encoder, MatchFinder& finder, const uint8_t* buffer, size_t begin,
                 size_t end, int level, Multimedia multimedia) {
    const size_t segment = multimedia == Multimedia::Auto ? kAutoSegment : end - begin;
    for (size_t at = begin; at < end; at += segment) {
        std::vector<Action> actions;
        PlanRange(finder, buffer, at, std::min(end, at + segment), level, multimedia, &actions);
        ApplyActions(encoder, buffer, actions, QuickCoding(level));
    }
}

// Compresses data on its own with `encoder`; false when the result is not
// smaller than the data.
bool CompressWith(StreamEncoder& encoder, const uint8_t* data, size_t size, int level,
                  Multimedia multimedia, Bytes* packed) {
    encoder.SetQuick(QuickCoding(level));
    encoder.BeginFile(false);
    MatchFinder finder(level, size);
    EncodeRange(encoder, finder, data, 0, size, level, multimedia);
    *packed = encoder.EndFile(false);
    // An empty result for data is no stream at all: keep the data stored.
    return !packed->empty() && packed->size() < size;
}

}  // namespace

bool CompressAlone(const uint8_t* data, size_t size, int level, Multimedia multimedia, Bytes* packed) {
    StreamEncoder encoder;
    return CompressWith(encoder, data, size, level, multimedia, packed);
}

// ------------------------------------------------------------ archives

namespace {

// True when samples of `data` say that it will not shrink: their bytes
// are spread like noise, and (unless multimedia blocks are off) their
// differences are too.  Such a file is stored, and takes no part in a
// solid stream.
bool WillNotShrink(const uint8_t* data, size_t size, Multimedia multimedia) {
    if (size < kNoiseMinimum) return false;
    if (size <= 4 * kStretch) {
        if (!LooksLikeNoise(data, size)) return false;
    } else {
        for (size_t k = 0; k < 4; ++k)
            if (!LooksLikeNoise(data + (size - kStretch) / 3 * k, kStretch)) return false;
    }
    return multimedia == Multimedia::Off || !LooksSampled(data, size);
}

// The unit of work: files are read and matched in pieces of this size (a
// multiple of the automatic mode's segment), and small files are grouped
// into units of about this size.  Every unit is matched on its own, with
// the window's worth of data before it entered first, so the work splits
// the same way whatever the number of threads.
const size_t kUnitBytes = 0x400000;

struct Piece {
    size_t item = 0;
    bool first = true, last = true;  // the first / last piece of the item's data
    size_t begin = 0, end = 0;       // the piece's data in the unit's buffer
    // Results: actions for the stream encoder, or a whole file packed.
    std::vector<Action> actions;
    bool whole = false;
    bool compressed = false;
    Bytes packed;
    // The item is stored as it is (its sample looked like noise): its data
    // is not in the buffer, and not in any stream.  `packed` holds it
    // unless the item is large enough to be read from its source again.
    bool stored = false;
};

struct Unit {
    Bytes buffer;  // history (the window before the unit), then the pieces' data
    size_t history = 0;
    std::vector<Piece> pieces;
    std::vector<size_t> cuts;  // the lengths of the unit's LZ blocks (SpanningBlocks)
    bool done = false;
    std::exception_ptr error;
};

struct WorkerState {
    StreamEncoder encoder;
};

// Finds the matches of a unit (or packs its whole files).
void MatchUnit(Unit& unit, const PackSettings& settings, WorkerState& worker) {
    if (settings.level == 0) return;
    // A unit of stored files and empty ones needs no match finder.
    bool data = false;
    for (const Piece& piece : unit.pieces) data |= piece.end > piece.begin;
    if (!data) return;
    const uint8_t* buffer = unit.buffer.data();
    if (settings.solid) {
        MatchFinder finder(settings.level, unit.buffer.size());
        finder.Insert(buffer, 0, unit.history);
        for (Piece& piece : unit.pieces)
            if (piece.end > piece.begin)
                PlanRange(finder, buffer, piece.begin, piece.end, settings.level, settings.multimedia,
                          &piece.actions, true, unit.buffer.size());
        return;
    }
    for (Piece& piece : unit.pieces) {
        if (piece.end == piece.begin) continue;
        if (piece.first && piece.last) {
            piece.whole = true;
            piece.compressed = CompressWith(worker.encoder, buffer + piece.begin, piece.end - piece.begin,
                                            settings.level, settings.multimedia, &piece.packed);
        } else {
            // A piece of a large file: its unit holds nothing else.
            MatchFinder finder(settings.level, unit.buffer.size());
            finder.Insert(buffer, 0, unit.history);
            PlanRange(finder, buffer, piece.begin, piece.end, settings.level, settings.multimedia,
                      &piece.actions, true);
        }
    }
}

// Codes the actions of a unit's pieces, in order, into LZ blocks that run
// on across the ends of the pieces: in a solid stream one set of tables
// then serves many small files, instead of a header for each.  A
// multimedia action ends the run of tokens before it.  The tokens stay
// compact: only those of the next block are laid out as Tokens.
class SpanningBlocks {
public:
    // `cuts`: the length of every block of the unit, in order, as Cuts
    // gives them (none: found as the blocks come).
    SpanningBlocks(const Unit& unit, bool quick, const std::vector<size_t>* cuts = nullptr)
        : unit_(unit), quick_(quick), cuts_(cuts) {}

    // Where the blocks of the unit are cut: the work of choosing them is
    // done where the unit is matched, on its thread, and the coding in
    // order only follows it.
    static std::vector<size_t> Cuts(const Unit& unit, bool quick) {
        SpanningBlocks planner(unit, quick);
        std::vector<size_t> cuts;
        for (size_t p = 0; p < unit.pieces.size(); ++p)
            for (size_t a = 0; a < unit.pieces[p].actions.size(); ++a) planner.Walk(p, a, nullptr, &cuts);
        return cuts;
    }

    // Codes action `a` of piece `p`; the actions before it have been coded.
    void Apply(StreamEncoder& encoder, const uint8_t* buffer, size_t p, size_t a) {
        const Action& action = unit_.pieces[p].actions[a];
        if (action.channels) {
            EncodeAudio(encoder, buffer + action.begin, action.end - action.begin, action.channels);
            return;
        }
        if (action.literal) {
            EncodeLiteralStretch(encoder, buffer + action.begin, action.end - action.begin);
            return;
        }
        Walk(p, a, &encoder, nullptr);
    }

private:
    // Goes through the tokens of action `a` of piece `p`: codes them into
    // `encoder`, or only notes the blocks' lengths in `cuts`.
    void Walk(size_t p, size_t a, StreamEncoder* encoder, std::vector<size_t>* cuts) {
        const Action& action = unit_.pieces[p].actions[a];
        if (action.channels || action.literal) return;
        if (at_ == runSize_) StartRun(p, a);
        for (size_t left = action.compact.Size(); left > 0;) {
            if (at_ == blockEnd_) {
                size_t length;
                if (cuts_) {
                    length = (*cuts_)[nextCut_++];
                    LayOut(length);
                } else if (quick_) {
                    // The fast levels' cuts need no tokens.
                    length = BlockLength(nullptr, runSize_ - at_, true);
                    if (encoder) LayOut(length);
                } else {
                    // A block is cut by looking at most kLongestBlock tokens
                    // ahead, but may take in a short rest after them.
                    LayOut(std::min(kLongestBlock, runSize_ - at_));
                    length = BlockLength(window_.data(), runSize_ - at_, false);
                    if (length > window_.size()) LayOut(length);
                }
                if (cuts) cuts->push_back(length);
                if (encoder) encoder->BeginLzBlock(window_.data(), length);
                blockEnd_ = at_ + length;
            }
            const size_t take = std::min(left, blockEnd_ - at_);
            if (encoder) encoder->ContinueLzBlock(take);
            at_ += take;
            left -= take;
        }
    }

    // A run: the tokens from action `a` of piece `p` up to the next
    // multimedia action or the end of the unit.
    void StartRun(size_t p, size_t a) {
        runSize_ = at_ = blockEnd_ = 0;
        window_.clear();
        windowStart_ = 0;
        readPiece_ = p;
        readAction_ = a;
        read_ = CompactTokens::Cursor();
        for (; p < unit_.pieces.size(); ++p, a = 0) {
            const std::vector<Action>& actions = unit_.pieces[p].actions;
            for (; a < actions.size(); ++a) {
                if (actions[a].channels || actions[a].literal) return;
                runSize_ += actions[a].compact.Size();
            }
        }
    }

    // Makes window_ hold the `count` tokens of the run from at_ on.
    void LayOut(size_t count) {
        window_.erase(window_.begin(), window_.begin() + ptrdiff_t(at_ - windowStart_));
        windowStart_ = at_;
        while (window_.size() < count) {
            // Pieces without actions (empty files) lie between.
            while (readAction_ == unit_.pieces[readPiece_].actions.size()) {
                ++readPiece_;
                readAction_ = 0;
            }
            const CompactTokens& tokens = unit_.pieces[readPiece_].actions[readAction_].compact;
            const size_t n = std::min(count - window_.size(), tokens.Size() - read_.token);
            tokens.Read(read_, n, &window_);
            if (read_.token == tokens.Size()) {
                read_ = CompactTokens::Cursor();
                ++readAction_;
            }
        }
    }

    const Unit& unit_;
    const bool quick_;
    const std::vector<size_t>* cuts_;
    size_t nextCut_ = 0;
    size_t runSize_ = 0;             // tokens in the run
    size_t at_ = 0, blockEnd_ = 0;   // in the run: the next token to code, the end of its block
    std::vector<Token> window_;      // the run's tokens from windowStart_ on
    size_t windowStart_ = 0;
    size_t readPiece_ = 0, readAction_ = 0;  // the next tokens to lay out
    CompactTokens::Cursor read_;
};

// The work on a unit that does not depend on the units before it: its
// matches, and where its blocks are cut.
void ProcessUnit(Unit& unit, const PackSettings& settings, WorkerState& worker) {
    MatchUnit(unit, settings, worker);
    if (settings.level > 0) unit.cuts = SpanningBlocks::Cuts(unit, QuickCoding(settings.level));
}

// Worker threads that process units as they are queued.
class Pool {
public:
    Pool(int threads, const PackSettings& settings) : settings_(settings) {
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    void Submit(Unit* unit) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(unit);
        }
        wake_.notify_one();
    }
    void WaitFor(Unit* unit) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [unit] { return unit->done; });
    }

private:
    void Work() {
        WorkerState state;
        for (;;) {
            Unit* unit;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                unit = queue_.front();
                queue_.pop_front();
            }
            try {
                ProcessUnit(*unit, settings_, state);
            } catch (...) {
                unit->error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                unit->done = true;
            }
            done_.notify_all();
        }
    }

    const PackSettings& settings_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Unit*> queue_;
    bool stop_ = false;
};

// Reads the items' data in order, piece by piece.
class ItemReader {
public:
    explicit ItemReader(const std::vector<PackItem>& items) : items_(items) {}
    ~ItemReader() { Close(); }
    // Reads the next `count` bytes of item `index` (from `offset`, which
    // follows the last read of the same item, or 0) into `out`.
    void Read(size_t index, uint64_t offset, uint8_t* out, size_t count) {
        const PackItem& item = items_[index];
        if (!item.diskPath.empty()) {
            if (index != open_ || !file_) {
                Close();
                file_ = fopen(item.diskPath.c_str(), "rb");
                if (!file_) throw std::runtime_error("cannot open " + item.displayName);
                open_ = index;
            }
            size_t got = fread(out, 1, count, file_);
            if (got != count) {
                bool bad = ferror(file_) != 0;
                Close();
                throw std::runtime_error(bad ? "cannot read " + item.displayName
                                             : item.displayName + " became shorter while being read");
            }
            if (offset + count == item.size) Close();
        } else {
            if (!item.memory || offset + count > item.memory->size())
                throw std::runtime_error("cannot read " + item.displayName);
            std::copy(item.memory->begin() + ptrdiff_t(offset),
                      item.memory->begin() + ptrdiff_t(offset + count), out);
        }
    }
    void Close() {
        if (file_) fclose(file_);
        file_ = nullptr;
    }

private:
    const std::vector<PackItem>& items_;
    FILE* file_ = nullptr;
    size_t open_ = 0;
};

}  // namespace

void PackItems(const std::vector<PackItem>& items, const PackSettings& settings,
               const std::function<void(size_t, PackedEntry&)>& emit) {
    const bool solid = settings.solid && settings.level > 0;
    auto hasData = [&](size_t i) { return !items[i].isFolder && items[i].size > 0; };
    std::vector<bool> moreFollow(items.size(), false);
    for (size_t i = items.size(), later = 0; i-- > 0;) {
        moreFollow[i] = later != 0;
        if (hasData(i)) ++later;
    }
    BuildCrcTable();  // before any thread may use it

    // ---- reading: units in order
    ItemReader reader(items);
    std::vector<uint32_t> crcs(items.size(), 0xFFFFFFFFu);
    std::vector<bool> storedItem(items.size(), false);
    size_t nextItem = 0;
    uint64_t nextOffset = 0;
    Bytes tail;  // the last window of data read (solid: of the stream; else of the file)
    auto readPiece = [&](Unit& unit, size_t index, size_t count) {
        Piece piece;
        piece.item = index;
        piece.first = nextOffset == 0;
        piece.begin = unit.buffer.size();
        unit.buffer.resize(unit.buffer.size() + count);
        reader.Read(index, nextOffset, unit.buffer.data() + piece.begin, count);
        piece.end = unit.buffer.size();
        const uint8_t* data = unit.buffer.data() + piece.begin;
        crcs[index] = CrcUpdate(crcs[index], data, count);
        // Whether a file is stored is decided from its first piece.
        if (piece.first && settings.level > 0)
            storedItem[index] = WillNotShrink(data, count, settings.multimedia);
        if (storedItem[index]) {
            piece.stored = true;
            if (items[index].size <= settings.spill.above) piece.packed.assign(data, data + count);
            unit.buffer.resize(piece.begin);
            piece.end = piece.begin;
        }
        nextOffset += count;
        piece.last = nextOffset == items[index].size;
        if (piece.last) {
            ++nextItem;
            nextOffset = 0;
        }
        unit.pieces.push_back(std::move(piece));
    };
    auto nextUnit = [&]() -> std::unique_ptr<Unit> {
        if (nextItem == items.size()) return nullptr;
        std::unique_ptr<Unit> unit(new Unit);
        const bool historyWanted = settings.level > 0 && (solid || nextOffset > 0);
        if (historyWanted) {
            unit->buffer = tail;
            unit->history = tail.size();
        }
        size_t data = 0;
        while (nextItem < items.size()) {
            const PackItem& item = items[nextItem];
            if (!hasData(nextItem)) {
                Piece piece;
                piece.item = nextItem++;
                piece.begin = piece.end = unit->buffer.size();
                unit->pieces.push_back(std::move(piece));
                continue;
            }
            if (item.size > kUnitBytes) {
                // A large file goes in pieces, each in a unit of its own.
                if (!unit->pieces.empty()) break;
                readPiece(*unit, nextItem, size_t(std::min<uint64_t>(kUnitBytes, item.size - nextOffset)));
                break;
            }
            if (data > 0 && data + item.size > kUnitBytes) break;
            if (!solid && unit->history > 0) break;
            readPiece(*unit, nextItem, size_t(item.size));
            data += size_t(item.size);
        }
        // The history of the next unit: the last window of what was read.
        if (settings.level > 0) {
            const Bytes& b = unit->buffer;
            const bool continues = solid || nextOffset > 0;
            if (!continues) {
                tail.clear();
            } else {
                Bytes next;
                size_t keep = std::min<size_t>(b.size(), kWindowSize);
                next.assign(b.end() - ptrdiff_t(keep), b.end());
                tail.swap(next);
            }
        }
        return unit;
    };

    // ---- the entropy coder of the stream, in order
    StreamEncoder streamEncoder;
    streamEncoder.SetQuick(QuickCoding(settings.level));
    bool streamStarted = false;
    PackedEntry entry;
    WorkerState inline_;
    auto storeFromSource = [&](size_t index) {
        // A large file stored: it is read again, in pieces, as it is
        // written out, and must come out with the CRC found now.
        const PackItem& item = items[index];
        std::shared_ptr<ItemReader> again = std::make_shared<ItemReader>(items);
        entry.data.UseSource(
            item.size,
            [again, index](uint64_t offset, uint8_t* out, size_t count) { again->Read(index, offset, out, count); },
            entry.crc, item.displayName);
        entry.method = '0';
    };
    uint64_t coded = 0;  // of the current item, for the progress
    auto consume = [&](Unit& unit) {
        const uint8_t* buffer = unit.buffer.data();
        SpanningBlocks blocks(unit, QuickCoding(settings.level), &unit.cuts);
        for (size_t p = 0; p < unit.pieces.size(); ++p) {
            Piece& piece = unit.pieces[p];
            const size_t index = piece.item;
            if (piece.first) {
                entry = PackedEntry();
                entry.data = PackedData(&settings.spill);
                coded = 0;
            }
            coded += piece.end - piece.begin;
            if (!piece.last && settings.onProgress) settings.onProgress(index, coded);
            entry.crc = ~crcs[index];
            entry.originalLength = uint32_t(items[index].size);
            if (!hasData(index)) {
                emit(index, entry);
                continue;
            }
            if (piece.stored) {
                entry.method = '0';
                if (items[index].size <= settings.spill.above)
                    entry.data.Append(std::move(piece.packed));
                else if (piece.last)
                    storeFromSource(index);
            } else if (settings.level == 0) {
                entry.method = '0';
                if (items[index].size <= settings.spill.above)
                    entry.data.Append(buffer + piece.begin, piece.end - piece.begin);
                else if (piece.last)
                    storeFromSource(index);
            } else if (solid) {
                if (piece.first) {
                    streamEncoder.BeginFile(streamStarted);
                    entry.solidContinuation = streamStarted;
                    streamStarted = true;
                }
                // The encoder's finished bytes leave it after every action.
                for (size_t a = 0; a < piece.actions.size(); ++a) {
                    blocks.Apply(streamEncoder, buffer, p, a);
                    entry.data.Append(streamEncoder.TakeFinishedBytes());
                }
                if (piece.last) {
                    entry.data.Append(streamEncoder.EndFile(moreFollow[index], settings.encrypted));
                    entry.method = uint8_t('0' + settings.level);
                }
            } else if (piece.whole) {
                if (piece.compressed) {
                    entry.data.Append(std::move(piece.packed));
                    entry.method = uint8_t('0' + settings.level);
                } else {
                    entry.data.Append(buffer + piece.begin, piece.end - piece.begin);
                    entry.method = '0';
                }
            } else {
                if (piece.first) streamEncoder.BeginFile(false);
                // The encoder's finished bytes leave it after every action.
                for (size_t a = 0; a < piece.actions.size(); ++a) {
                    blocks.Apply(streamEncoder, buffer, p, a);
                    entry.data.Append(streamEncoder.TakeFinishedBytes());
                }
                if (piece.last) {
                    entry.data.Append(streamEncoder.EndFile(false));
                    entry.method = uint8_t('0' + settings.level);
                    if (entry.data.Size() == 0 || entry.data.Size() >= items[index].size) storeFromSource(index);
                }
            }
            if (piece.last) emit(index, entry);
        }
    };

    const int threads = std::max(1, settings.threads);
    std::deque<std::unique_ptr<Unit>> inFlight;
    if (threads == 1) {
        while (std::unique_ptr<Unit> unit = nextUnit()) {
            ProcessUnit(*unit, settings, inline_);
            consume(*unit);
        }
        return;
    }
    Pool pool(threads, settings);  // declared after inFlight: stops before the units go
    for (;;) {
        while (inFlight.size() < size_t(threads) + 1) {
            std::unique_ptr<Unit> unit = nextUnit();
            if (!unit) break;
            pool.Submit(unit.get());
            inFlight.push_back(std::move(unit));
        }
        if (inFlight.empty()) break;
        Unit& front = *inFlight.front();
        pool.WaitFor(&front);
        if (front.error) std::rethrow_exception(front.error);
        consume(front);
        inFlight.pop_front();
    }
}

}  // namespace vek
