#include "lib_compress.h"

#include <algorithm>

#include "lib_match.h"
#include "streamwriter.h"

namespace vek {

namespace {

// Tokens per LZ block: each block brings its own tables, fitted to the
// statistics of its part of the data.
const size_t kTokensPerBlock = 0x8000;
// Bytes per multimedia block.
const size_t kAudioBlock = 0x40000;
// The part of a file that the multimedia trial encodes every way.
const size_t kTrialSample = 0x10000;
// Files shorter than this are not tried as multimedia in the automatic mode.
const size_t kAutoTrialMinimum = 0x1000;
// The automatic mode decides afresh for every segment of this size.
const size_t kAutoSegment = 0x100000;

void EncodeTokens(vekw::StreamEncoder& encoder, const std::vector<LzItem>& items) {
    std::vector<vekw::Token> block;
    block.reserve(std::min(items.size(), kTokensPerBlock));
    for (const LzItem& item : items) {
        block.push_back({item.length, item.distance, item.literal});
        if (block.size() == kTokensPerBlock) {
            encoder.EncodeLzBlock(block.data(), block.size());
            block.clear();
        }
    }
    encoder.EncodeLzBlock(block.data(), block.size());
}

void EncodeAudio(vekw::StreamEncoder& encoder, const uint8_t* data, size_t size, int channels,
                 const std::function<void(size_t)>& progress) {
    for (size_t at = 0; at < size; at += kAudioBlock) {
        encoder.EncodeAudioBlock(data + at, std::min(kAudioBlock, size - at), channels);
        if (progress) progress(std::min(size, at + kAudioBlock));
    }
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

    size_t best = SIZE_MAX;
    int choice = 0;
    if (multimedia == Multimedia::Auto) {
        MatchFinder finder(level, sample);
        std::vector<LzItem> items;
        finder.Parse(from, 0, sample, &items);
        vekw::StreamEncoder trial;
        trial.BeginFile(false);
        EncodeTokens(trial, items);
        best = trial.EndFile(false).size();
    }
    // The predictor has to win clearly: on data where both come out alike
    // (noise), LZ blocks keep the matches into earlier data of the stream.
    if (multimedia == Multimedia::Auto) best -= best / 32;
    for (int channels = 1; channels <= 4; ++channels) {
        vekw::StreamEncoder trial;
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

// Codes buffer[begin, end) into `encoder`, which continues whatever it
// coded before; buffer[0, begin) has gone through `finder` already.  Each
// segment of the data is coded the way its trial says (the automatic mode
// can thus take the predictor for the sound inside a larger file).
void EncodeRange(vekw::StreamEncoder& encoder, MatchFinder& finder, const uint8_t* buffer,
                 size_t begin, size_t end, int level, Multimedia multimedia,
                 const ProgressHook& progress) {
    const size_t segment = multimedia == Multimedia::Auto ? kAutoSegment : end - begin;
    std::vector<LzItem> items;
    for (size_t at = begin; at < end; at += segment) {
        size_t stop = std::min(end, at + segment);
        int channels = ChooseChannels(buffer + at, stop - at, level, multimedia);
        if (channels) {
            std::function<void(size_t)> inner;
            if (progress) inner = [&](size_t done) { progress(at - begin + done); };
            EncodeAudio(encoder, buffer + at, stop - at, channels, inner);
            finder.Insert(buffer, at, stop);
        } else {
            items.clear();
            finder.Parse(buffer, at, stop, &items);
            EncodeTokens(encoder, items);
        }
        if (progress) progress(stop - begin);
    }
}

}  // namespace

bool CompressAlone(const uint8_t* data, size_t size, int level, Multimedia multimedia,
                   Bytes* packed, const ProgressHook& progress) {
    vekw::StreamEncoder encoder;
    encoder.BeginFile(false);
    MatchFinder finder(level, size);
    EncodeRange(encoder, finder, data, 0, size, level, multimedia, progress);
    *packed = encoder.EndFile(false);
    // An empty result for data is no stream at all: keep the data stored.
    return !packed->empty() && packed->size() < size;
}

// ------------------------------------------------------------ solid streams

struct SolidCompressor::State {
    State(int level, Multimedia multimedia) : level(level), multimedia(multimedia), finder(level) {}
    int level;
    Multimedia multimedia;
    MatchFinder finder;
    vekw::StreamEncoder encoder;
    bool started = false;
    // The stream's bytes from at least one window back up to the end of the
    // last file: matches of the next file may reach into them.
    Bytes history;
};

SolidCompressor::SolidCompressor(int level, Multimedia multimedia)
    : state_(new State(level, multimedia)) {}

SolidCompressor::~SolidCompressor() = default;

void SolidCompressor::Pack(const uint8_t* data, size_t size, bool moreFollow, bool encrypted,
                           Bytes* packed, const ProgressHook& progress) {
    State& st = *state_;
    // Keep between one and two windows of history; whole windows are
    // dropped so that the finder's chain slots stay where they are.
    if (st.history.size() > 2 * size_t(kWindowSize)) {
        size_t shift = (st.history.size() - kWindowSize) & ~size_t(kWindowSize - 1);
        st.history.erase(st.history.begin(), st.history.begin() + ptrdiff_t(shift));
        st.finder.Rebase(shift);
    }
    size_t begin = st.history.size();
    st.history.insert(st.history.end(), data, data + size);
    size_t end = st.history.size();

    st.encoder.BeginFile(st.started);
    st.started = true;
    EncodeRange(st.encoder, st.finder, st.history.data(), begin, end, st.level, st.multimedia, progress);
    *packed = st.encoder.EndFile(moreFollow, encrypted);
}

void EncipherData(const std::string& password, Bytes* data) {
    vekw::EncipherStream(*data, password.c_str());
}

}  // namespace vek
