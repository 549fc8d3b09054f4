#include "lib/compress/compressor.h"

#include <algorithm>
#include <vector>

#include "lib/compress/data_probe.h"
#include "lib/compress/lz_blocks.h"
#include "lib/compress/multimedia_trial.h"

namespace vek {

namespace {

// Literal blocks: bytes per block where no match is searched.
const size_t kLiteralBlock = 0x40000;
// Bytes per multimedia block.
const size_t kAudioBlock = 0x40000;
// The automatic mode decides afresh for every segment of this size.
const size_t kAutoSegment = 0x100000;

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

}  // namespace

void EncodeAudio(StreamEncoder& encoder, const uint8_t* data, size_t size, int channels) {
    for (size_t at = 0; at < size; at += kAudioBlock)
        encoder.EncodeAudioBlock(data + at, std::min(kAudioBlock, size - at), channels);
}

void EncodeLiteralStretch(StreamEncoder& encoder, const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size; at += kLiteralBlock)
        encoder.EncodeLiterals(data + at, std::min(kLiteralBlock, size - at));
}

void PlanRange(MatchFinder& finder, const uint8_t* buffer, size_t begin, size_t end, int level,
               Multimedia multimedia, std::vector<Action>* actions, bool compact, size_t available) {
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

namespace {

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
void EncodeRange(StreamEncoder& encoder, MatchFinder& finder, const uint8_t* buffer, size_t begin, size_t end,
                 int level, Multimedia multimedia) {
    const size_t segment = multimedia == Multimedia::Auto ? kAutoSegment : end - begin;
    for (size_t at = begin; at < end; at += segment) {
        std::vector<Action> actions;
        PlanRange(finder, buffer, at, std::min(end, at + segment), level, multimedia, &actions);
        ApplyActions(encoder, buffer, actions, QuickCoding(level));
    }
}

}  // namespace

// Compresses data on its own with `encoder`; false when the result is not
// smaller than the data.
bool CompressWith(StreamEncoder& encoder, const uint8_t* data, size_t size, int level, Multimedia multimedia,
                  Bytes* packed) {
    encoder.SetQuick(QuickCoding(level));
    encoder.BeginFile(false);
    MatchFinder finder(level, size);
    EncodeRange(encoder, finder, data, 0, size, level, multimedia);
    *packed = encoder.EndFile(false);
    // An empty result for data is no stream at all: keep the data stored.
    return !packed->empty() && packed->size() < size;
}

bool CompressAlone(const uint8_t* data, size_t size, int level, Multimedia multimedia, Bytes* packed) {
    StreamEncoder encoder;
    return CompressWith(encoder, data, size, level, multimedia, packed);
}

}  // namespace vek
