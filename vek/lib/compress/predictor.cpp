/*
 * Runs the decoder's multimedia predictor on the encoder side, turning each sample into the delta
 * byte the decoder expects.
 */
#include "lib/compress/predictor.h"

namespace vek {

uint8_t PredictAndAdvance(PredictorChannel& channel, int32_t& crossDelta, uint8_t sample) {
    int32_t prediction = NextPrediction(&channel, crossDelta);
    // The prediction minus the sample, wrapped to a byte: a prediction of 10 and a sample of 12
    // give 0xFE.
    uint8_t delta = static_cast<uint8_t>((prediction - sample) & 0xFF);
    // The channel advances by the delta, not the sample, so its state stays the same as the
    // decoder's.
    AdvanceChannel(&channel, &crossDelta, delta);
    return delta;
}

}  // namespace vek
