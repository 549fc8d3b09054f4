// The multimedia predictor: each byte is a delta against a prediction from
// its channel's recent history, with five weights that adapt every 32 bytes
// of the channel.
#include "unpack.h"

static s32 AbsoluteValue(s32 v) { return v < 0 ? -v : v; }

// The low 8 bits of v read as a signed byte.
static s32 SignedByte(s32 v)
{
    v &= 0xFF;
    return v >= 128 ? v - 256 : v;
}

// The prediction from the history as the step shifts it (h0..h3).
static inline s32 Prediction(const AudioChannel& ch, s32 h0, s32 h1, s32 h2, s32 h3, s32 cross)
{
    const s32* w = ch.Weights;
    s32 p = 8 * ch.LastSample + w[0] * h0 + w[1] * h1 + w[2] * h2 + w[3] * h3 + w[4] * cross;
    return (p >> 3) & 0xFF;
}

u8 NextPrediction(const AudioChannel* ch, s32 crossDelta)
{
    const s32* h = ch->History;
    return (u8)Prediction(*ch, ch->LatestDelta, ch->LatestDelta - h[0], h[1], h[2], crossDelta);
}

u8 AdvanceChannel(AudioChannel* channel, s32* crossDelta, u32 delta)
{
    AudioChannel& ch = *channel;
    s32* w = ch.Weights;
    s32* h = ch.History;

    ch.SampleCount++;
    h[3] = h[2];
    h[2] = h[1];
    h[1] = ch.LatestDelta - h[0];
    h[0] = ch.LatestDelta;

    s32 cross = *crossDelta;
    s32 prediction = Prediction(ch, h[0], h[1], h[2], h[3], cross);
    s32 sample = prediction - (s32)delta;

    s32 dd = SignedByte((s32)delta) * 8;
    u32* e = ch.ErrorSums;
    e[0] += (u32)AbsoluteValue(dd);
    e[1] += (u32)AbsoluteValue(dd - h[0]);
    e[2] += (u32)AbsoluteValue(dd + h[0]);
    e[3] += (u32)AbsoluteValue(dd - h[1]);
    e[4] += (u32)AbsoluteValue(dd + h[1]);
    e[5] += (u32)AbsoluteValue(dd - h[2]);
    e[6] += (u32)AbsoluteValue(dd + h[2]);
    e[7] += (u32)AbsoluteValue(dd - h[3]);
    e[8] += (u32)AbsoluteValue(dd + h[3]);
    e[9] += (u32)AbsoluteValue(dd - cross);
    e[10] += (u32)AbsoluteValue(dd + cross);

    s32 newDelta = SignedByte(sample - ch.LastSample);
    ch.LatestDelta = newDelta;
    *crossDelta = newDelta;
    ch.LastSample = sample;

    if ((ch.SampleCount & 31) == 0) {
        u32 best = 0;
        for (u32 i = 1; i < 11; i++) {
            if (e[i] < e[best])
                best = i;
        }
        for (u32 i = 0; i < 11; i++)
            e[i] = 0;
        if (best > 0) {
            // Odd indexes lower weight (best-1)/2, even ones raise it.
            s32& weight = w[(best - 1) / 2];
            if (best & 1) {
                if (weight >= -16)
                    weight--;
            } else {
                if (weight < 16)
                    weight++;
            }
        }
    }
    return (u8)(sample & 0xFF);
}

u8 PredictSample(u32 delta)
{
    DecoderStateRecord& d = DecoderState;
    return AdvanceChannel(&d.Channels[d.CurrentChannel], &d.CrossDelta, delta);
}
