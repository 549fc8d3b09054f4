// The multimedia predictor: each byte is a delta against a prediction from
// its channel's recent history, with five weights that adapt every 32 bytes
// of the channel.
#include "unpack.h"

void AdaptWeights(AudioChannel* ch) {
    u32* e = ch->ErrorSums;
    u32 best = 0;
    u32 least = e[0];
    for (u32 i = 1; i < 11; i++) {
        u32 v = e[i];
        best = v < least ? i : best;
        least = v < least ? v : least;
    }
    for (u32 i = 0; i < 11; i++) e[i] = 0;
    if (best > 0) {
        // Odd indexes lower weight (best-1)/2, even ones raise it.
        s32& weight = ch->Weights[(best - 1) / 2];
        if (best & 1) {
            if (weight >= -16) weight--;
        } else {
            if (weight < 16) weight++;
        }
    }
}

u8 NextPrediction(const AudioChannel* ch, s32 crossDelta) {
    const s32* w = ch->Weights;
    const s32* h = ch->History;
    s32 h0 = ch->LatestDelta, h1 = ch->LatestDelta - h[0], h2 = h[1], h3 = h[2];
    s32 p = 8 * ch->LastSample + w[0] * h0 + w[1] * h1 + w[2] * h2 + w[3] * h3 + w[4] * crossDelta;
    return (u8)((p >> 3) & 0xFF);
}

u8 AdvanceChannel(AudioChannel* channel, s32* crossDelta, u32 delta) {
    return PredictOn(channel, crossDelta, delta);
}

// The careful step's predictor, run only where the fast loop cannot: built
// for size.
__attribute__((cold)) u8 PredictSample(Decoder* d, u32 delta) {
    return AdvanceChannel(&d->Channels[d->CurrentChannel], &d->CrossDelta, delta);
}
