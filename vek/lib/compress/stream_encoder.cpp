// Encoder of the version 2.0 method; see stream_encoder.h.
//
// Every block is chosen in two passes over the same starting state: the
// first picks match forms by a flat cost, the second by the code lengths the
// first produced; the tables are then built from the second pass's counts,
// so every symbol written has a code.  The state the decoder will hold after
// the block (window, recent distances, previous match, saved lengths,
// predictor) is mirrored as the block is written.
#include "lib/compress/stream_encoder.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/base.h"
#include "lib/compress/huffman.h"
#include "lib/compress/predictor.h"
#include "lib/compress/slots.h"
#include "unpack/method_rules.h"
#include "unpack/unpack.h"

namespace vek {

namespace {

// The longest and the shortest match one code can give at distance d.
uint32_t LongestChunk(uint32_t d) { return 257 + RecentMatchBonus(d); }
uint32_t ShortestChunk(uint32_t d) { return d <= 256 ? 2 : 3 + NewMatchBonus(d); }

// The LZ part of the mirrored state that the choice of match forms changes.
struct LzHistory {
    uint32_t Ring[4];
    uint32_t Index;
    uint32_t PrevLength;
    uint32_t PrevDistance;

    void Push(uint32_t length, uint32_t distance) {
        Ring[Index & 3] = distance;
        Index++;
        PrevLength = length;
        PrevDistance = distance;
    }
};

LzHistory HistoryOf(const EncoderState& s) {
    LzHistory h;
    std::copy(s.RecentDistances, s.RecentDistances + 4, h.Ring);
    h.Index = s.RecentIndex;
    h.PrevLength = s.PrevLength;
    h.PrevDistance = s.PrevDistance;
    return h;
}

void StoreHistory(const LzHistory& h, EncoderState& s) {
    std::copy(h.Ring, h.Ring + 4, s.RecentDistances);
    s.RecentIndex = h.Index;
    s.PrevLength = h.PrevLength;
    s.PrevDistance = h.PrevDistance;
}

// One code-length symbol of a table header with its extra bits.
struct LengthCodeItem {
    uint8_t Code;
    uint8_t Bits;
    uint8_t Value;
};

std::vector<LengthCodeItem> LengthCodeItems(const uint8_t* lengths, const uint8_t* base, unsigned count,
                                            bool useRepeats) {
    std::vector<LengthCodeItem> items;
    unsigned i = 0;
    while (i < count) {
        if (lengths[i] == 0) {
            unsigned run = 1;
            while (i + run < count && lengths[i + run] == 0 && run < 138) run++;
            if (run >= 11) {
                items.push_back({18, 7, static_cast<uint8_t>(run - 11)});
                i += run;
                continue;
            }
            if (run >= 3) {
                items.push_back({17, 3, static_cast<uint8_t>(run - 3)});
                i += run;
                continue;
            }
        } else if (useRepeats && i > 0 && lengths[i] == lengths[i - 1]) {
            unsigned run = 1;
            while (i + run < count && lengths[i + run] == lengths[i - 1] && run < 6) run++;
            if (run >= 3) {
                items.push_back({16, 2, static_cast<uint8_t>(run - 3)});
                i += run;
                continue;
            }
        }
        items.push_back({static_cast<uint8_t>((lengths[i] - base[i]) & 15), 0, 0});
        i++;
    }
    return items;
}

// A complete table header: the two flag bits, the channel bits of a
// multimedia block, the code-length code and the coded lengths.
struct HeaderPlan {
    bool Delta;
    std::vector<LengthCodeItem> Items;
    uint8_t CodeLengths[kLengthCodeSymbols];
    uint64_t Bits;
};

HeaderPlan PlanHeader(const uint8_t* lengths, const uint8_t* base, unsigned count, bool delta,
                      bool useRepeats) {
    HeaderPlan plan;
    plan.Delta = delta;
    plan.Items = LengthCodeItems(lengths, base, count, useRepeats);
    uint32_t freqs[kLengthCodeSymbols] = {};
    for (const LengthCodeItem& item : plan.Items) freqs[item.Code]++;
    BuildCodeLengths(freqs, kLengthCodeSymbols, kMaxCodeLength, plan.CodeLengths);
    plan.Bits = 4 + 4 * kLengthCodeSymbols;
    for (const LengthCodeItem& item : plan.Items) plan.Bits += plan.CodeLengths[item.Code] + item.Bits;
    return plan;
}

unsigned Cost(const uint8_t* lengths, unsigned symbol) {
    return lengths == nullptr ? 8 : (lengths[symbol] != 0 ? lengths[symbol] : 16);
}

}  // namespace

// ---------------------------------------------------------- the encoder

StreamEncoder::StreamEncoder() { Reset(); }

void StreamEncoder::Reset() {
    EncoderState& s = st_;
    // Writes since the last clear ran from position 0 up: clear only those.
    std::fill(s.Window.begin(), s.Window.begin() + std::min<uint64_t>(windowDirty_, kWindowSize), 0);
    windowDirty_ = 0;
    s.WritePos = 0;
    std::fill(s.RecentDistances, s.RecentDistances + 4, 0u);
    s.RecentIndex = 0;
    s.PrevLength = 0;
    s.PrevDistance = 0;
    s.CurrentChannel = 0;
    std::fill(s.SavedLengths, s.SavedLengths + kSavedLengthCount, 0);
    for (PredictorChannel& ch : s.Channels) ch = PredictorChannel{};
    s.CrossDelta = 0;
    s.HaveTables = false;
    block_ = OpenBlock();
}

void StreamEncoder::BeginFile(bool solid) {
    if (inFile_) throw std::logic_error("BeginFile: the previous file has not ended");
    if (solid && !everStarted_) throw std::logic_error("BeginFile: a solid file needs a file before it");
    if (!solid) Reset();
    inFile_ = true;
    fileSolid_ = solid;
    everStarted_ = true;
    fileBytes_ = 0;
}

// Opens a block: a file that is not solid starts with a header and nothing
// before it; every later block is announced by the new-tables symbol of the
// tables in force.
void StreamEncoder::StartBlockHeader() {
    if (!st_.HaveTables) return;
    uint32_t codes[kAudioSymbols > kMainSymbols ? kAudioSymbols : kMainSymbols];
    if (st_.AudioMode) {
        const uint8_t* lengths = st_.AudioLengths[st_.CurrentChannel];
        CanonicalCodes(lengths, kAudioSymbols, codes);
        out_.Put(codes[kNewTablesAudio], lengths[kNewTablesAudio]);
    } else {
        CanonicalCodes(st_.MainLengths, kMainSymbols, codes);
        out_.Put(codes[kNewTablesLz], st_.MainLengths[kNewTablesLz]);
    }
}

void StreamEncoder::WriteTableHeader(bool audio, unsigned channels, const uint8_t* lengths, unsigned count) {
    uint8_t zeros[kSavedLengthCount] = {};
    HeaderPlan best = PlanHeader(lengths, zeros, count, false, true);
    const HeaderPlan others[3] = {PlanHeader(lengths, zeros, count, false, false),
                                  PlanHeader(lengths, st_.SavedLengths, count, true, true),
                                  PlanHeader(lengths, st_.SavedLengths, count, true, false)};
    for (const HeaderPlan& plan : others)
        if (plan.Bits < best.Bits) best = plan;

    out_.Put(audio ? 1 : 0, 1);
    out_.Put(best.Delta ? 1 : 0, 1);
    if (audio) out_.Put(channels - 1, 2);
    for (unsigned i = 0; i < kLengthCodeSymbols; i++) out_.Put(best.CodeLengths[i], 4);
    uint32_t codes[kLengthCodeSymbols];
    CanonicalCodes(best.CodeLengths, kLengthCodeSymbols, codes);
    for (const LengthCodeItem& item : best.Items) {
        out_.Put(codes[item.Code], best.CodeLengths[item.Code]);
        out_.Put(item.Value, item.Bits);
    }

    // What the decoder now holds.
    std::fill(st_.SavedLengths, st_.SavedLengths + kSavedLengthCount, 0);
    std::copy(lengths, lengths + count, st_.SavedLengths);
    st_.AudioMode = audio;
    if (audio) {
        st_.ChannelCount = channels;
        if (st_.CurrentChannel >= channels) st_.CurrentChannel = 0;
        for (unsigned c = 0; c < channels; c++)
            std::copy(lengths + kAudioSymbols * c, lengths + kAudioSymbols * (c + 1), st_.AudioLengths[c]);
    } else {
        std::copy(lengths, lengths + kMainSymbols, st_.MainLengths);
        std::copy(lengths + kMainSymbols, lengths + kMainSymbols + kDistSymbols, st_.DistLengths);
        std::copy(lengths + kMainSymbols + kDistSymbols, lengths + kLzTableLengths, st_.RepLenLengths);
    }
    st_.HaveTables = true;
}

std::vector<StreamEncoder::Sym> StreamEncoder::ChooseLzSymbols(const Token* tokens, size_t n,
                                                               const uint8_t* costMain,
                                                               const uint8_t* costDist,
                                                               const uint8_t* costRep,
                                                               const std::vector<uint8_t>& blockOut,
                                                               std::vector<uint32_t>* symbolsAfter) {
    // Starts from the history in st_ and leaves the history after the block
    // there; `blockOut` holds the bytes the block produces.
    std::vector<Sym> syms;
    syms.reserve(n);
    LzHistory h = HistoryOf(st_);
    size_t outPos = 0;  // offset in blockOut of the token's first byte

    auto literal = [&](uint8_t b) { syms.push_back(Sym{b, 0, 0, 0, 0, 0, 0}); };

    // The cheapest single code for `length` bytes at `distance`; false when
    // none can give exactly that length.
    auto matchChunk = [&](uint32_t length, uint32_t d) -> bool {
        bool found = false;
        Sym bestSym{};
        unsigned bestCost = ~0u;
        auto consider = [&](const Sym& s, unsigned cost) {
            if (!found || cost < bestCost) {
                bestSym = s;
                bestCost = cost;
                found = true;
            }
        };
        if (length == h.PrevLength && d == h.PrevDistance && length != 0)
            consider(Sym{256, 0, 0, 0, 0, 0, 0}, Cost(costMain, 256));
        const uint32_t recentBonus = RecentMatchBonus(d);
        if (length >= 2 + recentBonus && length - 2 - recentBonus <= 255) {
            const uint32_t v = length - 2 - recentBonus;
            const unsigned r = LengthSlot(v);
            for (unsigned k = 1; k <= 4; k++) {
                if (h.Ring[(h.Index - k) & 3] != d) continue;
                Sym s{static_cast<uint16_t>(256 + k),
                      1,
                      static_cast<uint8_t>(r),
                      LengthExtra[r],
                      0,
                      v - LengthBase[r],
                      0};
                consider(s, Cost(costMain, 256 + k) + Cost(costRep, r) + LengthExtra[r]);
            }
        }
        if (length == 2 && d <= 256) {
            const unsigned j = ShortSlot(d - 1);
            Sym s{static_cast<uint16_t>(261 + j), 2, 0, ShortDistExtra[j], 0, d - 1 - ShortDistBase[j], 0};
            consider(s, Cost(costMain, 261 + j) + ShortDistExtra[j]);
        }
        const uint32_t newBonus = NewMatchBonus(d);
        if (length >= 3 + newBonus && length - 3 - newBonus <= 255) {
            const uint32_t v = length - 3 - newBonus;
            const unsigned j = LengthSlot(v);
            const unsigned slot = DistSlot(d - 1);
            Sym s{static_cast<uint16_t>(270 + j),
                  3,
                  static_cast<uint8_t>(slot),
                  LengthExtra[j],
                  DistExtra[slot],
                  v - LengthBase[j],
                  d - 1 - DistBase[slot]};
            consider(s, Cost(costMain, 270 + j) + LengthExtra[j] + Cost(costDist, slot) + DistExtra[slot]);
        }
        if (!found) return false;
        syms.push_back(bestSym);
        h.Push(length, d);
        return true;
    };

    for (size_t t = 0; t < n; t++) {
        const Token& tok = tokens[t];
        if (tok.length == 0) {
            literal(tok.literal);
            outPos++;
            if (symbolsAfter) (*symbolsAfter)[t] = uint32_t(syms.size());
            continue;
        }
        const uint32_t d = tok.distance;
        uint32_t rest = tok.length;
        while (rest > 0) {
            uint32_t chunk = rest;
            if (chunk > LongestChunk(d)) chunk = std::min(LongestChunk(d), rest - ShortestChunk(d));
            if (!matchChunk(chunk, d)) {
                // No code gives this length here: the bytes go as literals.
                for (uint32_t i = 0; i < chunk; i++) literal(blockOut[outPos + i]);
            }
            outPos += chunk;
            rest -= chunk;
        }
        if (symbolsAfter) (*symbolsAfter)[t] = uint32_t(syms.size());
    }
    StoreHistory(h, st_);
    return syms;
}

void StreamEncoder::EmitSymbols(const Sym* syms, size_t count) {
    // LZ symbols use the main, distance and repeat-length tables in force.
    uint32_t mainCodes[kMainSymbols], distCodes[kDistSymbols], repCodes[kRepLenSymbols];
    CanonicalCodes(st_.MainLengths, kMainSymbols, mainCodes);
    CanonicalCodes(st_.DistLengths, kDistSymbols, distCodes);
    CanonicalCodes(st_.RepLenLengths, kRepLenSymbols, repCodes);
    // At most 15 + 5 + 15 + 16 bits a symbol: seven bytes of room for each.
    uint64_t acc;
    unsigned bits;
    uint8_t* o = out_.BeginRun(count * 7, &acc, &bits);
    for (const Sym* p = syms; p != syms + count; ++p) {
        const Sym& s = *p;
        RunPut(o, acc, bits, mainCodes[s.Main], st_.MainLengths[s.Main]);
        switch (s.Kind) {
        case 1:
            RunPut(o, acc, bits, repCodes[s.Sub], st_.RepLenLengths[s.Sub]);
            RunPut(o, acc, bits, s.Extra1, s.Bits1);
            break;
        case 2: RunPut(o, acc, bits, s.Extra1, s.Bits1); break;
        case 3:
            RunPut(o, acc, bits, s.Extra1, s.Bits1);
            RunPut(o, acc, bits, distCodes[s.Sub], st_.DistLengths[s.Sub]);
            RunPut(o, acc, bits, s.Extra2, s.Bits2);
            break;
        default: break;
        }
    }
    out_.EndRun(o, acc, bits);
}

void StreamEncoder::EncodeLzBlock(const Token* tokens, size_t n) {
    BeginLzBlock(tokens, n);
    ContinueLzBlock(n);
}

void StreamEncoder::BeginLzBlock(const Token* tokens, size_t n) {
    if (!inFile_) throw std::logic_error("BeginLzBlock: no file begun");
    if (block_.next != block_.tokenBytes.size()) throw std::logic_error("BeginLzBlock: the last block is not written");
    if (n == 0) return;

    // The output of the block does not depend on the codes chosen: put it in
    // the window first, and keep a copy for matches that go as literals.
    const uint32_t start = st_.WritePos;
    block_.tokenBytes.resize(n);
    size_t total = 0;
    for (size_t t = 0; t < n; t++) {
        const Token& tok = tokens[t];
        if (tok.length != 0 && (tok.length < 2 || tok.distance == 0 || tok.distance > kMaxDistance)) {
            // Nothing is written: the last block stays as it was.
            block_.tokenBytes.resize(block_.next);
            throw std::invalid_argument(tok.length < 2 ? "EncodeLzBlock: a match of length 1"
                                                       : "EncodeLzBlock: match distance out of range");
        }
        const uint32_t count = tok.length == 0 ? 1 : tok.length;
        block_.tokenBytes[t] = count;
        total += count;
    }
    // The bytes are made in blockOut (8 bytes of room after them for
    // copies in words) and go into the window at the end: a match reaches
    // into blockOut, or before the block into the window, which the block
    // has not changed yet.
    std::vector<uint8_t>& blockOut = blockOut_;
    blockOut.resize(total + 8);
    uint8_t* const out = blockOut.data();
    uint8_t* const window = st_.Window.data();
    size_t at = 0;
    for (size_t t = 0; t < n; t++) {
        const Token& tok = tokens[t];
        if (tok.length == 0) {
            out[at++] = tok.literal;
            continue;
        }
        const uint32_t count = tok.length, d = tok.distance;
        if (d <= at && d >= 8) {
            for (uint32_t i = 0; i < count; i += 8) {
                uint64_t w;
                memcpy(&w, out + at + i - d, 8);
                memcpy(out + at + i, &w, 8);
            }
        } else {
            for (size_t i = at; i < at + count; i++)
                out[i] = i >= d ? out[i - d] : window[(start + i - d) & kWindowMask];
        }
        at += count;
    }
    blockOut.resize(total);
    // The window: the last of the bytes, as much as it holds.
    const size_t keep = std::min<size_t>(total, kWindowSize);
    for (size_t done = 0; done < keep;) {
        const uint32_t to = uint32_t((start + total - keep + done) & kWindowMask);
        const size_t take = std::min<size_t>(keep - done, kWindowSize - to);
        memcpy(window + to, out + total - keep + done, take);
        done += take;
    }
    const uint32_t pos = uint32_t((start + total) & kWindowMask);

    // Two passes from the same history; the tables come from the second.
    const LzHistory before = HistoryOf(st_);
    block_.symbolsAfter.assign(n, 0);
    std::vector<Sym> syms =
        ChooseLzSymbols(tokens, n, nullptr, nullptr, nullptr, blockOut, quick_ ? &block_.symbolsAfter : nullptr);
    uint8_t lengths[kLzTableLengths];
    for (int pass = quick_ ? 1 : 0; pass < 2; pass++) {
        uint32_t freqs[kLzTableLengths] = {};
        for (const Sym& s : syms) {
            freqs[s.Main]++;
            if (s.Kind == 1) freqs[kMainSymbols + kDistSymbols + s.Sub]++;
            if (s.Kind == 3) freqs[kMainSymbols + s.Sub]++;
        }
        freqs[kNewTablesLz]++;  // every table can announce the next one
        BuildCodeLengths(freqs, kMainSymbols, kMaxCodeLength, lengths);
        BuildCodeLengths(freqs + kMainSymbols, kDistSymbols, kMaxCodeLength, lengths + kMainSymbols);
        BuildCodeLengths(freqs + kMainSymbols + kDistSymbols, kRepLenSymbols, kMaxCodeLength,
                         lengths + kMainSymbols + kDistSymbols);
        if (pass == 1) break;
        StoreHistory(before, st_);
        syms = ChooseLzSymbols(tokens, n, lengths, lengths + kMainSymbols, lengths + kMainSymbols + kDistSymbols,
                               blockOut, &block_.symbolsAfter);
    }

    StartBlockHeader();
    WriteTableHeader(false, st_.ChannelCount, lengths, kLzTableLengths);
    block_.syms = std::move(syms);
    block_.next = 0;
    st_.WritePos = pos;
    windowDirty_ += blockOut.size();
}

void StreamEncoder::ContinueLzBlock(size_t n) {
    if (!inFile_) throw std::logic_error("ContinueLzBlock: no file begun");
    if (n > block_.tokenBytes.size() - block_.next) throw std::logic_error("ContinueLzBlock: past the block's end");
    if (n == 0) return;
    const size_t first = block_.next, last = first + n;
    const uint32_t symFrom = first == 0 ? 0 : block_.symbolsAfter[first - 1];
    const uint32_t symTo = block_.symbolsAfter[last - 1];
    EmitSymbols(block_.syms.data() + symFrom, symTo - symFrom);
    for (size_t t = first; t < last; t++) fileBytes_ += block_.tokenBytes[t];
    block_.next = last;
}

void StreamEncoder::EncodeLiterals(const uint8_t* data, size_t n) {
    if (!inFile_) throw std::logic_error("EncodeLiterals: no file begun");
    if (block_.next != block_.tokenBytes.size()) throw std::logic_error("EncodeLiterals: an LZ block is not written");
    if (n == 0) return;
    // Bytes only: the tables come straight from their counts, and the
    // history of matches is not touched.
    uint32_t freqs[kLzTableLengths] = {};
    for (size_t i = 0; i < n; i++) freqs[data[i]]++;
    freqs[kNewTablesLz]++;  // every table can announce the next one
    uint8_t lengths[kLzTableLengths] = {};
    BuildCodeLengths(freqs, kMainSymbols, kMaxCodeLength, lengths);
    StartBlockHeader();
    WriteTableHeader(false, st_.ChannelCount, lengths, kLzTableLengths);
    uint32_t codes[kMainSymbols];
    CanonicalCodes(lengths, kMainSymbols, codes);
    out_.PutCodes(data, n, codes, lengths);
    for (size_t done = 0; done < n;) {
        const size_t take = std::min<size_t>(n - done, kWindowSize - st_.WritePos);
        std::copy(data + done, data + done + take, st_.Window.begin() + st_.WritePos);
        st_.WritePos = uint32_t((st_.WritePos + take) & kWindowMask);
        done += take;
    }
    fileBytes_ += n;
    windowDirty_ += n;
}

void StreamEncoder::EncodeAudioBlock(const uint8_t* data, size_t n, int channels) {
    if (!inFile_) throw std::logic_error("EncodeAudioBlock: no file begun");
    if (channels < 1 || channels > 4) throw std::invalid_argument("EncodeAudioBlock: 1 to 4 channels");
    if (block_.next != block_.tokenBytes.size()) throw std::logic_error("EncodeAudioBlock: an LZ block is not written");
    if (n == 0) return;
    const unsigned count = static_cast<unsigned>(channels);

    // The new-tables symbol is coded on the channel in force before the
    // header; the header then restarts the rotation when it is out of range.
    const unsigned announceChannel = st_.CurrentChannel;
    unsigned channel = st_.CurrentChannel >= count ? 0 : st_.CurrentChannel;

    std::vector<uint8_t> deltas(n);
    std::vector<uint8_t> channelOf(n);
    uint32_t freqs[kSavedLengthCount] = {};
    for (size_t i = 0; i < n; i++) {
        uint8_t delta = PredictAndAdvance(st_.Channels[channel], st_.CrossDelta, data[i]);
        deltas[i] = delta;
        channelOf[i] = static_cast<uint8_t>(channel);
        freqs[kAudioSymbols * channel + delta]++;
        if (++channel == count) channel = 0;
    }
    uint8_t lengths[kSavedLengthCount] = {};
    for (unsigned c = 0; c < count; c++) {
        freqs[kAudioSymbols * c + kNewTablesAudio]++;
        BuildCodeLengths(freqs + kAudioSymbols * c, kAudioSymbols, kMaxCodeLength,
                         lengths + kAudioSymbols * c);
    }

    st_.CurrentChannel = announceChannel;
    StartBlockHeader();
    WriteTableHeader(true, count, lengths, kAudioSymbols * count);
    std::vector<uint32_t> codes(kAudioSymbols * count);
    for (unsigned c = 0; c < count; c++)
        CanonicalCodes(lengths + kAudioSymbols * c, kAudioSymbols, codes.data() + kAudioSymbols * c);
    for (size_t i = 0; i < n; i++) {
        const unsigned at = kAudioSymbols * channelOf[i] + deltas[i];
        out_.Put(codes[at], lengths[at]);
        st_.Window[st_.WritePos] = data[i];
        st_.WritePos = (st_.WritePos + 1) & kWindowMask;
    }
    st_.CurrentChannel = channel;
    fileBytes_ += n;
    windowDirty_ += n;
}

void StreamEncoder::WriteTrailingTables() {
    StartBlockHeader();
    if (st_.AudioMode) {
        uint8_t lengths[kSavedLengthCount] = {};
        for (unsigned c = 0; c < st_.ChannelCount; c++)
            std::copy(st_.AudioLengths[c], st_.AudioLengths[c] + kAudioSymbols, lengths + kAudioSymbols * c);
        WriteTableHeader(true, st_.ChannelCount, lengths, kAudioSymbols * st_.ChannelCount);
    } else {
        uint8_t lengths[kLzTableLengths];
        std::copy(st_.MainLengths, st_.MainLengths + kMainSymbols, lengths);
        std::copy(st_.DistLengths, st_.DistLengths + kDistSymbols, lengths + kMainSymbols);
        std::copy(st_.RepLenLengths, st_.RepLenLengths + kRepLenSymbols,
                  lengths + kMainSymbols + kDistSymbols);
        WriteTableHeader(false, st_.ChannelCount, lengths, kLzTableLengths);
    }
}

std::vector<uint8_t> StreamEncoder::EndFile(bool moreSolidFilesFollow, bool padToMultipleOf16) {
    if (!inFile_) throw std::logic_error("EndFile: no file begun");
    if (!fileSolid_ && !st_.HaveTables) {
        // The decoder reads a header at the start of every file that is not
        // solid, even an empty one: give it a small valid one.
        uint8_t lengths[kLzTableLengths] = {};
        lengths[0] = 1;
        lengths[kNewTablesLz] = 1;
        WriteTableHeader(false, st_.ChannelCount, lengths, kLzTableLengths);
    }
    if (moreSolidFilesFollow && padToMultipleOf16 && out_.BitCount() > 0) {
        // The zero bytes of the padding may be decoded as one trailing
        // symbol; if zeros decode to the new-tables symbol, a header would be
        // read from zeros.  Real trailing tables (the ones in force) avoid it.
        const bool zerosAnnounce =
            st_.AudioMode
                ? ZeroCodeSymbol(st_.AudioLengths[st_.CurrentChannel], kAudioSymbols) == int(kNewTablesAudio)
                : ZeroCodeSymbol(st_.MainLengths, kMainSymbols) == int(kNewTablesLz);
        if (zerosAnnounce) WriteTrailingTables();
    }
    inFile_ = false;
    return out_.Take();
}

}  // namespace vek
