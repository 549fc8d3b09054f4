#include "lib/compress/multimedia_trial.h"

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "lib/compress/data_probe.h"
#include "lib/compress/lz_blocks.h"
#include "lib/compress/match_finder.h"
#include "lib/compress/stream_encoder.h"

namespace vek {

namespace {

// The part of a file that the multimedia trial encodes every way.
const size_t kTrialSample = 0x10000;
// Files shorter than this are not tried as multimedia in the automatic mode.
const size_t kAutoTrialMinimum = 0x1000;
// The data before the sample that its LZ trial may match into.
const size_t kTrialHistory = 0x20000;

}  // namespace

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
        // The sample is matched with the data before it in the segment
        // entered first, as it is in the stream: alone, a sample of a
        // program finds few of its matches, and the predictor won on
        // libraries where LZ blocks came out smaller.
        const size_t history = std::min(start, kTrialHistory);
        MatchFinder finder(level, history + sample);
        finder.Insert(from - history, 0, history);
        std::vector<Token> items;
        finder.Parse(from - history, history, history + sample, &items);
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

}  // namespace vek
